// Fader-to-wire latency of the real program: from the moment a fake console hands
// the last byte of a start or stop to the kernel until the DECK line has been read
// by a KIVO-Live peer. All over 127.0.0.1.
//
//   bench-e2e [--triggers N] [--warm-up N] [--only dhd|lwrp|floor] [--busy] [--compare OTHER]
//             [--wine KIVO-IO.exe] [KIVO-IO path]
//
// --compare adds OTHER (another build of the program) with logging on as one more road
// of each link, so two builds are measured in one interleaved run.
//
// For each program it also prints the CPU its main thread and its other threads
// used per trigger over the measured rounds (the main thread's share of a fader
// start). --busy keeps every core the benchmark may use (its affinity, e.g. from
// taskset -c 0,1) busy with a spinning process of normal priority, as a busy PC
// would, while the roads are measured.
//
// --wine adds the Windows build on the DHD road with logging on, under wine64 (the
// prefix of WINEPREFIX, where no other KIVO-IO runs: one copy per logon; a display, or
// KIVO_BENCH_QT_PLUGINS naming Qt for Windows' plugins folder for its offscreen
// platform), so its ratio to the Linux build comes from the same run.
//
// Everything runs side by side and takes turns within each round: the program with
// the default settings (logging on: event list and log file), the program with
// logging off, and two floors: a relay that reads the console socket and writes the
// DECK line in one thread, and one that hands the bytes to a second thread as the
// program does (socket, thread, eventfd, thread, socket). Interleaving puts the load
// of a shared machine on all of them alike.
//
// Players and actions rotate (1 start, 2 start, 3 start, 1 stop, ...), one round every
// 80 ms, the roads a few ms apart within it, and a player's action is never repeated
// sooner than 450 ms after its last DECK line arrived, so the engine's 400 ms repeat
// suppression drops none however late a line was. Faders are not moved back to back,
// so every thread on the road is asleep when a trigger comes.
#include "BenchProgram.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

using namespace kivo::bench;

namespace {

// One of each (player, action): first-use costs stay out of the figures. --warm-up N
// takes more, e.g. 90 (7 s) to leave out the program's first seconds, when its window
// is open for the countdown to the tray (offscreen it is minimised after that).
int WarmUp = 6;
constexpr auto Gap = std::chrono::milliseconds(80);
constexpr auto SamePairGap = std::chrono::milliseconds(450);

struct TResult {
    TStats Stats;
    int Missed = 0;
};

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

// The physical floor: one thread waits on the console socket, decodes the block and
// writes the DECK line to the peer itself. Nothing on this road can be taken away.
[[noreturn]] void RunOneThreadRelay(int AConsolePort, int APeerListenFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int core = ConnectLoopback(AConsolePort);
    int peer = AcceptWithin(APeerListenFd, 10000);
    TLineReader hello(peer);
    if (!hello.WaitFor("HELLO", 5000))
        _exit(1);
    WriteAll(peer, "WELCOME\r\n");
    char buf[256];
    for (;;) {
        pollfd p[2] = {{core, POLLIN, 0}, {peer, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP)) // the peer's PINGs
            if (read(peer, buf, sizeof buf) <= 0)
                _exit(0);
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(core, buf, sizeof buf);
            if (n <= 0)
                _exit(0);
            for (ssize_t at = 0; at + 6 <= n; at += 6) {
                const bool start = buf[at + 4] == '\x30';
                WriteAll(peer, "DECK " + std::to_string(buf[at + 5]) +
                                   (start ? " PLAY\r\n" : " STOP\r\n"));
            }
        }
    }
}

// One road under test: a console side we write to and a LIVE peer we read from.
struct TRoad {
    std::string Name;
    bool Lwrp = false;
    int Console = -1;
    int Peer = -1;
    std::unique_ptr<TLineReader> Reader;
    std::unique_ptr<TProgramFolder> Folder;
    std::unique_ptr<TProgram> Program;
    int ConsoleListen = -1;
    pid_t Child = -1;
    Clock::time_point PairFree[6];
    std::vector<double> Times;
    TResult Result;
    // CPU seconds of the program's threads at the start of the measured rounds: the
    // main thread, and every other thread by name.
    double MainCpu0 = 0, MainCpu1 = 0;
    std::vector<std::pair<std::string, double>> Threads0, Threads1;
};

