// The status page of the real program over real sockets: the JSON after a DHD
// fader start, the event stream, the metrics through Prometheus' own parser,
// and the limits against a crowd and a reader that never reads.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace kivo::e2e {
namespace {

using test::HttpGet;
using test::TEventStream;

std::string StatusIni(int AHubPort, int ADhdPort, int AStatusPort) {
    return "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n"
           "[Netwerk]\r\nPoort=" +
           std::to_string(AHubPort) +
           "\r\n\r\n"
           "[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
           std::to_string(ADhdPort) +
           "\r\n\r\n"
           "[Speler2]\r\nDhdStart=0a1b2c3d\r\n\r\n"
           "[Bewaking]\r\nPoort=" +
           std::to_string(AStatusPort) + "\r\nAdres=127.0.0.1\r\n\r\n";
}

// The program with a DHD core, KIVO-Live "desk1" connected and the page up.
class StatusPage : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(FStudio.Ini(), StatusIni(FHubPort, FDhd.Port(), FStatusPort));
        ASSERT_TRUE(FProgram.Start());
        ASSERT_TRUE(FDhd.Accept()) << FProgram.Output();
        ASSERT_TRUE(FLive.Connect(FHubPort)) << FProgram.Output();
        ASSERT_TRUE(FLive.Send("HELLO LIVE desk1"));
        ASSERT_TRUE(FLive.Expect("PEER SERVER OFFLINE"));
        ASSERT_TRUE(test::WaitFor([&] { return Listening(FStatusPort); }, 10000))
            << FProgram.Output();
        ASSERT_TRUE(WaitForStatus("\"connected\":true}"));
    }
    bool WaitForStatus(const std::string& AText) {
        return test::WaitFor(
            [&] {
                FLastJson = HttpGet(FStatusPort, "/api/status").Body;
                return FLastJson.find(AText) != std::string::npos;
            },
            10000);
    }
    void FaderStart() {
        ASSERT_TRUE(FDhd.Send({0x01, 0x02, 0x0A, 0x1B, 0x2C, 0x3D}));
        ASSERT_TRUE(FLive.Expect("DECK 2 PLAY"));
    }

    TStudio FStudio;
    TFakeDhd FDhd;
    const int FHubPort = FreePort();
    const int FStatusPort = FreePort();
    TProgram FProgram{FStudio.Home(), FStudio.Runtime()};
    TPeer FLive;
    std::string FLastJson;
};

TEST_F(StatusPage, JsonAfterADhdFaderStartHoldsTheWholeStatus) {
    FaderStart();
    ASSERT_TRUE(WaitForStatus("\"total\":1")) << FLastJson;
    for (const std::string& part : {
             std::string("{\"version\":\"" KIVO_PROJECT_VERSION "\",\"commit\":\""),
             "\"hub\":{\"listening\":true,\"port\":" + std::to_string(FHubPort) +
                 ",\"peers\":[{\"role\":\"LIVE\",\"name\":\"desk1\",\"address\":\"127.0.0.1\"}]}",
             std::string("\"server\":{\"mode\":\"\",\"next_live_pending\":false}"),
             std::string("\"console\":{\"type\":\"DHD 52SX\",\"connected\":true}"),
             std::string("\"action\":\"deck_start\",\"player\":2,\"source\":\"DHD 52SX code "
                         "0A1B2C3D\",\"words\":\"Fader start player 2 (DHD 52SX code 0A1B2C3D)\"}"),
             std::string("{\"title\":\"KIVO-LIVE\",\"text\":\"desk1\",\"colour\":\"#00b050\"}"),
             std::string(
                 "{\"title\":\"MIXING CONSOLE\",\"text\":\"DHD 52SX\",\"colour\":\"#00b050\"}"),
         })
        EXPECT_NE(FLastJson.find(part), std::string::npos) << part << "\n" << FLastJson;
    // Nothing of the settings file or the program folder leaks out.
    for (const char* path : {"/api/status", "/metrics", "/"}) {
        const std::string body = HttpGet(FStatusPort, path).Body;
        EXPECT_EQ(body.find(FStudio.Home().string()), std::string::npos) << path;
        EXPECT_EQ(body.find("0a1b2c3d"), std::string::npos) << path;
    }
    EXPECT_EQ(HttpGet(FStatusPort, "/api/status", "POST").Status, 405);
    EXPECT_EQ(HttpGet(FStatusPort, "/KIVO-IO.ini").Status, 404);
}

