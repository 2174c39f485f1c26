// The hub in a crowd: 2000 connections at once, among them peers that never
// send, peers that send a megabyte without a line end, peers that send random
// bytes, displays that never read while KIVO-Server streams its state, and
// connections opened and reset in a loop. Throughout, KIVO-Live must get every
// state line in order, and the main thread must never wait. Then: 2000 peers
// that flood PING and never read, and a hub at its connection limit. What is
// asserted holds on any machine (every line, in order, nothing extra, memory
// bounded, answers within seconds, a clean stop); the delays are printed.
#include "HubTestUtil.h"
#include "StressUtil.h"
#include "TestLoopback.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

namespace kivo::stress {
namespace {

using test::TPeer;

constexpr int kTotal = 2000;
constexpr int kSilent = 200;
constexpr int kBigSenders = 50;
constexpr int kRandomSenders = 50;
constexpr int kNonReaders = 20;
constexpr int kStateLines = 10000;
// LIVE and SERVER are the two others.
constexpr int kPingers = kTotal - 2 - kSilent - kBigSenders - kRandomSenders - kNonReaders;
constexpr std::size_t kBigSize = 1024 * 1024;
constexpr std::size_t kRandomSize = 256 * 1024;

// The pending field of a state line is relayed as sent; its sequence number lets
// KIVO-Live check the order.
std::string StateLine(int ASeq) {
    char line[32];
    std::snprintf(line, sizeof line, "STATE AUTO %05d", ASeq);
    return line;
}

int SeqOf(const std::string& ALine) {
    if (ALine.rfind("STATE AUTO ", 0) != 0 || ALine.size() != StateLine(0).size())
        return -1;
    return std::atoi(ALine.c_str() + 11);
}

enum class TPumpEnd { Sent, Closed, Unfinished };

// Polls the connections i for which AOpen(i) holds, for AEvents, and calls
// AReady(i) for each that is ready, until none is open any more or ATimeoutMs
// has passed. Nothing blocks on any one connection.
template <typename TOpen, typename TReady>
void PollEach(const std::vector<int>& AFds, short AEvents, int ATimeoutMs, TOpen AOpen,
              TReady AReady) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (int fd : AFds)
        SetNonBlocking(fd);
    while (TClock::now() < deadline) {
        std::vector<pollfd> polls;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < AFds.size(); ++i)
            if (AOpen(i)) {
                polls.push_back({AFds[i], AEvents, 0});
                which.push_back(i);
            }
        if (polls.empty())
            break;
        if (::poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR)
            break;
        for (std::size_t k = 0; k < polls.size(); ++k)
            if (polls[k].revents != 0)
                AReady(which[k]);
    }
}