// CPU seconds of every thread of a process but the main one, summed per thread name.
std::vector<std::pair<std::string, double>> OtherThreadsCpu(pid_t APid) {
    std::vector<std::pair<std::string, double>> out;
    const std::string taskDir = "/proc/" + std::to_string(APid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid == APid)
            continue;
        std::ifstream f(taskDir + "/" + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        const TThreadCpu cpu = ThreadCpu(APid, tid);
        const double seconds = cpu.SchedSeconds >= 0 ? cpu.SchedSeconds : cpu.StatSeconds;
        auto it = std::find_if(out.begin(), out.end(), [&](auto& p) { return p.first == name; });
        if (it == out.end())
            out.emplace_back(name, seconds);
        else
            it->second += seconds;
    }
    closedir(dir);
    return out;
}

double MainThreadCpu(pid_t APid) {
    const TThreadCpu cpu = ThreadCpu(APid, APid);
    return cpu.SchedSeconds >= 0 ? cpu.SchedSeconds : cpu.StatSeconds;
}

void SampleCpu(TRoad& ARoad, bool AEnd) {
    if (!ARoad.Program || ARoad.Program->Pid() <= 0)
        return;
    const pid_t pid = ARoad.Program->Pid();
    (AEnd ? ARoad.MainCpu1 : ARoad.MainCpu0) = MainThreadCpu(pid);
    (AEnd ? ARoad.Threads1 : ARoad.Threads0) = OtherThreadsCpu(pid);
}

void Trigger(TRoad& ARoad, int APlayer, bool AStart) {
    if (ARoad.Lwrp)
        TLwrpFeed{}.Trigger(ARoad.Console, APlayer, AStart);
    else
        TDhdFeed{}.Trigger(ARoad.Console, APlayer, AStart);
}

// Reads the LIVE peer until the DECK line of this trigger arrives; -1 when it does not.
double AwaitDeck(TLineReader& APeer, int APlayer, bool AStart, double AT0) {
    const std::string want = "DECK " + std::to_string(APlayer) + (AStart ? " PLAY" : " STOP");
    std::string line;
    if (!APeer.WaitFor("DECK ", 2000, &line) || line != want)
        return -1;
    return NowUs() - AT0;
}

void Greet(TRoad& ARoad) {
    ARoad.Reader = std::make_unique<TLineReader>(ARoad.Peer);
    WriteAll(ARoad.Peer, "HELLO LIVE bench\r\n");
    if (!ARoad.Reader->WaitFor("WELCOME", 5000))
        Die("no WELCOME on " + ARoad.Name);
    if (ARoad.Lwrp)
        TLwrpFeed{}.Begin(ARoad.Console);
    for (auto& t : ARoad.PairFree)
        t = Clock::now();
}

// Every road gets trigger i in round i, each at its own slot of the round.
void MeasureInterleaved(std::vector<TRoad*>& ARoads, int ATriggers) {
    for (TRoad* r : ARoads)
        Greet(*r);
    const auto slot = Gap / static_cast<int>(ARoads.size());
    auto roundStart = Clock::now();
    auto lastPing = Clock::now();
    for (int i = 0; i < ATriggers + WarmUp; ++i) {
        const int pair = i % 6;
        const int player = pair % 3 + 1;
        const bool start = pair < 3;
        for (size_t k = 0; k < ARoads.size(); ++k) {
            TRoad& road = *ARoads[k];
            std::this_thread::sleep_until(
                std::max(roundStart + slot * static_cast<int>(k), road.PairFree[pair]));
            const double t0 = NowUs();
            Trigger(road, player, start);
            const double t = AwaitDeck(*road.Reader, player, start, t0);
            road.PairFree[pair] = Clock::now() + SamePairGap;
            if (i + 1 == WarmUp)
                SampleCpu(road, false);
            if (i < WarmUp)
                continue;
            if (t < 0)
                ++road.Result.Missed;
            else
                road.Times.push_back(t);
        }
        roundStart = std::max(roundStart + Gap, Clock::now());
        if (Clock::now() - lastPing > std::chrono::seconds(10)) {
            for (TRoad* r : ARoads)
                WriteAll(r->Peer, "PING\r\n"); // the hub closes peers silent for 20 s
            lastPing = Clock::now();
        }
    }
    for (TRoad* r : ARoads) {
        SampleCpu(*r, true);
        r->Result.Stats = Summarise(r->Times);
    }
}

