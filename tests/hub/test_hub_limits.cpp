// What outside peers cannot exhaust: connections (a set number, and never the
// descriptors the rest of the program needs), addresses outside the allow list,
// output of peers that do not read, and the log texts handed to the main thread.
#include "HubTestUtil.h"
#include "uResourceLimits.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace kivo;
using namespace kivo::test;

namespace {

using TLines = std::vector<std::string>;

// Runs first in this file, while the process has no other thread: the child
// sets a small descriptor limit, runs a hub under it and reports through a pipe.
TEST(HubLimits, ConnectionsStayBelowASmallDescriptorLimitInAChildProcess) {
    constexpr rlim_t kSoft = 200;
    const std::size_t expected = kSoft - TKivoHub::DescriptorReserve;
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: exit code 0 when the hub refused exactly what was over its limit and
        // the limit was raised again afterwards.
        ::close(toParent[0]);
        ::close(toChild[1]);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = kSoft;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(10);
        int code = 0;
        {
            TManualQueue queue;
            TKivoHub hub(queue, THubLimits{.ListenAddress = "127.0.0.1"});
            std::string error;
            int port = 0;
            for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
                const int probe = ProbeFreePort();
                if (probe > 0 && hub.Start(probe, error))
                    port = probe;
            }
            const int32_t report[2] = {port, static_cast<int32_t>(hub.ConnectionLimit())};
            if (::write(toParent[1], report, sizeof report) != sizeof report)
                ::_exit(11);
            char done = 0;
            if (::read(toChild[0], &done, 1) != 1)
                code = 12;
            else if (hub.ConnectionsRefused() != static_cast<uint64_t>(done))
                code = 13;
            hub.Stop();
        }
        if (code == 0 && (!RaiseDescriptorLimit() || DescriptorLimit() != hard))
            code = 14;
        ::_exit(code);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    int32_t report[2] = {0, 0};
    ASSERT_EQ(::read(toParent[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ASSERT_GT(report[0], 0) << "the child's hub did not start";
    EXPECT_EQ(report[1], static_cast<int32_t>(expected));

    // More peers than the child may hold: the first ones are answered, the rest closed.
    const std::size_t extra = 10;
    std::vector<std::unique_ptr<TPeer>> peers;
    // From eight hosts: one address may hold only a quarter of the connections.
    for (std::size_t i = 0; i < expected + extra; ++i)
        peers.push_back(std::make_unique<TPeer>(report[0], 2 + static_cast<int>(i % 8)));
    std::size_t answered = 0;
    std::size_t closed = 0;
    for (auto& p : peers) {
        if (p->Send("PING") && p->ReadLine().value_or("") == "PONG")
            ++answered;
        else if (p->WaitClosed())
            ++closed;
    }
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(closed, extra);
    const char refused = static_cast<char>(extra);
    ASSERT_EQ(::write(toChild[1], &refused, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "13: refusals miscounted, 14: limit not raised";
    ::close(toParent[0]);
    ::close(toChild[1]);
}

TEST(HubLimits, DefaultsOfTheLimits) {
    TManualQueue queue;
    TKivoHub hub(queue);
    EXPECT_EQ(hub.Limits().MaxConnections, 8192u);
    EXPECT_EQ(hub.Limits().ReadPauseBytes, 64u * 1024u);
    EXPECT_EQ(hub.Limits().LogLinesPerSecond, 20u);
    EXPECT_EQ(hub.Limits().MaxQueuedLogs, 1000u);
    EXPECT_GE(TKivoHub::DescriptorReserve, 64u);
    EXPECT_LE(hub.ConnectionLimit(), 8192u);
    EXPECT_EQ(hub.ConnectionsRefused(), 0u);
}

TEST(HubLimits, AFullHubClosesNewcomersAtOnceAndServesThoseItHas) {
    THubFixture f(THubLimits{.MaxConnections = 3});
    EXPECT_EQ(f.Hub->ConnectionLimit(), 3u);
    // Three hosts: each address may hold one connection of three.
    auto live = f.Join("LIVE", "desk");
    auto server = f.Join("SERVER", "", 2);
    EXPECT_EQ(live->Sync(), TLines{"PEER SERVER ONLINE"});
    auto silent = f.Join("DISPLAY", "silent", 3);
    f.TakeEvents(4);

    // A series of refusals is logged once.
    for (int i = 0; i < 3; ++i) {
        auto over = f.Connect(4 + i);
        EXPECT_TRUE(over->WaitClosed()) << i;
    }
    EXPECT_EQ(f.Hub->ConnectionsRefused(), 3u);
    f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
    EXPECT_EQ(live->Sync(), TLines{"DECK 1 PLAY"});
    EXPECT_EQ(f.TakeEvents(1), TLines{"log:Hub full (3 connections): new connections are closed"});

    // Room again: the next one is served; the next series is logged again, in its language.
    silent->Close();
    EXPECT_EQ(f.TakeEvents(2),
              (TLines{"log:KIVO-Display disconnected (silent, 127.0.0.3): closed by the peer",
                      "change"}));
    auto next = f.Connect(3);
    EXPECT_EQ(next->Sync(), TLines{});
    CurrentLanguage = 0;
    auto over = f.Connect(4);
    EXPECT_TRUE(over->WaitClosed());
    EXPECT_EQ(f.TakeEvents(1),
              TLines{"log:Hub vol (3 verbindingen): nieuwe verbindingen worden gesloten"});
    CurrentLanguage = 2;
    EXPECT_EQ(f.Hub->ConnectionsRefused(), 4u);
    EXPECT_EQ(server->Sync(), TLines{});
}

TEST(HubLimits, OneAddressHoldsAQuarterOfTheConnectionsAtMost) {
    THubFixture f(THubLimits{.MaxConnections = 8});
    auto first = f.Join("LIVE", "one");
    auto second = f.Join("DISPLAY", "two");
    f.TakeEvents(3);
    // Two of eight from 127.0.0.1: more from there are closed, logged once a minute.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.Connect()->WaitClosed()) << i;
    EXPECT_EQ(f.Hub->ConnectionsRefused(), 3u);
    EXPECT_EQ(f.TakeEvents(1),
              TLines{"log:Connection from 127.0.0.1 refused: that address already holds 2 "
                     "connections"});
    // Other hosts still get in, up to their own share, and the first two are served.
    std::vector<std::unique_ptr<TPeer>> others;
    for (int from : {2, 2, 3})
        others.push_back(f.Join("DISPLAY", "other", from));
    EXPECT_TRUE(f.Connect(2)->WaitClosed());
    f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
    EXPECT_EQ(first->Sync(), TLines{"DECK 1 PLAY"});
    // One leaves: its address has room again.
    second->Close();
    EXPECT_TRUE(WaitFor([&] { return f.Hub->Summary().DisplayCount == 3; }, 3000));
    auto again = f.Connect();
    EXPECT_EQ(again->Sync(), TLines{});
}

TEST(HubLimits, AddressesOutsideTheAllowListAreClosedAtAcceptAndLoggedOnce) {
    THubFixture f;
    std::string error;
    ASSERT_TRUE(f.Hub->SetAllowedHosts("127.0.0.2, 127.1.0.0/16", error)) << error;
    for (int i = 0; i < 3; ++i) {
        auto peer = f.Connect();
        EXPECT_TRUE(peer->WaitClosed()) << i;
    }
    EXPECT_EQ(f.Hub->ConnectionsRefused(), 3u);
    EXPECT_TRUE(f.Hub->Clients().empty());
    EXPECT_EQ(f.TakeEvents(1),
              TLines{"log:Connection from 127.0.0.1 refused: address not allowed"});
    EXPECT_FALSE(f.Hub->SetAllowedHosts("127.0.0.1/40", error));
    auto stillOut = f.Connect();
    EXPECT_TRUE(stillOut->WaitClosed()); // a bad list changed nothing

    ASSERT_TRUE(f.Hub->SetAllowedHosts("127.0.0.0/8", error)) << error;
    auto in = f.Connect();
    EXPECT_EQ(in->Sync(), TLines{});
    ASSERT_TRUE(f.Hub->SetAllowedHosts("", error)) << error; // empty: everybody
    auto any = f.Connect();
    EXPECT_EQ(any->Sync(), TLines{});
    EXPECT_EQ(f.Hub->ConnectionsRefused(), 4u);
    EXPECT_EQ(f.TakeEvents(), TLines{}); // the fourth refusal fell within the minute
}

// A peer that sends PING after PING and never reads: the hub stops reading it once
// its answers back up, so it is neither closed as a dead reader nor a load on
// anybody, and once it reads every PING has its PONG, in order.
TEST(HubLimits, APeerThatDoesNotReadIsNotReadEither) {
    THubFixture f;
    auto flooder = std::make_unique<TPeer>();
    {
        // A small receive buffer on the flooder, so the hub's answers back up soon.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(f.Port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        flooder->Adopt(fd);
    }
    ASSERT_EQ(flooder->Hello("LIVE", "flood"), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
    const int fd = flooder->Fd();
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += "PING\n";
    // Send until the hub no longer takes anything: the pause holds the flood in the
    // sockets' buffers. Without it the hub would read on until the answers pass
    // 1 MiB and close the peer.
    const std::size_t cap = 64u << 20;
    std::size_t sent = 0;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 500) <= 0 || sent >= cap)
            break;
        const std::size_t at = sent % chunk.size(); // a short send goes on where it ended
        const ssize_t n =
            ::send(fd, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    std::printf("read pause: %zu bytes of PING sent before the hub stopped taking them\n", sent);
    EXPECT_LT(sent, cap) << "the hub never stopped reading";
    EXPECT_TRUE(f.Hub->RoleOnline("LIVE"));

    // Others are served meanwhile.
    auto other = f.Connect();
    EXPECT_EQ(other->Sync(), TLines{});

    // Reading again: every answer comes, and nothing else.
    const std::size_t pings = sent / 5;
    std::size_t pongs = 0;
    while (pongs < pings) {
        auto line = flooder->ReadLine(5000);
        if (!line || *line != "PONG")
            break;
        ++pongs;
    }
    EXPECT_EQ(pongs, pings);
    // The hub reads again: the PING that went out in part (or one more) is answered.
    const std::size_t partial = sent % 5;
    ASSERT_TRUE(flooder->SendRaw(std::string("PING\n").substr(partial)));
    EXPECT_EQ(flooder->ReadLine().value_or(""), "PONG");
    EXPECT_EQ(flooder->Sync(), TLines{});
}

TEST(HubLimits, LogTextsOfOneConnectionAreLimitedPerSecondAndCounted) {
    THubFixture f(THubLimits{.IdleSliceMs = 100, .LogLinesPerSecond = 5});
    auto noisy = f.Join("LIVE", "noisy");
    auto calm = f.Join("DISPLAY");
    f.TakeEvents(3);
    std::string burst;
    for (int i = 0; i < 12; ++i)
        burst += "JUNK " + std::to_string(i) + "\r\n";
    noisy->SendRaw(burst);
    noisy->Sync();
    calm->Send("STARTAD");
    calm->Sync();
    TLines wanted;
    // Its HELLO took one of the five texts of that second.
    for (int i = 0; i < 4; ++i)
        wanted.push_back("log:KIVO-Live: JUNK " + std::to_string(i));
    wanted.push_back("log:KIVO-Display: STARTAD"); // another connection has its own share
    EXPECT_EQ(f.TakeEvents(5), wanted);
    // The rest of that second shows as one line once it is over, though the peer is quiet.
    EXPECT_EQ(f.TakeEvents(1), TLines{"log:8 more lines from KIVO-Live (127.0.0.1) not shown"});
    EXPECT_EQ(f.TakeEvents(), TLines{});

    // The next second has a fresh share; a count still held shows before a disconnect.
    CurrentLanguage = 3;
    noisy->SendRaw(burst);
    noisy->Close();
    TLines after;
    for (int i = 0; i < 5; ++i)
        after.push_back("log:KIVO-Live: JUNK " + std::to_string(i));
    after.push_back("log:7 weitere Zeilen von KIVO-Live (127.0.0.1) nicht angezeigt");
    after.push_back("log:KIVO-Live getrennt (noisy, 127.0.0.1): von der Gegenseite geschlossen");
    after.push_back("change");
    EXPECT_EQ(f.TakeEvents(8), after);
    CurrentLanguage = 2;
}

TEST(HubLimits, LongNamesAndLinesAreCutWhereTheyEnterAndLogTextsHaveAByteBudget) {
    THubFixture f(THubLimits{.IdleSliceMs = 100});
    const std::string e = "\xC3\xA9"; // two bytes, one character
    auto repeat = [](const std::string& AText, int ACount) {
        std::string out;
        for (int i = 0; i < ACount; ++i)
            out += AText;
        return out;
    };
    // A name of 16,000 bytes is kept as 61 characters and "...", on a character boundary.
    auto live = f.Join("LIVE", repeat(e, 8000));
    const std::string cut = repeat(e, 61) + "...";
    ASSERT_EQ(f.Hub->Clients().size(), 1u);
    EXPECT_EQ(f.Hub->Clients()[0].Name, cut);
    EXPECT_EQ(f.Hub->Summary().LiveNames, std::vector<std::string>{cut});
    EXPECT_EQ(f.TakeEvents(2),
              (TLines{"log:KIVO-Live connected (" + cut + ", 127.0.0.1)", "change"}));

    // 30 lines of 16,000 bytes in one burst: each logged text is cut to 200
    // characters, and the byte budget lets far fewer through than the line limit.
    std::string burst;
    for (int i = 0; i < 30; ++i)
        burst += "JUNK " + std::string(15995, 'x') + "\r\n";
    live->SendRaw(burst);
    EXPECT_EQ(live->Sync(), TLines{});
    const std::string shownText = "log:KIVO-Live: JUNK " + std::string(192, 'x') + "...";
    std::size_t shown = 0;
    std::size_t held = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            f.Queue.Drain();
            for (const std::string& event : f.TakeEvents()) {
                unsigned count = 0;
                if (event == shownText)
                    ++shown;
                else if (std::sscanf(event.c_str(), "log:%u more lines from KIVO-Live", &count) ==
                         1)
                    held += count;
                else
                    ADD_FAILURE() << event.substr(0, 80);
            }
            return shown + held >= 30;
        },
        5000));
    EXPECT_EQ(shown + held, 30u);
    EXPECT_GE(shown, 1u);
    // 2048 bytes a second of texts of 211 bytes: at most 9 a second, where the line
    // limit alone would have let 19 pass; two seconds at most for the burst.
    EXPECT_LE(shown, 18u);
}

TEST(HubLimits, WhatTheSystemHoldsUnsentCountsAgainstTheOutputCap) {
    const std::size_t cap = 256 * 1024;
    THubFixture f(THubLimits{.MaxOutputBytes = cap});
    auto reader = std::make_unique<TPeer>();
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(f.Port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        reader->Adopt(fd);
    }
    ASSERT_EQ(reader->Hello("LIVE", "deaf"), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
    // The peer never reads again. Without its own send buffer the system would
    // take megabytes for it before the hub's cap saw a byte.
    const std::string line = "DECK 1 " + std::string(1000, 'x');
    std::size_t handed = 0;
    while (f.Hub->RoleOnline("LIVE") && handed < (16u << 20)) {
        for (int i = 0; i < 32; ++i) {
            f.Hub->SendToRole("LIVE", line);
            handed += line.size() + 2;
        }
        WaitFor([&] { return !f.Hub->RoleOnline("LIVE"); }, 50);
    }
    std::printf("output cap %zu bytes: the deaf reader was closed after %zu bytes\n", cap, handed);
    EXPECT_FALSE(f.Hub->RoleOnline("LIVE"));
    EXPECT_LE(handed, cap + 128 * 1024);
}

TEST(HubLimits, LogTextsWaitingForTheMainThreadAreCappedAndCounted) {
    THubFixture f(THubLimits{.LogLinesPerSecond = 100, .MaxQueuedLogs = 4});
    // Nothing is drained while they come: four wait, the rest are counted.
    std::vector<std::unique_ptr<TPeer>> peers;
    for (int p = 0; p < 3; ++p) {
        peers.push_back(f.Connect());
        for (int i = 0; i < 5; ++i)
            peers.back()->Send("JUNK " + std::to_string(p) + std::to_string(i));
        peers.back()->Sync();
    }
    EXPECT_EQ(f.Queue.Pending(), 4u);
    EXPECT_EQ(f.TakeEvents(), (TLines{"log:?: JUNK 00", "log:?: JUNK 01", "log:?: JUNK 02",
                                      "log:?: JUNK 03", "log:11 hub messages not shown"}));
    // What peers sent was held back: the count is told among what peers sent.
    EXPECT_EQ(f.Categories.back(), "hub.in:11 hub messages not shown");
    // Many peers saying HELLO leave one change notice waiting, not one each.
    for (auto& p : peers)
        p->Hello("DISPLAY");
    for (auto& p : peers)
        p->Sync();
    EXPECT_EQ(f.Queue.Pending(), 4u); // one notice, three texts
    EXPECT_EQ(f.TakeEvents().back(), "change");
    EXPECT_EQ(f.Hub->Summary().DisplayCount, 3u);
}

} // namespace