TEST_F(StatusPage, EventStreamDeliversAStatusChangeAndALogLine) {
    TEventStream stream;
    ASSERT_TRUE(stream.Open(FStatusPort));
    ASSERT_TRUE(stream.WaitFor("status", "\"name\":\"desk1\""));
    TPeer server;
    ASSERT_TRUE(server.Connect(FHubPort));
    ASSERT_TRUE(server.Send("HELLO SERVER studio"));
    ASSERT_TRUE(server.Send("STATE AUTO 1"));
    ASSERT_TRUE(stream.WaitFor("status", "\"mode\":\"AUTO\",\"next_live_pending\":true"));
    FaderStart();
    ASSERT_TRUE(stream.WaitFor("log", "Fader start player 2 (DHD 52SX code 0A1B2C3D)"));
}

TEST_F(StatusPage, MetricsParseWithPrometheusOwnParser) {
    FaderStart();
    ASSERT_TRUE(WaitForStatus("\"total\":1"));
    const test::THttpReply reply = HttpGet(FStatusPort, "/metrics");
    ASSERT_EQ(reply.Status, 200);
    const fs::path file = FStudio.Home().parent_path() / "metrics.txt";
    WriteFile(file, reply.Body);
    const std::string command =
        "/usr/bin/python3 " KIVO_E2E_SCRIPTS "/parse_metrics.py < " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string parsed;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        parsed += buffer;
    ASSERT_EQ(pclose(pipe), 0) << parsed << "\n" << reply.Body;
    for (const char* sample : {
             "kivo_up{} 1\n",
             "kivo_hub_peers{role=LIVE} 1\n",
             "kivo_hub_peers{role=SERVER} 0\n",
             "kivo_hub_connections_refused_total{} 0\n",
             "kivo_console_connected{} 1\n",
             "kivo_console_losses_total{} 0\n",
             "kivo_triggers_total{action=deck_start,decision=acted,player=2} 1\n",
             "kivo_deck_commands_total{command=PLAY} 1\n",
             "kivo_deck_commands_unsent_total{} 0\n",
             "kivo_log_lines_dropped_total{} 0\n",
             "kivo_trigger_to_wire_seconds_bucket{console=DHD 52SX,le=+Inf} 1\n",
             "kivo_trigger_to_wire_seconds_count{console=DHD 52SX} 1\n",
             "family kivo_trigger_to_wire_seconds histogram\n",
         })
        EXPECT_NE(parsed.find(sample), std::string::npos) << sample << "\n" << parsed;
}