std::string CommonIni(int AHubPort, int AType, bool ALogging) {
    return "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=" + std::string(ALogging ? "1" : "0") +
           "\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(AHubPort) +
           "\r\n\r\n[Mengtafel]\r\nType=" + std::to_string(AType) + "\r\n";
}

std::string RoadIni(bool ALwrp, bool ALogging, int AHubPort, int AConsolePort) {
    std::string ini;
    if (!ALwrp) {
        ini = CommonIni(AHubPort, 1, ALogging) +
              "DhdAdres=127.0.0.1\r\nDhdPoort=" + std::to_string(AConsolePort) + "\r\n\r\n";
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) + "]\r\nDhdStart=" + HexBytes(DhdCode(p, true)) +
                   "\r\nDhdStop=" + HexBytes(DhdCode(p, false)) + "\r\nStopActie=0\r\n\r\n";
    } else {
        ini = CommonIni(AHubPort, 3, ALogging) +
              "AxiaAdres=127.0.0.1\r\nAxiaPoort=" + std::to_string(AConsolePort) + "\r\n\r\n";
        for (int p = 1; p <= 3; ++p)
            ini += "[Speler" + std::to_string(p) +
                   "]\r\nAxiaSoort=GPI\r\nAxiaKanaal=" + std::to_string(p) +
                   "\r\nAxiaStartPin=4\r\nAxiaStopPin=5\r\nStopActie=0\r\n\r\n";
    }
    return ini;
}

