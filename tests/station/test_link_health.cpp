#include "uLinkHealth.h"

#include "uConsole.h"
#include "uLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace kivo {
namespace {

// AText has the shape of AShape, where '#' stands for any digit and '~' for + or -.
bool Shaped(const std::string& AText, const std::string& AShape) {
    if (AText.size() != AShape.size())
        return false;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        const bool ok = AShape[i] == '#'   ? c >= '0' && c <= '9'
                        : AShape[i] == '~' ? c == '+' || c == '-'
                                           : c == AShape[i];
        if (!ok)
            return false;
    }
    return true;
}

class LinkHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentLanguage = 2;
        Health.OnChange = [this](TLinkHealth*, TLinkId ALink, const std::string& AText) {
            if (!AText.empty())
                Log.push_back(std::string(LinkKey(ALink)) + " " + AText);
        };
    }
    int64_t Now = 1'700'000'000'000;
    TLinkHealth Health{[this] { return Now; }, 10000, 60000};
    std::vector<std::string> Log;
};

TEST_F(LinkHealthTest, StatesSinceReasonAndLossesFollowTheReports) {
    const struct {
        const char* Step;
        TLinkState State;
        int64_t Since;
        const char* Reason; // why it is not up now
        const char* Retry;  // a lost link's later failure, apart from its loss
        uint64_t Losses;
        const char* Logged; // the event-log line of the step, "" for none
    } steps[] = {
        // Off to connecting at the start: the start's own lines say so.
        {"configure", TLinkState::Connecting, 1000, "", "", 0, ""},
        {"refused", TLinkState::Connecting, 1000, "connection refused", "", 0,
         "console Mixing console: connecting... (connection refused)"},
        {"refused", TLinkState::Connecting, 1000, "connection refused", "", 0, ""},
        // Up: what failed before is no reason of the present.
        {"up", TLinkState::Connected, 4000, "", "", 0, "console Mixing console: connected"},
        {"silent", TLinkState::Lost, 5000, "no answer to VER within 5 s", "", 1,
         "console Mixing console: lost (no answer to VER within 5 s)"},
        // A host that accepts again and never answers keeps the loss and its time.
        {"silent", TLinkState::Lost, 5000, "no answer to VER within 5 s", "", 1, ""},
        // A retry that fails otherwise is a second line; the loss keeps its reason.
        {"refused", TLinkState::Lost, 5000, "no answer to VER within 5 s", "connection refused", 1,
         "console Mixing console: retrying: connection refused"},
        {"refused", TLinkState::Lost, 5000, "no answer to VER within 5 s", "connection refused", 1,
         ""},
        {"up", TLinkState::Connected, 8000, "", "", 1, "console Mixing console: connected"},
        {"closed", TLinkState::Lost, 9000, "closed by the console", "", 2,
         "console Mixing console: lost (closed by the console)"},
        {"off", TLinkState::Off, 10000, "", "", 2, "console Mixing console: off"},
    };
    const int64_t base = Now;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Step);
        Now = base + s.Since;
        Log.clear();
        const std::string step = s.Step;
        if (step == "configure")
            Health.Configure(lkConsole, true);
        else if (step == "off")
            Health.Configure(lkConsole, false);
        else if (step == "up")
            Health.Up(lkConsole);
        else
            Health.Down(lkConsole, step == "refused"  ? "connection refused"
                                   : step == "silent" ? "no answer to VER within 5 s"
                                                      : "closed by the console");
        const TLinkInfo& info = Health.Info(lkConsole);
        EXPECT_EQ(info.State, s.State);
        EXPECT_EQ(info.SinceMs, base + s.Since);
        EXPECT_EQ(info.Reason, s.Reason);
        EXPECT_EQ(info.Retry, s.Retry);
        EXPECT_EQ(info.Losses, s.Losses);
        EXPECT_EQ(Log, std::string(s.Logged).empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{s.Logged});
    }
}

TEST_F(LinkHealthTest, WorstStateAndSummaryCoverTheConfiguredLinks) {
    EXPECT_EQ(Health.Worst(), TLinkState::Connected); // all off
    EXPECT_EQ(Health.Summary(), "");
    Health.Configure(lkHub, true);
    Health.Up(lkHub);
    Health.Configure(lkLive, true);
    EXPECT_EQ(Health.Worst(), TLinkState::Connecting);
    Health.Up(lkLive);
    Health.Configure(lkConsole, true);
    Health.Up(lkConsole, "no answer to PING");
    EXPECT_EQ(Health.Worst(), TLinkState::Connected);
    Health.Down(lkLive, "closed by the peer");
    EXPECT_EQ(Health.Worst(), TLinkState::Lost);
    const std::string summary = Health.Summary();
    EXPECT_TRUE(Shaped(summary, "Hub: listening\n"
                                "Mixing console: connected (no answer to PING)\n"
                                "KIVO-Live: lost since ##:##:## (closed by the peer)"))
        << summary;
    // A detail-only change is logged too, and the state stays.
    Log.clear();
    Health.Up(lkConsole);
    EXPECT_EQ(Log, (std::vector<std::string>{"console Mixing console: connected"}));
}

