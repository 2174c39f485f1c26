// Months unattended, compressed: the real program under a mix of everything a studio
// LAN throws at it, for a given time, with its promises checked all along.
//
//   bench-soak [--minutes N] [--warmup-minutes M] [--csv FILE] [--seed S] [--quiet]
//              [KIVO-IO path]
//
// N defaults to 30, M to 5 (or a third of N when that is shorter). One thread, the
// director, changes the world one step at a time: it moves faders of a fake DHD core and
// reads the DECK lines at a KIVO-Live peer, drops the console link or refuses it for a
// while, lets KIVO-Live and KIVO-Server leave and come back, pauses the program
// (SIGSTOP/SIGCONT) and takes its log folder away; after each change it asks /api/status
// until the program shows it. Beside it, without any order: DISPLAY peers that connect
// and leave 20 times a second, over-long lines, event streams that are never read, page
// and metrics polls, and a PING probe.
//
// Checked all along (each broken promise is printed with the time it happened):
//   - every fader action sent while the console and KIVO-Live are connected arrives
//     exactly once and in order;
//   - PING is answered within 1 s (outside the pauses);
//   - the link states and loss counters in /api/status match what the soak did;
//   - the program never exits.
// Every 10 s: resident memory, open descriptors, threads and the log folder's bytes, to
// the CSV; at the end first/last/max and the slope per hour after the warm-up.
// --quiet leaves out the chaos: the console stays linked and silent, KIVO-Live and
// KIVO-Server stay and ping, and a DISPLAY probe pings every second; what a studio PC
// does most nights. The same samples and promises apply.
// The exit status is 1 when a promise was broken.
#include "BenchLoad.h"
#include "TestPorts.h"

#include <cmath>
#include <map>
#include <random>

using namespace kivo::bench;

namespace {

struct TOptions {
    double Minutes = 30;
    double WarmUpMinutes = -1;
    std::string Csv = "soak.csv";
    unsigned Seed = 1;
    bool Quiet = false;
    std::string Exe = KIVO_IO_EXE;
};

double Seconds(Clock::time_point AT0) {
    return std::chrono::duration<double>(Clock::now() - AT0).count();
}

// What went wrong, with the soak's time of it; printed as it happens and counted.
class TBook {
public:
    explicit TBook(Clock::time_point AT0) : FT0(AT0) {}
    void Broken(const std::string& AWhat) {
        std::lock_guard<std::mutex> guard(FLock);
        ++FBroken[AWhat.substr(0, AWhat.find(':'))];
        std::printf("[%8.1f s] BROKEN %s\n", Seconds(FT0), AWhat.c_str());
        std::fflush(stdout);
    }
    void Note(const std::string& AWhat) {
        std::printf("[%8.1f s] %s\n", Seconds(FT0), AWhat.c_str());
        std::fflush(stdout);
    }
    std::map<std::string, int> Counts() {
        std::lock_guard<std::mutex> guard(FLock);
        return FBroken;
    }

private:
    Clock::time_point FT0;
    std::mutex FLock;
    std::map<std::string, int> FBroken;
};

// One GET on its own connection (the program answers one request per connection).
bool Get(int APort, const std::string& APath, std::string& ABody, int ATimeoutMs) {
    const int fd = ConnectWithin(APort, ATimeoutMs);
    if (fd < 0)
        return false;
    const std::string req = "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return false;
    }
    std::string data;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    char buf[65536];
    bool ended = false;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t body = data.find("\r\n\r\n");
    if (!ended || body == std::string::npos || data.rfind("HTTP/1.1 200", 0) != 0)
        return false;
    ABody = data.substr(body + 4);
    return true;
}

// links.<AKey>.<AField> of /api/status, as raw JSON text ("" when absent).
std::string LinkField(const std::string& AJson, const std::string& AKey,
                      const std::string& AField) {
    const size_t links = AJson.find("\"links\":{");
    if (links == std::string::npos)
        return "";
    const size_t at = AJson.find("\"" + AKey + "\":{", links);
    if (at == std::string::npos)
        return "";
    const size_t end = AJson.find('}', at);
    const size_t f = AJson.find("\"" + AField + "\":", at);
    if (f == std::string::npos || f > end)
        return "";
    size_t v = f + AField.size() + 3;
    size_t stop = v;
    if (AJson[v] == '"') {
        stop = AJson.find('"', v + 1);
        return AJson.substr(v + 1, stop - v - 1);
    }
    while (stop < AJson.size() && AJson[stop] != ',' && AJson[stop] != '}')
        ++stop;
    return AJson.substr(v, stop - v);
}

