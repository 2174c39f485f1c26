// The status server over real loopback sockets: what it answers, the limits
// it keeps, and event streams that read well or not at all.
#include "TestHttp.h"
#include "TestWait.h"
#include "uStatusServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivo {
namespace {

using test::HttpGet;
using test::HttpRaw;
using test::TEventStream;
using test::WaitFor;

class StatusServer : public ::testing::Test {
protected:
    void Run(TStatusServerLimits ALimits = {}, const std::string& AAddress = "127.0.0.1",
             const std::string& AAllowed = "") {
        FServer = std::make_unique<TStatusServer>(FBoard, ALimits);
        std::string error;
        ASSERT_TRUE(FServer->Start(AAddress, 0, AAllowed, error)) << error;
        ASSERT_GT(FServer->Port(), 0);
    }
    void PublishLive(const std::string& AName) {
        TStatusSnapshot s;
        s.Version = "1.0.0.0";
        s.HubListening = true;
        s.Peers = {{"LIVE", AName, "127.0.0.1"}};
        s.Cards[1] = {"KIVO-LIVE", AName, "#00b050"};
        FBoard.Publish(s);
    }
    int Port() const { return FServer->Port(); }

    TStatusBoard FBoard;
    std::unique_ptr<TStatusServer> FServer;
};

TEST_F(StatusServer, AnswersGetAndHeadOnItsFourPathsAndNothingElse) {
    Run();
    PublishLive("desk1");
    struct TCase {
        std::string Method, Path;
        int Status;
        std::string InHead, InBody;
    };
    const TCase cases[] = {
        {"GET", "/", 200, "Content-Type: text/html", "EventSource(\"/api/events\")"},
        {"GET", "/api/status", 200, "Content-Type: application/json", "\"name\":\"desk1\""},
        {"GET", "/metrics", 200, "Content-Type: text/plain; version=0.0.4", "kivo_up 1"},
        {"HEAD", "/api/status", 200, "Content-Length: ", ""},
        {"HEAD", "/api/events", 200, "text/event-stream", ""},
        {"POST", "/api/status", 405, "Allow: GET, HEAD", ""},
        {"PUT", "/", 405, "Allow: GET, HEAD", ""},
        {"DELETE", "/metrics", 405, "Allow: GET, HEAD", ""},
        {"OPTIONS", "/", 405, "Allow: GET, HEAD", ""},
        {"GET", "/index.html", 404, "", "not found"},
        {"GET", "/api/status/../../KIVO-IO.ini", 404, "", ""},
        {"GET", "/api", 404, "", ""},
    };
    for (const TCase& c : cases) {
        const test::THttpReply reply = HttpGet(Port(), c.Path, c.Method);
        EXPECT_EQ(reply.Status, c.Status) << c.Method << " " << c.Path;
        EXPECT_NE(reply.Head.find(c.InHead), std::string::npos) << c.Method << " " << c.Path;
        EXPECT_NE(reply.Body.find(c.InBody), std::string::npos) << c.Method << " " << c.Path;
        if (c.Method == "HEAD") {
            EXPECT_TRUE(reply.Body.empty()) << c.Path;
        }
        EXPECT_TRUE(reply.Closed) << c.Method << " " << c.Path;
    }
}

TEST_F(StatusServer, RequestHeadsOverTheLimitAreRefused) {
    Run();
    const std::string start = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Just under 8 KiB in all is served, many small headers over it are not.
    std::string fits =
        start + "X-Pad: " + std::string(8192 - start.size() - 7 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), 8192u);
    EXPECT_EQ(HttpRaw(Port(), fits).Status, 200);
    std::string many = start;
    while (many.size() < 9000)
        many += "X-Pad: 0123456789012345678901234567890123456789\r\n";
    many += "\r\n";
    const test::THttpReply reply = HttpRaw(Port(), many);
    EXPECT_EQ(reply.Status, 431);
    EXPECT_TRUE(reply.Closed);
}

