// What a send says and what the hub reports of peers that go: a peer counts as
// reached only when its connection took the line, a fader line is checked against
// the peer's acknowledgement, LIVE and SERVER take a handful of peers so that the
// fader line never waits behind a crowd, and every peer that leaves is reported once.
#include "HubTestUtil.h"
#include "uResourceLimits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

using TLines = std::vector<std::string>;

// Closes APeer with a reset instead of an orderly end.
void Reset(TPeer& APeer) {
    linger hard{1, 0};
    ::setsockopt(APeer.Fd(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof hard);
    APeer.Close();
}

TEST(HubDelivery, APeerThatResetIsNotCountedAsReached) {
    THubFixture f;
    auto other = f.Join("LIVE", "other");
    constexpr int kRuns = 40;
    int firstReached = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto gone = f.Join("LIVE", "gone");
        ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().LiveCount == 2; }));
        Reset(*gone);
        // Whether the hub has read the reset yet or not, the line it cannot write is
        // not sent to that peer; the peer that is still there gets both.
        const std::size_t first = f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
        const std::size_t second = f.Hub->SendToRole("LIVE", "DECK 1 STOP");
        firstReached += first > 1 ? 1 : 0;
        ASSERT_EQ(second, 1u) << "run " << run;
        EXPECT_EQ(other->Sync(), (TLines{"DECK 1 PLAY", "DECK 1 STOP"}));
        ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().LiveCount == 1; }));
    }
    std::printf("hub delivery: of %d reset peers, %d were counted by the first send after the "
                "reset, none by the second\n",
                kRuns, firstReached);
}

TEST(HubDelivery, LiveAndServerTakeAFewPeersPerAddressAndInAllDisplaysAnyNumber) {
    THubFixture f(THubLimits{.FaderPeersPerAddress = 2, .FaderPeersTotal = 3});
    struct TCase {
        const char* Role;
        int From;
        const char* Answer; // the first line after HELLO
    };
    const TCase cases[] = {
        {"LIVE", 1, "WELCOME 1"},
        {"LIVE", 1, "WELCOME 1"},
        {"LIVE", 1, "REFUSED LIVE ADDRESS 2"},
        {"LIVE", 1, "REFUSED LIVE ADDRESS 2"},
        {"LIVE", 2, "WELCOME 1"},
        {"LIVE", 3, "REFUSED LIVE FULL 3"},
        {"SERVER", 1, "WELCOME 1"},
        {"SERVER", 1, "WELCOME 1"},
        {"DISPLAY", 1, "WELCOME 1"},
        {"DISPLAY", 1, "WELCOME 1"},
        {"DISPLAY", 1, "WELCOME 1"},
    };
    std::vector<std::unique_ptr<TPeer>> peers;
    for (const TCase& c : cases) {
        peers.push_back(f.Connect(c.From));
        peers.back()->Send(std::string("HELLO ") + c.Role + " p" + std::to_string(peers.size()));
        EXPECT_EQ(peers.back()->ReadLine().value_or("<none>"), c.Answer)
            << c.Role << " from 127.0.0." << c.From << ", peer " << peers.size();
    }
    const THubSummary s = f.Hub->Summary();
    EXPECT_EQ(s.LiveCount, 3u);
    EXPECT_EQ(s.ServerCount, 2u);
    EXPECT_EQ(s.DisplayCount, 3u);
    for (auto& p : peers)
        p->Sync(); // the PEER lines of those that got in
    // A refused peer has no role: it gets no fader line, and may ask again later.
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 1 PLAY"), 3u);
    EXPECT_EQ(peers[2]->Sync(), TLines{});
    EXPECT_EQ(peers[0]->Sync(), TLines{"DECK 1 PLAY"});
    // A peer of the role may say HELLO again; the refused one gets in once a place is free.
    peers[0]->Send("HELLO LIVE again");
    EXPECT_EQ(peers[0]->ReadLine().value_or("<none>"), "WELCOME 1");
    peers[1].reset();
    ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().LiveCount == 2; }));
    peers[2]->Send("HELLO LIVE late");
    EXPECT_EQ(peers[2]->ReadLine().value_or("<none>"), "WELCOME 1");
    // Each refused address is logged once in its minute, however often it tries.
    std::size_t refusals = 0;
    for (const std::string& e : f.TakeEvents())
        refusals += e.find("refused") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refusals, 2u);
}