// A port for a program's hub below the ephemeral range, so that no client socket
// of another program on a shared machine has taken it by the time the hub listens.
int HubPortBelowEphemeral() {
    static int next = 24000 + static_cast<int>(getpid() % 4000);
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

std::unique_ptr<TRoad> StartProgramRoad(const std::string& AExe, const std::string& AName,
                                        bool ALwrp, bool ALogging) {
    auto road = std::make_unique<TRoad>();
    road->Name = AName;
    road->Lwrp = ALwrp;
    int consolePort = 0;
    road->ConsoleListen = ListenLoopback(consolePort);
    const int hubPort = HubPortBelowEphemeral();
    road->Folder = std::make_unique<TProgramFolder>();
    road->Folder->WriteIni(RoadIni(ALwrp, ALogging, hubPort, consolePort));
    road->Program = std::make_unique<TProgram>(AExe, *road->Folder);
    // Generous: a Windows build under a cold Wine takes seconds to start.
    road->Console = AcceptWithin(road->ConsoleListen, 60000);
    road->Peer = ConnectLoopback(hubPort);
    return road;
}

std::unique_ptr<TRoad> StartFloorRoad(const std::string& AName, bool AOneThread) {
    auto road = std::make_unique<TRoad>();
    road->Name = AName;
    int consolePort = 0;
    road->ConsoleListen = ListenLoopback(consolePort);
    int peerPort = 0, peerListen = ListenLoopback(peerPort);
    road->Child = fork();
    if (road->Child == 0) {
        if (AOneThread)
            RunOneThreadRelay(consolePort, peerListen);
        RunFloorRelay(consolePort, peerListen);
    }
    if (road->Child < 0)
        Die("fork");
    close(peerListen);
    road->Console = AcceptWithin(road->ConsoleListen, 10000);
    road->Peer = ConnectLoopback(peerPort);
    return road;
}

void EndRoad(TRoad& ARoad) {
    close(ARoad.Peer);
    close(ARoad.Console);
    close(ARoad.ConsoleListen);
    if (ARoad.Program)
        ARoad.Program->Stop();
    if (ARoad.Child > 0) { // a later child holds copies of this road's sockets: no EOF
        kill(ARoad.Child, SIGKILL);
        waitpid(ARoad.Child, nullptr, 0);
    }
}

void Print(const TRoad& ARoad) {
    const TResult& r = ARoad.Result;
    std::printf("%-22s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu triggers, %d missed)\n",
                ARoad.Name.c_str(), r.Stats.Median, r.Stats.P99, r.Stats.Max, r.Stats.Count,
                r.Missed);
    if (!ARoad.Program || r.Stats.Count == 0)
        return;
    const double n = static_cast<double>(r.Stats.Count);
    std::printf("%-22s CPU per trigger: main thread %.1f us", "",
                (ARoad.MainCpu1 - ARoad.MainCpu0) * 1e6 / n);
    for (const auto& [name, end] : ARoad.Threads1) {
        double start = 0;
        for (const auto& [name0, s0] : ARoad.Threads0)
            if (name0 == name)
                start = s0;
        const double us = (end - start) * 1e6 / n;
        if (us >= 0.5)
            std::printf(", %s %.1f us", name.c_str(), us);
    }
    std::printf("\n");
}

// One spinning child per CPU this process may run on, ended with the benchmark.
std::vector<pid_t> StartBusyLoops() {
    std::vector<pid_t> children;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        Die("sched_getaffinity");
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            for (;;)
                asm volatile("" ::: "memory"); // nothing the compiler may take away
        }
        if (child < 0)
            Die("fork");
        children.push_back(child);
    }
    return children;
}

