// Link health of the real program over real sockets: a LiveWire host that accepts and
// never answers, a hub port held by another listener, a KIVO-Live that leaves, and the
// metrics through promtool.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace kivo::e2e {
namespace {

using test::HttpGet;

// Writes the program's settings, starts it and judges its links from outside, by polling the
// status JSON and the metrics page as plain text. The Health fixture picks the ports and holds the
// program, so a test calls StartWith before it asks for a page. LinkField and Sample cut one value
// out of a page and give an empty string when it is missing, so a wait for a value polls on until
// it appears. Peers and port holders are local objects, and destroying one is how a test makes it
// leave.
std::string Ini(int AHubPort, int AStatusPort, const std::string& AConsole) {
    // AConsole is pasted in between two sections, so it must be empty or a whole section with its
    // closing blank line. Even with Loggen=0 the hub port test expects its ERROR entry in the LOG
    // folder.
    return "[Algemeen]\r\nTaal=en\r\nLoggen=0\r\n\r\n[Netwerk]\r\nPoort=" +
           std::to_string(AHubPort) + "\r\nAdres=127.0.0.1\r\n\r\n" + AConsole +
           "[Bewaking]\r\nPoort=" + std::to_string(AStatusPort) + "\r\nAdres=127.0.0.1\r\n\r\n";
}

// The entry AKey of links.ALink in the status JSON ("" when missing); strings unquoted.
std::string LinkField(const std::string& AJson, const std::string& ALink, const std::string& AKey) {
    // The page also has a "console" object outside "links"; starting the search here keeps that
    // one from being taken for the link.
    const std::size_t links = AJson.find("\"links\":{");
    if (links == std::string::npos)
        return "";
    const std::size_t at = AJson.find("\"" + ALink + "\":{", links);
    if (at == std::string::npos)
        return "";
    // The first closing brace ends the entry, which holds only while an entry has no nested object
    // and no brace in its texts.
    const std::size_t end = AJson.find('}', at);
    const std::string object = AJson.substr(at, end - at);
    const std::size_t key = object.find("\"" + AKey + "\":");
    if (key == std::string::npos)
        return "";
    // Skips the key, its two quotes and the colon: for "state" that is 5 + 3 = 8, the index of the
    // opening quote in "state":"lost", and the text is then taken from index 9.
    const std::size_t from = key + AKey.size() + 3;
    if (from < object.size() && object[from] == '"')
        return object.substr(from + 1, object.find('"', from + 1) - from - 1);
    // The closing brace was cut off above, so for the last entry nothing is found and the value
    // runs to the end of the object.
    return object.substr(from, object.find_first_of(",}", from) - from);
}

// The value of one metrics sample line ("name{labels}"), or "" when missing.
std::string Sample(const std::string& AMetrics, const std::string& ASeries) {
    // The newline before and the space after make the whole series name match, not a HELP or TYPE
    // line or a longer name that starts the same.
    const std::size_t at = AMetrics.find("\n" + ASeries + " ");
    if (at == std::string::npos)
        return "";
    // Steps over the newline and the space as well: a series name of 22 characters has its value
    // 24 past the match.
    const std::size_t from = at + ASeries.size() + 2;
    return AMetrics.substr(from, AMetrics.find('\n', from) - from);
}

class Health : public ::testing::Test {
protected:
    // Waits for the status port and not the hub port, because one test starts the program while
    // the hub port is still taken.
    void StartWith(const std::string& AConsole) {
        WriteFile(FStudio.Ini(), Ini(FHubPort, FStatusPort, AConsole));
        ASSERT_TRUE(FProgram.Start());
        ASSERT_TRUE(test::WaitFor([&] { return Listening(FStatusPort); }, 10000))
            << FProgram.Output();
    }
    std::string Status() { return HttpGet(FStatusPort, "/api/status").Body; }
    // Fetches the page anew for each look, so a state that comes and goes between two looks can be
    // missed.
    bool WaitForLink(const std::string& ALink, const std::string& AState, int ATimeoutMs = 10000) {
        return test::WaitFor([&] { return LinkField(Status(), ALink, "state") == AState; },
                             ATimeoutMs);
    }