bool Gone(ssize_t AResult) {
    return AResult == 0 ||
           (AResult < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Sends APayloads[i] on AFds[i] until each is sent or its connection is gone, or
// the deadline passes.
std::vector<TPumpEnd> PumpSends(const std::vector<int>& AFds,
                                const std::vector<std::string_view>& APayloads, int ATimeoutMs) {
    std::vector<TPumpEnd> end(AFds.size(), TPumpEnd::Unfinished);
    std::vector<std::size_t> done(AFds.size(), 0);
    PollEach(
        AFds, POLLOUT, ATimeoutMs, [&](std::size_t i) { return end[i] == TPumpEnd::Unfinished; },
        [&](std::size_t i) {
            const std::string_view data = APayloads[i];
            ssize_t n = ::send(AFds[i], data.data() + done[i], data.size() - done[i],
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done[i] += static_cast<std::size_t>(n);
                if (done[i] == data.size())
                    end[i] = TPumpEnd::Sent;
            } else if (n < 0 && Gone(n)) {
                end[i] = TPumpEnd::Closed;
            }
        });
    return end;
}

// Reads every connection until it holds AWanted (then true), or until it is
// closed (then false for it, and AClosed[i] is set). Input is thrown away.
std::vector<bool> AwaitOnAll(const std::vector<int>& AFds, const std::string& AWanted,
                             int ATimeoutMs, std::vector<bool>* AClosed = nullptr) {
    std::vector<bool> seen(AFds.size(), false);
    std::vector<bool> closed(AFds.size(), false);
    std::vector<std::string> in(AFds.size());
    char buf[65536];
    PollEach(
        AFds, POLLIN, ATimeoutMs, [&](std::size_t i) { return !seen[i] && !closed[i]; },
        [&](std::size_t i) {
            ssize_t n = ::recv(AFds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in[i].append(buf, static_cast<std::size_t>(n));
                if (!AWanted.empty() && in[i].find(AWanted) != std::string::npos)
                    seen[i] = true;
                else if (in[i].size() > AWanted.size())
                    in[i].erase(0, in[i].size() - AWanted.size());
            } else if (Gone(n)) {
                closed[i] = true;
            }
        });
    if (AClosed)
        *AClosed = closed;
    return seen;
}

struct TDrained {
    std::size_t Bytes = 0;
    bool Mismatch = false;
    bool Closed = false;
};

// Reads every connection until it has received all of AExpected or was closed,
// comparing as it goes: what came must be the start of AExpected.
std::vector<TDrained> DrainAgainst(const std::vector<int>& AFds, const std::string& AExpected,
                                   int ATimeoutMs) {
    std::vector<TDrained> result(AFds.size());
    char buf[65536];
    PollEach(
        AFds, POLLIN, ATimeoutMs,
        [&](std::size_t i) { return !result[i].Closed && result[i].Bytes < AExpected.size(); },
        [&](std::size_t i) {
            TDrained& d = result[i];
            ssize_t n = ::recv(AFds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                if (d.Bytes + got > AExpected.size() ||
                    AExpected.compare(d.Bytes, got, buf, got) != 0)
                    d.Mismatch = true;
                d.Bytes += got;
            } else if (Gone(n)) {
                d.Closed = true;
            }
        });
    return result;
}

// AHosts > 1 spreads the crowd over 127.0.0.2 and up.
std::vector<int> ConnectMany(int APort, int ACount, int ARcvBuf = 0, int AHosts = 1) {
    std::vector<int> fds;
    for (int i = 0; i < ACount; ++i) {
        int fd = ConnectLoopback(APort, ARcvBuf, AHosts > 1 ? 2 + i % AHosts : 1);
        if (fd < 0)
            break;
        fds.push_back(fd);
    }
    return fds;
}

void CloseAll(std::vector<int>& AFds) {
    for (int fd : AFds)
        ::close(fd);
    AFds.clear();
}

// What the system holds unsent on each connection the hub has on APort (the
// tx_queue column of /proc/net/tcp for sockets whose local port is APort).
std::vector<std::size_t> HubSendQueues(int APort) {
    std::vector<std::size_t> queues;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queuesField;
        in >> slot >> local >> remote >> state >> queuesField;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != "01" ||
            std::stoi(local.substr(colon + 1), nullptr, 16) != APort)
            continue;
        queues.push_back(std::stoul(queuesField.substr(0, queuesField.find(':')), nullptr, 16));
    }
    return queues;
}

int CountTrue(const std::vector<bool>& AFlags) {
    return static_cast<int>(std::count(AFlags.begin(), AFlags.end(), true));
}

