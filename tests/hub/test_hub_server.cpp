// The hub as a server: start and stop, ports, the idle limit, long lines, dead
// readers, failing accepts, many connections and the liveness token.
#include "HubTestUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <system_error>

using namespace kivo;
using namespace kivo::test;

namespace {

using TLines = std::vector<std::string>;

// A listening socket on 127.0.0.1 that holds a port for the test.
struct TPortHolder {
    TPortHolder() {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(Fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TPortHolder() { ::close(Fd); }
    int Fd = -1;
    int Port = 0;
};

int CountThreads() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

TEST(HubServer, DefaultsOfTheIntervalsAndLimits) {
    TManualQueue queue;
    TKivoHub hub(queue);
    EXPECT_EQ(hub.IdleLimitMs(), 20000u);
    EXPECT_EQ(hub.IdleSliceMs(), 1000u);
    EXPECT_EQ(hub.MaxLineLength(), 16384u);
    EXPECT_EQ(hub.MaxOutputBytes(), 1024u * 1024u);
    EXPECT_EQ(hub.AcceptRetryMs(), 100u);
    EXPECT_FALSE(hub.Active());
    EXPECT_EQ(hub.Port(), 0);
}

TEST(HubServer, StartOnAHeldPortFailsWithOneLine) {
    TPortHolder held;
    THubFixture f;
    std::string error;
    EXPECT_FALSE(f.Hub->Start(held.Port, error));
    // The system's reason as it stands: the window's text around it names the port.
    EXPECT_EQ(error, std::generic_category().message(EADDRINUSE));
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
    EXPECT_FALSE(f.Hub->Active());
    EXPECT_EQ(f.Hub->Port(), held.Port);
    EXPECT_TRUE(f.TakeEvents().empty());
}

TEST(HubServer, PortIsTakenByItsLowSixteenBits) {
    THubFixture f;
    f.Hub->Stop();
    int port = -1;
    std::string error;
    for (int attempt = 0; attempt < 20 && port < 0; ++attempt) {
        int probe = ProbeFreePort();
        if (f.Hub->Start(probe + 65536, error))
            port = probe;
    }
    ASSERT_GT(port, 0) << error;
    EXPECT_EQ(f.Hub->Port(), port + 65536);
    TPeer peer(port);
    ASSERT_TRUE(peer.Ok());
    EXPECT_EQ(peer.Sync(), TLines{});

    // Low 16 bits 0: refused instead of letting the system pick a port nobody knows.
    for (int32_t bad : {0, 65536, 131072}) {
        EXPECT_FALSE(f.Hub->Start(bad, error)) << bad;
        EXPECT_NE(error.find(std::to_string(bad)), std::string::npos) << error;
        EXPECT_FALSE(f.Hub->Active());
        EXPECT_EQ(f.Hub->Port(), bad);
    }
}

TEST(HubServer, StartOnAnActiveHubDisconnectsEveryPeer) {
    THubFixture f;
    auto server = f.Join("SERVER", "auto");
    auto live = f.Join("LIVE", "desk");
    server->Send("STATE LIVE 1");
    server->Sync();
    live->Sync();
    f.TakeEvents(3);
    std::string error;
    ASSERT_TRUE(f.Hub->Start(f.Port, error)) << error;
    EXPECT_TRUE(server->WaitClosed());
    EXPECT_TRUE(live->WaitClosed());
    auto events = f.TakeEvents(3);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (TLines{"change", "log:KIVO-Live disconnected (desk, 127.0.0.1)",
                              "log:KIVO-Server disconnected (auto, 127.0.0.1)"}));
    EXPECT_TRUE(f.Hub->Active());
    EXPECT_TRUE(f.Hub->Clients().empty());
    EXPECT_EQ(f.Hub->ServerMode(), ""); // stopping clears the stored lines
    auto again = f.Connect();
    EXPECT_EQ(again->Hello("DISPLAY"), (TLines{"WELCOME 1", "PEER SERVER OFFLINE"}));
    f.Hub->Stop();
    EXPECT_FALSE(f.Hub->Active());
    EXPECT_TRUE(again->WaitClosed());
    f.Hub->Stop(); // twice is harmless
}

TEST(HubServer, IdleConnectionIsClosedAndBlankLinesKeepItOpen) {
    const uint32_t limit = 300;
    THubFixture f(limit, 20);
    auto server = f.Join("SERVER");
    auto keeper = f.Join("DISPLAY", "keeper");
    auto start = std::chrono::steady_clock::now();
    auto live = f.Join("LIVE", "quiet");
    EXPECT_EQ(server->ReadLine().value_or(""), "PEER LIVE ONLINE");
    f.TakeEvents(4);

    // The keeper sends only blank lines, the server PINGs, the LIVE peer says nothing.
    bool liveClosed = false;
    for (int i = 0; i < 12 && !liveClosed; ++i) {
        keeper->SendRaw(" \t \r\n");
        server->Send("PING");
        EXPECT_EQ(server->ReadLine().value_or(""), "PONG");
        liveClosed = live->WaitClosed(100); // also paces the loop
    }
    EXPECT_TRUE(liveClosed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(limit));
    EXPECT_EQ(server->ReadLine().value_or(""), "PEER LIVE OFFLINE");
    EXPECT_EQ(f.TakeEvents(2), (TLines{"log:KIVO-Live disconnected (quiet, 127.0.0.1)", "change"}));
    EXPECT_EQ(keeper->Sync(), TLines{});
    EXPECT_EQ(f.Hub->Clients().size(), 2u);
}

TEST(HubServer, LineLongerThanTheLimitClosesTheConnection) {
    struct TCase {
        std::string Data;
        bool Closed;
    };
    const std::string max = "PING" + std::string(16380, ' ');
    const TCase cases[] = {
        {max + "\r\n", false},
        {max + "\n", false},
        {max + "x\r\n", true},
        {max + "xx", true}, // no LF at all
    };
    THubFixture f;
    for (const auto& c : cases) {
        auto peer = f.Connect();
        peer->SendRaw(c.Data);
        if (c.Closed) {
            EXPECT_TRUE(peer->WaitClosed()) << c.Data.size();
        } else {
            EXPECT_EQ(peer->ReadLine().value_or(""), "PONG") << c.Data.size();
        }
    }
}

TEST(HubServer, PeerThatStopsReadingIsClosedAndBlocksNobody) {
    const std::size_t cap = 64 * 1024;
    THubFixture f(TKivoHub::DefaultIdleLimitMs, TKivoHub::DefaultIdleSliceMs, cap);
    auto server = f.Join("SERVER");
    auto deaf = f.Join("LIVE", "deaf");
    server->Sync();
    f.TakeEvents(3);
    const std::string line(8000, 'x');
    std::size_t sent = 0;
    while (f.Hub->RoleOnline("LIVE") && sent < (512u << 20)) {
        f.Hub->SendToRole("LIVE", line); // never waits for the deaf peer
        sent += line.size();
    }
    EXPECT_TRUE(WaitFor([&] { return !f.Hub->RoleOnline("LIVE"); }));
    EXPECT_EQ(server->ReadLine().value_or(""), "PEER LIVE OFFLINE");
    EXPECT_EQ(f.TakeEvents(2), (TLines{"log:KIVO-Live disconnected (deaf, 127.0.0.1)", "change"}));
    EXPECT_EQ(server->Sync(), TLines{});
}

TEST(HubServer, FailingAcceptsPauseAndRecover) {
    const uint32_t retry = 40;
    THubFixture f(TKivoHub::DefaultIdleLimitMs, TKivoHub::DefaultIdleSliceMs,
                  TKivoHub::DefaultMaxOutputBytes, retry);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Use up every descriptor but one, which the connecting peer takes.
    rlimit tight = old;
    tight.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    TPeer peer(f.Port); // the kernel completes the handshake; the hub cannot accept it

    const uint64_t before = f.Hub->AcceptFailures();
    auto t0 = std::chrono::steady_clock::now();
    bool failed = WaitFor([&] { return f.Hub->AcceptFailures() >= before + 3; });
    auto elapsed = std::chrono::steady_clock::now() - t0;
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(peer.Ok());
    EXPECT_TRUE(failed);
    // Three failures cannot come faster than two pauses: the listener does not spin.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * retry));
    EXPECT_TRUE(f.Hub->Active());
    EXPECT_EQ(peer.Sync(), TLines{}); // accepted once descriptors are free again
}

TEST(HubServer, ThousandConnectionsOnOneNetworkThread) {
    THubFixture f;
    const int threads = CountThreads();
    std::vector<std::unique_ptr<TPeer>> peers;
    for (int i = 0; i < 1000; ++i) {
        peers.push_back(f.Connect());
        ASSERT_TRUE(peers.back()->Ok());
        peers.back()->Send("HELLO DISPLAY d" + std::to_string(i));
    }
    auto server = f.Join("SERVER");
    server->Send("STATE AUTO 0");
    server->Sync();
    for (auto& p : peers)
        ASSERT_EQ(p->ReadLines(5), (TLines{"WELCOME 1", "PEER SERVER OFFLINE", "PEER SERVER ONLINE",
                                           "STATE AUTO 0", "ONAIR 0"}));
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(f.Hub->Clients().size(), 1001u);
}

TEST(HubServer, QueuedCallsDoNothingOnceTheHubIsGone) {
    TManualQueue queue;
    int calls = 0;
    std::shared_ptr<IHubToken> token;
    {
        auto hub = std::make_unique<TKivoHub>(queue, 20000, 1000, 16384, 1 << 20, 100, "127.0.0.1");
        hub->OnLog = [&](TKivoHub*, const std::string&) { ++calls; };
        hub->OnChange = [&](TKivoHub*) { ++calls; };
        token = hub->Token();
        int port = StartOnFreePort(*hub);
        TPeer live(port);
        live.Hello("LIVE");
        live.Sync();
        EXPECT_TRUE(token->GetAlive());
        hub.reset(); // the disconnect of the LIVE peer is queued as well
    }
    EXPECT_FALSE(token->GetAlive());
    EXPECT_GE(queue.Pending(), 3u); // connect text, disconnect text, one coalesced notice
    queue.Drain();
    EXPECT_EQ(calls, 0);
}

} // namespace
