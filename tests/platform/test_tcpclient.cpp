// The console's TCP client against plain sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "TestHangingLookup.h"
#include "TestLoopback.h"
#include "TestSocket.h"
#include "TestWait.h"
#include "uTcpClient.h"

namespace kivo {
namespace {

using TClock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time during a test cannot change a measured span.
// The cast drops fractions: 199.9 ms counts as 199.
long long MsSince(TClock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - AStart).count();
}

// A listening socket on 127.0.0.1 with one accepted peer.
using TPeer = test::TLoopbackServer;

TEST(TcpClient, RefusedAndBadArgumentsFailWithAReason) {
    int port;
    {
        // Borrows a free port and gives it up again: the listener is destroyed at the end of this
        // block, so a connect to that number meets nobody and is refused.
        TPeer gone;
        port = gone.Port();
    }
    struct TCase {
        std::string Host;
        int32_t Port;
    };
    // One refused connect and three bad arguments: ports 0 and 70000 lie outside 1..65535, and the
    // last case has an empty host with a usable port number.
    for (const TCase& c : {TCase{"127.0.0.1", port}, TCase{"127.0.0.1", 0},
                           TCase{"127.0.0.1", 70000}, TCase{"", port}}) {
        TTcpClient client;
        EXPECT_FALSE(client.Connect(c.Host, c.Port, 2000)) << c.Host << ":" << c.Port;
        EXPECT_FALSE(client.LastError().empty());
        // The reason has to fit on one line, so a line feed in it fails the test.
        EXPECT_EQ(client.LastError().find('\n'), std::string::npos);
        EXPECT_FALSE(client.Connected());
    }
}

TEST(TcpClient, BlocksComeOutWholeAndBytesBeforeACloseAreKept) {
    TPeer peer;
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
    ASSERT_TRUE(peer.Accept());
    EXPECT_TRUE(client.Connected());
    // Nothing has been sent yet, so the short wait must run out. Timeout leaves the connection
    // usable, as the exchange below shows.
    EXPECT_EQ(client.WaitForData(20), TTcpResult::Timeout);

    // The length is given because the block holds a zero byte; built from the bare literal, the
    // string would end after \x01.
    peer.Send(std::string("\x01\x00\xFF", 3));
    ASSERT_EQ(client.WaitForData(2000), TTcpResult::Ok);
    EXPECT_EQ(client.TakeAll(), std::string("\x01\x00\xFF", 3));
    EXPECT_EQ(client.Buffered(), 0u);

    peer.Send("last");
    peer.DropClient();
    // The data and the close may be noticed together or one after the other. Short waits are
    // repeated until one reports something other than Timeout, and the four bytes must be there in
    // either case.
    ASSERT_TRUE(kivo::test::WaitFor([&] { return client.WaitForData(50) != TTcpResult::Timeout; }));
    EXPECT_EQ(client.TakeAll(), "last");
    // With the buffer emptied, the close itself is what the next wait reports.
    EXPECT_EQ(client.WaitForData(2000), TTcpResult::Closed);
    EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, LinesAndTheirLimit) {
    TPeer peer;
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
    ASSERT_TRUE(peer.Accept());

    std::string line;
    // Two whole lines with different endings and the start of a third. "thr" has no end yet, so
    // the third read times out and must leave those bytes in the buffer for the next one.
    peer.Send("one\r\ntwo\nthr");
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line, "one");
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line, "two");
    EXPECT_EQ(client.ReadLine(20, line), TTcpResult::Timeout);
    // Completes "three", then adds an empty line and a line of exactly 16384 characters, the
    // default maximum.
    peer.Send("ee\r\n\r\n" + std::string(16384, 'a') + "\r\n");
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line, "three") << "a line split over two reads";
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line, "");
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line.size(), 16384u) << "the maximum itself is a line";

    // One character over the maximum and no line end: the read must give up on the length alone
    // instead of waiting for the end. It also drops the connection, so the next read returns
    // Closed, not Timeout.
    peer.Send(std::string(16385, 'b'));
    EXPECT_EQ(client.ReadLine(2000, line), TTcpResult::TooLong);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.ReadLine(20, line), TTcpResult::Closed);
}