TEST(HubStress, TwoThousandConnectionsWithBadPeersKeepTheStateStreamExact) {
    ASSERT_TRUE(RaiseFdLimit(3 * kTotal)) << "not enough file descriptors for the crowd";
    CurrentLanguage = 2;
    TManualQueue queue;
    // The idle limit is raised so that the silent peers are still there for the
    // final check on a slow machine; the sweep still walks the crowd every second.
    TKivoHub hub(queue, THubLimits{.IdleLimitMs = 120000, .ListenAddress = "127.0.0.1"});
    long changes = 0;
    long logs = 0;
    hub.OnChange = [&](TKivoHub*) { ++changes; };
    hub.OnLog = [&](TKivoHub*, const std::string&, TLogCategory) { ++logs; };
    const int port = test::StartOnFreePort(hub);
    ASSERT_GT(port, 0);
    // What the junk peers send, made before the first memory figure: every big
    // sender sends the same megabyte, every random one its own window of the noise.
    const std::string bigLine(kBigSize, 'A');
    std::string noise(kRandomSize + kRandomSenders * 4096, '\0');
    {
        std::mt19937 random(20240309);
        for (char& c : noise)
            c = static_cast<char>(random() & 0xFF);
    }
    const long rssBefore = StatusKb("VmRSS");

    // The crowd, all connected before the load begins.
    TPeer server(port);
    ASSERT_EQ(server.Hello("SERVER", "automation").at(0), "WELCOME 1");
    TPeer live(port);
    ASSERT_EQ(live.Hello("LIVE", "desk").at(0), "WELCOME 1");
    ASSERT_EQ(server.Sync(), std::vector<std::string>{"PEER LIVE ONLINE"});
    std::vector<int> silent = ConnectMany(port, kSilent);
    std::vector<int> pingers = ConnectMany(port, kPingers);
    std::vector<int> big = ConnectMany(port, kBigSenders);
    std::vector<int> randoms = ConnectMany(port, kRandomSenders);
    std::vector<int> nonReaders = ConnectMany(port, kNonReaders, 4096);
    ASSERT_EQ(silent.size() + pingers.size() + big.size() + randoms.size() + nonReaders.size(),
              static_cast<std::size_t>(kTotal - 2));
    for (std::size_t i = 0; i < nonReaders.size(); ++i)
        ASSERT_TRUE(
            test::SendAll(nonReaders[i], "HELLO DISPLAY wall" + std::to_string(i) + "\r\n"));
    // Every connection is taken by the hub: both ends of each live in this process.
    ASSERT_TRUE(test::WaitFor([] { return CountSocketFds() >= 2 * kTotal; }, 10000 * SlowFactor()))
        << CountSocketFds();
    EXPECT_EQ(CountTrue(AwaitOnAll(pingers, "PONG\r\n", 0)), 0);
    {
        std::vector<std::string_view> ping(pingers.size(), "PING\r\n");
        PumpSends(pingers, ping, 10000);
        EXPECT_EQ(CountTrue(AwaitOnAll(pingers, "PONG\r\n", 10000 * SlowFactor())), kPingers);
    }
    test::WaitFor([&] { return hub.Clients().size() == 2u + kNonReaders; }, 5000,
                  [&] { queue.Drain(); });
    ASSERT_EQ(hub.Clients().size(), 2u + kNonReaders);
    const long rssConnected = StatusKb("VmRSS");

    // The load.
    const auto start = TClock::now();
    std::vector<int64_t> sentAt(kStateLines, 0);
    std::vector<int64_t> gotAt(kStateLines, 0);
    auto nowUs = [start] {
        return std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - start).count();
    };
    std::atomic<bool> serverDone{false};
    std::atomic<bool> liveDone{false};
    std::atomic<bool> junkDone{false};
    std::atomic<bool> stopResets{false};

    std::thread serverThread([&] {
        // Ten lines every 5 ms: a busy but real automation.
        for (int batch = 0; batch < kStateLines / 10; ++batch) {
            std::string data;
            const int64_t t = nowUs();
            for (int k = 0; k < 10; ++k) {
                const int seq = batch * 10 + k;
                sentAt[static_cast<std::size_t>(seq)] = t;
                data += StateLine(seq) + "\r\n";
            }
            if (!server.SendRaw(data))
                break;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * (batch + 1)));
        }
        serverDone = true;
    });

    std::vector<std::string> liveOdd; // lines out of place
    int liveDecks = 0;
    int liveNext = 0;
    std::thread liveThread([&] {
        bool wantOnAir = false;
        auto lastPing = TClock::now();
        const auto deadline = TClock::now() + std::chrono::seconds(40);
        while (TClock::now() < deadline && (liveNext < kStateLines || wantOnAir)) {
            if (ElapsedMs(lastPing) > 5000) {
                live.Send("PING"); // stays clear of the idle limit on a slow machine
                lastPing = TClock::now();
            }
            auto line = live.ReadLine(1000);
            if (!line)
                continue;
            const int64_t t = nowUs();
            if (*line == "DECK 1 PLAY" || *line == "PONG") {
                liveDecks += *line == "DECK 1 PLAY";
                continue;
            }
            if (wantOnAir) {
                if (*line != "ONAIR 0")
                    liveOdd.push_back(*line);
                wantOnAir = false;
                continue;
            }
            const int seq = SeqOf(*line);
            if (seq != liveNext) {
                liveOdd.push_back(*line);
                continue;
            }
            gotAt[static_cast<std::size_t>(seq)] = t;
            ++liveNext;
            wantOnAir = true;
        }
        liveDone = true;
    });

    std::vector<TPumpEnd> bigEnds;
    std::vector<TPumpEnd> randomEnds;
    std::thread junkThread([&] {
        std::vector<std::string_view> bigData(big.size(), bigLine);
        std::vector<std::string_view> randomData;
        for (std::size_t i = 0; i < randoms.size(); ++i)
            randomData.push_back(std::string_view(noise).substr(i * 4096, kRandomSize));
        std::thread bigThread([&] { bigEnds = PumpSends(big, bigData, 20000 * SlowFactor()); });
        randomEnds = PumpSends(randoms, randomData, 20000 * SlowFactor());
        bigThread.join();
        junkDone = true;
    });

    int resets = 0;
    std::thread resetThread([&] {
        while (!stopResets && resets < 20000) {
            int fd = ConnectLoopback(port);
            if (fd < 0)
                continue;
            if (resets % 3 == 1)
                test::SendAll(fd, "PING\r\n");
            else if (resets % 3 == 2)
                test::SendAll(fd, "HELLO DISPLAY passer-by\r\n");
            CloseWithReset(fd);
            ++resets;
            // A storm, but one that leaves a small machine a core for the hub.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The main thread meanwhile: drains the queue and uses the hub as the window does.
    int decksSent = 0;
    std::size_t queuePeak = 0;
    int64_t slowestCallUs = 0;
    int64_t longestGapUs = 0;
    long rssPeak = rssConnected;
    {
        int64_t lastLoop = nowUs();
        int64_t lastDeck = 0;
        int64_t lastRss = 0;
        const auto deadline = start + std::chrono::seconds(45);
        while (TClock::now() < deadline && !(serverDone && liveDone && junkDone)) {
            queuePeak = std::max(queuePeak, queue.Pending());
            queue.Drain();
            int64_t t = nowUs();
            longestGapUs = std::max(longestGapUs, t - lastLoop);
            lastLoop = t;
            if (t - lastDeck >= 10000) {
                lastDeck = t;
                const int64_t before = nowUs();
                if (hub.RoleOnline("LIVE")) {
                    hub.SendToRole("LIVE", "DECK 1 PLAY");
                    ++decksSent;
                }
                (void)hub.Clients();
                (void)hub.ServerMode();
                slowestCallUs = std::max(slowestCallUs, nowUs() - before);
            }
            if (t - lastRss >= 100000) {
                lastRss = t;
                rssPeak = std::max(rssPeak, StatusKb("VmRSS"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    serverThread.join();
    liveThread.join();
    junkThread.join();
    stopResets = true;
    resetThread.join();
    const int64_t loadMs = ElapsedMs(start);
    queue.Drain();

    // Every state line, in order, each with its ONAIR, each soon after it was sent.
    EXPECT_EQ(liveNext, kStateLines);
    EXPECT_TRUE(liveOdd.empty()) << liveOdd.size() << " lines out of place, first: "
                                 << (liveOdd.empty() ? "" : liveOdd.front());
    std::vector<int64_t> latency;
    for (int i = 0; i < liveNext; ++i)
        latency.push_back(gotAt[static_cast<std::size_t>(i)] - sentAt[static_cast<std::size_t>(i)]);
    std::sort(latency.begin(), latency.end());
    const int64_t worstUs = latency.empty() ? -1 : latency.back();
    const int64_t p99Us = latency.empty() ? -1 : latency[latency.size() * 99 / 100];
    // How soon each line came depends on the machine's load: printed, not asserted.

    // Every DECK line of the main thread reached LIVE as well.
    for (const std::string& line : live.Sync())
        liveDecks += line == "DECK 1 PLAY";
    EXPECT_EQ(liveDecks, decksSent);
    EXPECT_GT(decksSent, 0);
    // Change notices are coalesced: some ran, never more than there were changes, and
    // what waited in the queue stayed bounded however many lines came.
    EXPECT_GT(changes, 0);
    EXPECT_LE(changes, kStateLines + 2L * kTotal);
    EXPECT_LE(queuePeak, hub.Limits().MaxQueuedLogs + 1);

    // A line over the limit closes its connection; random bytes are only noise.
    {
        std::vector<bool> closed;
        AwaitOnAll(big, "", 10000 * SlowFactor(), &closed);
        EXPECT_EQ(CountTrue(closed), kBigSenders);
    }
    EXPECT_EQ(std::count(randomEnds.begin(), randomEnds.end(), TPumpEnd::Sent), kRandomSenders);
    // The displays that never read: what the system buffers for them reaches them
    // whole once they read; one owed more than the hub's cap is dropped, and
    // what had reached it before is the exact start of the stream.
    int dropped = 0;
    {
        std::string expected = "WELCOME 1\r\nPEER SERVER ONLINE\r\n";
        for (int seq = 0; seq < kStateLines; ++seq)
            expected += StateLine(seq) + "\r\nONAIR 0\r\n";
        for (const TDrained& d : DrainAgainst(nonReaders, expected, 20000 * SlowFactor())) {
            EXPECT_FALSE(d.Mismatch) << "after " << d.Bytes << " bytes";
            EXPECT_TRUE(d.Closed || d.Bytes == expected.size())
                << d.Bytes << " of " << expected.size() << " bytes";
            dropped += d.Closed;
        }
    }
    // Everybody else is still served.
    {
        std::vector<int> all = pingers;
        all.insert(all.end(), randoms.begin(), randoms.end());
        all.insert(all.end(), silent.begin(), silent.end());
        std::vector<std::string_view> ping(all.size(), "\r\nPING\r\n");
        PumpSends(all, ping, 10000);
        EXPECT_EQ(CountTrue(AwaitOnAll(all, "PONG\r\n", 10000 * SlowFactor())),
                  static_cast<int>(all.size()));
    }
    EXPECT_TRUE(server.Sync().empty());
    rssPeak = std::max(rssPeak, StatusKb("VmRSS"));

    const auto stopStart = TClock::now();
    hub.Stop();
    const int64_t stopMs = ElapsedMs(stopStart);
    queue.Drain();
    EXPECT_LT(stopMs, 10000 * SlowFactor());

    std::printf("hub stress: %d connections (%d pingers, %d silent, %d x 1 MiB, %d x random, "
                "%d non-readers, %d of them dropped), %d resets, load %lld ms\n",
                kTotal, kPingers, kSilent, kBigSenders, kRandomSenders, kNonReaders, dropped,
                resets, static_cast<long long>(loadMs));
    std::printf("hub stress: STATE relay to LIVE worst %.1f ms, p99 %.1f ms over %d lines\n",
                worstUs / 1000.0, p99Us / 1000.0, liveNext);
    std::printf("hub stress: main thread longest gap %.1f ms, slowest hub call %.1f ms, "
                "%ld change notices, %ld log texts, at most %zu calls queued\n",
                longestGapUs / 1000.0, slowestCallUs / 1000.0, changes, logs, queuePeak);
    std::printf("hub stress: resident memory %ld MiB before, %ld MiB connected, %ld MiB peak; "
                "Stop %lld ms\n",
                rssBefore / 1024, rssConnected / 1024, rssPeak / 1024,
                static_cast<long long>(stopMs));
    // Bounded: the crowd may cost memory, but nothing grows with the traffic.
    EXPECT_LT(rssPeak - rssBefore, (Sanitized() ? 1024L : 64L) * 1024);
    // The main thread never waited on the network side (a generous bound: seconds).
    EXPECT_LT(slowestCallUs, 5000 * 1000 * SlowFactor());

    CloseAll(silent);
    CloseAll(pingers);
    CloseAll(big);
    CloseAll(randoms);
    CloseAll(nonReaders);
}

// 2000 peers send PING after PING and never read. The hub stops reading each once
// its answers back up, so when the flood stops a newcomer is answered at once,
// nobody was closed as a dead reader, and each flooder that reads again gets
// every PONG it is owed.
TEST(HubStress, AFloodOfPingsFromPeersThatNeverReadEndsWithTheHubAnswering) {
    // The sanitizers make the hub's thread many times slower: there a tenth of the
    // crowd with a quarter of the flood shows the same, in a time a test may take.
    const int kFlooders = Sanitized() ? 200 : 2000;
    const std::size_t kFloodBytes = (Sanitized() ? 32 : 128) * 1024; // per flooder
    ASSERT_TRUE(RaiseFdLimit(3 * kFlooders)) << "not enough file descriptors for the crowd";
    TManualQueue queue;
    TKivoHub hub(queue, THubLimits{.IdleLimitMs = 120000, .ListenAddress = "127.0.0.1"});
    const int port = test::StartOnFreePort(hub);
    ASSERT_GT(port, 0);
    std::string pings;
    while (pings.size() < kFloodBytes)
        pings += "PING\r\n";
    const long rssBefore = StatusKb("VmRSS");
    std::vector<int> flooders = ConnectMany(port, kFlooders, 4096);
    ASSERT_EQ(flooders.size(), static_cast<std::size_t>(kFlooders));

    // The flood: whatever the hub takes within a few seconds.
    const auto floodStart = TClock::now();
    std::vector<std::string_view> data(flooders.size(), pings);
    const std::vector<TPumpEnd> ends = PumpSends(flooders, data, 3000 * SlowFactor());
    const int64_t floodMs = ElapsedMs(floodStart);
    const long rssFlood = StatusKb("VmRSS");
    EXPECT_EQ(std::count(ends.begin(), ends.end(), TPumpEnd::Closed), 0);
    // The system keeps little for each of them: the hub's sockets have small buffers.
    const std::vector<std::size_t> sendQueues = HubSendQueues(port);
    const std::size_t heldMost =
        sendQueues.empty() ? 0 : *std::max_element(sendQueues.begin(), sendQueues.end());
    std::size_t heldAll = 0;
    for (std::size_t q : sendQueues)
        heldAll += q;
    EXPECT_GE(sendQueues.size(), static_cast<std::size_t>(kFlooders));
    EXPECT_LE(heldMost, 256u * 1024u);
    std::printf("hub flood: the system holds at most %zu bytes unsent for one flooder, %.1f MiB "
                "for all %zu\n",
                heldMost, static_cast<double>(heldAll) / 1048576.0, sendQueues.size());

    const auto askStart = TClock::now();
    TPeer newcomer(port);
    ASSERT_TRUE(newcomer.Send("PING"));
    const auto pong = newcomer.ReadLine(10000 * SlowFactor());
    const int64_t answerMs = ElapsedMs(askStart);
    EXPECT_EQ(pong.value_or("<none>"), "PONG");

    // Reading again: each flooder ends its last PING and says HELLO; what it gets is
    // PONG lines only, then its welcome.
    std::vector<std::string> hello;
    for (int i = 0; i < kFlooders; ++i)
        hello.push_back("\r\nPING\r\nHELLO DISPLAY f" + std::to_string(i) + "\r\n");
    std::vector<std::string_view> more(hello.begin(), hello.end());
    const std::string welcome = "WELCOME 1\r\nPEER SERVER OFFLINE\r\n";
    std::vector<std::string> in(flooders.size());
    std::vector<bool> welcomed(flooders.size(), false);
    std::vector<bool> odd(flooders.size(), false);
    std::thread sender([&] { PumpSends(flooders, more, 20000 * SlowFactor()); });
    {
        char buf[65536];
        const auto deadline = TClock::now() + std::chrono::milliseconds(30000 * SlowFactor());
        while (TClock::now() < deadline &&
               std::count(welcomed.begin(), welcomed.end(), true) < kFlooders) {
            queue.Drain();
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < flooders.size(); ++i)
                if (!welcomed[i]) {
                    polls.push_back({flooders[i], POLLIN, 0});
                    which.push_back(i);
                }
            if (::poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR)
                break;
            for (std::size_t k = 0; k < polls.size(); ++k) {
                if (polls[k].revents == 0)
                    continue;
                const std::size_t i = which[k];
                const ssize_t n = ::recv(flooders[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    if (Gone(n))
                        welcomed[i] = odd[i] = true; // closed: counted as odd
                    continue;
                }
                in[i].append(buf, static_cast<std::size_t>(n));
                // Keep only what is not yet a whole PONG line.
                std::size_t at = 0;
                while (in[i].compare(at, 6, "PONG\r\n") == 0)
                    at += 6;
                in[i].erase(0, at);
                // What is left is a PONG begun, the welcome begun, or something odd.
                if (std::string_view("PONG\r\n").substr(0, in[i].size()) == in[i])
                    continue;
                if (in[i].compare(0, welcome.size(), welcome) == 0)
                    welcomed[i] = true;
                else if (in[i].size() >= welcome.size() ||
                         welcome.compare(0, in[i].size(), in[i]) != 0)
                    welcomed[i] = odd[i] = true;
            }
        }
    }
    sender.join();
    queue.Drain();
    EXPECT_EQ(std::count(welcomed.begin(), welcomed.end(), true), kFlooders);
    EXPECT_EQ(std::count(odd.begin(), odd.end(), true), 0);
    for (std::size_t i = 0; i < flooders.size(); ++i)
        if (odd[i]) {
            ADD_FAILURE() << "flooder " << i << " got: " << in[i].substr(0, 80);
            break;
        }
    EXPECT_EQ(hub.Summary().DisplayCount, static_cast<std::size_t>(kFlooders));
    const long rssPeak = std::max(rssFlood, StatusKb("VmRSS"));
    std::printf("hub flood: %d peers flooding PING for %lld ms without reading; a newcomer's "
                "PONG came %lld ms after the flood; resident memory %ld MiB before, %ld MiB "
                "after the flood, %ld MiB peak\n",
                kFlooders, static_cast<long long>(floodMs), static_cast<long long>(answerMs),
                rssBefore / 1024, rssFlood / 1024, rssPeak / 1024);
    // Bounded by the read pause: at most about 68 KiB of answers wait per peer.
    EXPECT_LT(rssPeak - rssBefore,
              static_cast<long>(kFlooders) * 160 + (Sanitized() ? 1024L : 64L) * 1024);
    const auto stopStart = TClock::now();
    hub.Stop();
    EXPECT_LT(ElapsedMs(stopStart), 10000 * SlowFactor());
    CloseAll(flooders);
}

// A hub at its connection limit: a KIVO-Live connected before the crowd still gets
// what the main thread sends, newcomers are closed at once (one log line for the
// series), and once the crowd has gone new peers are served again.
TEST(HubStress, AtItsConnectionLimitTheHubServesThoseItHas) {
    constexpr std::size_t kLimit = 1500;
    constexpr int kCrowd = 2000;
    ASSERT_TRUE(RaiseFdLimit(3 * kCrowd)) << "not enough file descriptors for the crowd";
    CurrentLanguage = 2;
    TManualQueue queue;
    TKivoHub hub(queue, THubLimits{.IdleLimitMs = 120000,
                                   .ListenAddress = "127.0.0.1",
                                   .MaxConnections = kLimit});
    std::vector<std::string> logs;
    hub.OnLog = [&](TKivoHub*, const std::string& AText, TLogCategory) { logs.push_back(AText); };
    const int port = test::StartOnFreePort(hub);
    ASSERT_GT(port, 0);
    ASSERT_EQ(hub.ConnectionLimit(), kLimit);
    const long rssBefore = StatusKb("VmRSS");
    TPeer live(port);
    ASSERT_EQ(live.Hello("LIVE", "desk").at(0), "WELCOME 1");

    // From eight hosts: one address may hold only a quarter of the connections.
    std::vector<int> crowd = ConnectMany(port, kCrowd, 0, 8);
    ASSERT_EQ(crowd.size(), static_cast<std::size_t>(kCrowd));
    const uint64_t over = kCrowd - (kLimit - 1);
    ASSERT_TRUE(
        test::WaitFor([&] { return hub.ConnectionsRefused() >= over; }, 10000 * SlowFactor()))
        << hub.ConnectionsRefused();
    const long rssFull = StatusKb("VmRSS");
    // Those over the limit were closed, the others are served.
    std::vector<bool> closed;
    AwaitOnAll(crowd, "", 2000 * SlowFactor(), &closed);
    EXPECT_EQ(CountTrue(closed), static_cast<int>(over));

    const auto sendStart = TClock::now();
    hub.SendToRole("LIVE", "DECK 1 PLAY");
    EXPECT_EQ(live.ReadLine(10000 * SlowFactor()).value_or("<none>"), "DECK 1 PLAY");
    const int64_t deckMs = ElapsedMs(sendStart);
    TPeer refused(port);
    EXPECT_TRUE(refused.WaitClosed(10000 * SlowFactor()));
    EXPECT_EQ(hub.ConnectionsRefused(), over + 1);

    CloseAll(crowd);
    const auto leaveStart = TClock::now();
    bool answered = false;
    int attempts = 0;
    // Until the hub has seen the crowd go, a newcomer may still be turned away.
    while (!answered && ElapsedMs(leaveStart) < 20000 * SlowFactor()) {
        ++attempts;
        TPeer next(port);
        answered = next.Send("PING") && next.ReadLine(1000).value_or("") == "PONG";
    }
    const int64_t answerMs = ElapsedMs(leaveStart);
    EXPECT_TRUE(answered);
    EXPECT_EQ(live.Sync(), std::vector<std::string>{});
    queue.Drain();
    const std::string full = "Hub full (1500 connections): new connections are closed";
    EXPECT_GE(std::count(logs.begin(), logs.end(), full), 1);
    EXPECT_LE(std::count(logs.begin(), logs.end(), full), attempts);
    const long rssAfter = StatusKb("VmRSS");
    std::printf("hub at its limit: %zu connections held, %llu refused; DECK to LIVE %lld ms "
                "while full; a newcomer answered %lld ms after the crowd left (%d tries); "
                "resident memory %ld MiB before, %ld MiB full, %ld MiB after\n",
                kLimit, static_cast<unsigned long long>(hub.ConnectionsRefused()),
                static_cast<long long>(deckMs), static_cast<long long>(answerMs), attempts,
                rssBefore / 1024, rssFull / 1024, rssAfter / 1024);
    EXPECT_LT(rssFull - rssBefore, (Sanitized() ? 1024L : 64L) * 1024);
    hub.Stop();
}

} // namespace
} // namespace kivo::stress

namespace kivo::stress {
namespace {

// Long texts from many sides at once: 10 connections sending 16,000-byte junk
// lines, 20 peers saying HELLO five times a second with 16,000-byte names, while
// the main thread sends DECK lines to a KIVO-Live. Every DECK line arrives in
// order, what is handed to the main thread stays within the per-connection
// budgets, and names are kept short.
TEST(HubStress, LongLinesAndLongNamesCostTheirSendersNotTheMainThread) {
    constexpr int kJunk = 10;
    constexpr int kHellos = 20;
    const int seconds = 3;
    CurrentLanguage = 2;
    TManualQueue queue;
    TKivoHub hub(queue);
    std::size_t logBytes = 0;
    std::size_t logTexts = 0;
    std::size_t longest = 0;
    hub.OnLog = [&](TKivoHub*, const std::string& AText, TLogCategory) {
        logBytes += AText.size();
        ++logTexts;
        longest = std::max(longest, AText.size());
    };
    hub.SetListenAddress("127.0.0.1");
    const int port = test::StartOnFreePort(hub);
    ASSERT_GT(port, 0);
    TPeer live(port);
    ASSERT_EQ(live.Hello("LIVE", "desk").at(0), "WELCOME 1");
    const long rssBefore = StatusKb("VmRSS");

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    const std::string junk = "JUNK " + std::string(15995, 'j') + "\r\n";
    for (int i = 0; i < kJunk; ++i)
        senders.emplace_back([&, i] {
            const int fd = ConnectLoopback(port, 0, 2 + i % 4);
            while (!stop && test::SendAll(fd, junk)) {
            }
            ::close(fd);
        });
    const std::string name(16000, 'n');
    for (int i = 0; i < kHellos; ++i)
        senders.emplace_back([&, i] {
            const int fd = ConnectLoopback(port, 0, 6 + i % 4);
            while (!stop && test::SendAll(fd, "HELLO DISPLAY " + name + std::to_string(i) + "\r\n"))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(fd);
        });

    const auto start = TClock::now();
    int sent = 0;
    while (ElapsedMs(start) < seconds * 1000) {
        hub.SendToRole("LIVE", "DECK " + std::to_string(1 + sent % 3) + " PLAY");
        ++sent;
        queue.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int arrived = 0;
    bool inOrder = true;
    for (int i = 0; i < sent; ++i) {
        const auto line = live.ReadLine(10000 * SlowFactor());
        if (!line)
            break;
        if (line->rfind("DECK", 0) != 0)
            continue; // PEER notices of the displays' coming and going
        inOrder = inOrder && *line == "DECK " + std::to_string(1 + arrived % 3) + " PLAY";
        ++arrived;
    }
    stop = true;
    for (auto& t : senders)
        t.join();
    queue.Drain();
    const long rssAfter = StatusKb("VmRSS");
    const double took = static_cast<double>(ElapsedMs(start)) / 1000.0;
    std::printf("long texts: %d DECK lines sent, %d arrived; %zu log texts of %zu bytes in all "
                "(longest %zu) handed to the main thread in %.1f s; resident memory %+ld KiB\n",
                sent, arrived, logTexts, logBytes, longest, took, rssAfter - rssBefore);
    EXPECT_EQ(arrived, sent);
    EXPECT_TRUE(inOrder);
    // 200 characters of a line and a 64-character name, with their frame.
    EXPECT_LE(longest, 300u);
    // At most 2 KiB a second from each of the 30 connections, and their count lines.
    EXPECT_LE(logBytes, static_cast<std::size_t>((kJunk + kHellos) * (took + 2) * 2300));
    for (const THubClientInfo& client : hub.Clients())
        EXPECT_LE(client.Name.size(), TKivoHub::MaxNameChars);
    EXPECT_LT(rssAfter - rssBefore, (Sanitized() ? 1024L : 64L) * 1024);
    hub.Stop();
}

} // namespace
} // namespace kivo::stress
