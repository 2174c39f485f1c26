#pragma once
// What the load benchmark and the probes share: a fake DHD core and a KIVO-Live peer
// that time fader starts while something else goes on, crowds of loopback
// connections, and a watch on the program's resident memory that stops the load (or
// the program) before it can hurt a shared machine. Every wait has a deadline.
#include "BenchProgram.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace kivo::bench {

inline double MiB(long AKiB) {
    return static_cast<double>(AKiB) / 1024.0;
}

inline double MsSince(Clock::time_point AT0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - AT0).count();
}

// A line reader that reports a closed connection instead of ending the benchmark.
class TPeerLink {
public:
    enum TResult { Line, Timeout, Closed };
    explicit TPeerLink(int AFd) : FFd(AFd) {}
    ~TPeerLink() { close(FFd); }
    TPeerLink(const TPeerLink&) = delete;
    TPeerLink& operator=(const TPeerLink&) = delete;
    int Fd() const { return FFd; }
    TResult ReadLine(std::string& ALine, int ATimeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            const size_t lf = FIn.find('\n');
            if (lf != std::string::npos) {
                ALine = FIn.substr(0, lf);
                if (!ALine.empty() && ALine.back() == '\r')
                    ALine.pop_back();
                FIn.erase(0, lf + 1);
                return Line;
            }
            if (FClosed)
                return Closed;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return Timeout;
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(FFd, buf, sizeof buf, 0);
            if (n <= 0)
                FClosed = true;
            else
                FIn.append(buf, static_cast<size_t>(n));
        }
    }
    // Lines until one starts with APrefix, within ATimeoutMs in all.
    bool WaitFor(const std::string& APrefix, int ATimeoutMs, std::string* AGot = nullptr) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string line;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0 || ReadLine(line, static_cast<int>(left)) != Line)
                return false;
            if (line.rfind(APrefix, 0) == 0) {
                if (AGot)
                    *AGot = line;
                return true;
            }
        }
    }
    bool Send(const std::string& ALine) {
        const std::string data = ALine + "\r\n";
        return send(FFd, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }

private:
    int FFd;
    bool FClosed = false;
    std::string FIn;
};

// The default settings with a DHD core on 127.0.0.1:ACorePort and the codes of DhdCode.
inline std::string DhdIni(int AHubPort, int ACorePort, bool ALogging = true) {
    std::string ini =
        "[Algemeen]\r\nTaal=en\r\nStijl=Carbon\r\nLoggen=" + std::string(ALogging ? "1" : "0") +
        "\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(AHubPort) +
        "\r\n\r\n[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
        std::to_string(ACorePort) + "\r\n\r\n";
    for (int p = 1; p <= 3; ++p)
        ini += "[Speler" + std::to_string(p) + "]\r\nDhdStart=" + HexBytes(DhdCode(p, true)) +
               "\r\nDhdStop=" + HexBytes(DhdCode(p, false)) + "\r\nStopActie=0\r\n\r\n";
    return ini;
}

