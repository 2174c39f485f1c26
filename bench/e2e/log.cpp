// What floods from outside make of the log file, and of a fader start meanwhile.
// One program (logging on, a LiveWire host on 127.0.0.1 for its console, a KIVO-Live
// peer) per flood; fader starts on GPI 1..3 every 80 ms, first for the quiet phase,
// then while the flood runs; the LOG folder's growth during the flood is printed
// (per minute) beside fader p50 and p99 of both phases.
//
//   bench-log [--only gpi|junk|hello] [--seconds N] [--quiet N] [KIVO-IO path]
//
//   junk:  2000 connections (from 127.0.0.2 and up), each writing 25 junk lines a second;
//   hello: four threads that connect, say HELLO LIVE, and close, as fast as they can;
//   gpi:   the LiveWire host sends 10,000 GPI state changes a second on channels
//          10..109 (no trigger is set on them).
#include "BenchProgram.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace kivo::bench;

namespace {

std::string LwrpIni(int AHubPort, int AConsolePort) {
    std::string ini = "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=1\r\n\r\n[Bewaking]\r\n"
                      "Poort=0\r\n\r\n[Netwerk]\r\nPoort=" +
                      std::to_string(AHubPort) +
                      "\r\n\r\n[Mengtafel]\r\nType=3\r\nAxiaAdres=127.0.0.1\r\nAxiaPoort=" +
                      std::to_string(AConsolePort) + "\r\n\r\n";
    for (int p = 1; p <= 3; ++p)
        ini += "[Speler" + std::to_string(p) +
               "]\r\nAxiaSoort=GPI\r\nAxiaKanaal=" + std::to_string(p) +
               "\r\nAxiaStartPin=4\r\nAxiaStopPin=5\r\nStopActie=0\r\n\r\n";
    return ini;
}

// A connection from 127.0.0.<AHost>.
int ConnectFrom(int APort, int AHost) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(AHost));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    SetNoDelay(fd);
    return fd;
}

// A port for the hub below the ephemeral range: the storms leave thousands of
// ephemeral ports in TIME_WAIT, and one of those must not be the next hub's.
int HubPortBelowEphemeral() {
    static int next = 21000 + static_cast<int>(getpid() % 4000);
    for (int tries = 0; tries < 2000; ++tries) {
        const int port = next++;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free)
            return port;
    }
    Die("no free port below the ephemeral range");
}

struct TRun {
    std::unique_ptr<TProgramFolder> Folder;
    std::unique_ptr<TProgram> Program;
    int Console = -1, Live = -1;
    std::unique_ptr<TLineReader> Reader;
    std::mutex ConsoleLock; // the fader and the GPI flood write the same socket
    int HubPort = 0;
    Clock::time_point PairFree[6]; // kept across phases: the engine drops a repeat
    int Next = 0;
};

// Fader starts on GPI 1..3 for ASeconds, one every 80 ms, a pair never within 450 ms.
std::vector<double> Fader(TRun& ARun, int ASeconds, int& AMissed) {
    std::vector<double> us;
    const auto end = Clock::now() + std::chrono::seconds(ASeconds);
    Clock::time_point* free = ARun.PairFree;
    auto lastPing = Clock::now();
    while (Clock::now() < end) {
        const int i = ARun.Next++;
        const int pair = i % 6, player = pair % 3 + 1;
        const bool start = pair < 3;
        std::this_thread::sleep_until(
            std::max(Clock::now() + std::chrono::milliseconds(80), free[pair]));
        const double t0 = NowUs();
        {
            std::lock_guard<std::mutex> guard(ARun.ConsoleLock);
            WriteAll(ARun.Console,
                     "GPI " + std::to_string(player) + (start ? " hhhlh\r\n" : " hhhhl\r\n"));
        }
        const std::string want = "DECK " + std::to_string(player) + (start ? " PLAY" : " STOP");
        std::string line;
        if (ARun.Reader->WaitFor("DECK ", 2000, &line) && line == want)
            us.push_back(NowUs() - t0);
        else
            ++AMissed;
        free[pair] = Clock::now() + std::chrono::milliseconds(450);
        if (Clock::now() - lastPing > std::chrono::seconds(5)) {
            WriteAll(ARun.Live, "PING\r\n");
            lastPing = Clock::now();
        }
    }
    return us;
}

