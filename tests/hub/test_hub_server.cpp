// The hub as a server: start and stop, ports, the idle limit, long lines, dead
// readers, failing accepts, many connections and the liveness token.
#include "HubTestUtil.h"
#include "uResourceLimits.h"
#include "uText.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>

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
    EXPECT_EQ(hub.Limits().IdleLimitMs, 20000u);
    EXPECT_EQ(hub.Limits().IdleSliceMs, 1000u);
    EXPECT_EQ(hub.Limits().MaxLineLength, 16384u);
    EXPECT_EQ(hub.Limits().MaxOutputBytes, 1024u * 1024u);
    EXPECT_EQ(hub.Limits().AcceptRetryMs, 100u);
    EXPECT_FALSE(hub.Active());
    EXPECT_EQ(hub.Port(), 0);
}

TEST(HubServer, StartOnAHeldPortFailsWithOneLine) {
    TPortHolder held;
    THubFixture f;
    std::string error;
    EXPECT_FALSE(f.Hub->Start(held.Port, error));
    // The system's reason with the address that was set: the window's text
    // around it names the port.
    EXPECT_EQ(error, "address 127.0.0.1: " + std::generic_category().message(EADDRINUSE));
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;
    EXPECT_FALSE(f.Hub->Active());
    EXPECT_EQ(f.Hub->Port(), held.Port);
    EXPECT_TRUE(f.TakeEvents().empty());

    // A listen address that is none is named as such.
    for (const char* bad : {"127.0.0.300", "localhost", "127.0.0.1\xC2\x85x"}) {
        f.Hub->SetListenAddress(bad);
        EXPECT_FALSE(f.Hub->Start(held.Port + 1 > 65535 ? 1 : held.Port + 1, error));
        EXPECT_EQ(error, kivo::EscapeControls(bad) + " is not an IPv4 address");
    }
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
    EXPECT_EQ(events, (TLines{"change", "log:KIVO-Live disconnected (desk, 127.0.0.1): hub stopped",
                              "log:KIVO-Server disconnected (auto, 127.0.0.1): hub stopped"}));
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

// Every kind of peer at once against a short idle limit: only whole lines keep a
// connection open. The close must come after the limit and well before three
// times it (the margin is seconds, for a loaded machine).
TEST(HubServer, IdleLimitClosesQuietPeersAndOnlyLinesKeepThemOpen) {
    const uint32_t limit = 1500;
    const auto upper = std::chrono::milliseconds(3 * limit - 500);
    struct TCase {
        const char* Name;
        const char* Hello; // empty: the peer never says HELLO
        const char* Keep;  // sent every 100 ms; empty: nothing
        bool Closed;
    };
    const TCase cases[] = {
        {"quiet", "HELLO LIVE quiet", "", true},
        {"no role", "", "", true},
        {"no line end", "HELLO DISPLAY drip", "x", true}, // bytes without LF are no line
        {"blank lines", "HELLO DISPLAY keeper", " \t \r\n", false},
        {"pings", "HELLO SERVER", "PING\r\n", false},
    };
    THubFixture f(THubLimits{.IdleLimitMs = limit, .IdleSliceMs = 50});
    std::vector<std::unique_ptr<TPeer>> peers;
    // Each peer's last line is its PING, sent after its start was taken.
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (const auto& c : cases) {
        peers.push_back(f.Connect());
        if (*c.Hello)
            peers.back()->Send(c.Hello);
        starts.push_back(std::chrono::steady_clock::now());
        EXPECT_EQ(peers.back()->Sync().size(), *c.Hello ? 2u : 0u) << c.Name;
    }
    const auto start = starts.front();
    std::vector<std::optional<std::chrono::steady_clock::duration>> closedAfter(peers.size());
    while (std::chrono::steady_clock::now() - start < upper) {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (closedAfter[i])
                continue;
            if (*cases[i].Keep)
                peers[i]->SendRaw(cases[i].Keep);
            if (peers[i]->WaitClosed(0))
                closedAfter[i] = std::chrono::steady_clock::now() - starts[i];
        }
        // Pacing only: what is awaited is each close, checked every round.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        EXPECT_EQ(closedAfter[i].has_value(), cases[i].Closed) << cases[i].Name;
        if (closedAfter[i]) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*closedAfter[i]).count();
            std::printf("idle limit %u ms: \"%s\" closed after %lld ms\n", limit, cases[i].Name,
                        static_cast<long long>(ms));
            EXPECT_GE(*closedAfter[i], std::chrono::milliseconds(limit)) << cases[i].Name;
        }
    }
    EXPECT_EQ(f.Hub->Clients().size(), 2u);
}