TEST(TcpClient, OverlongLineWithItsEndIsStillTooLong) {
    TPeer peer;
    // The second argument is the longest line accepted. With 8, "12345678" passes although its CR
    // makes nine bytes before the LF, so the line end does not count; "123456789" fails even
    // though its LF has already arrived.
    TTcpClient client({}, 8);
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
    ASSERT_TRUE(peer.Accept());
    std::string line;
    peer.Send("12345678\r\n123456789\n");
    ASSERT_EQ(client.ReadLine(2000, line), TTcpResult::Ok);
    EXPECT_EQ(line, "12345678");
    EXPECT_EQ(client.ReadLine(2000, line), TTcpResult::TooLong);
}

TEST(TcpClient, WriteLineEndsWithCrLf) {
    TPeer peer;
    TTcpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WriteLine("ADD GPO"));
    // A lone byte above 127 must go out as it is, without being turned into UTF-8.
    ASSERT_TRUE(client.WriteLine(std::string("\xE9", 1)));
    // 12 bytes: 7 for "ADD GPO", 1 for \xE9 and 2 for each of the two line ends.
    EXPECT_EQ(peer.Receive(12), "ADD GPO\r\n\xE9\r\n");
}

TEST(TcpClient, DisconnectFromAnotherThreadEndsEveryWaitAtOnce) {
    TPeer peer;
    // Turn 0 blocks in WaitForData, turn 1 in ReadLine. Each turn takes a new client, since a
    // disconnected one is not used again here.
    for (int op = 0; op < 2; ++op) {
        TTcpClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
        ASSERT_TRUE(peer.Accept());
        std::atomic<bool> waiting{false};
        std::thread stopper([&] {
            kivo::test::WaitFor([&] { return waiting.load(); });
            client.Disconnect();
        });
        auto t0 = TClock::now();
        // Set just before the blocking call, so Disconnect may come shortly before the wait starts
        // or in the middle of it. Both orders must end in Closed.
        waiting = true;
        std::string line;
        TTcpResult r = op == 0 ? client.WaitForData(60000) : client.ReadLine(60000, line);
        // The stopper refers to the client and the flag, both local to this turn, so it has to end
        // before they go out of scope.
        stopper.join();
        EXPECT_EQ(r, TTcpResult::Closed);
        const long long took = MsSince(t0);
        EXPECT_LT(took, 30000); // long before the wait of a minute
        std::printf("%s ended by Disconnect after %lld ms\n", op == 0 ? "WaitForData" : "ReadLine",
                    took);
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(client.WriteLine("x"));
    }
}

TEST(TcpClient, ConnectGivesUpAfterItsTimeOutOrAtADisconnect) {
    // A full accept queue drops further handshakes, so those connects hang.
    TPeer peer(0, 0); // any free port, no backlog
    // Is never accepted and stays connected for the whole test, which keeps the queue full for
    // both blocks below.
    TTcpClient filler;
    ASSERT_TRUE(filler.Connect("127.0.0.1", peer.Port(), 2000));
    {
        TTcpClient client;
        auto t0 = TClock::now();
        EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port(), 200));
        const long long took = MsSince(t0);
        // 10 ms of slack under the 200 ms time-out allows for rounding; the upper bound is wide so
        // that a busy machine does not fail the test.
        EXPECT_GE(took, 190); // the connect waits its time-out
        EXPECT_LT(took, 10000);
        std::printf("connect gave up after %lld ms (time-out 200 ms)\n", took);
        EXPECT_EQ(client.LastError(), "Connection timed out");
    }
    {
        TTcpClient client;
        // Nothing orders this thread against the Connect below. If Disconnect runs first, Connect
        // must fail as well, which DisconnectBeforeConnectMakesItFail checks by itself.
        std::thread stopper([&] { client.Disconnect(); });
        auto t0 = TClock::now();
        EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port(), 60000));
        stopper.join();
        EXPECT_LT(MsSince(t0), 30000); // long before the time-out of a minute
    }
}