void PrintRatio(const char* AWhat, double AValue, double AOf, const char* AGoal) {
    if (AValue <= 0 || AOf <= 0)
        return;
    std::printf("%-52s %6.2fx%s%s\n", AWhat, AValue / AOf, *AGoal ? "   " : "", AGoal);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string exe = KIVO_IO_EXE, only, wineExe;
    int triggers = 1000;
    bool busy = false;
    std::string compareExe;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--triggers" && i + 1 < argc)
            triggers = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--busy")
            busy = true;
        else if (a == "--warm-up" && i + 1 < argc)
            WarmUp = std::max(1, std::atoi(argv[++i]));
        else if (a == "--compare" && i + 1 < argc)
            compareExe = argv[++i];
        else if (a == "--wine" && i + 1 < argc)
            wineExe = argv[++i];
        else
            exe = a;
    }
    std::printf("fader-to-wire latency, %d triggers each after %d warm-up, interleaved, load "
                "%.2f\nprogram %s\n",
                triggers, WarmUp, LoadAverage(), exe.c_str());
    std::fflush(stdout);
    std::vector<std::unique_ptr<TRoad>> owned;
    TRoad *dhdOn = nullptr, *dhdOff = nullptr, *lwrpOn = nullptr, *lwrpOff = nullptr;
    TRoad* wineOn = nullptr;
    if (!wineExe.empty()) {
        owned.push_back(StartProgramRoad(wineExe, "DHD, Wine, logging on", false, true));
        wineOn = owned.back().get();
        // Under Wine without Explorer the window's hiding to the tray, five seconds after
        // the start, holds its main thread for a second or two: measured after that, the
        // figures are the fader path's, and no late line puts the reader a trigger behind.
        std::this_thread::sleep_for(std::chrono::seconds(8));
    }
    TRoad *dhdOther = nullptr, *lwrpOther = nullptr;
    if (!compareExe.empty() && (only.empty() || only == "dhd")) {
        owned.push_back(StartProgramRoad(compareExe, "DHD, on, --compare", false, true));
        dhdOther = owned.back().get();
    }
    if (!compareExe.empty() && (only.empty() || only == "lwrp")) {
        owned.push_back(StartProgramRoad(compareExe, "LWRP, on, --compare", true, true));
        lwrpOther = owned.back().get();
    }
    if (only.empty() || only == "dhd") {
        owned.push_back(StartProgramRoad(exe, "DHD, logging on", false, true));
        dhdOn = owned.back().get();
        owned.push_back(StartProgramRoad(exe, "DHD, logging off", false, false));
        dhdOff = owned.back().get();
    }
    if (only.empty() || only == "lwrp") {
        owned.push_back(StartProgramRoad(exe, "LWRP, logging on", true, true));
        lwrpOn = owned.back().get();
        owned.push_back(StartProgramRoad(exe, "LWRP, logging off", true, false));
        lwrpOff = owned.back().get();
    }
    owned.push_back(StartFloorRoad("floor, one thread", true));
    TRoad* floor1 = owned.back().get();
    owned.push_back(StartFloorRoad("floor, two threads", false));
    TRoad* floor2 = owned.back().get();

    std::vector<TRoad*> roads;
    for (auto& r : owned)
        roads.push_back(r.get());
    std::vector<pid_t> spinners;
    if (busy) {
        spinners = StartBusyLoops();
        std::printf("%zu busy loops, one per core of this run\n", spinners.size());
    }
    MeasureInterleaved(roads, triggers);
    for (pid_t child : spinners) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (TRoad* r : roads)
        Print(*r);
    for (TRoad* on : {dhdOn, lwrpOn}) {
        if (!on)
            continue;
        TRoad* off = on == dhdOn ? dhdOff : lwrpOff;
        const std::string link = on == dhdOn ? "DHD" : "LWRP";
        PrintRatio((link + " logging on p99 / logging off p99").c_str(), on->Result.Stats.P99,
                   off->Result.Stats.P99, "(goal <= 1.1x)");
        PrintRatio((link + " logging on median / one-thread floor median").c_str(),
                   on->Result.Stats.Median, floor1->Result.Stats.Median, "(goal <= 1.2x)");
        PrintRatio((link + " logging on p99 / one-thread floor p99").c_str(), on->Result.Stats.P99,
                   floor1->Result.Stats.P99, "(goal <= 1.2x)");
        PrintRatio((link + " logging off median / one-thread floor median").c_str(),
                   off->Result.Stats.Median, floor1->Result.Stats.Median, "");
        PrintRatio((link + " logging on median / two-thread floor median").c_str(),
                   on->Result.Stats.Median, floor2->Result.Stats.Median, "");
        PrintRatio((link + " logging on p99 / two-thread floor p99").c_str(), on->Result.Stats.P99,
                   floor2->Result.Stats.P99, "");
    }
    for (TRoad* other : {dhdOther, lwrpOther}) {
        if (!other)
            continue;
        const std::string link = other == dhdOther ? "DHD" : "LWRP";
        PrintRatio((link + " --compare logging on p99 / one-thread floor p99").c_str(),
                   other->Result.Stats.P99, floor1->Result.Stats.P99, "");
        PrintRatio((link + " --compare logging on median / one-thread floor median").c_str(),
                   other->Result.Stats.Median, floor1->Result.Stats.Median, "");
    }
    if (wineOn && dhdOn) {
        PrintRatio("DHD Wine logging on median / Linux logging on median",
                   wineOn->Result.Stats.Median, dhdOn->Result.Stats.Median, "");
        PrintRatio("DHD Wine logging on p99 / Linux logging on p99", wineOn->Result.Stats.P99,
                   dhdOn->Result.Stats.P99, "");
    }
    PrintRatio("two-thread floor median / one-thread floor median", floor2->Result.Stats.Median,
               floor1->Result.Stats.Median, "");
    for (TRoad* r : roads)
        EndRoad(*r);
    std::printf("load at the end %.2f\n", LoadAverage());
    return 0;
}
