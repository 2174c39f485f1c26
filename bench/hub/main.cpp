// The hub's figures, all in one run and all over 127.0.0.1:
//   floor    the round trip of a 20-byte message between two processes
//   relay    STATE from a SERVER peer until a LIVE peer has it, 100 idle peers connected
//   fan-out  STATE from a SERVER peer until the last of 1, 100, 1000 DISPLAY peers has it
//   memory   extra resident memory of the hub for 1000 idle connections
// The hub runs in a child process, the peers in this one.
//
//   bench-hub [--quick]
//
// Prints the figures and their ratios to the floor; nothing is asserted.
#include "BenchProgram.h"
#include "uHub.h"
#include "uMainQueue.h"

#include <fmt/core.h>

#include <sys/epoll.h>
#include <sys/prctl.h>

using namespace kivo::bench;

namespace {

pid_t StartHub(int& APort) {
    APort = FreePort();
    pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a benchmark that died
    kivo::TManualQueue queue;
    kivo::TKivoHub hub(queue, kivo::THubLimits{.ListenAddress = "127.0.0.1"});
    std::string error;
    if (!hub.Start(APort, error)) {
        std::fprintf(stderr, "hub: %s\n", error.c_str());
        _exit(1);
    }
    // The main thread only drains the hand-off, as the program's event loop would.
    for (;;) {
        queue.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The yardstick: the least a relay can do for the same lines. One thread, level-
// triggered epoll, a plain send() per subscriber; it answers PING, notes who said
// HELLO DISPLAY and passes each STATE line with an ONAIR line to them.
pid_t StartMinimalRelay(int& APort) {
    int lfd = ListenLoopback(APort);
    pid_t child = fork();
    if (child != 0) {
        close(lfd);
        return child;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int ep = epoll_create1(0);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = lfd;
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &e);
    std::vector<std::string> in(65536);
    std::vector<char> display(65536, 0);
    std::vector<int> displays;
    epoll_event ready[256];
    char buf[65536];
    for (;;) {
        int n = epoll_wait(ep, ready, 256, -1);
        for (int k = 0; k < n; ++k) {
            int fd = ready[k].data.fd;
            if (fd == lfd) {
                int c = accept(lfd, nullptr, nullptr);
                SetNoDelay(c);
                e.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                continue;
            }
            ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                continue;
            }
            std::string& pending = in[static_cast<size_t>(fd)];
            pending.append(buf, static_cast<size_t>(got));
            size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, lf + 1);
                pending.erase(0, lf + 1);
                if (line.rfind("PING", 0) == 0) {
                    send(fd, "PONG\r\n", 6, MSG_NOSIGNAL);
                } else if (line.rfind("HELLO DISPLAY", 0) == 0) {
                    display[static_cast<size_t>(fd)] = 1;
                    displays.push_back(fd);
                } else if (line.rfind("STATE", 0) == 0) {
                    line += "ONAIR 0\r\n";
                    for (int d : displays)
                        send(d, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
    }
}

void StopHub(pid_t AChild) {
    kill(AChild, SIGKILL);
    waitpid(AChild, nullptr, 0);
}

// One peer: a socket and the bytes after its last complete line.
struct TPeer {
    int Fd = -1;
    std::string In;

    // Reads what is there; calls ALine for each complete line. False when closed.
    template <class F> bool Pump(F&& ALine) {
        char buf[65536];
        ssize_t n = read(Fd, buf, sizeof buf);
        if (n <= 0)
            return n < 0 && errno == EAGAIN;
        In.append(buf, static_cast<size_t>(n));
        size_t start = 0, lf;
        while ((lf = In.find('\n', start)) != std::string::npos) {
            size_t end = lf > start && In[lf - 1] == '\r' ? lf - 1 : lf;
            ALine(std::string_view(In).substr(start, end - start));
            start = lf + 1;
        }
        In.erase(0, start);
        return true;
    }
    // Blocks until a line equal to AWanted arrived.
    void WaitLine(std::string_view AWanted) {
        bool seen = false;
        while (!seen) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                Die(fmt::format("no '{}' from the hub", AWanted));
            if (!Pump([&](std::string_view ALine) { seen = seen || ALine == AWanted; }))
                Die("hub closed a connection");
        }
    }
};

// Connects, says AHello (when given) and waits for the PONG of a PING, which comes
// after every answer to the HELLO.
TPeer Join(int APort, const std::string& AHello) {
    TPeer p;
    p.Fd = ConnectLoopback(APort);
    if (!AHello.empty())
        WriteAll(p.Fd, AHello + "\r\n");
    WriteAll(p.Fd, "PING\r\n");
    p.WaitLine("PONG");
    return p;
}

TStats MeasureRelay(int AIdle, int AIterations) {
    int port = 0;
    pid_t hub = StartHub(port);
    std::vector<TPeer> idle;
    for (int i = 0; i < AIdle; ++i)
        idle.push_back(Join(port, ""));
    TPeer live = Join(port, "HELLO LIVE bench");
    TPeer server = Join(port, "HELLO SERVER bench");
    std::vector<double> samples;
    for (int i = 0; i < AIterations + 200; ++i) {
        const std::string wanted = fmt::format("STATE AUTO {:07}", i);
        double t0 = NowUs();
        WriteAll(server.Fd, wanted + "\r\n");
        live.WaitLine(wanted);
        if (i >= 200)
            samples.push_back(NowUs() - t0);
    }
    StopHub(hub);
    for (auto* p : {&live, &server})
        close(p->Fd);
    for (auto& p : idle)
        close(p.Fd);
    return Summarise(samples);
}

TStats MeasureFanOut(pid_t (*AStart)(int&), int ADisplays, int AIterations) {
    int port = 0;
    pid_t hub = AStart(port);
    std::vector<TPeer> displays;
    for (int i = 0; i < ADisplays; ++i)
        displays.push_back(Join(port, fmt::format("HELLO DISPLAY d{}", i)));
    TPeer server = Join(port, "HELLO SERVER bench");
    int ep = epoll_create1(0);
    for (int i = 0; i < ADisplays; ++i) {
        fcntl(displays[i].Fd, F_SETFL, O_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, displays[i].Fd, &e);
    }
    std::vector<epoll_event> ready(static_cast<size_t>(ADisplays));
    std::vector<int> seenAt(static_cast<size_t>(ADisplays), -1);
    std::vector<int> onAirAt(static_cast<size_t>(ADisplays), -1);
    std::vector<double> samples;
    for (int it = 0; it < AIterations + 20; ++it) {
        const std::string wanted = fmt::format("STATE AUTO {:07}", it);
        int missing = ADisplays;   // STATE not yet read
        int unsettled = ADisplays; // the ONAIR line after it not yet read
        double t0 = NowUs();
        WriteAll(server.Fd, wanted + "\r\n");
        while (unsettled > 0) {
            int n = epoll_wait(ep, ready.data(), ADisplays, 10000);
            if (n <= 0)
                Die("fan-out: a DISPLAY peer got nothing");
            for (int k = 0; k < n; ++k) {
                const uint32_t idx = ready[k].data.u32;
                displays[idx].Pump([&](std::string_view ALine) {
                    if (ALine == wanted && seenAt[idx] != it) {
                        seenAt[idx] = it;
                        if (--missing == 0 && it >= 20)
                            samples.push_back(NowUs() - t0);
                    } else if (ALine == "ONAIR 0" && seenAt[idx] == it && onAirAt[idx] != it) {
                        // Each sample starts from quiet sockets.
                        onAirAt[idx] = it;
                        --unsettled;
                    }
                });
            }
        }
    }
    close(ep);
    StopHub(hub);
    close(server.Fd);
    for (auto& p : displays)
        close(p.Fd);
    return Summarise(samples);
}

struct TMemory {
    long BeforeKiB = 0, AfterKiB = 0;
};

TMemory MeasureIdleMemory(int AConnections) {
    int port = 0;
    pid_t hub = StartHub(port);
    // One connection first, so that what the hub sets up once is in the baseline.
    TPeer first = Join(port, "HELLO DISPLAY first");
    TMemory m;
    m.BeforeKiB = ResidentKiB(hub);
    std::vector<TPeer> peers;
    for (int i = 0; i < AConnections; ++i)
        peers.push_back(Join(port, fmt::format("HELLO DISPLAY idle{}", i)));
    m.AfterKiB = ResidentKiB(hub);
    StopHub(hub);
    close(first.Fd);
    for (auto& p : peers)
        close(p.Fd);
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (argc > 1 && !quick) {
        std::fprintf(stderr, "usage: bench-hub [--quick]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    const int scale = quick ? 10 : 1;

    TStats floor = MeasureLoopbackFloor(20000 / scale, 200);
    fmt::print("floor: 20-byte round trip between two processes   median {:7.1f} us  p99 {:7.1f} "
               "us  ({} samples)\n",
               floor.Median, floor.P99, floor.Count);

    TStats relay = MeasureRelay(100, 10000 / scale);
    fmt::print("relay: SERVER -> LIVE, 100 idle peers connected    median {:7.1f} us  p99 {:7.1f} "
               "us  ({} samples)\n",
               relay.Median, relay.P99, relay.Count);
    fmt::print(
        "       ratio to the floor's median: median {:.2f}x  p99 {:.2f}x  (goal: p99 <= 3x)\n",
        relay.Median / floor.Median, relay.P99 / floor.Median);

    struct TFan {
        int Displays, Iterations;
    };
    for (TFan f : {TFan{1, 2000}, TFan{100, 1000}, TFan{1000, 300}}) {
        const int iterations = std::max(30, f.Iterations / scale);
        TStats s = MeasureFanOut(StartHub, f.Displays, iterations);
        TStats b = MeasureFanOut(StartMinimalRelay, f.Displays, iterations);
        fmt::print("fan-out: last of {:4} DISPLAY peers has STATE      median {:7.1f} us  p99 "
                   "{:7.1f} us  ({} samples)\n",
                   f.Displays, s.Median, s.P99, s.Count);
        fmt::print("         minimal epoll relay, same peers           median {:7.1f} us  p99 "
                   "{:7.1f} us  (hub/minimal: median {:.2f}x  p99 {:.2f}x)\n",
                   b.Median, b.P99, s.Median / b.Median, s.P99 / b.P99);
        if (f.Displays == 1000)
            fmt::print("       goal: p99 under 20 ms; {:.1f} ms\n", s.P99 / 1000.0);
    }

    TMemory m = MeasureIdleMemory(1000);
    const double extraMiB = static_cast<double>(m.AfterKiB - m.BeforeKiB) / 1024.0;
    fmt::print("memory: 1000 idle connections add {:.2f} MiB resident ({} -> {} KiB, {:.1f} KiB "
               "each; goal under 16 MiB)\n",
               extraMiB, m.BeforeKiB, m.AfterKiB,
               static_cast<double>(m.AfterKiB - m.BeforeKiB) / 1000.0);
    return 0;
}
