// The console worker against cores that misbehave: one that accepts and closes at
// once, one that sends a line of a megabyte, one that sends random bytes. The
// worker must come back at its reconnect pace, never spin, and the engine must
// stay responsive on the main thread.
#include "StressUtil.h"
#include "TestLoopback.h"
#include "TestWait.h"
#include "uConsole.h"
#include "uLanguage.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <vector>

namespace kivo::stress {
namespace {

enum class TCoreKind { CloseAtOnce, MegabyteLine, RandomBytes };

// A console on 127.0.0.1 that takes one connection at a time, does its one bad
// thing on it, closes it and waits for the next. It notes when it accepted.
class TMisbehavingCore {
public:
    explicit TMisbehavingCore(TCoreKind AKind) : FKind(AKind) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(FListen, 8) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TMisbehavingCore() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        ::close(FListen);
    }

    int Port() const { return FPort; }
    std::vector<TClock::time_point> Accepts() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FAccepts;
    }

private:
    void Run() {
        std::mt19937 random(4711);
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(FLock);
                FAccepts.push_back(TClock::now());
            }
            // Bounded: a worker that stops reading cannot hold the core for long.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (FKind == TCoreKind::MegabyteLine) {
                test::SendAll(fd, std::string(1024 * 1024, 'A') + "\r\n");
            } else if (FKind == TCoreKind::RandomBytes) {
                std::string data(256 * 1024, '\0');
                for (char& c : data)
                    c = static_cast<char>(random() & 0xFF);
                test::SendAll(fd, data);
            }
            ::close(fd);
        }
    }

    const TCoreKind FKind;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<TClock::time_point> FAccepts;
    std::thread FThread;
};