TEST_F(StatusServer, IdleConnectionsAreClosed) {
    TStatusServerLimits limits;
    limits.IdleMs = 300;
    Run(limits);
    const int silent = test::HttpConnect(Port());
    const int halfway = test::HttpConnect(Port());
    ASSERT_TRUE(test::SendAll(halfway, "GET / HTTP/1.1\r\nHost: x\r\n"));
    for (int fd : {silent, halfway}) {
        bool closed = false;
        const std::string got = test::ReadToEnd(fd, 5000, &closed);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(got.empty()) << got;
        close(fd);
    }
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 0; }));
}

TEST_F(StatusServer, SixteenClientsAtOnceOneOfThemNoStreamAndTheSeventeenthIsRefusedAtOnce) {
    TStatusServerLimits limits;
    limits.ReservedHeadMs = 30000; // the slow clients below stay as long as the test needs
    Run(limits);
    std::vector<std::unique_ptr<TEventStream>> streams;
    std::string name, data;
    for (int i = 0; i < 15; ++i) {
        streams.push_back(std::make_unique<TEventStream>());
        ASSERT_TRUE(streams.back()->Open(Port()));
        ASSERT_TRUE(streams.back()->Next(name, data)) << i;
        EXPECT_EQ(name, "status");
    }
    // The sixteenth place is kept for what is not a stream: a stream is turned
    // away, the status and the metrics still answer.
    TEventStream extra;
    ASSERT_TRUE(extra.Open(Port()));
    EXPECT_FALSE(extra.Next(name, data, 2000));
    EXPECT_EQ(extra.Status(), 503);
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 15; }));
    EXPECT_EQ(HttpGet(Port(), "/api/status").Status, 200);
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 15; }));
    EXPECT_EQ(HttpGet(Port(), "/metrics").Status, 200);
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 15; }));

    // With that place taken too (a request still on its way), the place kept for the
    // scrapers still answers them; once a slow client holds it as well, the next is
    // refused at once.
    // (A worker that just finished may still be on its way back to the pool: a
    // connection that finds it so is refused, and the test tries again.)
    const auto holdPlace = [&](uint64_t AClients) {
        int slow = -1;
        const bool held = WaitFor(
            [&] {
                if (slow >= 0)
                    close(slow);
                slow = test::HttpConnect(Port());
                if (!test::SendAll(slow, "GET /api/status HTTP/1.1\r\n") ||
                    !WaitFor([&] { return FServer->Figures().Clients == AClients; }, 500))
                    return false;
                // Still open: not the one refused while a worker was on its way back.
                pollfd p{slow, POLLIN, 0};
                return poll(&p, 1, 100) == 0;
            },
            10000);
        return held ? slow : -1;
    };
    const int slow = holdPlace(16);
    ASSERT_GE(slow, 0);
    EXPECT_EQ(HttpGet(Port(), "/metrics").Status, 200);
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 16; }));
    const int slowToo = holdPlace(17);
    ASSERT_GE(slowToo, 0);
    const auto started = std::chrono::steady_clock::now();
    const test::THttpReply refused = HttpGet(Port(), "/api/status");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(refused.Status, 503);
    EXPECT_TRUE(refused.Closed);
    std::printf("refused in %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(FServer->Figures().ClientsRefused, 2u);
    close(slow);
    close(slowToo);

    // A place that comes free is given to the next client.
    streams.pop_back();
    EXPECT_TRUE(WaitFor(
        [&] {
            TEventStream probe;
            return probe.Open(Port()) && probe.Next(name, data, 2000) && name == "status";
        },
        10000));
}

// Sixteen clients that send part of a head and wait hold every place a page may have;
// a scrape still answers, one after another, and the kept place serves nothing else.
TEST_F(StatusServer, SlowClientsInEveryPlaceDoNotMakeAScrapeFail) {
    Run();
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(test::HttpConnect(Port()));
        ASSERT_TRUE(test::SendAll(slow.back(), "GET / HTT"));
    }
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 16; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HttpGet(Port(), "/metrics").Status, 200) << i;
        EXPECT_EQ(HttpGet(Port(), "/api/status").Status, 200) << i;
    }
    EXPECT_EQ(HttpGet(Port(), "/").Status, 503);
    for (const int fd : slow)
        close(fd);
}

