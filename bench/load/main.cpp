// Fader to wire while the hub is under load, in one run, the real program with the
// default settings (logging on) and a fake DHD core, a KIVO-Live peer receiving
// DECK 1 PLAY and friends. Four phases, each with a program of its own:
//
//   (a) 10 connections sending junk lines as fast as they can (no HELLO), then SIGTERM
//       while they still send: the time until the program has ended;
//   (b) 5000 connections saying HELLO within a second;
//   (c) 10, then 1000 DISPLAY peers while KIVO-Server sends 10 STATE lines a second:
//       the main thread's CPU per STATE line for each.
//
// (b) and (c) sample the program quiet first: the ratio of the p99s is what the load adds.
// In each: fader-to-wire p50/p99 and the growth of the program's resident memory.
// Every load stops by itself: after its seconds, or at once when the program's
// memory passes the cap (1 GiB), so a program that cannot keep up never takes the
// machine with it; a program that SIGTERM does not end within 10 s is killed.
//
//   (d) long texts, each beside a quiet run of the same program: 10 connections of
//       16,000-byte junk lines (and the log file's growth), 20 peers saying HELLO five
//       times a second with 16,000-byte names, 2000 peers with such names.
//   (e) a crowd of 2000 connections from one other address that said HELLO LIVE and
//       keep sending PING, all connected before the real KIVO-Live: beside a second
//       program without the crowd, sampled in turns of a second each;
//   (f) 2000 DISPLAY peers and the last KIVO-Server leaving every 60 ms: the same
//       program with the comings and goings on and off in turns of a second each.
//
// In (e) and (f) the quiet samples alternate with the loaded ones, so both see the
// same machine; the goal is a loaded p99 of at most twice the quiet one.
//
//   bench-load [--only a|b|c|d|e|f] [--seconds N] [--hello-role LIVE|DISPLAY]
//              [--rss-cap-mib N] [KIVO-IO path]
#include "BenchLoad.h"

#include <cstdio>
#include <random>
#include <string>

using namespace kivo::bench;

namespace {

struct TOptions {
    std::string Exe = KIVO_IO_EXE;
    int Seconds = 4; // fader sampling per phase
    std::string HelloRole = "LIVE";
    std::string Only; // a, b, c or d; empty: every phase
    long CapKiB = 1024L * 1024;
};

// One program with its core, its KIVO-Live peer and its idle resident memory.
struct TSetup {
    TProgramFolder Folder;
    TFakeCore Core;
    int HubPort = FreePort();
    std::unique_ptr<TProgram> Program;
    std::unique_ptr<TPeerLink> Live;
    long IdleKiB = 0;

    std::atomic<bool> StopKeepAlive{false};
    std::thread KeepAlive;