TEST(ConsoleStress, WorkerKeepsItsPaceAgainstMisbehavingCores) {
    CurrentLanguage = 2;
    constexpr uint32_t kWaitMs = 300;
    constexpr int kWindowMs = 3000;
    const struct {
        const char* Name;
        int32_t Type;
        TCoreKind Kind;
    } cases[] = {
        {"DHD, closes at once", ConsoleTypeDhd52SX, TCoreKind::CloseAtOnce},
        {"DHD, a megabyte line", ConsoleTypeDhd52SX, TCoreKind::MegabyteLine},
        {"DHD, random bytes", ConsoleTypeDhd52SX, TCoreKind::RandomBytes},
        {"LWRP, closes at once", ConsoleTypeAxiaIQ, TCoreKind::CloseAtOnce},
        {"LWRP, a megabyte line", ConsoleTypeAxiaIQ, TCoreKind::MegabyteLine},
        {"LWRP, random bytes", ConsoleTypeAxiaIQ, TCoreKind::RandomBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMisbehavingCore core(c.Kind);
        TAppSettings settings("");
        settings.ConsoleType = c.Type;
        settings.DhdHost = settings.AxiaHost = "127.0.0.1";
        settings.DhdPort = settings.AxiaPort = core.Port();
        settings.Decks[1].DhdStart = "0a1b2c3d";

        TManualQueue queue;
        TConsoleTimings timings;
        timings.ReconnectWaitMs = kWaitMs;
        TConsoleEngine engine(queue, TickCount64, timings);
        int connectedTexts = 0;
        int failureTexts = 0;
        int triggers = 0;
        engine.OnLog = [&](TConsoleEngine*, const std::string& AText, TLogCategory, bool) {
            connectedTexts += AText.rfind("Connected to ", 0) == 0;
            failureTexts += AText.rfind("No connection with ", 0) == 0;
        };
        engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
            ++triggers;
        };

        const std::set<int> before = ThreadIds();
        const auto start = TClock::now();
        engine.Start(settings);
        ASSERT_TRUE(engine.Running());
        std::set<int> fresh;
        for (int id : ThreadIds())
            if (!before.count(id))
                fresh.insert(id);
        ASSERT_EQ(fresh.size(), 1u) << "the worker thread was not found";
        const int worker = *fresh.begin();
        const long cpuBefore = ThreadCpuMs(worker);

        // The main thread meanwhile: drains, uses the test button, and notes how
        // long the worst drain took and how far the queue ever ran ahead.
        int64_t slowestDrainUs = 0;
        std::size_t mostPending = 0;
        int simulated = 0;
        // At least the window, and long enough for three connects on a busy machine.
        while (ElapsedMs(start) < kWindowMs ||
               (core.Accepts().size() < 3 && ElapsedMs(start) < 30000 * SlowFactor())) {
            mostPending = std::max(mostPending, queue.Pending());
            const auto t = TClock::now();
            queue.Drain();
            slowestDrainUs = std::max<int64_t>(
                slowestDrainUs,
                std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - t).count());
            if (ElapsedMs(start) >= (simulated + 1) * 500) {
                engine.Simulate(caDeckStop, 2);
                ++simulated;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const long cpuMs = ThreadCpuMs(worker) - cpuBefore;
        const int64_t windowMs = ElapsedMs(start);
        const auto stopStart = TClock::now();
        engine.Stop();
        const int64_t stopMs = ElapsedMs(stopStart);
        queue.Drain();
        const std::vector<TClock::time_point> accepts = core.Accepts();

        // At the pace: never sooner than the wait after the last attempt, and
        // never stuck far beyond it.
        ASSERT_GE(accepts.size(), 3u);
        int64_t shortestGap = INT64_MAX;
        int64_t longestGap = 0;
        for (std::size_t i = 1; i < accepts.size(); ++i) {
            const int64_t gap = ElapsedMs(accepts[i - 1], accepts[i]);
            shortestGap = std::min(shortestGap, gap);
            longestGap = std::max(longestGap, gap);
        }
        // The gaps are seen by the core's thread, which a busy machine may wake late for
        // one accept and not the next: a worker that does not wait shows gaps near zero.
        EXPECT_GE(shortestGap, static_cast<int64_t>(kWaitMs) / 2);
        EXPECT_LE(longestGap, static_cast<int64_t>(kWaitMs) + 10000 * SlowFactor());
        EXPECT_LE(accepts.size(), static_cast<std::size_t>(windowMs / kWaitMs + 1));
        // Each accepted connection of a core was reported once; a LiveWire host only
        // once it sent a whole line, never for one that closes or floods one line.
        if (c.Type == ConsoleTypeDhd52SX)
            EXPECT_LE(std::abs(connectedTexts - static_cast<int>(accepts.size())), 1);
        else if (c.Kind == TCoreKind::RandomBytes)
            EXPECT_LE(connectedTexts, static_cast<int>(accepts.size()) + 1);
        else
            EXPECT_EQ(connectedTexts, 0);
        EXPECT_EQ(failureTexts, 0);
        // Nothing the cores sent was a fader start; the test button still works.
        EXPECT_EQ(triggers, simulated);
        // No spinning: a busy worker would burn the whole window.
        // CPU time, not wall time: a busy worker would burn the whole window.
        // ThreadSanitizer makes the worker's reading of a megabyte many times dearer; a
        // spinning worker still shows as nearly all of the window.
        EXPECT_LT(cpuMs, windowMs / 4 * (ThreadSanitized() ? 3 : Sanitized() ? 2 : 1));
        // Deadlines that hold on any machine; the figures below are what it took here.
        EXPECT_LT(stopMs, 10000 * SlowFactor());
        EXPECT_LT(slowestDrainUs, int64_t{10} * 1000 * 1000 * SlowFactor());

        std::printf("console stress [%s]: %zu connects in %d ms (wait %u ms, gaps %lld..%lld ms), "
                    "worker CPU %ld ms, Stop %lld ms, slowest drain %.1f ms, queue ahead at "
                    "most %zu\n",
                    c.Name, accepts.size(), static_cast<int>(windowMs), kWaitMs,
                    static_cast<long long>(shortestGap), static_cast<long long>(longestGap), cpuMs,
                    static_cast<long long>(stopMs), slowestDrainUs / 1000.0, mostPending);
    }
}

TEST(ConsoleStress, LwrpHostFloodingDistinctChannelsStaysBounded) {
    CurrentLanguage = 2;
    constexpr int kLongLines = 20000; // 4000-character state words: 80 MB in all
    constexpr int kChannels = 5000;   // distinct channels with real state words
    test::TLoopbackServer host;
    TAppSettings settings("");
    settings.ConsoleType = ConsoleTypeAxiaIQ;
    settings.AxiaHost = "127.0.0.1";
    settings.AxiaPort = host.Port();
    settings.Decks[1].AxiaKind = "GPI";
    settings.Decks[1].AxiaChannel = 1;
    settings.Decks[1].AxiaStartPin = 4;
    TManualQueue queue;
    TConsoleEngine engine(queue, TickCount64, {});
    std::size_t lwrpLines = 0;
    std::size_t notShown = 0; // past the cap of reports waiting for the main thread
    std::size_t logBytes = 0;
    int triggers = 0;
    engine.OnLog = [&](TConsoleEngine*, const std::string& AText, TLogCategory, bool) {
        lwrpLines += AText.rfind("LWRP: ", 0) == 0;
        std::size_t count = 0;
        if (std::sscanf(AText.c_str(), "%zu console messages not shown", &count) == 1)
            notShown += count;
        logBytes += AText.size();
    };
    engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
        ++triggers;
    };
    const long rssBefore = StatusKb("VmRSS");
    engine.Start(settings);
    ASSERT_TRUE(host.Accept());
    ASSERT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");

    std::atomic<bool> sent{false};
    const auto start = TClock::now();
    std::thread sender([&] {
        const std::string word(4000, 'h');
        std::string chunk;
        for (int n = 0; n < kLongLines; ++n) {
            chunk += "GPI " + std::to_string(1000 + n) + " " + word + "\r\n";
            if (chunk.size() > 256 * 1024 || n + 1 == kLongLines) {
                host.Send(chunk);
                chunk.clear();
            }
        }
        for (int n = 0; n < kChannels; ++n)
            chunk += "GPO " + std::to_string(1000 + n) + " hhhhh\r\n";
        chunk += "GPI 1 hhhhh\r\nGPI 1 hhhlh\r\n";
        host.Send(chunk);
        sent = true;
    });
    long rssPeak = rssBefore;
    const bool done =
        test::WaitFor([&] { return sent.load() && triggers == 1; }, 60000 * SlowFactor(),
                      [&] {
                          queue.Drain();
                          rssPeak = std::max(rssPeak, StatusKb("VmRSS"));
                      });
    sender.join();
    const int64_t tookMs = ElapsedMs(start);
    engine.Stop();
    queue.Drain();
    ASSERT_TRUE(done) << "the fader start after the flood never came";
    // The long words are no pin states: not stored, not logged. Every real line is logged
    // once, or counted when the main thread was too far behind to take it (the count may
    // hold the pin of the fader start too; the trigger itself is never dropped).
    EXPECT_GE(lwrpLines + notShown, static_cast<std::size_t>(kChannels + 2));
    EXPECT_LE(lwrpLines + notShown, static_cast<std::size_t>(kChannels + 3));
    EXPECT_LT(logBytes, static_cast<std::size_t>(kChannels + 4) * 64);
    // A sanitizer's quarantine holds freed blocks (the 80 MB of lines that were read) for a
    // while; the bound of the program itself is checked in the plain build.
    EXPECT_LT(rssPeak - rssBefore, (Sanitized() ? 1024L : 64L) * 1024);
    std::printf("LWRP flood: %d lines of 4000-character words and %d channels in %lld ms; "
                "%zu log lines (%zu more counted), %zu bytes; memory grew by at most %ld KiB\n",
                kLongLines, kChannels, static_cast<long long>(tookMs), lwrpLines, notShown,
                logBytes, rssPeak - rssBefore);
}

} // namespace
} // namespace kivo::stress