int OpenFds(pid_t APid) {
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(APid) + "/fd").c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// The fake DHD core: takes the program's connection whenever it comes, unless told to
// refuse (then nothing listens on its port, and connects are answered with a reset).
class TConsole {
public:
    TConsole() : FPort(kivo::test::FreeListenPort()) {
        Refuse(false);
        FThread = std::thread([this] { Run(); });
    }
    ~TConsole() {
        FStop = true;
        FThread.join();
        Drop();
        if (FListen >= 0)
            close(FListen);
    }
    int Port() const { return FPort; }
    bool Linked() {
        std::lock_guard<std::mutex> guard(FLock);
        return FLink >= 0;
    }
    void Drop() {
        std::lock_guard<std::mutex> guard(FLock);
        if (FLink >= 0)
            close(FLink);
        FLink = -1;
    }
    void Refuse(bool ARefuse) {
        std::lock_guard<std::mutex> guard(FLock);
        if (ARefuse && FListen >= 0) {
            close(FListen);
            FListen = -1;
        } else if (!ARefuse && FListen < 0) {
            // Close-on-exec: the program, started after this, must not hold our listener.
            FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(FPort));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The port lies below the range of outgoing connections, so nothing else
            // takes it meanwhile; a moment's wait covers a slow close.
            for (int i = 0; bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
                if (i == 100) {
                    const std::string ss = "ss -tanpo | grep ':" + std::to_string(FPort) + "'";
                    if (std::system(ss.c_str()) != 0)
                        std::fprintf(stderr, "bench: nothing on port %d\n", FPort);
                    Die("listen again on the console's port");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (listen(FListen, 4) != 0)
                Die("listen on the console's port");
        }
    }
    bool Trigger(int APlayer, bool AStart) {
        std::lock_guard<std::mutex> guard(FLock);
        const std::string block = std::string{'\x01', '\x02'} + DhdCode(APlayer, AStart);
        return FLink >= 0 && send(FLink, block.data(), block.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(block.size());
    }

private:
    void Run() {
        while (!FStop) {
            int listenFd;
            {
                std::lock_guard<std::mutex> guard(FLock);
                listenFd = FListen;
            }
            if (listenFd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            std::lock_guard<std::mutex> guard(FLock);
            if (FListen != listenFd)
                continue; // refused meanwhile
            const int fd = accept(FListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            SetNoDelay(fd);
            if (FLink >= 0)
                close(FLink);
            FLink = fd;
        }
    }
    std::mutex FLock;
    int FListen = -1, FPort = 0, FLink = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// What the soak did, to hold /api/status against.
struct TTruth {
    int ConsoleLosses = 0, LiveLosses = 0, ServerLosses = 0;
    bool LiveUp = false, ServerUp = false;
};

class TSoak {
public:
    TSoak(const TOptions& AOptions)
        : FOptions(AOptions), FT0(Clock::now()), FBook(FT0), FRandom(AOptions.Seed) {
        FHubPort = kivo::test::FreeListenPort();
        FStatusPort = kivo::test::FreeListenPort();
        std::string ini = DhdIni(FHubPort, FConsole.Port(), true);
        const std::string off = "[Bewaking]\r\nPoort=0\r\n";
        ini.replace(ini.find(off), off.size(),
                    "[Bewaking]\r\nPoort=" + std::to_string(FStatusPort) +
                        "\r\nAdres=127.0.0.1\r\n");
        FFolder.WriteIni(ini);
        FProgram = std::make_unique<TProgram>(FOptions.Exe, FFolder, 8192);
    }

    int Run() {
        const auto end =
            FT0 + std::chrono::milliseconds(static_cast<long>(FOptions.Minutes * 60000));
        if (!WaitStatus("console", "connected", 20000) || !WaitStatus("hub", "connected", 5000))
            Die("the program did not come up with its console");
        std::vector<std::thread> load;
        if (!FOptions.Quiet) {
            load.emplace_back([this] { Churn(); });
            load.emplace_back([this] { LongLines(); });
            load.emplace_back([this] { StalledStreams(); });
            load.emplace_back([this] { Polls(); });
        }
        load.emplace_back([this] { PingProbe(); });
        load.emplace_back([this] { Sampler(); });
        JoinLive();
        JoinServer();
        FOptions.Quiet ? Quiet(end) : Director(end);
        FStop = true;
        for (auto& t : load)
            t.join();
        return Report();
    }

private:
    // ---- the director: one change at a time, then wait until the program shows it ----
    void Director(Clock::time_point AEnd) {
        auto next = [this](double AMeanSeconds) {
            std::exponential_distribution<double> d(1.0 / AMeanSeconds);
            return Clock::now() + std::chrono::milliseconds(static_cast<long>(d(FRandom) * 1000));
        };
        auto dropAt = next(20), refuseAt = next(90), liveAt = next(17), serverAt = next(17),
             pauseAt = next(300), logAt = next(240);
        int pair = 0;
        Clock::time_point pairFree[6] = {};
        while (Clock::now() < AEnd && !FEnded) {
            if (!StillRunning())
                break;
            KeepPeersAlive();
            const auto now = Clock::now();
            if (now >= dropAt) {
                DropConsole();
                dropAt = next(20);
            } else if (now >= refuseAt) {
                RefuseConsole();
                refuseAt = next(90);
            } else if (now >= liveAt) {
                FTruth.LiveUp ? LeaveLive() : JoinLive();
                liveAt = next(17);
            } else if (now >= serverAt) {
                FTruth.ServerUp ? LeaveServer() : JoinServer();
                serverAt = next(17);
            } else if (now >= pauseAt) {
                Pause();
                pauseAt = next(300);
            } else if (now >= logAt) {
                TakeLogAway();
                logAt = next(240);
            } else {
                const int p = pair % 6;
                if (Clock::now() >= pairFree[p]) {
                    Fader(p % 3 + 1, p < 3);
                    pairFree[p] = Clock::now() + std::chrono::milliseconds(450);
                }
                ++pair;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    // False (and a broken promise) once the program has ended.
    bool StillRunning() {
        if (FProgram->Running())
            return true;
        FBook.Broken("exit: the program ended: " + FProgram->EndText());
        FEnded = true;
        return false;
    }

    void Quiet(Clock::time_point AEnd) {
        while (Clock::now() < AEnd && !FEnded) {
            if (!StillRunning())
                break;
            KeepPeersAlive();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The hub closes peers that say nothing for 20 s.
    void KeepPeersAlive() {
        if (Clock::now() < FPingAt)
            return;
        if (FLive)
            FLive->Send("PING");
        if (FServer)
            FServer->Send("PING");
        FPingAt = Clock::now() + std::chrono::seconds(5);
    }

    // A fader action; counted only while the console and KIVO-Live are both connected.
    void Fader(int APlayer, bool AStart) {
        KeepPeersAlive();
        DrainLive();
        if (!FLive || !FConsole.Linked() || !FConsoleUp)
            return;
        const std::string want = "DECK " + std::to_string(APlayer) + (AStart ? " PLAY" : " STOP");
        const double t0 = NowUs();
        if (!FConsole.Trigger(APlayer, AStart))
            return;
        ++FFaderSent;
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(std::max<long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                       .count()));
            if (FLive->ReadLine(line, left) != TPeerLink::Line)
                break;
            if (line.rfind("DECK ", 0) != 0)
                continue;
            if (line == want) {
                FFaderUs.push_back(NowUs() - t0);
                return;
            }
            FBook.Broken("order: " + line + " arrived while waiting for " + want);
        }
        FBook.Broken("missing: " + want + " did not arrive within 2 s");
    }

    // Lines that came while nothing was sent: a DECK line among them is a repeat.
    void DrainLive() {
        if (!FLive)
            return;
        std::string line;
        while (FLive->ReadLine(line, 0) == TPeerLink::Line)
            if (line.rfind("DECK ", 0) == 0)
                FBook.Broken("duplicate: " + line + " arrived with no fader moved");
    }

    void DropConsole() {
        FBook.Note("console dropped");
        FConsoleUp = false;
        FConsole.Drop();
        ++FTruth.ConsoleLosses;
        ++FEvents["console drops"];
        CheckLosses("console", FTruth.ConsoleLosses);
        FConsoleUp = WaitStatus("console", "connected", 15000);
        if (!FConsoleUp)
            FBook.Broken("state: console not connected again within 15 s of a drop");
    }

    void RefuseConsole() {
        FBook.Note("console refused");
        FConsoleUp = false;
        FConsole.Refuse(true);
        FConsole.Drop();
        ++FTruth.ConsoleLosses;
        ++FEvents["console refusals"];
        if (!WaitStatus("console", "lost", 5000))
            FBook.Broken("state: console not shown lost within 5 s of a refusal");
        CheckLosses("console", FTruth.ConsoleLosses);
        for (int i = 0; i < 40; ++i) { // a retry or two is refused
            KeepPeersAlive();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FConsole.Refuse(false);
        FConsoleUp = WaitStatus("console", "connected", 15000);
        if (!FConsoleUp)
            FBook.Broken("state: console not connected again within 15 s of a refusal");
    }

    std::unique_ptr<TPeerLink> Join(const std::string& ARole, const std::string& AKey) {
        const int fd = ConnectWithin(FHubPort, 2000);
        if (fd < 0) {
            FBook.Broken("connect: " + ARole + " could not connect to the hub");
            return nullptr;
        }
        auto peer = std::make_unique<TPeerLink>(fd);
        peer->Send("HELLO " + ARole + " soak");
        if (!WaitStatus(AKey, "connected", 5000))
            FBook.Broken("state: " + AKey + " not shown connected within 5 s of its HELLO");
        return peer;
    }

    void JoinLive() {
        FBook.Note("KIVO-Live joins");
        FLive = Join("LIVE", "live");
        FTruth.LiveUp = FLive != nullptr;
    }
    void JoinServer() {
        FBook.Note("KIVO-Server joins");
        FServer = Join("SERVER", "server");
        FTruth.ServerUp = FServer != nullptr;
    }
    void LeaveLive() {
        FBook.Note("KIVO-Live leaves");
        DrainLive();
        FLive.reset();
        FTruth.LiveUp = false;
        ++FTruth.LiveLosses;
        ++FEvents["KIVO-Live departures"];
        if (!WaitStatus("live", "lost", 5000))
            FBook.Broken("state: live not shown lost within 5 s of leaving");
        CheckLosses("live", FTruth.LiveLosses);
    }
    void LeaveServer() {
        FBook.Note("KIVO-Server leaves");
        FServer.reset();
        FTruth.ServerUp = false;
        ++FTruth.ServerLosses;
        ++FEvents["KIVO-Server departures"];
        if (!WaitStatus("server", "lost", 5000))
            FBook.Broken("state: server not shown lost within 5 s of leaving");
        CheckLosses("server", FTruth.ServerLosses);
    }

    void Pause() {
        FBook.Note("program paused for 3 s");
        ++FEvents["pauses"];
        FPaused = true;
        kill(FProgram->Pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(FProgram->Pid(), SIGCONT);
        FPausedUntil = Clock::now() + std::chrono::seconds(3); // the backlog is served
        FPaused = false;
        DrainLive();
    }

    // The log folder replaced by a plain file for 20 s: nothing can be written there.
    void TakeLogAway() {
        FBook.Note("log folder taken away for 20 s");
        ++FEvents["log folder taken away"];
        const std::string log = FFolder.Path + "/LOG", away = FFolder.Path + "/LOG.away";
        if (rename(log.c_str(), away.c_str()) != 0)
            return;
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            close(fd);
        // Faders keep moving meanwhile; half a second before and after keeps them clear of
        // the repeat suppression (the director's own rotation may have moved player 1).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && !FEnded) {
            Fader(1, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            Fader(1, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        unlink(log.c_str());
        rename(away.c_str(), log.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Polls /api/status until links.<AKey>.state is AState; false after ATimeoutMs.
    bool WaitStatus(const std::string& AKey, const std::string& AState, int ATimeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string body;
        while (Clock::now() < deadline) {
            KeepPeersAlive();
            if (Get(FStatusPort, "/api/status", body, 2000) &&
                LinkField(body, AKey, "state") == AState)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The loss counter shows the soak's count within 5 s and stays there.
    void CheckLosses(const std::string& AKey, int AExpected) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        std::string body, shown;
        while (Clock::now() < deadline) {
            if (Get(FStatusPort, "/api/status", body, 2000)) {
                shown = LinkField(body, AKey, "losses");
                if (shown == std::to_string(AExpected))
                    return;
                if (!shown.empty() && std::atoi(shown.c_str()) > AExpected)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FBook.Broken("losses: links." + AKey + ".losses shows " +
                     (shown.empty() ? std::string("nothing (no answer)") : shown) +
                     ", the soak caused " + std::to_string(AExpected));
        if (!shown.empty()) // one report per wrong count, not a cascade
            FixLosses(AKey, std::atoi(shown.c_str()));
    }
    void FixLosses(const std::string& AKey, int AShown) {
        if (AKey == "console")
            FTruth.ConsoleLosses = AShown;
        else if (AKey == "live")
            FTruth.LiveLosses = AShown;
        else
            FTruth.ServerLosses = AShown;
    }

    void Count(const std::string& AWhat) {
        std::lock_guard<std::mutex> guard(FStatsLock);
        ++FCounts[AWhat];
    }

    bool Excused() const { return FPaused || Clock::now() < FPausedUntil.load(); }

    // ---- the background loads ----
    void Churn() { // DISPLAY peers that come and go, 20 a second
        for (int i = 0; !FStop; ++i) {
            const int fd = ConnectWithin(FHubPort, 1000);
            if (fd >= 0) {
                const std::string hello = "HELLO DISPLAY churn" + std::to_string(i % 50) + "\r\n";
                send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                close(fd);
                Count("DISPLAY connects");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    void LongLines() { // a line over the hub's limit, every 2 s
        const std::string junk(20000, 'x');
        while (!FStop) {
            const int fd = ConnectWithin(FHubPort, 1000);
            if (fd >= 0) {
                send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                close(fd);
                Count("over-long lines");
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }
    void StalledStreams() { // event streams opened and never read, kept a minute each
        std::deque<std::pair<int, Clock::time_point>> open;
        while (!FStop) {
            const int fd = ConnectWithin(FStatusPort, 1000);
            if (fd >= 0) {
                const std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                send(fd, req.data(), req.size(), MSG_NOSIGNAL);
                int small = 1024;
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                open.emplace_back(fd, Clock::now());
                Count("stalled event streams");
            }
            while (!open.empty() && Clock::now() - open.front().second > std::chrono::seconds(60)) {
                close(open.front().first);
                open.pop_front();
            }
            for (int i = 0; i < 200 && !FStop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (auto& [fd, at] : open)
            close(fd);
    }
    void Polls() { // the page, its JSON and the metrics, twice a second
        const char* paths[] = {"/api/status", "/metrics", "/"};
        std::string body;
        for (int i = 0; !FStop; ++i) {
            if (Get(FStatusPort, paths[i % 3], body, 3000))
                Count("page and metrics polls");
            else if (!Excused() && !FEnded)
                Count("polls not answered in 3 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    void PingProbe() { // a DISPLAY peer whose PING must be answered within 1 s
        std::unique_ptr<TPeerLink> peer;
        while (!FStop) {
            if (!peer) {
                const int fd = ConnectWithin(FHubPort, 1000);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    continue;
                }
                peer = std::make_unique<TPeerLink>(fd);
                peer->Send("HELLO DISPLAY probe");
            }
            const double t0 = NowUs();
            peer->Send("PING");
            if (!peer->WaitFor("PONG", 5000)) {
                if (!Excused())
                    FBook.Broken("ping: no PONG within 5 s");
                peer.reset();
                continue;
            }
            const double ms = (NowUs() - t0) / 1000.0;
            {
                std::lock_guard<std::mutex> guard(FStatsLock);
                if (!Excused()) {
                    FPingMs.push_back(ms);
                    if (ms > 1000)
                        FBook.Broken("ping: PONG after " + std::to_string(ms) + " ms");
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    struct TSample {
        double T;
        long RssKiB, AnonKiB, FileKiB; // all, the process's own, pages of mapped files
        int Fds, Threads;
        long long LogBytes;
    };
    // A field of /proc/<pid>/status in kB: RssAnon grows with what the program allocates,
    // RssFile with library and font pages it touches for the first time (not a leak).
    static long StatusKiB(pid_t APid, const char* AField) {
        std::ifstream f("/proc/" + std::to_string(APid) + "/status");
        std::string line;
        const std::string want = std::string(AField) + ":";
        while (std::getline(f, line))
            if (line.rfind(want, 0) == 0)
                return std::strtol(line.c_str() + want.size(), nullptr, 10);
        return 0;
    }
    void Sampler() {
        FILE* csv = std::fopen(FOptions.Csv.c_str(), "w");
        if (csv)
            std::fprintf(csv, "seconds,rss_kib,rss_anon_kib,rss_file_kib,fds,threads,log_bytes\n");
        auto at = Clock::now();
        while (!FStop) {
            const pid_t pid = FProgram->Pid();
            if (pid > 0) {
                TSample s{Seconds(FT0),
                          ResidentKiB(pid),
                          StatusKiB(pid, "RssAnon"),
                          StatusKiB(pid, "RssFile"),
                          OpenFds(pid),
                          ThreadCount(pid),
                          FolderBytes(FFolder.Path + "/LOG")};
                {
                    std::lock_guard<std::mutex> guard(FStatsLock);
                    FSamples.push_back(s);
                }
                if (csv) {
                    std::fprintf(csv, "%.0f,%ld,%ld,%ld,%d,%d,%lld\n", s.T, s.RssKiB, s.AnonKiB,
                                 s.FileKiB, s.Fds, s.Threads, s.LogBytes);
                    std::fflush(csv);
                }
            }
            at += std::chrono::seconds(10);
            while (!FStop && Clock::now() < at)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (csv)
            std::fclose(csv);
    }

    // ---- the report ----
    // Least-squares slope of AValue over the samples after the warm-up, per hour.
    template <typename F>
    void Series(const char* AName, const char* AUnit, double AScale, F AValue) {
        const double warm = WarmUpSeconds();
        std::vector<std::pair<double, double>> xy;
        double maxV = 0;
        for (const TSample& s : FSamples) {
            maxV = std::max(maxV, AValue(s) * AScale);
            if (s.T >= warm)
                xy.emplace_back(s.T / 3600.0, AValue(s) * AScale);
        }
        if (xy.size() < 3) {
            std::printf("  %-12s not enough samples after the warm-up\n", AName);
            return;
        }
        double mx = 0, my = 0;
        for (auto& [x, y] : xy)
            mx += x, my += y;
        mx /= static_cast<double>(xy.size());
        my /= static_cast<double>(xy.size());
        double sxy = 0, sxx = 0;
        for (auto& [x, y] : xy)
            sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
        std::printf("  %-12s first %9.1f  last %9.1f  max %9.1f %-4s slope %+8.2f %s/h\n", AName,
                    xy.front().second, xy.back().second, maxV, AUnit, sxx > 0 ? sxy / sxx : 0.0,
                    AUnit);
    }
    double WarmUpSeconds() const {
        const double warm = FOptions.WarmUpMinutes >= 0 ? FOptions.WarmUpMinutes
                                                        : std::min(5.0, FOptions.Minutes / 3);
        return warm * 60;
    }

    int Report() {
        std::string body;
        const bool answered = Get(FStatusPort, "/api/status", body, 5000);
        if (answered)
            for (auto& [key, mine] : std::map<std::string, int>{{"console", FTruth.ConsoleLosses},
                                                                {"live", FTruth.LiveLosses},
                                                                {"server", FTruth.ServerLosses}})
                if (LinkField(body, key, "losses") != std::to_string(mine))
                    FBook.Broken("losses: at the end links." + key + ".losses shows " +
                                 LinkField(body, key, "losses") + ", the soak caused " +
                                 std::to_string(mine));
        const bool running = FProgram->Running();
        std::printf("\nsoak of %.1f min (warm-up %.1f min), seed %u, load average %.2f\n",
                    Seconds(FT0) / 60, WarmUpSeconds() / 60, FOptions.Seed, LoadAverage());
        std::printf("what the soak did:\n");
        for (auto& [what, n] : FEvents)
            std::printf("  %-26s %d\n", what.c_str(), n);
        for (auto& [what, n] : FCounts)
            std::printf("  %-26s %d\n", what.c_str(), n);
        const TStats fader = Summarise(FFaderUs);
        std::printf("promises:\n");
        std::printf(
            "  fader actions sent %d, arrived once and in order %zu, p50 %.2f ms p99 %.2f ms\n",
            FFaderSent, fader.Count, fader.Median / 1000, fader.P99 / 1000);
        const TStats ping = Summarise(FPingMs);
        std::printf("  PING answered %zu times, p50 %.2f ms, max %.1f ms (pauses excused)\n",
                    ping.Count, ping.Median, ping.Max);
        std::printf(
            "  loss counters at the end: console %s/%d, live %s/%d, server %s/%d (shown/caused)\n",
            LinkField(body, "console", "losses").c_str(), FTruth.ConsoleLosses,
            LinkField(body, "live", "losses").c_str(), FTruth.LiveLosses,
            LinkField(body, "server", "losses").c_str(), FTruth.ServerLosses);
        std::printf("  program running at the end: %s\n", running ? "yes" : "NO");
        int broken = 0;
        for (auto& [what, n] : FBook.Counts()) {
            std::printf("  BROKEN %-10s %d\n", what.c_str(), n);
            broken += n;
        }
        if (broken == 0)
            std::printf("  every promise held\n");
        std::printf("resources every 10 s (%zu samples, series in %s):\n", FSamples.size(),
                    FOptions.Csv.c_str());
        Series("RSS", "MB", 1.0 / 1024, [](const TSample& s) { return double(s.RssKiB); });
        Series("  anonymous", "MB", 1.0 / 1024, [](const TSample& s) { return double(s.AnonKiB); });
        Series("  files", "MB", 1.0 / 1024, [](const TSample& s) { return double(s.FileKiB); });
        Series("descriptors", "", 1, [](const TSample& s) { return double(s.Fds); });
        Series("threads", "", 1, [](const TSample& s) { return double(s.Threads); });
        Series("log folder", "MB", 1.0 / 1048576,
               [](const TSample& s) { return double(s.LogBytes); });
        return broken == 0 && running && answered ? 0 : 1;
    }

    TOptions FOptions;
    Clock::time_point FT0;
    TBook FBook;
    std::mt19937 FRandom;
    TProgramFolder FFolder;
    TConsole FConsole;
    int FHubPort = 0, FStatusPort = 0;
    std::unique_ptr<TProgram> FProgram;
    std::unique_ptr<TPeerLink> FLive, FServer;
    TTruth FTruth;
    bool FConsoleUp = true;
    std::atomic<bool> FStop{false}, FEnded{false}, FPaused{false};
    std::atomic<Clock::time_point> FPausedUntil{Clock::time_point{}};
    Clock::time_point FPingAt = Clock::now();
    int FFaderSent = 0;
    std::vector<double> FFaderUs;
    std::map<std::string, int> FEvents;
    std::mutex FStatsLock; // the counts, the PING times and the samples
    std::map<std::string, int> FCounts;
    std::vector<double> FPingMs;
    std::vector<TSample> FSamples;
};

} // namespace

int main(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc)
            o.Minutes = std::max(0.5, std::atof(argv[++i]));
        else if (a == "--warmup-minutes" && i + 1 < argc)
            o.WarmUpMinutes = std::max(0.0, std::atof(argv[++i]));
        else if (a == "--csv" && i + 1 < argc)
            o.Csv = argv[++i];
        else if (a == "--quiet")
            o.Quiet = true;
        else if (a == "--seed" && i + 1 < argc)
            o.Seed = static_cast<unsigned>(std::atol(argv[++i]));
        else if (!a.empty() && a[0] != '-')
            o.Exe = a;
        else {
            std::fprintf(stderr, "usage: bench-soak [--minutes N] [--warmup-minutes M] "
                                 "[--csv FILE] [--seed S] [--quiet] [KIVO-IO path]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();
    TSoak soak(o);
    return soak.Run();
}