TEST(TcpClient, KeepAliveIsOnWithTheGivenTimes) {
    TPeer peer;
    // Keep-alive on, 7 s idle, 3 s between probes, 4 probes. Three different numbers, so that two
    // swapped options would show in the checks below.
    TTcpClient client({true, 7, 3, 4});
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), 2000));
    // -1 when the system does not tell.
    auto option = [&](int ALevel, int AName) {
        int value = 0; // some systems fill only the low byte of a BOOL
        socklen_t len = sizeof(value);
        if (::getsockopt(static_cast<test::TSocket>(client.NativeHandle()), ALevel, AName,
                         reinterpret_cast<char*>(&value), &len) != 0)
            return -1;
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
#ifdef _WIN32
    // Windows 10 1709 and later tell the times under these numbers (TCP_KEEPALIVE,
    // TCP_KEEPINTVL, TCP_KEEPCNT); older systems and Wine only take them.
    constexpr int KeepIdle = 3, KeepInterval = 17, KeepCount = 16;
    if (option(IPPROTO_TCP, KeepIdle) == -1) {
        std::printf("this system does not tell the keep-alive times\n");
        return;
    }
#else
    constexpr int KeepIdle = TCP_KEEPIDLE, KeepInterval = TCP_KEEPINTVL, KeepCount = TCP_KEEPCNT;
#endif
    EXPECT_EQ(option(IPPROTO_TCP, KeepIdle), 7);
    EXPECT_EQ(option(IPPROTO_TCP, KeepInterval), 3);
    EXPECT_EQ(option(IPPROTO_TCP, KeepCount), 4);
}

TEST(TcpClient, ALookupThatNeverAnswersEndsAtTheTimeOutOrADisconnect) {
    // Shared by both cases and declared outside the loop, so it outlives each client whose lookup
    // it is holding up.
    test::THangingLookup resolver;
    struct TCase {
        const char* Name;
        int32_t TimeoutMs;
        bool Disconnect;
        const char* Error;
    };
    for (const TCase& c : {TCase{"time-out", 200, false, "Name lookup of console.studio timed out"},
                           TCase{"disconnect", 60000, true, "Disconnected"}}) {
        SCOPED_TRACE(c.Name);
        auto client = std::make_unique<TTcpClient>();
        client->SetLookup(resolver.Func());
        // Taken before Connect, because the counter carries over from the case before. The stopper
        // waits for it to rise, so Disconnect comes while this case's own lookup is under way.
        const int calls = resolver.Calls();
        std::thread stopper;
        if (c.Disconnect)
            stopper = std::thread([&] {
                kivo::test::WaitFor([&] { return resolver.Calls() > calls; });
                client->Disconnect();
            });
        auto t0 = TClock::now();
        EXPECT_FALSE(client->Connect("console.studio", 3008, c.TimeoutMs));
        const long long took = MsSince(t0);
        if (stopper.joinable())
            stopper.join();
        EXPECT_LT(took, 10000); // the resolver still hangs
        EXPECT_EQ(client->LastError(), c.Error);
        std::printf("%s ended a hanging lookup after %lld ms\n", c.Name, took);
        // Destroying the client must neither wait for the hanging lookup nor leave it with a
        // pointer into freed memory.
        client.reset(); // gone before its lookup ends
    }
}

TEST(TcpClient, TheLookupsAddressesAreConnectedAndItsFailureIsNamed) {
    TPeer peer;
    TTcpClient client;
    // Replaces the system's name lookup: the made-up host leads to the loopback peer, so the test
    // needs no name server.
    client.SetLookup([&](const std::string& AHost, int32_t APort,
                         std::vector<TTcpAddress>& AAddresses, std::string& AError) {
        if (AHost != "console.studio") {
            AError = "unknown host";
            return false;
        }
        return NumericTcpAddress("127.0.0.1", APort, AAddresses);
    });
    ASSERT_TRUE(client.Connect("console.studio", peer.Port(), 2000)) << client.LastError();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(client.WriteLine("VER"));
    EXPECT_EQ(peer.Receive(5), "VER\r\n");

    TTcpClient other;
    other.SetLookup(
        [](const std::string&, int32_t, std::vector<TTcpAddress>&, std::string& AError) {
            AError = "unknown host";
            return false;
        });
    EXPECT_FALSE(other.Connect("elsewhere", peer.Port(), 2000));
    // The client puts the host in front of the lookup's own reason, so the message tells which
    // name failed.
    EXPECT_EQ(other.LastError(), "Cannot resolve elsewhere: unknown host");
}

TEST(TcpClient, DisconnectBeforeConnectMakesItFail) {
    TPeer peer;
    TTcpClient client;
    // A Disconnect is remembered: the later Connect fails although the peer is listening. Without
    // that, a Disconnect that came just ahead of a Connect would be lost and the wait would run
    // its full time.
    client.Disconnect();
    EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port(), 2000));
}

} // namespace
} // namespace kivo