// A head cut short by the peer's half-close ends at once: it could never be whole, and
// waiting for it would poll a socket that stays readable, a core for each such client.
TEST_F(StatusServer, AHalfClosedPartialHeadEndsTheRequest) {
    Run();
    const int fd = test::HttpConnect(Port());
    ASSERT_TRUE(test::SendAll(fd, "GET / HTT"));
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 1; }));
    shutdown(fd, SHUT_WR);
    // Well before the idle limit of 30 s.
    bool closed = false;
    test::ReadToEnd(fd, 10000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 0; }, 10000));
    close(fd);
    // A whole head followed by the half-close is still answered.
    const int whole = test::HttpConnect(Port());
    ASSERT_TRUE(test::SendAll(whole, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    shutdown(whole, SHUT_WR);
    EXPECT_EQ(test::ParseReply(test::ReadToEnd(whole, 10000)).Status, 200);
    close(whole);
}

TEST_F(StatusServer, AnHttp11RequestWithoutAHostIsABadRequest) {
    Run();
    const struct {
        const char* Head;
        int Status;
    } cases[] = {
        {"GET /api/status HTTP/1.1\r\n\r\n", 400},
        {"GET /api/status HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"GET /metrics HTTP/1.1\r\nHost: \r\n\r\n", 400},
        {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        // HTTP/1.0 has no Host of its own.
        {"GET /api/status HTTP/1.0\r\n\r\n", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpRaw(Port(), c.Head).Status, c.Status) << c.Head;
}

TEST_F(StatusServer, OnlyRequestsThatNameThisComputerAreAnsweredAndNoneCarriesCors) {
    Run();
    const std::string port = std::to_string(Port());
    struct TCase {
        std::string HostLine; // the Host header line, or none
        int Status;
    };
    const TCase cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: LOCALHOST.\r\n", 200},
        {"Host: 127.1.2.3\r\n", 200}, // an address: nobody's name can point it elsewhere
        {"", 400},                    // HTTP/1.1 makes Host a must
        {"Host: evil.example\r\n", 421},
        {"Host: evil.example:" + port + "\r\n", 421},
        {"Host: 127.0.0.1.evil.example\r\n", 421},
        {"Host: [::1]:" + port + "\r\n", 421},
        {"Host: 127.0.0.1:x\r\n", 421},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", 421},
    };
    for (const char* path : {"/", "/api/status", "/metrics", "/api/events"}) {
        for (const TCase& c : cases) {
            const test::THttpReply reply =
                HttpRaw(Port(), std::string("HEAD ") + path + " HTTP/1.1\r\n" + c.HostLine +
                                    "Origin: http://evil.example\r\n\r\n");
            EXPECT_EQ(reply.Status, c.Status) << path << " " << c.HostLine;
            EXPECT_EQ(reply.Head.find("Access-Control"), std::string::npos) << path;
        }
    }
    // The machine's own name is one of its names.
    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    EXPECT_EQ(HttpRaw(Port(), "GET /api/status HTTP/1.1\r\nHost: " + std::string(own) + ":" + port +
                                  "\r\n\r\n")
                  .Status,
              200);
}

TEST_F(StatusServer, BeyondLoopbackOneAddressHoldsAQuarterOfThePlaces) {
    Run({}, "");
    std::vector<std::unique_ptr<TEventStream>> streams;
    std::string name, data;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<TEventStream>());
        ASSERT_TRUE(streams.back()->Open(Port(), 0, 2));
        ASSERT_TRUE(streams.back()->Next(name, data)) << i;
    }
    // A fifth from the same host is turned away at once; other hosts are served.
    TEventStream fifth;
    ASSERT_TRUE(fifth.Open(Port(), 0, 2));
    EXPECT_FALSE(fifth.Next(name, data, 3000));
    EXPECT_EQ(fifth.Status(), 503);
    TEventStream other;
    ASSERT_TRUE(other.Open(Port(), 0, 3));
    EXPECT_TRUE(other.Next(name, data));
    EXPECT_EQ(HttpGet(Port(), "/api/status").Status, 200);
    // A place given back is that host's again.
    streams.pop_back();
    EXPECT_TRUE(WaitFor([&] {
        TEventStream again;
        return again.Open(Port(), 0, 2) && again.Next(name, data, 2000);
    }));
}

TEST_F(StatusServer, AHeadWithBareLineFeedsIsRefusedAtOnce) {
    Run();
    const auto started = std::chrono::steady_clock::now();
    for (const char* request :
         {"GET /api/status HTTP/1.0\n\n", "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\n\n"}) {
        const test::THttpReply reply = HttpRaw(Port(), request);
        EXPECT_EQ(reply.Status, 400) << request;
        EXPECT_TRUE(reply.Closed);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 0; }));
}

