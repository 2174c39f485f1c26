// The router: what each console action sends to whom over a real hub, what it
// reports, and that a fader's line leaves from the console worker before the main
// thread has run anything.
#include "../console/test_engine_fakes.h"
#include "../hub/HubTestUtil.h"
#include "uRouter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using TLines = std::vector<std::string>;

// A hub with a router on it; what the router reports lands in Results.
struct TRouterFixture {
    TRouterFixture() : Router(std::make_shared<TRouter>(*Hub.Hub)) {
        Router->OnRouted = [this](TRouter* ASender, const TRouteResult& AResult) {
            EXPECT_EQ(ASender, Router.get());
            Results.push_back(AResult);
        };
    }

    THubFixture Hub;
    std::shared_ptr<TRouter> Router;
    std::vector<TRouteResult> Results;
};

// A KIVO-Live whose connection was reset is there but not reached: the send is not
// reported as sent.
TEST(Router, APeerWhoseConnectionWasResetIsNotSent) {
    TRouterFixture f;
    auto live = f.Hub.Join("LIVE", "gone");
    linger hard{1, 0};
    ::setsockopt(live->Fd(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof hard);
    live->Close();
    f.Router->Send(caDeckStart, 1, "desk", 0);
    const TRouteResult r = f.Router->Send(caDeckStart, 2, "desk", 0);
    EXPECT_EQ(r.Reached, 0u);
    EXPECT_FALSE(r.Sent());
    EXPECT_LE(r.Peers, 1u) << "the hub may have seen the reset by now";
}

TEST(Router, EveryActionSendsItsLineAndSaysWhomItReached) {
    struct TCase {
        TConsoleAction Action;
        int32_t Deck;
        int32_t StopAction;
        bool Pending; // what KIVO-Server last reported (only with a server there)
        const char* Role;
        const char* Line;
    };
    // Every row runs once with nobody there and once with two peers of its role.
    const TCase cases[] = {
        {caDeckStart, 2, 0, false, "LIVE", "DECK 2 PLAY"},
        {caDeckStart, 1, 1, true, "LIVE", "DECK 1 PLAY"},
        {caDeckStop, 1, 0, false, "LIVE", "DECK 1 STOP"},
        {caDeckStop, 1, 1, false, "LIVE", "DECK 1 PAUSE"},
        {caDeckStop, 3, 2, false, "LIVE", "DECK 3 STOP"},
        {caDeckStop, 3, -1, true, "LIVE", "DECK 3 STOP"},
        {caNextLive, 0, -1, false, "SERVER", "NEXTLIVE ON"},
        {caNextLive, 0, 1, true, "SERVER", "NEXTLIVE OFF"},
    };
    for (const bool present : {false, true}) {
        TRouterFixture f;
        // A display is always there: nothing of the fader path may reach it.
        auto display = f.Hub.Join("DISPLAY", "wall");
        std::vector<std::unique_ptr<TPeer>> lives;
        std::vector<std::unique_ptr<TPeer>> servers;
        if (present) {
            lives.push_back(f.Hub.Join("LIVE", "a"));
            lives.push_back(f.Hub.Join("LIVE", "b"));
            servers.push_back(f.Hub.Join("SERVER", "s1"));
            servers.push_back(f.Hub.Join("SERVER", "s2"));
        }
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Line) + (present ? ", peers there" : ", nobody there"));
            if (present) {
                servers[0]->Send(std::string("STATE AUTO ") + (c.Pending ? "1" : "0"));
                servers[0]->Sync();
                ASSERT_EQ(f.Hub.Hub->NextLivePending(), c.Pending);
            }
            const std::string line = c.Line;
            const bool nextLive = c.Action == caNextLive;
            // Without a server nothing is pending, so the next-live press asks for it.
            const std::string expectedLine = !present && nextLive ? "NEXTLIVE ON" : line;

            f.Results.clear();
            std::function<void()> report = f.Router->Route(c.Action, c.Deck, "desk", c.StopAction);
            ASSERT_TRUE(report);
            EXPECT_TRUE(f.Results.empty()) << "the report waits for the main thread";
            report();
            ASSERT_EQ(f.Results.size(), 1u);
            const TRouteResult& r = f.Results[0];
            EXPECT_EQ(r.Kind, nextLive ? TRouteResult::TKind::NextLive : TRouteResult::TKind::Deck);
            EXPECT_EQ(r.Action, c.Action);
            EXPECT_EQ(r.Deck, c.Deck);
            EXPECT_EQ(r.Source, "desk");
            EXPECT_EQ(r.Role, c.Role);
            EXPECT_EQ(r.Line, expectedLine);
            EXPECT_EQ(r.Command, expectedLine.substr(expectedLine.rfind(' ') + 1));
            EXPECT_EQ(r.Reached, present ? 2u : 0u);
            EXPECT_EQ(r.Peers, present ? 2u : 0u);
            EXPECT_EQ(r.SendId != 0, present) << "a sent fader line is watched";
            EXPECT_EQ(r.Sent(), present);
            // The trail's record says the same.
            EXPECT_EQ(r.Trail.Decision, present ? TTrailDecision::Acted : TTrailDecision::NotSent);
            EXPECT_EQ(r.Trail.Line, present ? expectedLine : "");
            EXPECT_EQ(r.Trail.Player, c.Deck);
            EXPECT_EQ(r.Trail.Action, nextLive                  ? "next_live"
                                      : c.Action == caDeckStart ? "start"
                                                                : "stop");
            EXPECT_EQ(r.Trail.WireUs >= 0, present);
            EXPECT_GT(r.Trail.UnixMs, 0);

            for (auto& live : lives) {
                const TLines got = live->Sync();
                TLines ours;
                for (const auto& l : got)
                    if (l.rfind("DECK", 0) == 0)
                        ours.push_back(l);
                EXPECT_EQ(ours, nextLive ? TLines{} : TLines{line});
            }
            for (auto& server : servers)
                EXPECT_EQ(server->Sync(), nextLive ? TLines{line} : TLines{});
            for (const auto& l : display->Sync())
                EXPECT_TRUE(l.rfind("DECK", 0) != 0 && l.rfind("NEXTLIVE", 0) != 0) << l;
        }
    }
}