// The cards' count of a role's peers and each peer's departure arrive in either order;
// whichever tells first, the role emptying is one loss, and its reason is the
// departure's. "C2": the cards see two peers; "L0": one leaves and none is left;
// "L1": one leaves and others are still there.
TEST_F(LinkHealthTest, APeerRoleIsLostOncePerTimeItEmpties) {
    const struct {
        const char* Case;
        std::vector<std::string> Events;
        TLinkState State;
        uint64_t Losses;
    } cases[] = {
        {"one peer, seen gone first", {"C1", "C0", "L0"}, TLinkState::Lost, 1},
        {"one peer, its departure first", {"C1", "L0", "C0"}, TLinkState::Lost, 1},
        // The hub says at each departure whether others of the role were still there.
        {"two at once, seen gone first", {"C2", "C0", "L1", "L0"}, TLinkState::Lost, 1},
        {"two at once, departures first", {"C2", "L1", "L0", "C0"}, TLinkState::Lost, 1},
        {"two at once, the cards saw only one", {"C1", "L1", "L0", "C0"}, TLinkState::Lost, 1},
        {"two one after the other", {"C2", "L1", "C1", "L0", "C0"}, TLinkState::Lost, 1},
        {"one left, one stays", {"C2", "L1", "C1"}, TLinkState::Connected, 0},
        {"a visit the cards never saw", {"L0"}, TLinkState::Lost, 1},
        {"a visit after a loss", {"C1", "C0", "L0", "L0"}, TLinkState::Lost, 2},
        {"back after a loss", {"C1", "L0", "C0", "C1", "C0", "L0"}, TLinkState::Lost, 2},
        {"one went as another came", {"C1", "C1", "L1", "C0", "L0"}, TLinkState::Lost, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TLinkHealth health{[this] { return Now; }};
        health.Configure(lkLive, true);
        for (const std::string& event : c.Events) {
            if (event[0] == 'C')
                health.PeerCount(lkLive, static_cast<std::size_t>(event[1] - '0'), "");
            else
                health.PeerLeft(lkLive, event[1] == '1', "KIVO-Live disconnected (desk1)");
        }
        const TLinkInfo& info = health.Info(lkLive);
        EXPECT_EQ(info.State, c.State);
        EXPECT_EQ(info.Losses, c.Losses);
        if (c.State == TLinkState::Lost) {
            EXPECT_EQ(info.Reason, "KIVO-Live disconnected (desk1)");
            EXPECT_EQ(info.LastLossReason, "KIVO-Live disconnected (desk1)");
        }
    }
}

TEST_F(LinkHealthTest, AnUpLinkNamesItsLastLossAndALostOneItsRetry) {
    Health.Configure(lkConsole, true);
    Health.Up(lkConsole);
    EXPECT_EQ(Health.TipText(lkConsole), "");
    Now += 1000;
    Health.Down(lkConsole, "closed by the console");
    Health.Down(lkConsole, "connection refused");
    EXPECT_EQ(Health.TipText(lkConsole), "closed by the console\nretrying: connection refused");
    EXPECT_TRUE(Shaped(Health.Summary(), "Mixing console: lost since ##:##:## (closed by the "
                                         "console); retrying: connection refused"))
        << Health.Summary();
    Health.Up(lkConsole, "no answer to PING");
    Health.Heard(lkConsole, Now);
    const TLinkInfo& info = Health.Info(lkConsole);
    EXPECT_EQ(info.Reason, "");
    EXPECT_EQ(info.Retry, "");
    EXPECT_EQ(info.LastLossMs, Now);
    EXPECT_TRUE(Shaped(Health.TipText(lkConsole), "no answer to PING\nlast heard ##:##:##\n"
                                                  "last lost ##:##:##: closed by the console"))
        << Health.TipText(lkConsole);
    EXPECT_TRUE(Shaped(Health.Summary(), "Mixing console: connected (no answer to PING); last "
                                         "lost ##:##:##: closed by the console"))
        << Health.Summary();
}

// The console link's state, entered on its worker, as the main thread and link health see
// it: only Up, Silent and Lost are reported, the same state again is not, and health shows
// the state the link is in.
TEST_F(LinkHealthTest, TheConsoleLinksStateIsWhatHealthShows) {
    using S = TConsoleLinkState;
    struct TStep {
        S State;
        const char* Text;
    };
    const struct {
        std::vector<TStep> Steps;
        std::vector<std::string> Reports; // as the main thread got them
        bool Connected;
        TLinkState Shown;
        const char* Reason;
        const char* Detail;
        uint64_t Losses;
    } cases[] = {
        {{{S::Opening, ""}, {S::Waiting, ""}}, {}, false, TLinkState::Connecting, "", "", 0},
        {{{S::Lost, "connection refused"}, {S::Opening, ""}, {S::Lost, "connection refused"}},
         {"lost connection refused", "lost connection refused"},
         false,
         TLinkState::Connecting,
         "connection refused",
         "",
         0},
        {{{S::Waiting, ""}, {S::Up, ""}, {S::Up, ""}},
         {"up "},
         true,
         TLinkState::Connected,
         "",
         "",
         0},
        {{{S::Up, ""}, {S::Silent, "no answer"}},
         {"up ", "silent no answer"},
         true,
         TLinkState::Connected,
         "",
         "no answer",
         0},
        {{{S::Up, ""}, {S::Silent, "no answer"}, {S::Up, ""}},
         {"up ", "silent no answer", "up "},
         true,
         TLinkState::Connected,
         "",
         "",
         0},
        {{{S::Up, ""}, {S::Lost, "closed"}, {S::Opening, ""}, {S::Waiting, ""}},
         {"up ", "lost closed"},
         false,
         TLinkState::Lost,
         "closed",
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Reports));
        TManualQueue queue;
        TConsoleEngine engine(queue);
        TLinkHealth health{[this] { return Now; }};
        health.Configure(lkConsole, true);
        std::vector<std::string> reports;
        engine.OnHealth = [&](TConsoleEngine*, const TConsoleLinkStatus& AStatus) {
            reports.push_back(std::string(ConsoleLinkStateKey(AStatus.State)) + " " + AStatus.Text);
            health.Follow(lkConsole, AStatus);
        };
        TConsoleConfig config;
        config.ConsoleType = ConsoleTypeDhd52SX;
        TConsoleThread worker(engine, config); // never started: the test is its thread
        for (const TStep& step : c.Steps)
            worker.Enter(step.State, step.Text);
        EXPECT_EQ(worker.State(), c.Steps.back().State);
        queue.Drain();
        EXPECT_EQ(reports, c.Reports);
        EXPECT_EQ(engine.Connected(), c.Connected);
        const TLinkInfo& info = health.Info(lkConsole);
        EXPECT_EQ(info.State, c.Shown);
        EXPECT_EQ(info.Reason, c.Reason);
        EXPECT_EQ(info.Detail, c.Detail);
        EXPECT_EQ(info.Losses, c.Losses);
    }
}