TEST_F(StatusServer, StreamsEndAfterTheirLifetimeAndAStalledOneSoonerThanItsBuffersFill) {
    TStatusServerLimits limits;
    limits.WriteTimeoutMs = 500;
    limits.StreamLifetimeMs = 1500;
    Run(limits);
    std::string name, data;
    // A stream that reads ends cleanly when its time is up; the browser reconnects.
    TEventStream reader;
    ASSERT_TRUE(reader.Open(Port()));
    ASSERT_TRUE(reader.Next(name, data));
    bool closed = false;
    test::ReadToEnd(reader.Fd(), 10000, &closed);
    EXPECT_TRUE(closed);

    // One that stopped reading is dropped once the system holds its bytes unsent,
    // long before its own lifetime would end it.
    // This side's buffer is made large enough to take everything sent here, so
    // no write ever waits: only what the reader's side takes shows it stalled.
    limits.StreamLifetimeMs = 600000;
    limits.SendBufferBytes = 4 << 20;
    Run(limits);
    TEventStream stuck;
    ASSERT_TRUE(stuck.Open(Port(), 4096));
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 1; }));
    const std::string filler(1000, 'y');
    int lines = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (lines < 1000) {
                FBoard.AddLog("t", filler);
                ++lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return FServer->Figures().StreamsDropped >= 1;
        },
        20000));
    std::printf("a stalled stream dropped after %d lines of 1 KB\n", lines);
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 0; }));
}

TEST_F(StatusServer, EventStreamsAndTheDocumentDeliverStatusChangesAndLogLines) {
    Run();
    PublishLive("desk1");
    // The document of a snapshot is made once, for requests and streams alike.
    EXPECT_NE(HttpGet(Port(), "/api/status").Body.find("\"desk1\""), std::string::npos);
    FBoard.AddLog("01/01/2026 10:00:00", "before the stream");
    TEventStream stream;
    ASSERT_TRUE(stream.Open(Port()));
    std::string name, data;
    ASSERT_TRUE(stream.Next(name, data));
    EXPECT_EQ(name, "status");
    EXPECT_NE(data.find("desk1"), std::string::npos);
    // The ring comes first, then what happens while the stream is open.
    ASSERT_TRUE(stream.WaitFor("log", "before the stream"));
    EXPECT_EQ(stream.Status(), 200);
    PublishLive("desk2");
    ASSERT_TRUE(stream.WaitFor("status", "desk2"));
    const std::string document = HttpGet(Port(), "/api/status").Body;
    EXPECT_NE(document.find("\"desk2\""), std::string::npos);
    EXPECT_EQ(document.find("\"desk1\""), std::string::npos);
    FBoard.AddLog("01/01/2026 10:00:01", "Fader start <player> 2");
    ASSERT_TRUE(stream.WaitFor("log", "Fader start \\u003cplayer\\u003e 2"));
    // An unchanged snapshot is no news.
    EXPECT_FALSE(FBoard.Publish(*FBoard.Snapshot()));
}