    // The order matters: FProgram is built from FStudio's folders, so it comes last and is
    // destroyed first, while those folders' owner still exists.
    TStudio FStudio;
    const int FHubPort = FreePort();
    const int FStatusPort = FreePort();
    TProgram FProgram{FStudio.Home(), FStudio.Runtime()};
};

TEST_F(Health, LiveWireHostThatAcceptsAndNeverAnswersIsNeverShownConnected) {
    // Its kernel accepts every connection into the backlog; the host never says a word.
    TLoopbackServer host;
    StartWith("[Mengtafel]\r\nType=3\r\nAxiaAdres=127.0.0.1\r\nAxiaPoort=" +
              std::to_string(host.Port()) + "\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    std::string shown; // one line per change: seconds, state, reason
    std::string last;
    int samples = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(45)) {
        const std::string json = Status();
        const std::string metrics = HttpGet(FStatusPort, "/metrics").Body;
        const std::string state = LinkField(json, "console", "state");
        const std::string reason = LinkField(json, "console", "reason");
        // Without this a missing link entry would pass the check below, since an empty state is
        // not "connected" either.
        ASSERT_FALSE(state.empty()) << json;
        ++samples;
        EXPECT_NE(state, "connected") << json;
        EXPECT_NE(json.find("\"console\":{\"type\":\"Axia IQ\",\"connected\":false}"),
                  std::string::npos)
            << json;
        EXPECT_EQ(Sample(metrics, "kivo_link_up{link=\"console\"}"), "0");
        EXPECT_EQ(Sample(metrics, "kivo_console_connected"), "0");
        // State and reason together form the key, so a new reason within the same state also gets
        // its line.
        const std::string now = state + " " + reason;
        if (now != last) {
            const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
            shown += "  " + std::to_string(s) + " s: " + now + "\n";
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::printf("console link over 45 s (%d samples):\n%s", samples, shown.c_str());
    // This is the last sample's text, so the reason must still stand after 45 s and not just have
    // appeared once.
    EXPECT_EQ(last, "connecting no answer to VER within 5 s") << shown;
    // A link that was never up cannot be lost, so the failed attempts must leave the count at 0.
    EXPECT_EQ(LinkField(Status(), "console", "losses"), "0");
}

TEST_F(Health, HubPortHeldByAnotherListenerIsListenedOnOnceFreed) {
    // Listens before the program starts, so the program's first try at the port fails; the pointer
    // lets the test free the port halfway.
    auto holder = std::make_unique<TLoopbackServer>(FHubPort);
    StartWith("");
    // The holder is this test, a process of the same user: named.
    std::ifstream comm("/proc/self/comm");
    // The kernel shortens this name to 15 characters, so it is read from there and not taken from
    // the name of the test binary.
    std::string self;
    std::getline(comm, self);
    const std::string reason = "port " + std::to_string(FHubPort) + " is in use by " + self +
                               " (process " + std::to_string(getpid()) + ")";
    ASSERT_TRUE(
        test::WaitFor([&] { return LinkField(Status(), "hub", "reason") == reason; }, 10000))
        << Status();
    // The log file's entry of the failure names the port.
    std::string log;
    for (const auto& entry : fs::directory_iterator(FStudio.Home() / "LOG"))
        log += ReadFile(entry.path());
    // The line end after the number keeps a longer port number with the same first digits from
    // matching.
    EXPECT_NE(log.find("ERROR: Hub start on port " + std::to_string(FHubPort) + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(LinkField(Status(), "hub", "state"), "connecting");
    // Nothing tells the program that the port is free, so it has to find out by trying again.
    holder.reset();
    const auto freed = std::chrono::steady_clock::now();
    TPeer peer;
    ASSERT_TRUE(test::WaitFor([&] { return peer.Connect(FHubPort, 200); }, 10000));
    std::printf("hub listening %.1f s after the port was freed\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count());
    // An open port alone could be anyone's; the WELCOME shows that the hub itself answers there.
    ASSERT_TRUE(peer.Send("HELLO DISPLAY wall"));
    EXPECT_TRUE(peer.Expect("WELCOME 1"));
    EXPECT_TRUE(WaitForLink("hub", "connected"));
}

TEST_F(Health, LiveThatLeavesIsLostSinceAMomentAgoAndTheMetricsPassPromtool) {
    StartWith("");
    const std::string metricsAtStart = HttpGet(FStatusPort, "/metrics").Body;
    // Every link's series from the first scrape on.
    for (const char* link : {"hub", "console", "server", "live", "status"}) {
        const std::string label = std::string("{link=\"") + link + "\"}";
        EXPECT_EQ(Sample(metricsAtStart, "kivo_link_losses_total" + label), "0") << link;
        // Only presence is checked here, since whether a link is up at this moment differs per
        // link.
        EXPECT_NE(Sample(metricsAtStart, "kivo_link_up" + label), "") << link;
        EXPECT_NE(Sample(metricsAtStart, "kivo_link_state_since_seconds" + label), "") << link;
    }
    EXPECT_NE(metricsAtStart.find("\nkivo_start_time_seconds "), std::string::npos);
    // Not heard from yet: 0, and there from the first scrape on.
    EXPECT_EQ(Sample(metricsAtStart, "kivo_console_last_heard_seconds"), "0.000");
    // The version is not known to the test, so the text before it and the text after it are
    // matched separately.
    const std::size_t info = metricsAtStart.find("\nkivo_build_info{version=\"");
    EXPECT_NE(info, std::string::npos);
    EXPECT_NE(metricsAtStart.find("\"} 1\n", info), std::string::npos);

    {
        // The wait for "connected" comes before the scope ends, so the page has shown the peer
        // before it leaves.
        TPeer live;
        ASSERT_TRUE(live.Connect(FHubPort));
        ASSERT_TRUE(live.Send("HELLO LIVE desk1"));
        ASSERT_TRUE(WaitForLink("live", "connected"));
    }
    const double left = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(WaitForLink("live", "lost"));
    // The hub's words of how it went may follow the loss by a moment.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            // rfind from position 0 can match only at the start, so this asks whether the reason
            // begins with these words.
            return LinkField(Status(), "live", "reason").rfind("KIVO-Live disconnected", 0) == 0;
        },
        10000))
        << Status();
    const std::string json = Status();
    EXPECT_EQ(LinkField(json, "live", "losses"), "1");
    EXPECT_EQ(
        LinkField(json, "live", "reason").rfind("KIVO-Live disconnected (desk1, 127.0.0.1", 0), 0u)
        << json;
    // ISO 8601 with its offset: 2026-12-30T14:07:25+01:00.
    const std::string since = LinkField(json, "live", "since");
    // In the example the T is at index 10, the sign of the offset at 19 and its colon at 22, 25
    // characters in all; a time ending in Z fails.
    EXPECT_TRUE(since.size() == 25 && since[10] == 'T' && (since[19] == '+' || since[19] == '-') &&
                since[22] == ':')
        << json;
    const std::string metrics = HttpGet(FStatusPort, "/metrics").Body;
    const double changed =
        std::stod(Sample(metrics, "kivo_link_state_since_seconds{link=\"live\"}"));
    // The time was noted after the peer had gone and in whole seconds, so the loss may be stamped
    // slightly earlier: with 1000 noted, 998 still passes.
    EXPECT_GE(changed, left - 2);
    EXPECT_LE(changed, static_cast<double>(std::time(nullptr)) + 1);
    EXPECT_EQ(Sample(metrics, "kivo_link_up{link=\"live\"}"), "0");
    EXPECT_EQ(Sample(metrics, "kivo_link_losses_total{link=\"live\"}"), "1");

    // The skip ends the test, so it stands after all the checks that do not need promtool.
    if (!fs::exists("/usr/bin/promtool"))
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    const fs::path file = FStudio.Home().parent_path() / "metrics.txt";
    WriteFile(file, metrics);
    // Standard error is joined to the output, so promtool's complaints end up in the failure
    // message.
    const std::string command = "/usr/bin/promtool check metrics < " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    // Reads to the end of the output before pclose; a line longer than the buffer comes in pieces
    // that are joined again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        said += buffer;
    const int rc = pclose(pipe);
    std::printf("promtool check metrics: exit %d%s%s\n", rc, said.empty() ? "" : "\n",
                said.c_str());
    EXPECT_EQ(rc, 0) << said << "\n" << metrics;
}

// Each time a role empties is one loss, in the JSON and the metrics alike, however the
// peers go: one alone, two at once, a visit too short for the cards, and a KIVO-Server
// that leaves shortly before a KIVO-Live does.
TEST_F(Health, EveryPeerRoleThatEmptiesIsOneLoss) {
    StartWith("");
    const auto losses = [&](const std::string& ALink) {
        const std::string json = Status();
        const std::string metrics = HttpGet(FStatusPort, "/metrics").Body;
        const std::string inJson = LinkField(json, ALink, "losses");
        const std::string inMetrics =
            Sample(metrics, "kivo_link_losses_total{link=\"" + ALink + "\"}");
        // When the two pages differ, the result is a text such as "json 1 metrics 2", which equals
        // no wanted count: a wait polls on, and a failure shows both numbers.
        return inJson == inMetrics ? inJson : "json " + inJson + " metrics " + inMetrics;
    };
    // Returns true only after the hub's WELCOME, so the hub has taken the peer in before the test
    // goes on.
    const auto join = [&](TPeer& APeer, const std::string& AHello) {
        return APeer.Connect(FHubPort) && APeer.Send(AHello) && APeer.Expect("WELCOME 1", 10000);
    };
    // A second count, were there one, comes from reports the hub posted before a later
    // peer's arrival: once a DISPLAY peer that joins afterwards is on the page, every
    // report of the departures has been counted and published.
    int marks = 0;
    // Keeps the DISPLAY peers connected until the test ends, so a mark cannot vanish from the page
    // while it is being looked for.
    std::vector<std::unique_ptr<TPeer>> displays;
    const auto settled = [&](const std::string& ALink, const std::string& AWanted) {
        const bool reached = test::WaitFor([&] { return losses(ALink) == AWanted; }, 10000);
        // Each mark has a new number, so a name still on the page from an earlier call cannot end
        // the wait too soon.
        const std::string mark = "mark" + std::to_string(++marks);
        displays.push_back(std::make_unique<TPeer>());
        if (!join(*displays.back(), "HELLO DISPLAY " + mark))
            return false;
        const bool seen = test::WaitFor(
            [&] { return Status().find("\"name\":\"" + mark + "\"") != std::string::npos; }, 10000);
        // The count is read once more after the mark: one that reached 1 and then went on to 2
        // fails here.
        return reached && seen && losses(ALink) == AWanted;
    };

    {
        TPeer live;
        ASSERT_TRUE(join(live, "HELLO LIVE studio1"));
        ASSERT_TRUE(WaitForLink("live", "connected"));
    }
    EXPECT_TRUE(settled("live", "1")) << "one peer: " << losses("live");

    {
        // Both leave at the end of this scope, but the role empties once, so the total goes from 1
        // to 2 and not to 3.
        TPeer a, b;
        ASSERT_TRUE(join(a, "HELLO LIVE desk1"));
        ASSERT_TRUE(join(b, "HELLO LIVE desk2"));
        ASSERT_TRUE(WaitForLink("live", "connected"));
    }
    EXPECT_TRUE(settled("live", "2")) << "two peers at once: " << losses("live");

    {
        // Here there is no wait for "connected": the visitor may be gone before the page ever
        // shows it, and must still count.
        TPeer visitor;
        ASSERT_TRUE(join(visitor, "HELLO LIVE brief"));
    }
    EXPECT_TRUE(settled("live", "3")) << "a short visit: " << losses("live");

    int server = 0;
    // Starts from the three losses counted above; the three rounds below bring it to 6 and the
    // server's to 3.
    int live = 3;
    for (const int gapMs : {50, 200, 500}) {
        SCOPED_TRACE(gapMs);
        auto s = std::make_unique<TPeer>();
        auto l = std::make_unique<TPeer>();
        ASSERT_TRUE(join(*s, "HELLO SERVER automation"));
        ASSERT_TRUE(join(*l, "HELLO LIVE studio1"));
        ASSERT_TRUE(WaitForLink("server", "connected"));
        ASSERT_TRUE(WaitForLink("live", "connected"));
        // The server goes first and the LIVE peer follows after the gap, and each departure must
        // add one to its own role only.
        s.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        l.reset();
        EXPECT_TRUE(settled("server", std::to_string(++server))) << losses("server");
        EXPECT_TRUE(settled("live", std::to_string(++live))) << losses("live");
    }
    const std::string json = Status();
    // The DISPLAY peers that joined since must not have changed the LIVE link's state or its
    // reason, which still names the last peer to leave.
    EXPECT_EQ(LinkField(json, "live", "state"), "lost");
    EXPECT_EQ(LinkField(json, "live", "reason").rfind("KIVO-Live disconnected (studio1, ", 0), 0u)
        << json;
}

} // namespace
} // namespace kivo::e2e
