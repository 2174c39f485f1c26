// Fader-to-wire latency of the real program: from the moment a fake console hands
// a start or stop to the kernel until the DECK line arrives at a KIVO-Live peer.
//
//   bench-e2e [--triggers N] [--only dhd|lwrp] [KIVO-IO path]
//
// Players and actions rotate (1 start, 2 start, 3 start, 1 stop, ...), and each
// trigger waits long enough that the engine's 400 ms repeat suppression drops none.
#include "BenchProgram.h"

#include <cstdio>
#include <string>

using namespace kivo::bench;

namespace {

struct TResult {
    TStats Stats;
    int Missed = 0;
};

// Reads the program's LIVE peer until the DECK line of this trigger arrives.
double AwaitDeck(TLineReader& APeer, int APlayer, bool AStart, double AT0, int& AMissed) {
    const std::string want = "DECK " + std::to_string(APlayer) + (AStart ? " PLAY" : " STOP");
    std::string line;
    if (!APeer.WaitFor("DECK ", 2000, &line) || line != want) {
        ++AMissed;
        return -1;
    }
    return NowUs() - AT0;
}

std::string CommonIni(int AHubPort, int AType) {
    return "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=0\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(AHubPort) +
           "\r\n\r\n[Mengtafel]\r\nType=" + std::to_string(AType) + "\r\n";
}

// The fake console is whatever Feed writes; the rest of the run is the same for both.
template <typename TFeed>
TResult Run(const std::string& AExe, const std::string& AIni, int AConsoleListen, int AHubPort, int ATriggers,
            TFeed AFeed) {
    TProgramFolder folder;
    folder.WriteIni(AIni);
    TProgram program(AExe, folder);
    int console = AcceptWithin(AConsoleListen, 15000);
    int peerFd = ConnectLoopback(AHubPort);
    TLineReader peer(peerFd);
    WriteAll(peerFd, "HELLO LIVE bench\r\n");
    if (!peer.WaitFor("WELCOME", 5000))
        Die("no WELCOME from the hub");
    AFeed.Begin(console);

    TResult result;
    std::vector<double> times;
    auto lastPing = Clock::now();
    for (int i = 0; i < ATriggers; ++i) {
        int player = i % 3 + 1;
        bool start = (i / 3) % 2 == 0;
        double t0 = NowUs();
        AFeed.Trigger(console, player, start);
        double t = AwaitDeck(peer, player, start, t0, result.Missed);
        if (t >= 0)
            times.push_back(t);
        // Six (player, action) pairs rotate: 70 ms apart keeps each pair 420 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        if (Clock::now() - lastPing > std::chrono::seconds(10)) {
            WriteAll(peerFd, "PING\r\n"); // the hub closes peers silent for 20 s
            lastPing = Clock::now();
        }
    }
    close(peerFd);
    close(console);
    result.Stats = Summarise(times);
    return result;
}

struct TDhdFeed {
    static std::string Code(int APlayer, bool AStart) {
        return std::string{'\x10', '\x20', AStart ? '\x30' : '\x40', static_cast<char>(APlayer)};
    }
    void Begin(int) {}
    void Trigger(int AConsole, int APlayer, bool AStart) {
        WriteAll(AConsole, std::string{'\x01', '\x02'} + Code(APlayer, AStart));
    }
};

struct TLwrpFeed {
    std::string States[4] = {"", "hhhhh", "hhhhh", "hhhhh"};
    void Begin(int AConsole) {
        // The program subscribes first; the first state line per channel only seeds its table.
        TLineReader r(AConsole);
        if (!r.WaitFor("ADD GPI", 5000))
            Die("no ADD GPI from the program");
        for (int c = 1; c <= 3; ++c)
            WriteAll(AConsole, "GPI " + std::to_string(c) + " hhhhh\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void Trigger(int AConsole, int APlayer, bool AStart) {
        // Start pin 4 and stop pin 5 take turns being low, so each line is one new low edge.
        WriteAll(AConsole, "GPI " + std::to_string(APlayer) + (AStart ? " hhhlh\r\n" : " hhhhl\r\n"));
    }
};

void Print(const char* AName, const TResult& AResult) {
    std::printf("%-8s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu triggers, %d missed)\n", AName,
                AResult.Stats.Median, AResult.Stats.P99, AResult.Stats.Max, AResult.Stats.Count, AResult.Missed);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string exe = KIVO_IO_EXE, only;
    int triggers = 1000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--triggers" && i + 1 < argc)
            triggers = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            exe = a;
    }
    std::printf("fader-to-wire latency, %d triggers each, program %s\n", triggers, exe.c_str());
    if (only.empty() || only == "dhd") {
        int consolePort = 0, listenFd = ListenLoopback(consolePort), hubPort = FreePort();
        std::string ini = CommonIni(hubPort, 1) + "DhdAdres=127.0.0.1\r\nDhdPoort=" + std::to_string(consolePort) +
                          "\r\n\r\n";
        for (int p = 1; p <= 3; ++p) {
            auto hex = [](const std::string& ABytes) {
                std::string s;
                char b[3];
                for (unsigned char c : ABytes) {
                    std::snprintf(b, sizeof b, "%02X", c);
                    s += b;
                }
                return s;
            };
            ini += "[Speler" + std::to_string(p) + "]\r\nDhdStart=" + hex(TDhdFeed::Code(p, true)) +
                   "\r\nDhdStop=" + hex(TDhdFeed::Code(p, false)) + "\r\nStopActie=0\r\n\r\n";
        }
        Print("DHD", Run(exe, ini, listenFd, hubPort, triggers, TDhdFeed{}));
        close(listenFd);
    }
    if (only.empty() || only == "lwrp") {
        int consolePort = 0, listenFd = ListenLoopback(consolePort), hubPort = FreePort();
        std::string ini = CommonIni(hubPort, 3) + "AxiaAdres=127.0.0.1\r\nAxiaPoort=" + std::to_string(consolePort) +
                          "\r\n\r\n";
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) + "]\r\nAxiaSoort=GPI\r\nAxiaKanaal=" + std::to_string(p) +
                   "\r\nAxiaStartPin=4\r\nAxiaStopPin=5\r\nStopActie=0\r\n\r\n";
        Print("LWRP", Run(exe, ini, listenFd, hubPort, triggers, TLwrpFeed{}));
        close(listenFd);
    }
    return 0;
}
