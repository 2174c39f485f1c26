// Fader-to-wire latency of the real program: from the moment a fake console hands
// the last byte of a start or stop to the kernel until the DECK line has been read
// by a KIVO-Live peer. All over 127.0.0.1.
//
//   bench-e2e [--triggers N] [--only dhd|lwrp|floor] [--logging] [KIVO-IO path]
//
// Players and actions rotate (1 start, 2 start, 3 start, 1 stop, ...), 80 ms apart,
// and a player's action is never repeated sooner than 450 ms after its last DECK
// line arrived, so the engine's 400 ms repeat suppression drops none however late a
// line was. Faders are not moved back to back, so every thread on the road is
// asleep when a trigger comes: the floor is the same road with nothing on it (a
// relay in another process: socket, thread, eventfd, thread, socket), timed the
// same way, and the ratio program/floor is what the program itself adds.
// --logging runs the program with its logging switch on (event list and log file).
#include "BenchProgram.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

using namespace kivo::bench;

namespace {

constexpr int WarmUp = 6; // one of each (player, action): first-use costs stay out of the figures
constexpr auto Gap = std::chrono::milliseconds(80);
constexpr auto SamePairGap = std::chrono::milliseconds(450);

struct TResult {
    TStats Stats;
    int Missed = 0;
};

std::string DhdCode(int APlayer, bool AStart) {
    return std::string{'\x10', '\x20', AStart ? '\x30' : '\x40', static_cast<char>(APlayer)};
}

struct TDhdFeed {
    void Begin(int) {}
    void Trigger(int AConsole, int APlayer, bool AStart) {
        // One block as the core sends it: a header, then the code of the fader.
        WriteAll(AConsole, std::string{'\x01', '\x02'} + DhdCode(APlayer, AStart));
    }
};

struct TLwrpFeed {
    void Begin(int AConsole) {
        // The program subscribes first; the first state line per channel only seeds its
        // table. Lines are handled in stream order, so no trigger can overtake these.
        TLineReader r(AConsole);
        if (!r.WaitFor("ADD GPI", 5000))
            Die("no ADD GPI from the program");
        for (int c = 1; c <= 3; ++c)
            WriteAll(AConsole, "GPI " + std::to_string(c) + " hhhhh\r\n");
    }
    void Trigger(int AConsole, int APlayer, bool AStart) {
        // Start pin 4 and stop pin 5 take turns being low, so each line is one new low edge.
        WriteAll(AConsole,
                 "GPI " + std::to_string(APlayer) + (AStart ? " hhhlh\r\n" : " hhhhl\r\n"));
    }
};

// The floor: what is left of the road when the program does nothing but hand bytes on.
// A reader thread waits on the console socket as the engine's worker does, decodes
// the block and wakes a second thread through an eventfd, as the worker wakes the
// main thread; that one writes the DECK line to the peer. Runs in a child process.
[[noreturn]] void RunFloorRelay(int AConsolePort, int APeerListenFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int core = ConnectLoopback(AConsolePort);
    int peer = AcceptWithin(APeerListenFd, 10000);
    TLineReader hello(peer);
    if (!hello.WaitFor("HELLO", 5000))
        _exit(1);
    WriteAll(peer, "WELCOME\r\n");
    int wake = eventfd(0, EFD_CLOEXEC);
    std::mutex lock;
    std::deque<std::string> lines;
    std::thread reader([&] {
        char buf[256];
        for (;;) {
            pollfd p{core, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            ssize_t n = read(core, buf, sizeof buf);
            if (n <= 0)
                _exit(0);
            for (ssize_t at = 0; at + 6 <= n; at += 6) {
                const bool start = buf[at + 4] == '\x30';
                std::string line =
                    "DECK " + std::to_string(buf[at + 5]) + (start ? " PLAY\r\n" : " STOP\r\n");
                {
                    std::lock_guard<std::mutex> guard(lock);
                    lines.push_back(std::move(line));
                }
                uint64_t one = 1;
                if (write(wake, &one, sizeof one) != sizeof one)
                    _exit(1);
            }
        }
    });
    char buf[256];
    for (;;) {
        pollfd p[2] = {{wake, POLLIN, 0}, {peer, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP)) // the peer's PINGs
            if (read(peer, buf, sizeof buf) <= 0)
                _exit(0);
        if (p[0].revents & POLLIN) {
            uint64_t count;
            if (read(wake, &count, sizeof count) != sizeof count)
                _exit(1);
            std::deque<std::string> ready;
            {
                std::lock_guard<std::mutex> guard(lock);
                ready.swap(lines);
            }
            for (const std::string& line : ready)
                WriteAll(peer, line);
        }
    }
}

// Reads the LIVE peer until the DECK line of this trigger arrives; -1 when it does not.
double AwaitDeck(TLineReader& APeer, int APlayer, bool AStart, double AT0) {
    const std::string want = "DECK " + std::to_string(APlayer) + (AStart ? " PLAY" : " STOP");
    std::string line;
    if (!APeer.WaitFor("DECK ", 2000, &line) || line != want)
        return -1;
    return NowUs() - AT0;
}

// One series against whatever is behind AConsole and APeerFd; the feed writes the console's side.
template <typename TFeed> TResult Measure(int AConsole, int APeerFd, int ATriggers, TFeed AFeed) {
    TLineReader peer(APeerFd);
    WriteAll(APeerFd, "HELLO LIVE bench\r\n");
    if (!peer.WaitFor("WELCOME", 5000))
        Die("no WELCOME");
    AFeed.Begin(AConsole);

    TResult result;
    std::vector<double> times;
    Clock::time_point pairFree[6];
    for (auto& t : pairFree)
        t = Clock::now();
    auto next = Clock::now();
    auto lastPing = Clock::now();
    for (int i = 0; i < ATriggers + WarmUp; ++i) {
        const int pair = i % 6;
        const int player = pair % 3 + 1;
        const bool start = pair < 3;
        std::this_thread::sleep_until(std::max(next, pairFree[pair]));
        const double t0 = NowUs();
        AFeed.Trigger(AConsole, player, start);
        const double t = AwaitDeck(peer, player, start, t0);
        pairFree[pair] = Clock::now() + SamePairGap;
        next = Clock::now() + Gap;
        if (i < WarmUp)
            continue;
        if (t < 0)
            ++result.Missed;
        else
            times.push_back(t);
        if (Clock::now() - lastPing > std::chrono::seconds(10)) {
            WriteAll(APeerFd, "PING\r\n"); // the hub closes peers silent for 20 s
            lastPing = Clock::now();
        }
    }
    result.Stats = Summarise(times);
    return result;
}

std::string CommonIni(int AHubPort, int AType, bool ALogging) {
    return "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=" + std::string(ALogging ? "1" : "0") +
           "\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(AHubPort) +
           "\r\n\r\n[Mengtafel]\r\nType=" + std::to_string(AType) + "\r\n";
}

std::string Hex(const std::string& ABytes) {
    std::string s;
    char b[3];
    for (unsigned char c : ABytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

template <typename TFeed>
TResult RunProgram(const std::string& AExe, const std::string& AIni, int AConsoleListen,
                   int AHubPort, int ATriggers, TFeed AFeed) {
    TProgramFolder folder;
    folder.WriteIni(AIni);
    TProgram program(AExe, folder);
    int console = AcceptWithin(AConsoleListen, 15000);
    int peer = ConnectLoopback(AHubPort);
    TResult r = Measure(console, peer, ATriggers, AFeed);
    close(peer);
    close(console);
    return r;
}

TResult RunFloor(int ATriggers) {
    int consolePort = 0, listenFd = ListenLoopback(consolePort);
    int peerPort = 0, peerListen = ListenLoopback(peerPort);
    pid_t child = fork();
    if (child == 0)
        RunFloorRelay(consolePort, peerListen);
    if (child < 0)
        Die("fork");
    close(peerListen);
    int console = AcceptWithin(listenFd, 10000);
    int peer = ConnectLoopback(peerPort);
    TResult r = Measure(console, peer, ATriggers, TDhdFeed{});
    close(peer);
    close(console);
    close(listenFd);
    waitpid(child, nullptr, 0);
    return r;
}

void Print(const char* AName, const TResult& AResult) {
    std::printf("%-6s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu triggers, %d missed)\n",
                AName, AResult.Stats.Median, AResult.Stats.P99, AResult.Stats.Max,
                AResult.Stats.Count, AResult.Missed);
    std::fflush(stdout);
}

void PrintRatio(const char* AName, const TResult& AResult, const TResult& AFloor) {
    if (AResult.Stats.Count == 0 || AFloor.Stats.Count == 0)
        return;
    std::printf("%-6s / floor: median %.2f   p99 %.2f\n", AName,
                AResult.Stats.Median / AFloor.Stats.Median, AResult.Stats.P99 / AFloor.Stats.P99);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string exe = KIVO_IO_EXE, only;
    int triggers = 1000;
    bool logging = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--triggers" && i + 1 < argc)
            triggers = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--logging")
            logging = true;
        else
            exe = a;
    }
    std::printf("fader-to-wire latency, %d triggers each after %d warm-up, logging %s, load "
                "%.2f\nprogram %s\n",
                triggers, WarmUp, logging ? "on" : "off", LoadAverage(), exe.c_str());
    TResult dhd, lwrp, floor;
    if (only.empty() || only == "dhd") {
        int consolePort = 0, listenFd = ListenLoopback(consolePort), hubPort = FreePort();
        std::string ini = CommonIni(hubPort, 1, logging) +
                          "DhdAdres=127.0.0.1\r\nDhdPoort=" + std::to_string(consolePort) +
                          "\r\n\r\n";
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) + "]\r\nDhdStart=" + Hex(DhdCode(p, true)) +
                   "\r\nDhdStop=" + Hex(DhdCode(p, false)) + "\r\nStopActie=0\r\n\r\n";
        dhd = RunProgram(exe, ini, listenFd, hubPort, triggers, TDhdFeed{});
        Print("DHD", dhd);
        close(listenFd);
    }
    if (only.empty() || only == "lwrp") {
        int consolePort = 0, listenFd = ListenLoopback(consolePort), hubPort = FreePort();
        std::string ini = CommonIni(hubPort, 3, logging) +
                          "AxiaAdres=127.0.0.1\r\nAxiaPoort=" + std::to_string(consolePort) +
                          "\r\n\r\n";
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) +
                   "]\r\nAxiaSoort=GPI\r\nAxiaKanaal=" + std::to_string(p) +
                   "\r\nAxiaStartPin=4\r\nAxiaStopPin=5\r\nStopActie=0\r\n\r\n";
        lwrp = RunProgram(exe, ini, listenFd, hubPort, triggers, TLwrpFeed{});
        Print("LWRP", lwrp);
        close(listenFd);
    }
    if (only.empty() || only == "floor") {
        floor = RunFloor(triggers);
        Print("floor", floor);
    }
    PrintRatio("DHD", dhd, floor);
    PrintRatio("LWRP", lwrp, floor);
    std::printf("load at the end %.2f\n", LoadAverage());
    return 0;
}