TEST(Router, TrailNamesTheConsoleAndWhatItSent) {
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"DHD 52SX code 1001A001", {"DHD 52SX", "code 1001A001"}},
        {"Axia IQ GPI 2 pin 4", {"Axia IQ", "GPI 2 pin 4"}},
        {"desk", {"", "desk"}},
        {"DHD 52SXcode", {"", "DHD 52SXcode"}},
    };
    for (const auto& [source, want] : cases) {
        std::string console, input;
        TRouter::SplitSource(source, console, input);
        EXPECT_EQ(console, want.first) << source;
        EXPECT_EQ(input, want.second) << source;
    }
    TRouterFixture f;
    auto live = f.Hub.Join("LIVE", "desk");
    const TRouteResult test = f.Router->SendTest(2, "PLAY");
    EXPECT_TRUE(test.Trail.Test);
    EXPECT_EQ(test.Trail.Decision, TTrailDecision::Acted);
    EXPECT_EQ(test.Trail.Ack, TTrailAck::Pending);
}

TEST(Router, TestPressesGoToLiveAndOnlyForPlayersOneToThree) {
    TRouterFixture f;
    const TRouteResult absent = f.Router->SendTest(1, "CUE");
    EXPECT_EQ(absent.Kind, TRouteResult::TKind::Test);
    EXPECT_EQ(absent.Line, "DECK 1 CUE");
    EXPECT_FALSE(absent.Sent());

    auto live = f.Hub.Join("LIVE", "desk");
    const TRouteResult sent = f.Router->SendTest(3, "PAUSE");
    EXPECT_EQ(sent.Line, "DECK 3 PAUSE");
    EXPECT_EQ(sent.Reached, 1u);
    for (const int32_t player : {0, 4, -1}) {
        const TRouteResult none = f.Router->SendTest(player, "PLAY");
        EXPECT_TRUE(none.Line.empty()) << player;
        EXPECT_FALSE(none.Sent()) << player;
    }
    EXPECT_EQ(live->Sync(), TLines{"DECK 3 PAUSE"});
    EXPECT_TRUE(f.Results.empty()) << "a test press reports through its result only";
}

TEST(Router, AReportPostedBeforeTheWindowLetGoFindsNoHandler) {
    TRouterFixture f;
    std::function<void()> report = f.Router->Route(caDeckStart, 1, "desk", 0);
    f.Router->OnRouted = nullptr;
    f.Router.reset(); // the report keeps what it needs
    report();
    EXPECT_TRUE(f.Results.empty());
}

// The engine's worker with the router as its route: the line is on the wire before
// the main queue has run anything, and the report follows in order with the raw
// code of the same block.
class RouterOnTheWorker : public ::testing::Test {
protected:
    void SetUp() override { CurrentLanguage = 2; }