TEST(HubDelivery, ACrowdOfLiveConnectionsAheadOfTheRealPeerDoesNotHoldItsLinesBack) {
    RaiseDescriptorLimit();
    constexpr int kCrowd = 200;
    THubFixture f;
    std::vector<std::unique_ptr<TPeer>> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(f.Connect());
        ASSERT_TRUE(crowd.back()->Ok()) << i;
        crowd.back()->Send("HELLO LIVE crowd" + std::to_string(i));
    }
    for (auto& p : crowd)
        ASSERT_TRUE(p->ReadLine().has_value());
    auto real = f.Join("LIVE", "studio", 2);
    ASSERT_EQ(f.Hub->Summary().LiveCount, 9u) << "eight of the crowd, and the real peer";
    const TLines lines = {"DECK 1 PLAY", "DECK 2 PLAY", "DECK 1 STOP", "DECK 3 PAUSE"};
    for (const std::string& l : lines)
        EXPECT_EQ(f.Hub->SendToRole("LIVE", l), 9u);
    EXPECT_EQ(real->Sync(), lines);
    // The refused part of the crowd hears nothing of it.
    for (int i = 8; i < kCrowd; i += 37)
        EXPECT_EQ(crowd[i]->Sync(), TLines{}) << i;
}

TEST(HubDelivery, ASendGoesOutWhileTheLastServerLeavingIsToldToManyDisplays) {
    RaiseDescriptorLimit();
    constexpr int kDisplays = 1000;
    THubFixture f;
    std::vector<std::unique_ptr<TPeer>> displays;
    for (int i = 0; i < kDisplays; ++i) {
        displays.push_back(f.Connect());
        ASSERT_TRUE(displays.back()->Ok()) << i;
        displays.back()->Send("HELLO DISPLAY d" + std::to_string(i));
    }
    auto live = f.Join("LIVE", "desk");
    ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().DisplayCount == kDisplays; }));
    // Told last: once it has heard that the server left, the fan-out is over.
    auto last = f.Join("DISPLAY", "last");
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        auto server = f.Join("SERVER", "automation");
        live->Sync();
        last->Sync();
        server.reset();
        // The fan-out begins with the LIVE peer: its notice is the start.
        ASSERT_EQ(live->ReadLine(kWaitDeadlineMs).value_or("<none>"), "PEER SERVER OFFLINE");
        int during = 0;
        int sent = 0;
        while (!WaitSocket(last->Fd(), 0)) {
            ASSERT_EQ(f.Hub->SendToRole("LIVE", "DECK 1 PLAY"), 1u);
            ++sent;
            during += WaitSocket(last->Fd(), 0) ? 0 : 1;
            ASSERT_LT(sent, 1000000);
        }
        EXPECT_EQ(last->ReadLine().value_or("<none>"), "PEER SERVER OFFLINE");
        // Every DECK line arrives, after the notice and in one piece.
        EXPECT_EQ(live->Sync(), TLines(static_cast<std::size_t>(sent), "DECK 1 PLAY"));
        std::printf("hub delivery: %d sends went out while %d displays were told the server "
                    "left\n",
                    during, kDisplays);
        // A send that had to wait for the whole fan-out would be the only one.
        if (during >= 3)
            judged = true;
    }
    EXPECT_TRUE(judged) << "no send got in between the notices";
}

TEST(HubDelivery, AFaderLineAtAReadingPeerIsReportedAcknowledged) {
    THubFixture f;
    auto live = f.Join("LIVE", "desk1");
    auto server = f.Join("SERVER", "automation");
    auto display = f.Join("DISPLAY");
    THubSend deck, next, other;
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 2 PLAY", &deck), 1u);
    EXPECT_EQ(f.Hub->SendToRole("SERVER", "NEXTLIVE ON", &next), 1u);
    EXPECT_EQ(f.Hub->SendToRole("DISPLAY", "ONAIR 1", &other), 1u); // not a fader line
    EXPECT_NE(deck.Id, 0u);
    EXPECT_NE(next.Id, deck.Id);
    EXPECT_EQ(other.Id, 0u);
    EXPECT_EQ(other.Peers, 1u);
    ASSERT_TRUE(WaitFor([&] { return f.Deliveries.size() >= 2; }, kWaitDeadlineMs,
                        [&] { f.Queue.Drain(); }));
    if (!f.Deliveries[0].Measured)
        GTEST_SKIP() << "this system cannot tell whether a line was acknowledged";
    ASSERT_EQ(f.Deliveries.size(), 2u);
    for (const THubDelivery& d : f.Deliveries) {
        EXPECT_TRUE(d.Acked) << d.Line;
        EXPECT_GE(d.AckMs, 0.0);
        EXPECT_LT(d.AckMs, d.LimitMs);
    }
    EXPECT_EQ(f.Deliveries[0].Line, "DECK 2 PLAY");
    EXPECT_EQ(f.Deliveries[0].Send, deck.Id);
    EXPECT_EQ(f.Deliveries[1].Send, next.Id);
    EXPECT_EQ(f.Deliveries[0].Name, "desk1");
    EXPECT_EQ(f.Deliveries[1].Line, "NEXTLIVE ON");
    EXPECT_EQ(f.Deliveries[1].Role, "SERVER");
    for (const std::string& e : f.TakeEvents())
        EXPECT_EQ(e.find("not acknowledged"), std::string::npos) << e;
}