TEST_F(StatusPage, SixteenClientsAtMostAndAReaderThatNeverReadsCostsNothing) {
    // One stream that never reads, with a small window so it fills soon.
    TEventStream stuck;
    ASSERT_TRUE(stuck.Open(FStatusPort, 4096));
    std::vector<std::unique_ptr<TEventStream>> streams;
    std::string name, data;
    for (int i = 0; i < 14; ++i) {
        streams.push_back(std::make_unique<TEventStream>());
        ASSERT_TRUE(streams.back()->Open(FStatusPort));
        ASSERT_TRUE(streams.back()->Next(name, data)) << i;
    }
    // Fifteen streams take every place but the one kept for other requests.
    TEventStream refused;
    ASSERT_TRUE(refused.Open(FStatusPort));
    EXPECT_FALSE(refused.Next(name, data, 3000));
    EXPECT_EQ(refused.Status(), 503);
    EXPECT_TRUE(test::WaitFor([&] { return HttpGet(FStatusPort, "/api/status").Status == 200; }));
    streams.resize(1);

    // A crowd of displays comes and goes: two long log lines each (their names are
    // cut to 64 characters). The reader keeps reading meanwhile (a reader that
    // falls far behind is dropped like a stuck one).
    const std::string longName(300, 'd');
    const std::string last = "(299-" + std::string(57, 'd') + "...";
    TEventStream& reader = *streams.front();
    bool seen = false;
    for (int i = 0; i < 300; ++i) {
        TPeer display;
        ASSERT_TRUE(display.Connect(FHubPort));
        ASSERT_TRUE(display.Send("HELLO DISPLAY " + std::to_string(i) + "-" + longName));
        ASSERT_TRUE(display.Expect("WELCOME 1"));
        while (reader.Next(name, data, 1))
            seen = seen || (name == "log" && data.find(last) != std::string::npos);
    }
    // All connections together may log 50 lines a second: the last display's line
    // comes, or is held back and a line that counts what was held comes instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && std::chrono::steady_clock::now() < until && reader.Next(name, data, 1000))
        seen = name == "log" && (data.find(last) != std::string::npos ||
                                 data.find("lines from the hub not shown") != std::string::npos);
    EXPECT_TRUE(seen);
    FaderStart();
    // The stuck stream is dropped within its write time-out.
    std::string metrics;
    EXPECT_TRUE(test::WaitFor(
        [&] {
            metrics = HttpGet(FStatusPort, "/metrics").Body;
            return metrics.find("kivo_status_streams_dropped_total 0\n") == std::string::npos &&
                   metrics.find("kivo_status_clients 2\n") != std::string::npos;
        },
        15000))
        << metrics;
    EXPECT_EQ(HttpGet(FStatusPort, "/api/status").Status, 200);
}

// A peer's name with what could reorder or break a line: the JSON carries each as an
// escape, never the character itself, as the event log shows it.
TEST_F(StatusPage, ControlCharactersInAPeerNameArriveEscaped) {
    TPeer wall;
    ASSERT_TRUE(wall.Connect(FHubPort));
    ASSERT_TRUE(wall.Send("HELLO DISPLAY w\u202Eall\u2066\u2028\u2029\u0085\u009B\uFEFFend"));
    ASSERT_TRUE(wall.Expect("WELCOME 1"));
    ASSERT_TRUE(WaitForStatus("\"role\":\"DISPLAY\""));
    EXPECT_NE(FLastJson.find(R"x("name":"w\u202eall\u2066\u2028\u2029\u0085\u009b\ufeffend")x"),
              std::string::npos)
        << FLastJson;
    for (const char* raw : {"\u202E", "\u2066", "\u2028", "\u2029", "\u0085", "\u009B", "\uFEFF"})
        EXPECT_EQ(FLastJson.find(raw), std::string::npos) << FLastJson;
}

// The text after "AKey":" from AFrom on in AJson, up to its closing quote.
std::string StringAfter(const std::string& AJson, const std::string& AKey, std::size_t AFrom = 0) {
    const std::size_t at = AJson.find("\"" + AKey + "\":\"", AFrom);
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + AKey.size() + 4;
    return AJson.substr(from, AJson.find('"', from) - from);
}

// What one document says of the console, in its two places, as one word each.
struct TConsoleSaid {
    std::string First;
    std::string Second;
};

TConsoleSaid ConsoleInJson(const std::string& AJson) {
    const bool connected =
        AJson.find("\"console\":{\"type\":\"DHD 52SX\",\"connected\":true}") != std::string::npos;
    const std::size_t links = AJson.find("\"links\":{");
    const std::string state = links == std::string::npos
                                  ? ""
                                  : StringAfter(AJson, "state", AJson.find("\"console\":{", links));
    // The console card is the third.
    std::size_t card = AJson.find("\"cards\":[");
    for (int i = 0; i < 3 && card != std::string::npos; ++i)
        card = AJson.find("\"text\":\"", card + 1);
    const std::string text = card == std::string::npos ? "" : StringAfter(AJson, "text", card - 1);
    const std::string cardSays = text == "DHD 52SX"                            ? "connected"
                                 : text.rfind("DHD 52SX - lost since", 0) == 0 ? "lost"
                                 : text.rfind("DHD 52SX - connecting", 0) == 0 ? "connecting"
                                                                               : text;
    // A lost card says since when, and the link says the same time and why.
    std::string said = cardSays;
    if (cardSays == "lost" && links != std::string::npos) {
        const std::size_t console = AJson.find("\"console\":{", links);
        const std::string since = StringAfter(AJson, "since", console);
        const bool reason = AJson.find("\"reason\":\"", console) ==
                            AJson.find("\"reason\":", console);
        const std::string shown = text.substr(std::string("DHD 52SX - lost since ").size());
        if (since.size() < 19 || shown != since.substr(11, 8) || !reason)
            said = "lost at " + shown + " beside " + since + (reason ? "" : " without a reason");
    }
    return {std::string(connected ? "connected" : "not") + "/" + said,
            std::string(state == "connected" ? "connected" : "not") + "/" + state};
}