    THubFixture Hub;
    TManualQueue ConsoleQueue;
};

TEST_F(RouterOnTheWorker, TheLineLeavesBeforeTheMainThreadRuns) {
    struct TCase {
        const char* Name;
        std::string Code;
        int32_t StopAction;
        const char* Line;
    };
    const TCase cases[] = {
        {"start", "0A1B", 0, "DECK 1 PLAY"},
        {"stop with pause", "0C1D", 1, "DECK 1 PAUSE"},
        {"stop", "0C1D", 0, "DECK 1 STOP"},
    };
    auto live = Hub.Join("LIVE", "desk");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto router = std::make_shared<TRouter>(*Hub.Hub);
        std::vector<std::string> order;
        std::optional<TRouteResult> routed;
        router->OnRouted = [&](TRouter*, const TRouteResult& AResult) {
            order.push_back("routed");
            routed = AResult;
        };
        TFakeConsole core;
        TConsoleEngine engine(ConsoleQueue, TickCount64, QuickTimings());
        engine.SetRoute(router);
        bool raised = false;
        engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
            raised = true;
        };
        engine.OnDhdCode = [&](TConsoleEngine*, const std::string&) { order.push_back("code"); };
        TAppSettings s = LoopbackSettings(ConsoleTypeDhd52SX, core.Port());
        s.Decks[1].DhdStart = "0A1B";
        s.Decks[1].DhdStop = "0C1D";
        s.Decks[1].StopAction = c.StopAction;
        engine.Start(s);
        ASSERT_TRUE(core.Accept());
        ASSERT_TRUE(WaitFor([&] { return engine.Connected(); }, kWaitDeadlineMs,
                            [&] { ConsoleQueue.Drain(); }));
        order.clear();

        const std::size_t queued = ConsoleQueue.Pending();
        core.Send(c.Code == "0A1B" ? std::string("\x0A\x1B", 2) : std::string("\x0C\x1D", 2));
        EXPECT_EQ(live->ReadLine().value_or("<none>"), c.Line);
        EXPECT_TRUE(order.empty()) << "nothing ran on the main thread before the line left";
        // The report of the send is in the queue by now (posted right after it).
        ASSERT_TRUE(WaitFor([&] { return ConsoleQueue.Pending() > queued; }));
        // Stopped before the main thread got to it: a line that went out is still shown.
        engine.Stop();
        ConsoleQueue.Drain();
        EXPECT_EQ(order, (std::vector<std::string>{"code", "routed"}));
        EXPECT_FALSE(raised) << "with a route the main thread gets the outcome, not the trigger";
        ASSERT_TRUE(routed.has_value());
        EXPECT_EQ(routed->Line, c.Line);
        EXPECT_EQ(routed->Source, std::string("DHD 52SX code ") + c.Code); // names the code
        EXPECT_EQ(routed->Reached, 1u);
        EXPECT_GE(routed->SendSeconds, 0.0);
        EXPECT_TRUE(live->Sync().empty());
    }
}

TEST_F(RouterOnTheWorker, SimulatedPressesShareTheSuppressionAndReportAtOnce) {
    uint64_t now = 1000; // only the main thread asks the clock here: no worker runs
    auto router = std::make_shared<TRouter>(*Hub.Hub);
    std::vector<TRouteResult> results;
    router->OnRouted = [&](TRouter*, const TRouteResult& AResult) { results.push_back(AResult); };
    TConsoleEngine engine(ConsoleQueue, [&] { return now; });
    engine.SetRoute(router);
    auto live = Hub.Join("LIVE", "desk");

    engine.Simulate(caDeckStart, 2);
    ASSERT_EQ(results.size(), 1u) << "at once, on the calling thread";
    EXPECT_EQ(results[0].Source, "test");
    EXPECT_EQ(results[0].Reached, 1u);
    now += 399;
    engine.Simulate(caDeckStart, 2);
    EXPECT_EQ(results.size(), 1u) << "a repeat within 400 ms sends nothing";
    engine.Simulate(caDeckStop, 2);
    now += 1;
    engine.Simulate(caDeckStart, 2);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(live->Sync(), (TLines{"DECK 2 PLAY", "DECK 2 STOP", "DECK 2 PLAY"}));
    EXPECT_EQ(ConsoleQueue.Pending(), 0u);
}

} // namespace
} // namespace kivo::test