    // Without AConnectLive the KIVO-Live peer connects when ConnectLive is called.
    explicit TSetup(const TOptions& AOptions, bool AConnectLive = true) {
        // On 127.0.0.1, where FreePort found the port free: on every address the port can
        // be held by a crowd's connection from 127.0.0.2 that a former phase left closing.
        std::string ini = DhdIni(HubPort, Core.Port, true);
        ini.insert(ini.find("[Netwerk]\r\n") + 11, "Adres=127.0.0.1\r\n");
        Folder.WriteIni(ini);
        Program = std::make_unique<TProgram>(AOptions.Exe, Folder);
        if (!Core.Accept(15000))
            Die("the program did not connect to the fake core");
        if (AConnectLive)
            ConnectLive();
    }
    void ConnectLive() {
        Live = Hello(HubPort, "LIVE bench");
        // The hub closes a peer that sent no line for 20 s; receiving does not count.
        KeepAlive = std::thread([this] {
            auto next = Clock::now();
            while (!StopKeepAlive) {
                if (Clock::now() >= next) {
                    Live->Send("PING");
                    next = Clock::now() + std::chrono::seconds(5);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TSetup() {
        StopKeepAlive = true;
        if (KeepAlive.joinable())
            KeepAlive.join();
    }
    // Start-up work, the 5 s countdown to the tray and first-use costs are not load.
    void Settle(int AMs = 6000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
        SampleFader(Core, *Live, 500); // warm the road
        IdleKiB = ResidentKiB(Program->Pid());
    }
};

void PrintGrowth(const char* AName, long AIdleKiB, long APeakKiB, bool AOverCap) {
    const double growth = MiB(APeakKiB - AIdleKiB);
    std::printf("  %-34s idle %.1f MiB, peak %.1f MiB: growth %.1f MiB%s   (goal < 64 MiB%s)\n",
                AName, MiB(AIdleKiB), MiB(APeakKiB), growth, AOverCap ? " (cap reached)" : "",
                growth < 64 ? ", met" : ", MISSED");
}

void PrintFader(const TFaderResult& AResult) {
    const double p99 = FaderP99Us(AResult);
    std::printf("  fader to wire: %s   (goal p99 < 5 ms%s)\n", FaderText(AResult).c_str(),
                p99 < 5000 ? ", met" : ", MISSED");
}

// The same program before its load: what the load adds is the ratio of the p99s.
TFaderResult SampleQuiet(TSetup& ASetup, const TOptions& AOptions) {
    const TFaderResult quiet = SampleFader(ASetup.Core, *ASetup.Live, AOptions.Seconds * 1000);
    std::printf("  quiet:  fader to wire: %s\n", FaderText(quiet).c_str());
    std::fflush(stdout);
    // The engine drops a repeat of the same action within 400 ms: the loaded run's
    // first trigger must not follow the quiet run's last one that closely.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return quiet;
}

void PrintRatio(const char* AName, const TFaderResult& AQuiet, const TFaderResult& ALoaded) {
    std::printf("  p99 %s / quiet: %.2fx\n", AName, FaderP99Us(ALoaded) / FaderP99Us(AQuiet));
}

// (a) junk from 10 connections, then SIGTERM while it flows.
void PhaseJunk(const TOptions& AOptions) {
    std::printf("\n(a) 10 connections sending junk lines as fast as they can, %d s\n",
                AOptions.Seconds);
    std::fflush(stdout);
    TSetup s(AOptions);
    s.Settle();
    std::atomic<bool> stop{false};
    TRssWatch watch(s.Program->Pid(), AOptions.CapKiB, [&] { stop = true; });
    std::atomic<long long> bytes{0};
    std::thread junk([&] {
        std::vector<int> fds;
        for (int i = 0; i < 10; ++i) {
            const int fd = ConnectWithin(s.HubPort, 2000);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                fds.push_back(fd);
            }
        }
        std::string block;
        while (block.size() < 65536)
            block += "JUNK 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
        // Bounded by the stop flag and, whatever happens, by a minute.
        const auto hardEnd = Clock::now() + std::chrono::seconds(60);
        while (!stop && Clock::now() < hardEnd && !fds.empty()) {
            std::vector<pollfd> p;
            for (int fd : fds)
                p.push_back({fd, POLLOUT, 0});
            if (poll(p.data(), p.size(), 100) <= 0)
                continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & POLLOUT))
                    continue;
                const ssize_t n = send(p[i].fd, block.data(), block.size(), MSG_NOSIGNAL);
                if (n > 0)
                    bytes += n;
            }
        }
        for (int fd : fds)
            close(fd);
    });
    const auto t0 = Clock::now();
    TFaderResult fader = SampleFader(s.Core, *s.Live, AOptions.Seconds * 1000);
    const double floodSeconds = MsSince(t0) / 1000.0;
    const bool flowing = !stop;
    const long atTerm = ResidentKiB(s.Program->Pid());
    const TStopResult term = s.Program->Stop(10000);
    stop = true;
    junk.join();
    const long peak = watch.PeakKiB();
    const double lines = static_cast<double>(bytes) / 44.0;
    std::printf("  junk sent: %.2f million lines in %.1f s\n", lines / 1e6, floodSeconds);
    PrintFader(fader);
    PrintGrowth("resident memory", s.IdleKiB, std::max(peak, s.IdleKiB), watch.OverCap);
    std::printf("  resident memory when SIGTERM was sent: %.1f MiB\n", MiB(atTerm));
    if (term.Killed)
        std::printf("  SIGTERM during the flood%s: not ended in 10 s, killed   (goal < 2 s, "
                    "MISSED)\n",
                    flowing ? "" : " (flood already stopped by the cap)");
    else
        std::printf("  SIGTERM during the flood%s: ended after %.0f ms, %s   (goal < 2 s%s)\n",
                    flowing ? "" : " (flood already stopped by the cap)", term.Ms,
                    term.CleanExit() ? "a clean exit" : "not a clean exit",
                    term.Ms < 2000 ? ", met" : ", MISSED");
    std::fflush(stdout);
}

// (b) 5000 connections saying HELLO within a second.
void PhaseHello(const TOptions& AOptions) {
    std::printf("\n(b) 5000 connections saying HELLO %s within a second\n",
                AOptions.HelloRole.c_str());
    std::fflush(stdout);
    TSetup s(AOptions);
    s.Settle();
    const TFaderResult quiet = SampleQuiet(s, AOptions);
    TRssWatch watch(s.Program->Pid(), AOptions.CapKiB);
    const TThreadCpu cpu0 = ThreadCpu(s.Program->Pid(), s.Program->Pid());
    TCrowd crowd;
    std::thread opener([&] {
        crowd.OpenMany(s.HubPort, 5000, 1000, "HELLO " + AOptions.HelloRole + " crowd\r\n", 5000);
    });
    TFaderResult fader = SampleFader(s.Core, *s.Live, AOptions.Seconds * 1000 + 1000);
    opener.join();
    const TThreadCpu cpu1 = ThreadCpu(s.Program->Pid(), s.Program->Pid());
    crowd.NoteClosed();
    std::printf("  crowd: %d open, %d failed, %d closed by the program, opened in %.0f ms\n",
                crowd.Count(TCrowd::Open), crowd.Count(TCrowd::Failed) + crowd.NoSocket(),
                crowd.Count(TCrowd::ClosedByProgram), crowd.OpenMs);
    PrintFader(fader);
    PrintRatio("with the crowd", quiet, fader);
    PrintGrowth("resident memory", s.IdleKiB, std::max(watch.PeakKiB(), s.IdleKiB), watch.OverCap);
    std::printf("  main thread CPU over the phase: %.3f s\n",
                cpu1.SchedSeconds >= 0 ? cpu1.SchedSeconds - cpu0.SchedSeconds
                                       : cpu1.StatSeconds - cpu0.StatSeconds);
    const TStopResult term = s.Program->Stop(10000);
    std::printf("  SIGTERM afterwards: %s\n",
                term.Killed ? "not ended in 10 s, killed"
                            : (std::to_string(static_cast<int>(term.Ms)) + " ms").c_str());
    std::fflush(stdout);
}

// KIVO-Server sending STATE lines, 10 a second, alternating so each is a change.
class TStateFeed {
public:
    explicit TStateFeed(TPeerLink& AServer) : FServer(AServer) {
        FThread = std::thread([this] {
            char buf[4096];
            auto next = Clock::now();
            const auto hardEnd = Clock::now() + std::chrono::seconds(90);
            while (!FStop && Clock::now() < hardEnd) {
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
                if (Paused) {
                    if (Clock::now() - FLastSent > std::chrono::seconds(5)) {
                        FServer.Send("PING");
                        FLastSent = Clock::now();
                    }
                } else {
                    FServer.Send(Lines % 2 ? "STATE LIVE 1" : "STATE AUTO 0");
                    FLastSent = Clock::now();
                    ++Lines;
                }
                while (recv(FServer.Fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
            }
        });
    }
    ~TStateFeed() {
        FStop = true;
        FThread.join();
    }
    std::atomic<long> Lines{0};
    std::atomic<bool> Paused{true};

private:
    TPeerLink& FServer;
    Clock::time_point FLastSent = Clock::now();
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct TStateCost {
    double RestUsPerS = 0;   // main thread with the feed paused
    double RawUsPerLine = 0; // main thread per STATE line, everything included
    double NetUsPerLine = 0; // less what the rest rate accounts for
    long Lines = 0;
};

double ThreadSeconds(const TThreadCpu& A0, const TThreadCpu& A1) {
    return A1.SchedSeconds >= 0 && A0.SchedSeconds >= 0 ? A1.SchedSeconds - A0.SchedSeconds
                                                        : A1.StatSeconds - A0.StatSeconds;
}

// The main thread's CPU at rest for 2 s, then per STATE line over AMs (no fader
// starts in either window).
TStateCost MeasureStateCost(pid_t APid, TStateFeed& AFeed, int AMs) {
    TStateCost r;
    AFeed.Paused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TThreadCpu c0 = ThreadCpu(APid, APid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    TThreadCpu c1 = ThreadCpu(APid, APid);
    r.RestUsPerS = ThreadSeconds(c0, c1) * 1e6 / (MsSince(t0) / 1000.0);
    AFeed.Paused = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c0 = ThreadCpu(APid, APid);
    t0 = Clock::now();
    const long l0 = AFeed.Lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
    c1 = ThreadCpu(APid, APid);
    r.Lines = AFeed.Lines - l0;
    const double us = ThreadSeconds(c0, c1) * 1e6;
    const double rest = r.RestUsPerS * MsSince(t0) / 1000.0;
    if (r.Lines > 0) {
        r.RawUsPerLine = us / static_cast<double>(r.Lines);
        r.NetUsPerLine = std::max(0.0, us - rest) / static_cast<double>(r.Lines);
    }
    return r;
}

void PrintStateCost(const char* AName, const TStateCost& ACost) {
    std::printf("  %-19s main thread %.1f us per STATE line (%.1f us less its rest rate of %.0f "
                "us/s; %ld lines)\n",
                AName, ACost.RawUsPerLine, ACost.NetUsPerLine, ACost.RestUsPerS, ACost.Lines);
}

// (c) 10, then 1000 DISPLAY peers while KIVO-Server sends 10 STATE lines a second.
void PhaseState(const TOptions& AOptions) {
    std::printf("\n(c) DISPLAY peers while KIVO-Server sends 10 STATE lines a second\n");
    std::fflush(stdout);
    TSetup s(AOptions);
    auto server = Hello(s.HubPort, "SERVER bench");
    TCrowd crowd;
    crowd.OpenMany(s.HubPort, 10, 0, "HELLO DISPLAY crowd\r\n", 5000);
    s.Settle();
    const TFaderResult quiet = SampleQuiet(s, AOptions);
    const pid_t pid = s.Program->Pid();
    TRssWatch watch(pid, AOptions.CapKiB);
    std::atomic<bool> stopDrain{false};
    std::mutex crowdLock;
    // Reads what the crowd is sent and keeps it alive (a line every 10 s).
    std::thread drain([&] {
        auto lastPing = Clock::now();
        while (!stopDrain) {
            {
                std::lock_guard<std::mutex> guard(crowdLock);
                crowd.Drain();
                if (Clock::now() - lastPing > std::chrono::seconds(10)) {
                    for (size_t i = 0; i < crowd.Fds().size(); ++i)
                        if (crowd.IsOpen(i))
                            send(crowd.Fds()[i], "PING\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
                    lastPing = Clock::now();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    TStateFeed feed(*server);
    const TStateCost cost10 = MeasureStateCost(pid, feed, 5000);
    TFaderResult fader10 = SampleFader(s.Core, *s.Live, AOptions.Seconds * 1000);
    feed.Paused = true;
    {
        std::lock_guard<std::mutex> guard(crowdLock);
        crowd.OpenMany(s.HubPort, 990, 1000, "HELLO DISPLAY crowd\r\n", 5000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const TStateCost cost1000 = MeasureStateCost(pid, feed, 5000);
    TFaderResult fader1000 = SampleFader(s.Core, *s.Live, AOptions.Seconds * 1000);
    stopDrain = true;
    drain.join();
    std::printf("  %d DISPLAY peers open, %d closed by the program\n", crowd.Count(TCrowd::Open),
                crowd.Count(TCrowd::ClosedByProgram));
    PrintStateCost("10 DISPLAY peers:", cost10);
    PrintFader(fader10);
    PrintStateCost("1000 DISPLAY peers:", cost1000);
    PrintFader(fader1000);
    PrintRatio("10 DISPLAY peers", quiet, fader10);
    PrintRatio("1000 DISPLAY peers", quiet, fader1000);
    if (cost10.RawUsPerLine > 0 && cost10.NetUsPerLine > 0) {
        const double raw = cost1000.RawUsPerLine / cost10.RawUsPerLine;
        const double net = cost1000.NetUsPerLine / cost10.NetUsPerLine;
        std::printf("  per STATE line, 1000 peers / 10 peers: %.2fx (less the rest rate %.2fx)   "
                    "(goal <= 1.5x%s)\n",
                    raw, net, std::max(raw, net) <= 1.5 ? ", met" : ", MISSED");
    }
    PrintGrowth("resident memory (10 -> 1000 peers)", s.IdleKiB,
                std::max(watch.PeakKiB(), s.IdleKiB), watch.OverCap);
    std::fflush(stdout);
}

// (d) Long texts: a quiet sampling, then the same with the load, each load with a
// program of its own. The window is shown throughout (offscreen there is no tray,
// so the countdown only minimises it).
enum class TLongLoad { JunkLines, HelloStorm, LongNames };

void PhaseLongTexts(const TOptions& AOptions, TLongLoad AKind) {
    const char* title =
        AKind == TLongLoad::JunkLines    ? "(d1) 10 connections sending 16,000-byte junk lines"
        : AKind == TLongLoad::HelloStorm ? "(d2) 20 peers saying HELLO 5 times a second with "
                                           "16,000-byte names"
                                         : "(d3) 2000 peers saying HELLO with 16,000-byte names";
    std::printf("\n%s, %d s, beside a quiet run\n", title, AOptions.Seconds);
    std::fflush(stdout);
    TSetup s(AOptions);
    s.Settle();
    const TFaderResult quiet = SampleQuiet(s, AOptions);
    const std::string log = s.Folder.Path + "/LOG";
    const long long log0 = FolderBytes(log);
    std::atomic<bool> stop{false};
    TRssWatch watch(s.Program->Pid(), AOptions.CapKiB, [&] { stop = true; });
    const std::string longText(16000, 'n');
    std::vector<std::thread> load;
    TCrowd crowd;
    if (AKind == TLongLoad::JunkLines) {
        const std::string line = "JUNK " + std::string(15995, 'j') + "\r\n";
        std::string block;
        while (block.size() < 256 * 1024)
            block += line;
        for (int i = 0; i < 10; ++i)
            load.emplace_back([&] {
                const int fd = ConnectWithin(s.HubPort, 2000);
                const auto hardEnd = Clock::now() + std::chrono::seconds(60);
                while (fd >= 0 && !stop && Clock::now() < hardEnd)
                    if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                        break;
                if (fd >= 0)
                    close(fd);
            });
    } else if (AKind == TLongLoad::HelloStorm) {
        for (int i = 0; i < 20; ++i)
            load.emplace_back([&, i] {
                const int fd = ConnectWithin(s.HubPort, 2000);
                const std::string hello = "HELLO DISPLAY " + longText + std::to_string(i) + "\r\n";
                char buf[65536];
                const auto hardEnd = Clock::now() + std::chrono::seconds(60);
                while (fd >= 0 && !stop && Clock::now() < hardEnd) {
                    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) <= 0)
                        break;
                    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                if (fd >= 0)
                    close(fd);
            });
    } else {
        load.emplace_back([&] {
            crowd.OpenMany(s.HubPort, 2000, 2000, "HELLO DISPLAY " + longText + "\r\n", 8000);
        });
    }
    const TFaderResult loaded = SampleFader(s.Core, *s.Live, AOptions.Seconds * 1000);
    const long long log1 = FolderBytes(log);
    stop = true;
    for (std::thread& t : load)
        t.join();
    crowd.Drain();
    const long peak = watch.PeakKiB();
    std::printf("  loaded: ");
    PrintFader(loaded);
    PrintRatio("loaded", quiet, loaded);
    if (AKind == TLongLoad::LongNames)
        std::printf("  crowd: %d open, %d closed by the program, %d failed\n",
                    crowd.Count(TCrowd::Open), crowd.Count(TCrowd::ClosedByProgram),
                    crowd.Count(TCrowd::Failed) + crowd.NoSocket());
    PrintGrowth("resident memory", s.IdleKiB, std::max(peak, s.IdleKiB), watch.OverCap);
    std::printf("  log file grew by %lld bytes during the load (%.0f bytes a second)\n",
                log1 - log0, static_cast<double>(log1 - log0) / std::max(1, AOptions.Seconds));
    const TStopResult term = s.Program->Stop(10000);
    std::printf("  SIGTERM afterwards: %s\n", term.Killed ? "not ended in 10 s, killed" : "ended");
    std::fflush(stdout);
}

void Append(TFaderResult& ATo, const TFaderResult& AFrom) {
    ATo.Us.insert(ATo.Us.end(), AFrom.Us.begin(), AFrom.Us.end());
    ATo.Sent += AFrom.Sent;
    ATo.Missed += AFrom.Missed;
    ATo.Late += AFrom.Late;
}

// The fader sampled in turns of ATurnMs: quiet, loaded, quiet, ... for ASeconds of
// each. AQuiet and ALoaded may be one program (then ALoad switches the load on and
// off) or two. Between turns the players rest, so the engine's repeat rule drops none.
void Interleave(TSetup& AQuiet, TSetup& ALoaded, int ASeconds, TFaderResult& AQuietResult,
                TFaderResult& ALoadedResult, const std::function<void(bool)>& ALoad = {},
                int ATurnMs = 1000) {
    for (int turn = 0; turn < ASeconds * 1000 / ATurnMs; ++turn) {
        for (const bool loaded : {false, true}) {
            if (ALoad)
                ALoad(loaded);
            TSetup& s = loaded ? ALoaded : AQuiet;
            Append(loaded ? ALoadedResult : AQuietResult, SampleFader(s.Core, *s.Live, ATurnMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
        }
    }
    if (ALoad)
        ALoad(false);
}

void PrintInterleaved(const TFaderResult& AQuiet, const TFaderResult& ALoaded) {
    std::printf("  quiet turns:  fader to wire: %s\n", FaderText(AQuiet).c_str());
    std::printf("  loaded turns: fader to wire: %s\n", FaderText(ALoaded).c_str());
    const double ratio = FaderP99Us(ALoaded) / FaderP99Us(AQuiet);
    std::printf("  p99 loaded / quiet: %.2fx   (goal <= 2x%s)\n", ratio,
                ratio <= 2 ? ", met" : ", MISSED");
}

// Keeps a crowd's connections alive with a PING every second and reads what they
// are sent, until it is destroyed.
class TCrowdKeeper {
public:
    explicit TCrowdKeeper(TCrowd& ACrowd) : FCrowd(ACrowd) {
        FThread = std::thread([this] {
            auto lastPing = Clock::now();
            while (!FStop) {
                FCrowd.Drain();
                if (Clock::now() - lastPing > std::chrono::seconds(1)) {
                    for (size_t i = 0; i < FCrowd.Fds().size(); ++i)
                        if (FCrowd.IsOpen(i))
                            send(FCrowd.Fds()[i], "PING\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
                    lastPing = Clock::now();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TCrowdKeeper() {
        FStop = true;
        FThread.join();
    }

private:
    TCrowd& FCrowd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// (e) a crowd of HELLO LIVE connections that came before the real KIVO-Live.
void PhaseLiveCrowd(const TOptions& AOptions) {
    std::printf("\n(e) 2000 connections from 127.0.0.2 saying HELLO LIVE and PING every second, "
                "connected before KIVO-Live, in turns beside a program without them, %d s each\n",
                AOptions.Seconds);
    std::fflush(stdout);
    TSetup quiet(AOptions);
    TSetup loaded(AOptions, false);
    // The hub may listen a moment after the console link is up.
    const auto listenBy = Clock::now() + std::chrono::seconds(15);
    for (int fd = -1; fd < 0 && Clock::now() < listenBy;) {
        fd = ConnectWithin(loaded.HubPort, 1000);
        if (fd >= 0)
            close(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    TCrowd crowd;
    crowd.Hosts = 1; // one address, as one host on the LAN that wants to be heard first
    crowd.OpenMany(loaded.HubPort, 2000, 1000, "HELLO LIVE crowd\r\n", 8000);
    TCrowdKeeper keeper(crowd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    loaded.ConnectLive();
    quiet.Settle();
    loaded.Settle(500);
    TFaderResult q, l;
    Interleave(quiet, loaded, AOptions.Seconds, q, l);
    crowd.NoteClosed();
    std::printf("  crowd: %d open, %d closed by the program, %d failed\n",
                crowd.Count(TCrowd::Open), crowd.Count(TCrowd::ClosedByProgram),
                crowd.Count(TCrowd::Failed) + crowd.NoSocket());
    PrintInterleaved(q, l);
    std::fflush(stdout);
}

// (f) the last KIVO-Server leaving every 60 ms while 2000 DISPLAY peers are told so.
void PhaseServerLeaving(const TOptions& AOptions) {
    std::printf("\n(f) 2000 DISPLAY peers, the last KIVO-Server leaving every 60 ms, in turns "
                "with it resting, %d s each\n",
                AOptions.Seconds);
    std::fflush(stdout);
    TSetup s(AOptions);
    TCrowd crowd;
    crowd.OpenMany(s.HubPort, 2000, 1000, "HELLO DISPLAY crowd\r\n", 8000);
    TCrowdKeeper keeper(crowd);
    s.Settle();
    std::atomic<bool> on{false};
    std::atomic<bool> stop{false};
    std::atomic<long> leaves{0};
    std::thread churn([&] {
        const auto hardEnd = Clock::now() + std::chrono::seconds(20L * AOptions.Seconds + 60);
        // 60 ms on average, 50 to 70 ms each: a fixed period would meet the fader's fixed
        // steps in the same few places only, and hit or miss the fan-out by luck.
        std::minstd_rand random(12345);
        while (!stop && Clock::now() < hardEnd) {
            if (!on) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const auto next = Clock::now() + std::chrono::milliseconds(50 + random() % 21);
            {
                auto server = Hello(s.HubPort, "SERVER churn");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } // closed here: the last SERVER leaves
            ++leaves;
            std::this_thread::sleep_until(next);
        }
    });
    TFaderResult q, l;
    Interleave(s, s, AOptions.Seconds, q, l, [&](bool ALoaded) { on = ALoaded; });
    stop = true;
    churn.join();
    crowd.NoteClosed();
    std::printf("  %ld times the last SERVER left; crowd: %d open, %d closed by the program\n",
                leaves.load(), crowd.Count(TCrowd::Open), crowd.Count(TCrowd::ClosedByProgram));
    PrintInterleaved(q, l);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            o.Seconds = std::max(1, std::min(20, std::atoi(argv[++i])));
        else if (a == "--hello-role" && i + 1 < argc)
            o.HelloRole = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            o.Only = argv[++i];
        else if (a == "--rss-cap-mib" && i + 1 < argc)
            o.CapKiB = std::max(64L, std::atol(argv[++i])) * 1024;
        else
            o.Exe = a;
    }
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    std::printf("fader to wire under hub load, logging on, load %.2f, descriptors %llu\n"
                "program %s\n",
                LoadAverage(), static_cast<unsigned long long>(rl.rlim_cur), o.Exe.c_str());
    if (o.Only.empty() || o.Only == "a")
        PhaseJunk(o);
    if (o.Only.empty() || o.Only == "b")
        PhaseHello(o);
    if (o.Only.empty() || o.Only == "c")
        PhaseState(o);
    if (o.Only.empty() || o.Only == "d") {
        PhaseLongTexts(o, TLongLoad::JunkLines);
        PhaseLongTexts(o, TLongLoad::HelloStorm);
        PhaseLongTexts(o, TLongLoad::LongNames);
    }
    if (o.Only.empty() || o.Only == "e")
        PhaseLiveCrowd(o);
    if (o.Only.empty() || o.Only == "f")
        PhaseServerLeaving(o);
    std::printf("\nload at the end %.2f\n", LoadAverage());
    return 0;
}