TEST_F(LinkHealthTest, NoticesAfterTenSecondsAndAtMostOnePerMinute) {
    Health.Configure(lkLive, true);
    Health.Up(lkLive);
    uint64_t tick = 0;
    EXPECT_TRUE(Health.DueNotices(tick).empty());
    Health.Down(lkLive, "closed by the peer");
    // A short dropout tells nobody.
    EXPECT_TRUE(Health.DueNotices(tick += 1000).empty());
    Health.Up(lkLive);
    EXPECT_TRUE(Health.DueNotices(tick += 1000).empty());

    Health.Down(lkLive, "closed by the peer");
    EXPECT_TRUE(Health.DueNotices(tick += 1000).empty());
    EXPECT_TRUE(Health.DueNotices(tick += 9000).empty());
    auto lost = Health.DueNotices(tick += 1000);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].Link, lkLive);
    EXPECT_FALSE(lost[0].Back);
    EXPECT_NE(lost[0].Text.find("lost since"), std::string::npos);
    EXPECT_NE(lost[0].Text.find("closed by the peer"), std::string::npos);
    EXPECT_TRUE(Health.DueNotices(tick += 1000).empty());

    // Back within the minute: told once the minute since the last notice is over.
    Health.Up(lkLive);
    EXPECT_TRUE(Health.DueNotices(tick += 5000).empty());
    auto back = Health.DueNotices(tick += 60000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].Back);
    EXPECT_EQ(back[0].Text, "KIVO-Live: connected again");

    // Flapping: lost again at once, the next notice waits for the minute.
    Health.Down(lkLive, "closed by the peer");
    EXPECT_TRUE(Health.DueNotices(tick += 1000).empty());
    EXPECT_TRUE(Health.DueNotices(tick += 20000).empty());
    EXPECT_EQ(Health.DueNotices(tick += 40000).size(), 1u);
}

TEST(LinkTimeText, IsoTimeCarriesTheOffsetAndClockTextTheTime) {
    const std::string iso = IsoLocalTime(1'700'000'000'000);
    EXPECT_TRUE(Shaped(iso, "####-##-##T##:##:##~##:##")) << iso;
    // The clock text is the time part of the same instant.
    EXPECT_NE(iso.find(LocalClockText(1'700'000'000'000).substr(0, 2) + ":"), std::string::npos);
    // A zone with an offset: the local time and its offset, in winter and in summer.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
    EXPECT_EQ(IsoLocalTime(1'700'000'000'000), "2023-11-14T23:13:20+01:00");
    EXPECT_EQ(IsoLocalTime(1'690'000'000'000), "2023-07-22T06:26:40+02:00");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(std::string(LinkKey(lkStatus)), "status");
    EXPECT_EQ(std::string(LinkStateKey(TLinkState::Lost)), "lost");
}

} // namespace
} // namespace kivo