void RunFlood(const std::string& AExe, const std::string& AFlood, int ASeconds, int AQuiet) {
    TRun run;
    int consolePort = 0;
    const int consoleListen = ListenLoopback(consolePort);
    run.HubPort = HubPortBelowEphemeral();
    run.Folder = std::make_unique<TProgramFolder>();
    run.Folder->WriteIni(LwrpIni(run.HubPort, consolePort));
    run.Program = std::make_unique<TProgram>(AExe, *run.Folder);
    run.Console = AcceptWithin(consoleListen, 30000);
    {
        TLineReader r(run.Console);
        if (!r.WaitFor("ADD GPI", 10000))
            Die("no ADD GPI from the program");
    }
    std::string seed;
    for (int c = 1; c <= 109; ++c)
        seed += "GPI " + std::to_string(c) + " hhhhh\r\n";
    WriteAll(run.Console, seed);
    run.Live = ConnectLoopback(run.HubPort);
    run.Reader = std::make_unique<TLineReader>(run.Live);
    WriteAll(run.Live, "HELLO LIVE bench\r\n");
    if (!run.Reader->WaitFor("WELCOME", 10000))
        Die("no WELCOME");
    // A drain of what the console socket gets from the program (its pings).
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{run.Console, POLLIN, 0};
            if (poll(&p, 1, 100) == 1 && read(run.Console, buf, sizeof buf) <= 0)
                break;
        }
    });
    int quietMissed = 0, floodMissed = 0;
    const TStats quiet = Summarise(Fader(run, AQuiet, quietMissed));
    const std::string log = run.Folder->Path + "/LOG";
    const long long log0 = FolderBytes(log);
    const auto t0 = Clock::now();

    std::vector<std::thread> load;
    std::atomic<long long> sent{0};
    if (AFlood == "junk") {
        load.emplace_back([&] {
            std::vector<int> fds;
            for (int i = 0; i < 2000 && !stop; ++i) {
                const int fd = ConnectFrom(run.HubPort, 2 + i / 500);
                if (fd >= 0)
                    fds.push_back(fd);
            }
            std::string batch;
            for (int j = 0; j < 25; ++j)
                batch += "JUNK " + std::to_string(j) + " " + std::string(80, 'j') + "\r\n";
            while (!stop) {
                const auto second = Clock::now() + std::chrono::seconds(1);
                for (int fd : fds)
                    if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                        sent += 25;
                std::this_thread::sleep_until(second);
            }
            for (int fd : fds)
                close(fd);
        });
    } else if (AFlood == "hello") {
        for (int t = 0; t < 4; ++t)
            load.emplace_back([&, t] {
                for (int i = 0; !stop; ++i) {
                    const int fd = ConnectFrom(run.HubPort, 2 + t);
                    if (fd < 0)
                        continue;
                    const std::string hello = "HELLO LIVE storm" + std::to_string(i) + "\r\n";
                    send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                    char buf[256];
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 1000) == 1)
                        (void)!read(fd, buf, sizeof buf); // WELCOME: the hub has it
                    close(fd);
                    ++sent;
                }
            });
    } else {
        load.emplace_back([&] {
            bool low = false;
            while (!stop) {
                const auto tick = Clock::now() + std::chrono::milliseconds(10);
                std::string lines; // 100 changes every 10 ms
                for (int c = 10; c < 110; ++c)
                    lines += "GPI " + std::to_string(c) + (low ? " lllll\r\n" : " hhhhh\r\n");
                low = !low;
                {
                    std::lock_guard<std::mutex> guard(run.ConsoleLock);
                    WriteAll(run.Console, lines);
                }
                sent += 100;
                std::this_thread::sleep_until(tick);
            }
        });
    }
    const TStats flood = Summarise(Fader(run, ASeconds, floodMissed));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long long log1 = FolderBytes(log);
    stop = true;
    for (auto& t : load)
        t.join();
    drain.join();
    std::printf("%-6s %lld sent in %.0f s: log +%.2f MB (%.2f MB a minute); fader p50/p99 quiet "
                "%.0f/%.0f us, flood %.0f/%.0f us (%.2fx), missed %d/%d\n",
                AFlood.c_str(), sent.load(), seconds, (log1 - log0) / 1e6,
                (log1 - log0) / 1e6 * 60 / seconds, quiet.Median, quiet.P99, flood.Median,
                flood.P99, quiet.P99 > 0 ? flood.P99 / quiet.P99 : 0.0, quietMissed, floodMissed);
    std::fflush(stdout);
    close(run.Live);
    close(run.Console);
    close(consoleListen);
    run.Program->Stop();
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    std::string exe = KIVO_IO_EXE, only;
    int seconds = 60, quiet = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--quiet" && i + 1 < argc)
            quiet = std::max(1, std::atoi(argv[++i]));
        else
            exe = a;
    }
    std::printf("log floods, %d s each after %d s quiet, load %.2f\nprogram %s\n", seconds, quiet,
                LoadAverage(), exe.c_str());
    // The storms leave many ports in TIME_WAIT: they come last.
    for (const char* flood : {"gpi", "junk", "hello"})
        if (only.empty() || only == flood)
            RunFlood(exe, flood, seconds, quiet);
    std::printf("load at the end %.2f\n", LoadAverage());
    return 0;
}