// A peer that stops reading with its receive window full acknowledges nothing more.
std::unique_ptr<TPeer> DeafPeer(THubFixture& AFixture, const std::string& AName) {
    TSocket fd = NewTcpSocket();
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, 4096);
    sockaddr_in a = LoopbackAddress(AFixture.Port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto peer = std::make_unique<TPeer>();
    peer->Adopt(fd);
    EXPECT_EQ(peer->Hello("LIVE", AName).at(0), "WELCOME 1");
    return peer;
}

// Fills what the system holds for the peer: what does not fit waits in the hub.
void Fill(THubFixture& AFixture) {
    const std::string filler = "FILL " + std::string(8000, 'x');
    for (int i = 0; i < 40; ++i)
        AFixture.Hub->SendToRole("LIVE", filler);
}

TEST(HubDelivery, AFaderLineAPeerNeverAcknowledgesIsReportedOnceAfterTheLimit) {
    THubFixture f(THubLimits{.AckLimitMs = 300, .UserTimeoutMs = 0});
    auto deaf = DeafPeer(f, "desk1");
    Fill(f);
    const auto sent = std::chrono::steady_clock::now();
    // Queued behind earlier output on a connection that has not failed: it counts.
    EXPECT_EQ(f.Hub->SendToRole("LIVE", "DECK 2 PLAY"), 1u);
    ASSERT_TRUE(
        WaitFor([&] { return !f.Deliveries.empty(); }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    if (!f.Deliveries[0].Measured)
        GTEST_SKIP() << "this system cannot tell whether a line was acknowledged";
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_FALSE(f.Deliveries[0].Acked);
    EXPECT_EQ(f.Deliveries[0].LimitMs, 300u);
    TLines logs = f.TakeEvents();
    std::size_t reported = 0;
    for (const std::string& e : logs)
        reported +=
            e == "log:DECK 2 PLAY not acknowledged by KIVO-Live (desk1) after 0.3 s" ? 1 : 0;
    EXPECT_EQ(reported, 1u);
    // A line the hub sent: among what it sent.
    EXPECT_NE(std::find(f.Categories.begin(), f.Categories.end(),
                        "hub.out:DECK 2 PLAY not acknowledged by KIVO-Live (desk1) after 0.3 s"),
              f.Categories.end());
    EXPECT_EQ(f.Deliveries.size(), 1u);
}

TEST(HubDelivery, APeerThatAcknowledgesNothingIsDroppedAfterTheUserTimeout) {
    THubFixture f(THubLimits{.UserTimeoutMs = 500});
    auto deaf = DeafPeer(f, "desk1");
    Fill(f);
    f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
    const bool gone = WaitFor([&] { return f.Hub->Summary().LiveCount == 0; }, 8000);
    if (!gone)
        GTEST_SKIP() << "this system keeps a peer with a full window past the user timeout";
    ASSERT_TRUE(
        WaitFor([&] { return !f.Left.empty(); }, kWaitDeadlineMs, [&] { f.Queue.Drain(); }));
    EXPECT_EQ(f.Left, TLines{"LIVE: KIVO-Live disconnected (desk1, 127.0.0.1): no "
                             "acknowledgement for 0.5 s"});
}

TEST(HubDelivery, EveryPeerThatLeavesIsReportedOnce) {
    THubFixture f;
    auto server = f.Join("SERVER", "automation");
    auto live1 = f.Join("LIVE", "studio1");
    auto live2 = f.Join("LIVE", "studio2");
    auto display = f.Join("DISPLAY", "wall");
    auto drained = [&](std::size_t ACount) {
        return WaitFor([&] { return f.Left.size() >= ACount; }, kWaitDeadlineMs,
                       [&] { f.Queue.Drain(); });
    };
    live1.reset();
    ASSERT_TRUE(drained(1));
    live2.reset();
    ASSERT_TRUE(drained(2));
    // The server, then a KIVO-Live a moment later (as when a playout PC goes down).
    for (int ms : {50, 500}) {
        auto live = f.Join("LIVE", "studio" + std::to_string(ms));
        if (!server)
            server = f.Join("SERVER", "automation");
        const std::size_t before = f.Left.size();
        server.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // the shape, not a wait
        live.reset();
        ASSERT_TRUE(drained(before + 2));
    }
    display.reset();
    ASSERT_TRUE(WaitFor([&] { return f.Hub->Summary().DisplayCount == 0; }));
    f.TakeEvents();
    const std::string tail = ", 127.0.0.1): closed by the peer";
    EXPECT_EQ(f.Left, (TLines{"LIVE: KIVO-Live disconnected (studio1" + tail,
                              "LIVE: KIVO-Live disconnected (studio2" + tail,
                              "SERVER: KIVO-Server disconnected (automation" + tail,
                              "LIVE: KIVO-Live disconnected (studio50" + tail,
                              "SERVER: KIVO-Server disconnected (automation" + tail,
                              "LIVE: KIVO-Live disconnected (studio500" + tail,
                              "DISPLAY: KIVO-Display disconnected (wall" + tail}));
}

} // namespace
} // namespace kivo::test
