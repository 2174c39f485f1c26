// What the fader path asks of the hub: a send that says whom it reached and that a
// fan-out to a thousand peers never holds up, and change notices that wake the
// main thread at most once per interval for the server's state but at once for a
// peer that comes or goes.
#include "HubTestUtil.h"
#include "uResourceLimits.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using TLines = std::vector<std::string>;

TEST(HubSend, SendToRoleCountsThePeersItReached) {
    THubFixture f;
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 1 PLAY"), 0u);
    auto a = f.Join("LIVE", "a");
    auto b = f.Join("LIVE", "b");
    auto display = f.Join("DISPLAY");
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 1 PLAY"), 2u);
    EXPECT_EQ(f.Hub->SendToRole("DISPLAY", "X"), 1u);
    EXPECT_EQ(f.Hub->SendToRole("live", "DECK 1 PLAY"), 0u) << "roles compare exactly";
    EXPECT_EQ(f.Hub->SendToRole("SERVER", "NEXTLIVE ON"), 0u);
    EXPECT_EQ(a->Sync(), TLines{"DECK 1 PLAY"});
    EXPECT_EQ(b->Sync(), TLines{"DECK 1 PLAY"});
    b.reset();
    ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().LiveCount == 1; }));
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 2 STOP"), 1u);
    EXPECT_EQ(a->Sync(), TLines{"DECK 2 STOP"});
}

// Everything readable now, without waiting.
TLines ReadReady(TPeer& APeer) {
    TLines lines;
    while (auto line = APeer.ReadLine(0))
        lines.push_back(*line);
    return lines;
}

TEST(HubSend, ATriggerIsNotQueuedBehindAFanOutToAThousandPeers) {
    RaiseDescriptorLimit(); // both ends of every connection live in this process
    constexpr int kDisplays = 1000;
    constexpr int kBurst = 2000; // STATE lines KIVO-Server sends in one go
    THubFixture f;
    std::vector<std::unique_ptr<TPeer>> displays;
    for (int i = 0; i < kDisplays; ++i) {
        displays.push_back(f.Connect());
        ASSERT_TRUE(displays.back()->Ok()) << i;
        // They never read again: the kernel keeps what the burst brings them.
        displays.back()->Send("HELLO DISPLAY d" + std::to_string(i));
    }
    auto server = f.Join("SERVER", "automation");
    auto live = f.Join("LIVE", "desk"); // reads the state lines and the DECK line
    ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().DisplayCount == kDisplays; }));
    live->Sync();

    std::string burst;
    for (int i = 0; i < kBurst; ++i)
        burst += i % 2 == 0 ? "STATE AUTO 0\r\n" : "STATE LIVE 0\r\n";
    // A burst that ended before the trigger came says nothing; the next one is tried.
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        ASSERT_TRUE(server->SendRaw(burst));
        // The fan-out is on its way once the first line is here.
        TLines before;
        const auto first = live->ReadLine(kWaitDeadlineMs);
        ASSERT_TRUE(first.has_value());
        before.push_back(*first);
        for (const auto& l : ReadReady(*live))
            before.push_back(l);
        int statesBefore = 0;
        for (const auto& l : before)
            statesBefore += l.rfind("STATE ", 0) == 0 ? 1 : 0;

        EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 1 PLAY"), 1u);

        int statesAfterDeck = -1;
        int states = statesBefore;
        while (states < kBurst) {
            const auto line = live->ReadLine(kWaitDeadlineMs);
            ASSERT_TRUE(line.has_value()) << states << " of " << kBurst << " state lines";
            if (*line == "DECK 1 PLAY")
                statesAfterDeck = 0;
            else if (line->rfind("STATE ", 0) == 0) {
                ++states;
                if (statesAfterDeck >= 0)
                    ++statesAfterDeck;
            }
        }
        if (statesAfterDeck < 0) {
            const auto line = live->ReadLine(kWaitDeadlineMs);
            ASSERT_TRUE(line.has_value());
            ASSERT_EQ(*line, "DECK 1 PLAY");
            statesAfterDeck = 0;
        }
        live->Sync();
        std::printf("hub send: %d of %d state lines had reached KIVO-Live before the send, "
                    "%d came after the DECK line\n",
                    statesBefore, kBurst, statesAfterDeck);
        if (statesBefore >= kBurst)
            continue; // the whole burst was out already
        judged = true;
        // The DECK line went out while the hub was still relaying the burst, not after it.
        EXPECT_GT(statesAfterDeck, 0);
    }
    EXPECT_TRUE(judged) << "every burst was over before the trigger";
}