// The server reads a head ahead of the library: bytes a client sends after the head of
// its event stream still end the stream at once, as when they stayed on the socket.
TEST_F(StatusServer, BytesAfterTheHeadOfAStreamEndIt) {
    Run();
    const test::THttpReply reply =
        HttpRaw(Port(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nmore", 10000);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find("event: status"), std::string::npos);
    EXPECT_TRUE(reply.Closed);
}

TEST_F(StatusServer, AStreamThatNeverReadsIsDroppedAndHoldsUpNobody) {
    TStatusServerLimits limits;
    limits.WriteTimeoutMs = 500;
    Run(limits);
    TEventStream stuck;
    ASSERT_TRUE(stuck.Open(Port(), 4096));
    TEventStream reader;
    ASSERT_TRUE(reader.Open(Port()));
    std::string name, data;
    ASSERT_TRUE(reader.Next(name, data));
    ASSERT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 2; }));

    // Far more than the stuck reader's buffers hold; the board never waits.
    // at the pace of the reader that does read.
    const std::string filler(2000, 'x');
    std::chrono::steady_clock::duration publishing{};
    for (int batch = 0; batch < 15; ++batch) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i)
            FBoard.AddLog("t", filler + std::to_string(i));
        FBoard.AddLog("t", "end of batch " + std::to_string(batch));
        publishing += std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(reader.WaitFor("log", "end of batch " + std::to_string(batch), 10000));
    }
    std::printf("3000 lines of 2 KB published in %.1f ms\n",
                std::chrono::duration<double, std::milli>(publishing).count());
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().StreamsDropped >= 1; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return FServer->Figures().Clients == 1; }, 10000));
    EXPECT_EQ(HttpGet(Port(), "/api/status").Status, 200);
}

TEST_F(StatusServer, BeyondLoopbackOnlyAllowedPeersAreServed) {
    struct TCase {
        std::string Allowed;
        int Status;
    };
    for (const TCase& c : {TCase{"", 200}, TCase{"127.0.0.1", 200}, TCase{"127.0.0.0/8", 200},
                           TCase{"127.0.0.2", 403}, TCase{"127.1.0.0/16", 403}}) {
        Run({}, "", c.Allowed);
        EXPECT_EQ(HttpGet(Port(), "/api/status").Status, c.Status) << c.Allowed;
        FServer.reset();
    }
    // On loopback the list does not apply.
    Run({}, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(HttpGet(Port(), "/api/status").Status, 200);
}

TEST_F(StatusServer, StartFailsCleanlyAndStopEndsOpenStreams) {
    Run();
    TStatusServer second(FBoard);
    std::string error;
    EXPECT_FALSE(second.Start("127.0.0.1", Port(), "", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(second.Start("not an address", 0, "", error));
    EXPECT_FALSE(second.Start("127.0.0.1", 0, "300.1.1.1", error));
    EXPECT_FALSE(second.Active());

    TEventStream stream;
    ASSERT_TRUE(stream.Open(Port()));
    std::string name, data;
    ASSERT_TRUE(stream.Next(name, data));
    const int idle = test::HttpConnect(Port());
    const auto started = std::chrono::steady_clock::now();
    FServer->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_FALSE(FServer->Active());
    bool closed = false;
    test::ReadToEnd(stream.Fd(), 3000, &closed);
    EXPECT_TRUE(closed);
    close(idle);
    // And it starts again.
    ASSERT_TRUE(FServer->Start("127.0.0.1", 0, "", error)) << error;
    EXPECT_EQ(HttpGet(FServer->Port(), "/api/status").Status, 200);
}

// Start says whether it listens once the port is bound, without waiting for the thread
// that accepts: a connection made right after it is served, and a stop right after it
// (before that thread has begun) still ends it.
TEST_F(StatusServer, StartDoesNotWaitForItsThreadAndAStopRightAfterItEnds) {
    TStatusServer server(FBoard);
    std::vector<double> startMs;
    for (int i = 0; i < 50; ++i) {
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.Start("127.0.0.1", 0, "", error)) << error;
        startMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        if (i % 2 == 0) {
            EXPECT_EQ(HttpGet(server.Port(), "/api/status").Status, 200) << i;
        }
        server.Stop();
        EXPECT_FALSE(server.Active());
    }
    std::sort(startMs.begin(), startMs.end());
    std::printf("Start: median %.2f ms, max %.2f ms over 50\n", startMs[startMs.size() / 2],
                startMs.back());
}

} // namespace
} // namespace kivo
