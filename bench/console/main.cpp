// Console engine figures: how long a trigger takes from the last byte of a DHD
// block (or the LF of an LWRP line) leaving a fake console on 127.0.0.1 until
// OnTrigger runs on the main thread, what a connected worker costs at rest, and
// how soon a LiveWire host that hangs is reported lost and reconnected.
//
//   bench-console [--triggers N] [--idle-seconds S] [--no-hung-host]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uConsole.h"
#include "uLanguage.h"

using namespace kivo;
using Clock = std::chrono::steady_clock;

namespace {

// A main queue like the program's: the main thread sleeps until a call is posted.
class TWaitingQueue : public TMainQueue {
public:
    void Post(std::function<void()> ACall) override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FCalls.push_back(std::move(ACall));
        }
        FSignal.notify_one();
    }
    // Runs calls until AUntil holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& AUntil, int ATimeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (!AUntil()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(FLock);
                if (!FSignal.wait_until(lock, deadline, [this] { return !FCalls.empty(); }))
                    return false;
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            call();
        }
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FSignal;
    std::deque<std::function<void()>> FCalls;
};

[[noreturn]] void Die(const char* AText) {
    std::fprintf(stderr, "bench-console: %s\n", AText);
    std::exit(1);
}

int Listen(int& APort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0)
        Die("cannot listen on 127.0.0.1");
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    APort = ntohs(addr.sin_port);
    return fd;
}

int AcceptWithin(int AListen, int ATimeoutMs) {
    pollfd p{AListen, POLLIN, 0};
    if (::poll(&p, 1, ATimeoutMs) != 1)
        Die("the engine did not connect");
    return ::accept(AListen, nullptr, nullptr);
}

void SendAll(int AFd, const std::string& AData) {
    if (::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(AData.size()))
        Die("send failed");
}

struct TStats {
    double P50 = 0, P99 = 0, Max = 0;
};

TStats Summarise(std::vector<double> AUs) {
    std::sort(AUs.begin(), AUs.end());
    auto at = [&](double q) {
        return AUs[std::min(AUs.size() - 1, static_cast<std::size_t>(q * AUs.size()))];
    };
    return {at(0.50), at(0.99), AUs.back()};
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One console type: connect, then ATriggers triggers, each timed; then the idle cost.
void RunType(int32_t AType, int ATriggers, int AIdleSeconds) {
    TWaitingQueue queue;
    uint64_t tick = 0;
    // Every trigger is a new second for the suppression, so none is dropped.
    TConsoleEngine engine(queue, [&] { return tick += 1000; });
    std::atomic<int> seen{0};
    Clock::time_point firedAt;
    engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
        firedAt = Clock::now();
        ++seen;
    };
    int port = 0;
    int listener = Listen(port);
    TAppSettings settings("/nonexistent/KIVO-IO.ini");
    settings.ConsoleType = AType;
    settings.DhdHost = settings.AxiaHost = "127.0.0.1";
    settings.DhdPort = settings.AxiaPort = port;
    settings.Decks[1].DhdStart = "0A1B2C3D";
    settings.Decks[1].AxiaKind = "GPI";
    settings.Decks[1].AxiaChannel = 1;
    settings.Decks[1].AxiaStartPin = 4;
    engine.Start(settings);
    int console = AcceptWithin(listener, 5000);
    const bool lwrp = AType == ConsoleTypeAxiaIQ;
    if (lwrp) {
        char buf[64];
        ::recv(console, buf, sizeof buf, 0); // the subscriptions
        // A LiveWire host counts as connected once it has sent a line.
        SendAll(console, "GPI 1 hhhhh\r\n");
    }
    if (!queue.RunUntil([&] { return engine.Connected(); }, 5000))
        Die("no connection change");

    std::vector<double> us;
    for (int i = 0; i < ATriggers; ++i) {
        const int before = seen.load();
        if (lwrp)
            SendAll(console, "GPI 1 hhhhh\r\n"); // back to high: no trigger
        const std::string payload =
            lwrp ? "GPI 1 hhhlh\r\n" : std::string("\x01\x02\x0A\x1B\x2C\x3D", 6);
        auto t0 = Clock::now();
        SendAll(console, payload);
        if (!queue.RunUntil([&] { return seen.load() > before; }, 2000))
            Die("a trigger did not arrive");
        us.push_back(std::chrono::duration<double, std::micro>(firedAt - t0).count());
    }
    TStats s = Summarise(us);
    std::printf("%-5s trigger latency over %d triggers: p50 %.0f us, p99 %.0f us, max %.0f us\n",
                lwrp ? "LWRP" : "DHD", ATriggers, s.P50, s.P99, s.Max);

    if (AIdleSeconds > 0) {
        double cpu0 = CpuSeconds();
        auto w0 = Clock::now();
        // A live host answers the link's VER when it has been quiet for a while.
        while (Clock::now() - w0 < std::chrono::seconds(AIdleSeconds)) {
            queue.RunUntil([] { return false; }, 250);
            char buf[256];
            ssize_t n = ::recv(console, buf, sizeof buf, MSG_DONTWAIT);
            if (lwrp && n > 0 &&
                std::string(buf, static_cast<std::size_t>(n)).find("VER") != std::string::npos)
                SendAll(console, "VER LWRP:1.0\r\n");
        }
        double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        std::printf("%-5s idle connected worker over %.0f s: %.4f %% of one core\n",
                    lwrp ? "LWRP" : "DHD", wall, 100.0 * (CpuSeconds() - cpu0) / wall);
    }
    engine.Stop();
    ::close(console);
    ::close(listener);
}