// Connects without blocking longer than ATimeoutMs; -1 when that failed.
inline int ConnectWithin(int APort, int ATimeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(APort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, ATimeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
            err != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SetNoDelay(fd);
    return fd;
}

// A fake DHD core: listens, takes the program's connection, sends fader codes.
struct TFakeCore {
    int Listen = -1;
    int Port = 0;
    int Link = -1;
    TFakeCore() { Listen = ListenLoopback(Port); }
    ~TFakeCore() {
        Drop();
        close(Listen);
    }
    bool Accept(int ATimeoutMs) {
        pollfd p{Listen, POLLIN, 0};
        if (poll(&p, 1, ATimeoutMs) != 1)
            return false;
        Link = accept(Listen, nullptr, nullptr);
        if (Link >= 0)
            SetNoDelay(Link);
        return Link >= 0;
    }
    void Drop() {
        if (Link >= 0)
            close(Link);
        Link = -1;
    }
    bool Trigger(int APlayer, bool AStart) {
        const std::string block = std::string{'\x01', '\x02'} + DhdCode(APlayer, AStart);
        return send(Link, block.data(), block.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(block.size());
    }
};

struct TFaderResult {
    std::vector<double> Us; // fader to wire of the triggers that arrived in time
    int Sent = 0;
    int Missed = 0; // no DECK line within the time allowed
    int Late = 0;   // of those, arrived later still
};

// Fader starts and stops for ADurationMs: players and actions rotate, one every 80 ms
// at most and never the same pair within 450 ms, so the engine's repeat suppression
// drops none of them; each waits at most ATimeoutMs for its DECK line. A line that
// comes after its time is matched to its trigger and counted as late.
inline TFaderResult SampleFader(TFakeCore& ACore, TPeerLink& ALive, int ADurationMs,
                                int ATimeoutMs = 2000) {
    TFaderResult r;
    const auto end = Clock::now() + std::chrono::milliseconds(ADurationMs);
    Clock::time_point pairFree[6];
    for (auto& t : pairFree)
        t = Clock::now();
    std::deque<std::string> overdue;
    auto lastPing = Clock::now();
    for (int i = 0; Clock::now() < end; ++i) {
        const int pair = i % 6;
        const int player = pair % 3 + 1;
        const bool start = pair < 3;
        const auto at = std::max(Clock::now() + std::chrono::milliseconds(80), pairFree[pair]);
        if (at >= end)
            break;
        std::this_thread::sleep_until(at);
        const std::string want = "DECK " + std::to_string(player) + (start ? " PLAY" : " STOP");
        const double t0 = NowUs();
        if (!ACore.Trigger(player, start))
            break;
        ++r.Sent;
        bool got = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string line;
        while (!got && Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (ALive.ReadLine(line, std::max(left, 1)) != TPeerLink::Line)
                break;
            if (line.rfind("DECK ", 0) != 0)
                continue;
            if (line == want && overdue.empty()) {
                r.Us.push_back(NowUs() - t0);
                got = true;
            } else if (!overdue.empty() && line == overdue.front()) {
                overdue.pop_front();
                ++r.Late;
            } else if (line == want) {
                r.Us.push_back(NowUs() - t0);
                got = true;
            }
        }
        if (!got) {
            ++r.Missed;
            overdue.push_back(want);
        }
        pairFree[pair] = Clock::now() + std::chrono::milliseconds(450);
        if (Clock::now() - lastPing > std::chrono::seconds(5)) {
            ALive.Send("PING"); // the hub closes peers silent for 20 s
            lastPing = Clock::now();
        }
    }
    return r;
}

// p50 and p99 over every trigger sent; one that never arrived in time counts as
// endless, so a p99 is only given when at most 1 % missed.
inline std::string FaderText(const TFaderResult& AResult, int ATimeoutMs = 2000) {
    char buf[256];
    if (AResult.Sent == 0)
        return "no trigger could be sent";
    std::vector<double> all = AResult.Us;
    for (int i = 0; i < AResult.Missed; ++i)
        all.push_back(1e18);
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
        return all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))];
    };
    auto fmt = [&](double us) {
        std::string s;
        char b[64];
        if (us >= 1e17)
            std::snprintf(b, sizeof b, "> %d ms", ATimeoutMs);
        else
            std::snprintf(b, sizeof b, "%.2f ms", us / 1000.0);
        s = b;
        return s;
    };
    std::snprintf(buf, sizeof buf,
                  "p50 %s  p99 %s  (%d triggers, %d not in %d ms, %d of those later)",
                  fmt(at(0.5)).c_str(), fmt(at(0.99)).c_str(), AResult.Sent, AResult.Missed,
                  ATimeoutMs, AResult.Late);
    return buf;
}