TConsoleSaid ConsoleInMetrics(const std::string& AMetrics) {
    const auto value = [&](const std::string& ASeries) {
        const std::size_t at = AMetrics.find("\n" + ASeries + " ");
        return at == std::string::npos ? std::string("?")
                                       : AMetrics.substr(at + ASeries.size() + 2, 1);
    };
    return {value("kivo_console_connected"), value("kivo_link_up{link=\"console\"}")};
}

// Across console drops, console.connected, the console card and links.console of one
// document never disagree (a lost card's time and the link's since and reason included), and neither do the two console series of one scrape.
// KIVO_E2E_CONSOLE_DROPS sets the number of drops (3 here; 10 for the figure in the
// notes) and KIVO_E2E_SAMPLES the least number of samples.
TEST_F(StatusPage, EveryDocumentSaysOneThingOfTheConsoleAcrossDrops) {
    const char* dropsSet = std::getenv("KIVO_E2E_CONSOLE_DROPS");
    const char* samplesSet = std::getenv("KIVO_E2E_SAMPLES");
    const int drops = dropsSet != nullptr ? std::atoi(dropsSet) : 3;
    const int wanted = samplesSet != nullptr ? std::atoi(samplesSet) : 100;
    std::atomic<int> dropped{0};
    std::atomic<bool> failed{false};
    std::thread console([&] {
        for (int i = 0; i < drops; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            FDhd.DropClient();
            if (!FDhd.Accept()) {
                failed = true;
                return;
            }
            ++dropped;
        }
    });
    int samples = 0;
    int disagreements = 0;
    int lostSeen = 0;
    std::string firstBad;
    std::string last;
    while (!failed && (dropped < drops || samples < wanted)) {
        const std::string json = HttpGet(FStatusPort, "/api/status").Body;
        const std::string metrics = HttpGet(FStatusPort, "/metrics").Body;
        const TConsoleSaid inJson = ConsoleInJson(json);
        const TConsoleSaid inMetrics = ConsoleInMetrics(metrics);
        ++samples;
        const bool jsonAgrees =
            inJson.First == inJson.Second ||
            (inJson.First == "not/lost" && inJson.Second == "not/lost") ||
            (inJson.First == "not/connecting" && inJson.Second == "not/connecting");
        if (!jsonAgrees || inMetrics.First != inMetrics.Second) {
            ++disagreements;
            if (firstBad.empty())
                firstBad = inJson.First + " | " + inJson.Second + " | metrics " + inMetrics.First +
                           "/" + inMetrics.Second;
        }
        if (inJson.Second == "not/lost" && last != "not/lost")
            ++lostSeen;
        last = inJson.Second;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    console.join();
    std::printf("console consistency: %d samples at 20 ms across %d console drops (%d seen "
                "lost), disagreements %d%s%s\n",
                samples, dropped.load(), lostSeen, disagreements, firstBad.empty() ? "" : ": ",
                firstBad.c_str());
    ASSERT_FALSE(failed) << "the program did not connect again";
    EXPECT_EQ(disagreements, 0) << firstBad;
    EXPECT_GT(lostSeen, 0) << "no sample saw the console lost";
}

} // namespace
} // namespace kivo::e2e