// A LiveWire host that hangs with its connection open, with the program's own
// times: how long from its last line until the link reports the loss, and until
// the link is connected again.
void RunHungHost() {
    CurrentLanguage = 2; // the loss is recognised by its English text
    TWaitingQueue queue;
    TConsoleEngine engine(queue);
    Clock::time_point lostAt{};
    bool lost = false;
    engine.OnLog = [&](TConsoleEngine*, const std::string& AText, TLogCategory, bool) {
        if (AText == "Connection with Axia IQ lost") {
            lostAt = Clock::now();
            lost = true;
        }
    };
    int port = 0;
    int listener = Listen(port);
    TAppSettings settings("/nonexistent/KIVO-IO.ini");
    settings.ConsoleType = ConsoleTypeAxiaIQ;
    settings.AxiaHost = "127.0.0.1";
    settings.AxiaPort = port;
    engine.Start(settings);
    int console = AcceptWithin(listener, 5000);
    // Its one line makes it connected; after that it reads nothing and says nothing.
    SendAll(console, "GPI 1 hhhhh\r\n");
    const auto lastLine = Clock::now();
    if (!queue.RunUntil([&] { return engine.Connected(); }, 5000))
        Die("no connection change");
    // From here on the host reads nothing and says nothing.
    if (!queue.RunUntil([&] { return lost; }, 60000))
        Die("the hung host was never reported lost");
    int again = AcceptWithin(listener, 30000);
    const auto reconnectedAt = Clock::now();
    auto seconds = [](Clock::duration ADelta) {
        return std::chrono::duration<double>(ADelta).count();
    };
    const TConsoleTimings& t = engine.Timings();
    std::printf("LWRP  hung host (VER after %u ms, answer within %u ms, reconnect wait %u ms): "
                "lost %.1f s and connected again %.1f s after its last line\n",
                t.LwrpIdleMs, t.LwrpAnswerMs, t.ReconnectWaitMs, seconds(lostAt - lastLine),
                seconds(reconnectedAt - lastLine));
    engine.Stop();
    ::close(again);
    ::close(console);
    ::close(listener);
}

} // namespace

int main(int argc, char** argv) {
    int triggers = 1000;
    int idleSeconds = 30;
    bool hung = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-hung-host") == 0)
            hung = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--triggers") == 0)
            triggers = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(0, std::atoi(argv[i + 1]));
    }
    RunType(ConsoleTypeDhd52SX, triggers, idleSeconds);
    RunType(ConsoleTypeAxiaIQ, triggers, idleSeconds);
    if (hung)
        RunHungHost();
    return 0;
}