inline double FaderP99Us(const TFaderResult& AResult) {
    std::vector<double> all = AResult.Us;
    for (int i = 0; i < AResult.Missed; ++i)
        all.push_back(1e18);
    if (all.empty())
        return 1e18;
    std::sort(all.begin(), all.end());
    return all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

// Samples the program's resident memory every 50 ms; past ACapKiB it raises OverCap
// (and calls AOnCap once), so a load can be stopped before the machine suffers.
class TRssWatch {
public:
    TRssWatch(pid_t APid, long ACapKiB, std::function<void()> AOnCap = {})
        : FPid(APid), FCap(ACapKiB), FOnCap(std::move(AOnCap)) {
        FThread = std::thread([this] {
            while (!FStop) {
                const long kib = ResidentKiB(FPid);
                if (kib > 0) {
                    FLast = kib;
                    if (kib > FPeak)
                        FPeak = kib;
                    if (kib > FCap && !OverCap.exchange(true) && FOnCap)
                        FOnCap();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TRssWatch() {
        FStop = true;
        FThread.join();
    }
    long PeakKiB() const { return FPeak; }
    std::atomic<bool> OverCap{false};

private:
    pid_t FPid;
    long FCap;
    std::function<void()> FOnCap;
    std::atomic<bool> FStop{false};
    std::atomic<long> FLast{0}, FPeak{0};
    std::thread FThread;
};

// Many loopback connections to the hub, opened without blocking, ASpreadMs apart in
// all, each sending AGreeting (may be empty) once it is connected. They come from
// Hosts addresses (127.0.0.2 and up), as a crowd of peers would: the hub gives one
// address a quarter of its connections at most.
class TCrowd {
public:
    int Hosts = 8;
    enum TState : char { Connecting, Open, Failed, ClosedByProgram };
    ~TCrowd() { CloseAll(); }
    void OpenMany(int APort, int ACount, int ASpreadMs, const std::string& AGreeting,
                  int ADeadlineMs, int ARcvBuf = 0, int ASndBuf = 0) {
        const auto t0 = Clock::now();
        const auto deadline = t0 + std::chrono::milliseconds(ADeadlineMs);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<size_t> pending;
        auto settle = [&](int ATimeoutMs) {
            std::vector<pollfd> p;
            for (size_t i : pending)
                p.push_back({FFds[i], POLLOUT, 0});
            if (p.empty() || poll(p.data(), p.size(), ATimeoutMs) <= 0)
                return;
            std::vector<size_t> still;
            for (size_t k = 0; k < p.size(); ++k) {
                const size_t i = pending[k];
                if (!p[k].revents) {
                    still.push_back(i);
                    continue;
                }
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(FFds[i], SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    FState[i] = Failed;
                    continue;
                }
                FState[i] = Open;
                if (!AGreeting.empty())
                    send(FFds[i], AGreeting.data(), AGreeting.size(), MSG_NOSIGNAL);
            }
            pending.swap(still);
        };
        for (int i = 0; i < ACount && Clock::now() < deadline; ++i) {
            if (ASpreadMs > 0)
                std::this_thread::sleep_until(
                    t0 + std::chrono::microseconds(static_cast<long>(ASpreadMs) * 1000 * i /
                                                   std::max(ACount, 1)));
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                ++FNoSocket;
                continue;
            }
            if (ARcvBuf > 0)
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof ARcvBuf);
            if (ASndBuf > 0)
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ASndBuf, sizeof ASndBuf);
            if (Hosts > 0) {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr =
                    htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i % Hosts));
                bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            FFds.push_back(fd);
            FState.push_back(Connecting);
            pending.push_back(FFds.size() - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                FState.back() = Failed;
            if (pending.size() >= 64)
                settle(0);
        }
        while (!pending.empty() && Clock::now() < deadline)
            settle(50);
        OpenMs = MsSince(t0);
    }
    // Reads and throws away what the hub sent; notes connections the program closed.
    void Drain() {
        char buf[8192];
        for (size_t i = 0; i < FFds.size(); ++i) {
            if (FState[i] != Open)
                continue;
            for (;;) {
                const ssize_t n = recv(FFds[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    FState[i] = ClosedByProgram;
                break;
            }
        }
    }
    // Whether the program closed a connection, without reading what it sent.
    void NoteClosed() {
        for (size_t i = 0; i < FFds.size(); ++i) {
            if (FState[i] != Open)
                continue;
            pollfd p{FFds[i], POLLRDHUP, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                FState[i] = ClosedByProgram;
        }
    }
    int Count(TState AState) const {
        return static_cast<int>(std::count(FState.begin(), FState.end(), AState));
    }
    int NoSocket() const { return FNoSocket; }
    const std::vector<int>& Fds() const { return FFds; }
    bool IsOpen(size_t AIndex) const { return FState[AIndex] == Open; }
    void MarkClosed(size_t AIndex) { FState[AIndex] = ClosedByProgram; }
    void CloseAll() {
        for (int fd : FFds)
            close(fd);
        FFds.clear();
        FState.clear();
    }
    double OpenMs = 0;

private:
    std::vector<int> FFds;
    std::vector<TState> FState;
    int FNoSocket = 0;
};

// A peer of the program's hub for the benchmark's own use; dies when it cannot connect.
inline std::unique_ptr<TPeerLink> Hello(int AHubPort, const std::string& ARoleAndName,
                                        int ATimeoutMs = 10000) {
    const int fd = ConnectLoopback(AHubPort, ATimeoutMs);
    auto link = std::make_unique<TPeerLink>(fd);
    link->Send("HELLO " + ARoleAndName);
    if (!link->WaitFor("WELCOME", 5000))
        Die("no WELCOME for HELLO " + ARoleAndName);
    return link;
}

} // namespace kivo::bench
