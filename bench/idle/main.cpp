// CPU time and resident memory of the real program at rest: first with a connected
// DHD core and two peers (KIVO-Server and KIVO-Live), then with 1000 KIVO-Display
// peers more. Peers send PING every 10 s, as real ones must to stay connected.
//
//   bench-idle [--seconds N] [KIVO-IO path]
#include "BenchProgram.h"

#include <cstdio>
#include <string>

using namespace kivo::bench;

namespace {

struct TPeers {
    std::vector<int> Fds;
    Clock::time_point LastPing = Clock::now();
    void Add(int AHubPort, const std::string& ARole, int AIndex) {
        int fd = ConnectLoopback(AHubPort);
        WriteAll(fd, "HELLO " + ARole + " idle" + std::to_string(AIndex) + "\r\n");
        Fds.push_back(fd);
    }
    // Keeps every peer alive and throws away what the hub sends them.
    void Tend() {
        char buf[4096];
        for (int fd : Fds)
            while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        if (Clock::now() - LastPing > std::chrono::seconds(10)) {
            for (int fd : Fds)
                WriteAll(fd, "PING\r\n");
            LastPing = Clock::now();
        }
    }
    ~TPeers() {
        for (int fd : Fds)
            close(fd);
    }
};

void Measure(const char* AName, pid_t APid, TPeers& APeers, int ASeconds) {
    // Settle first: start-up work, the 5 s countdown to the tray and the peers'
    // greetings are not idle time.
    auto until = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < until) {
        APeers.Tend();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    double cpu0 = CpuSeconds(APid);
    long switches0 = ContextSwitches(APid);
    auto t0 = Clock::now();
    until = t0 + std::chrono::seconds(ASeconds);
    long peakKiB = 0;
    while (Clock::now() < until) {
        APeers.Tend();
        peakKiB = std::max(peakKiB, ResidentKiB(APid));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = CpuSeconds(APid) - cpu0;
    double wakeups = static_cast<double>(ContextSwitches(APid) - switches0) / wall;
    std::printf(
        "%-34s CPU %6.3f %% of one core (%.3f s in %.0f s)   %6.1f wake-ups/s   resident %6.1f MiB "
        "(peak %.1f MiB)   %d threads\n",
        AName, 100.0 * cpu / wall, cpu, wall, wakeups, ResidentKiB(APid) / 1024.0, peakKiB / 1024.0,
        ThreadCount(APid));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    std::string exe = KIVO_IO_EXE;
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            exe = a;
    }
    int consolePort = 0, listenFd = ListenLoopback(consolePort), hubPort = FreePort();
    TProgramFolder folder;
    folder.WriteIni("[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=0\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" +
                    std::to_string(hubPort) +
                    "\r\n\r\n[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
                    std::to_string(consolePort) + "\r\n\r\n");
    TProgram program(exe, folder);
    int core = AcceptWithin(listenFd, 15000);
    TPeers peers;
    peers.Add(hubPort, "SERVER", 0);
    peers.Add(hubPort, "LIVE", 1);
    std::printf("idle figures over %d s, load %.2f, program %s\n", seconds, LoadAverage(),
                exe.c_str());
    Measure("DHD core + 2 peers", program.Pid(), peers, seconds);
    for (int i = 0; i < 1000; ++i)
        peers.Add(hubPort, "DISPLAY", 100 + i);
    Measure("DHD core + 2 peers + 1000 DISPLAY", program.Pid(), peers, seconds);
    std::printf("load at the end %.2f\n", LoadAverage());
    close(core);
    close(listenFd);
    return 0;
}