// A hub like THubFixture's with its own change interval, recording what each change
// notice sees.
struct TNoticeFixture {
    explicit TNoticeFixture(uint32_t AChangeIntervalMs)
        : Hub(Queue,
              THubLimits{.ListenAddress = "127.0.0.1", .ChangeIntervalMs = AChangeIntervalMs}) {
        CurrentLanguage = 2;
        Hub.OnChange = [this](TKivoHub*) {
            ++Notices;
            Seen = Hub.Summary();
        };
        Hub.OnLog = [this](TKivoHub*, const std::string& AText, TLogCategory) {
            Logs.push_back(AText);
            SeenAtLog.push_back(Seen);
        };
        Port = StartOnFreePort(Hub);
    }
    std::unique_ptr<TPeer> Join(const std::string& ARole, const std::string& AName) {
        auto peer = std::make_unique<TPeer>(Port);
        EXPECT_EQ(peer->Hello(ARole, AName).at(0), "WELCOME 1");
        return peer;
    }

    TManualQueue Queue;
    TKivoHub Hub;
    int Port = -1;
    int Notices = 0;
    THubSummary Seen;
    TLines Logs;
    std::vector<THubSummary> SeenAtLog; // what the cards showed when each text came
};

TEST(HubSend, TheDefaultChangeIntervalIsPinned) {
    EXPECT_EQ(THubLimits{}.ChangeIntervalMs, 100u);
    TManualQueue queue;
    TKivoHub hub(queue);
    EXPECT_EQ(hub.Limits().ChangeIntervalMs, 100u);
}

TEST(HubSend, StateLinesWakeTheMainThreadAtMostOncePerInterval) {
    TNoticeFixture f(THubLimits{}.ChangeIntervalMs);
    auto server = f.Join("SERVER", "automation");
    ASSERT_TRUE(
        WaitFor([&] { return f.Logs.size() == 1; }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    // The main thread is quick here: it runs every notice as soon as it is posted, so
    // only the hub can keep the count down.
    const int before = f.Notices;
    const auto start = std::chrono::steady_clock::now();
    int lines = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
        server->Send(lines % 2 == 0 ? "STATE AUTO 1" : "STATE LIVE 0");
        ++lines;
        if (lines % 20 == 0)
            server->Sync();
        f.Queue.Drain();
    }
    server->Send("STATE AUTO 1"); // the last word: a takeover is pending
    server->Sync();
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The last state reaches the cards within an interval, without another line.
    ASSERT_TRUE(WaitFor([&] { return f.Seen.NextLivePending && f.Seen.ServerMode == "AUTO"; },
                        kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    const int notices = f.Notices - before;
    std::printf("hub send: %d state lines in %.0f ms, %d change notices\n", lines + 1, elapsedMs,
                notices);
    EXPECT_GT(lines, 50) << "too few lines to tell";
    EXPECT_LE(notices, static_cast<int>(elapsedMs / 100) + 2);
    EXPECT_GE(notices, 1);
}

TEST(HubSend, APeerThatComesOrGoesIsShownAtOnceWhileStateWaits) {
    // An interval no test outlives: a notice for the state alone would never come.
    TNoticeFixture f(3600 * 1000);
    auto server = f.Join("SERVER", "automation");
    ASSERT_TRUE(
        WaitFor([&] { return f.Logs.size() == 1; }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    const int before = f.Notices;
    server->Send("STATE AUTO 1");
    server->Sync();
    f.Queue.Drain();
    EXPECT_EQ(f.Notices, before) << "the state waits for the interval";

    auto live = f.Join("LIVE", "desk");
    ASSERT_TRUE(
        WaitFor([&] { return f.Logs.size() == 2; }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    EXPECT_EQ(f.Logs[1], "KIVO-Live connected (desk, 127.0.0.1)");
    // The notice came before the text and read everything, the waiting state too.
    EXPECT_EQ(f.SeenAtLog[1].LiveCount, 1u);
    EXPECT_EQ(f.SeenAtLog[1].ServerMode, "AUTO");
    EXPECT_TRUE(f.SeenAtLog[1].NextLivePending);

    live.reset();
    ASSERT_TRUE(
        WaitFor([&] { return f.Logs.size() == 3; }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    EXPECT_EQ(f.Logs[2], "KIVO-Live disconnected (desk, 127.0.0.1): closed by the peer");
    EXPECT_EQ(f.SeenAtLog[2].LiveCount, 0u);
}

} // namespace
} // namespace kivo::test