TEST(HubServer, LineLongerThanTheLimitClosesTheConnection) {
    struct TCase {
        std::string Data;
        bool Closed;
    };
    const std::string max = "PING" + std::string(16380, ' ');
    const TCase cases[] = {
        {max + "\r\n", false}, {max + "\n", false},
        {max + "x\r\n", true}, {max + "xx", true}, // no LF at all
        {max + "x", true}, // one byte over and no CR that could wait for its LF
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
    THubFixture f(THubLimits{.MaxOutputBytes = cap});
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
    EXPECT_EQ(
        f.TakeEvents(2),
        (TLines{"log:KIVO-Live disconnected (deaf, 127.0.0.1): not reading its output", "change"}));
    EXPECT_EQ(server->Sync(), TLines{});
}

// Each close says why in its log line.
TEST(HubServer, TheLogSaysWhyAConnectionWasClosed) {
    const std::size_t cap = 64 * 1024;
    THubFixture f(THubLimits{.IdleLimitMs = 1000, .IdleSliceMs = 50, .MaxOutputBytes = cap});
    auto bye = f.Join("DISPLAY", "bye");
    auto quiet = f.Join("DISPLAY", "quiet");
    auto longLine = f.Join("DISPLAY", "long");
    auto deaf = f.Join("LIVE", "deaf");
    bye->Close();
    longLine->SendRaw(std::string(THubLimits{}.MaxLineLength + 1, 'x') + "\r\n");
    const std::string line(8000, 'x');
    for (std::size_t sent = 0; f.Hub->RoleOnline("LIVE") && sent < (512u << 20);
         sent += line.size())
        f.Hub->SendToRole("LIVE", line);
    const TLines want = {
        "log:KIVO-Display disconnected (bye, 127.0.0.1): closed by the peer",
        "log:KIVO-Display disconnected (long, 127.0.0.1): line too long",
        "log:KIVO-Live disconnected (deaf, 127.0.0.1): not reading its output",
        "log:KIVO-Display disconnected (quiet, 127.0.0.1): no line for too long",
    };
    TLines got;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& e : f.TakeEvents())
                if (e.find(" disconnected (") != std::string::npos)
                    got.push_back(e);
            return got.size() >= want.size();
        },
        5000));
    std::sort(got.begin(), got.end());
    TLines sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted);
}

// Writes to a peer that reset its connection fail quietly: no SIGPIPE ends the
// program (this test process keeps the default action for it).
TEST(HubServer, WritingToAResetPeerRaisesNoSignal) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    THubFixture f;
    // The hub may see the reset before it writes; some of the rounds it does not.
    for (int round = 0; round < 20; ++round) {
        auto live = f.Join("LIVE", "gone");
        live->Sync();
        linger hard{1, 0};
        ::setsockopt(live->Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        live->Close();
        for (int i = 0; i < 50; ++i)
            f.Hub->SendToRole("LIVE", "DECK 1 PLAY");
        EXPECT_TRUE(WaitFor([&] { return !f.Hub->RoleOnline("LIVE"); })) << round;
    }
    auto next = f.Connect();
    EXPECT_EQ(next->Sync(), TLines{});
}

TEST(HubServer, FailingAcceptsPauseAndRecover) {
    const uint32_t retry = 40;
    THubFixture f(THubLimits{.AcceptRetryMs = retry});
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

// A handler that throws on the network thread costs the one connection it was
// handling: the hub keeps accepting and closing idle peers, and says so once.
TEST(HubServer, AHandlerThatThrowsLeavesTheHubAcceptingAndSweeping) {
    THubFixture f(THubLimits{.IdleLimitMs = 1000, .IdleSliceMs = 50});
    f.Hub->Stop(); // the hook is set while no network thread runs
    std::atomic<int> acceptFaults{1};
    std::atomic<int> sweepFaults{1};
    f.Hub->SetFaultHook([&](const char* AWhere) {
        const std::string where = AWhere;
        if (where == "read")
            return;
        std::atomic<int>& left = where == "accept" ? acceptFaults : sweepFaults;
        if (left.fetch_sub(1) > 0)
            throw std::runtime_error(std::string("test fault in ") + AWhere);
    });
    f.Port = StartOnFreePort(*f.Hub);
    auto first = f.Connect();
    EXPECT_TRUE(first->WaitClosed()) << "the connection whose accept threw is dropped";
    auto live = f.Join("LIVE", "after");
    EXPECT_TRUE(WaitFor([&] { return sweepFaults.load() < 0; }, 5000));
    EXPECT_TRUE(live->WaitClosed(5000)) << "the idle check runs again";
    EXPECT_LT(acceptFaults.load(), 0);
    f.Queue.Drain();
    int faultLines = 0;
    for (const auto& e : f.Events)
        faultLines += e.find("Hub: internal error (test fault in ") == 4 ? 1 : 0;
    EXPECT_EQ(faultLines, 1);
}

TEST(HubServer, ThousandConnectionsOnOneNetworkThread) {
    RaiseDescriptorLimit(); // both ends live in this process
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
        auto hub = std::make_unique<TKivoHub>(queue, THubLimits{.ListenAddress = "127.0.0.1"});
        hub->OnLog = [&](TKivoHub*, const std::string&, TLogCategory) { ++calls; };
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
