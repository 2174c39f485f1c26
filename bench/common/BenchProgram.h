#pragma once
// What the program-level benchmarks share: a private folder with a prepared
// settings file, the real KIVO-IO started offscreen in it, loopback sockets and
// line reading with deadlines. Header-only; benchmarks are small programs.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivo::bench {

using Clock = std::chrono::steady_clock;

inline double NowUs() {
    return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

[[noreturn]] inline void Die(const std::string& AWhat) {
    std::fprintf(stderr, "bench: %s (%s)\n", AWhat.c_str(), std::strerror(errno));
    std::exit(1);
}

// The machine's 1-minute load average: figures from a shared machine are read beside it.
inline double LoadAverage() {
    std::ifstream f("/proc/loadavg");
    double load = 0;
    f >> load;
    return load;
}

inline void RaiseFileLimit() {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

struct TStats {
    double Median = 0, P99 = 0, Max = 0;
    size_t Count = 0;
};

inline TStats Summarise(std::vector<double> AValues) {
    TStats s;
    if (AValues.empty())
        return s;
    std::sort(AValues.begin(), AValues.end());
    s.Count = AValues.size();
    s.Median = AValues[AValues.size() / 2];
    s.P99 = AValues[std::min(AValues.size() - 1, AValues.size() * 99 / 100)];
    s.Max = AValues.back();
    return s;
}

inline void SetNoDelay(int AFd) {
    int one = 1;
    setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int ListenLoopback(int& APort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
        Die("listen on 127.0.0.1");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    APort = ntohs(a.sin_port);
    return fd;
}

inline int FreePort() {
    int port = 0;
    close(ListenLoopback(port));
    return port;
}

inline int AcceptWithin(int AListenFd, int ATimeoutMs) {
    pollfd p{AListenFd, POLLIN, 0};
    if (poll(&p, 1, ATimeoutMs) != 1)
        Die("nothing connected in time");
    int fd = accept(AListenFd, nullptr, nullptr);
    if (fd < 0)
        Die("accept");
    SetNoDelay(fd);
    return fd;
}

// Retries until the program's listener is up or the deadline passes.
inline int ConnectLoopback(int APort, int ATimeoutMs = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            SetNoDelay(fd);
            return fd;
        }
        close(fd);
        if (Clock::now() > deadline)
            Die("connect to 127.0.0.1:" + std::to_string(APort));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void WriteAll(int AFd, const std::string& AData) {
    size_t off = 0;
    while (off < AData.size()) {
        ssize_t n = write(AFd, AData.data() + off, AData.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Die("write");
        off += static_cast<size_t>(n);
    }
}

// The physical floor: a 20-byte round trip between two processes over loopback,
// AIterations samples after AWarmUp that are left out.
inline TStats MeasureLoopbackFloor(int AIterations, int AWarmUp) {
    int port = 0;
    int lfd = ListenLoopback(port);
    pid_t child = fork();
    if (child == 0) {
        int c = AcceptWithin(lfd, 10000);
        char buf[64];
        for (;;) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                _exit(0);
            if (write(c, buf, static_cast<size_t>(n)) != n)
                _exit(1);
        }
    }
    close(lfd);
    int fd = ConnectLoopback(port);
    const std::string msg(20, 'x');
    std::vector<double> samples;
    char buf[64];
    for (int i = 0; i < AIterations + AWarmUp; ++i) {
        double t0 = NowUs();
        WriteAll(fd, msg);
        size_t got = 0;
        while (got < msg.size()) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                Die("floor read");
            got += static_cast<size_t>(n);
        }
        if (i >= AWarmUp)
            samples.push_back(NowUs() - t0);
    }
    close(fd);
    waitpid(child, nullptr, 0);
    return Summarise(samples);
}

// Line reader over a blocking socket, with a deadline per line.
class TLineReader {
public:
    explicit TLineReader(int AFd) : FFd(AFd) {}
    // The next line without its CR LF; false when none arrived within ATimeoutMs.
    bool ReadLine(std::string& ALine, int ATimeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            size_t pos = FIn.find('\n');
            if (pos != std::string::npos) {
                ALine = FIn.substr(0, pos);
                if (!ALine.empty() && ALine.back() == '\r')
                    ALine.pop_back();
                FIn.erase(0, pos + 1);
                return true;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left <= 0)
                return false;
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(FFd, buf, sizeof buf);
            if (n <= 0)
                Die("connection closed by the program");
            FIn.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads lines until one starts with APrefix.
    bool WaitFor(const std::string& APrefix, int ATimeoutMs, std::string* AGot = nullptr) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string line;
        while (Clock::now() < deadline) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (!ReadLine(line, std::max(left, 1)))
                return false;
            if (line.rfind(APrefix, 0) == 0) {
                if (AGot)
                    *AGot = line;
                return true;
            }
        }
        return false;
    }

private:
    int FFd;
    std::string FIn;
};

// A private folder for one run of the program: settings, runtime dir for its lock.
struct TProgramFolder {
    std::string Path;
    TProgramFolder() {
        char tmpl[] = "/tmp/kivo-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            Die("mkdtemp");
        Path = tmpl;
        mkdir((Path + "/run").c_str(), 0700);
    }
    ~TProgramFolder() {
        std::string cmd = "rm -rf '" + Path + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "bench: could not remove %s\n", Path.c_str());
    }
    void WriteIni(const std::string& AText) const {
        std::ofstream f(Path + "/KIVO-IO.ini", std::ios::binary);
        f << AText;
    }
};

// How a stop went: the time from SIGTERM until the process had ended, and whether
// it had to be killed because SIGTERM alone did not end it in time.
struct TStopResult {
    double Ms = 0;
    bool Killed = false;
    bool WasRunning = false;
    int Status = 0; // as waitpid gives it: a clean exit, or the signal that ended it
    bool CleanExit() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// The real program, started offscreen in its folder; stopped (SIGTERM, then SIGKILL) on
// destruction. ANoFile, when positive, is the descriptor limit (soft and hard) the
// program starts with, so a crowd can reach it without using up the machine's.
class TProgram {
public:
    TProgram(const std::string& AExe, const TProgramFolder& AFolder, long ANoFile = 0) {
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a benchmark that died
            if (ANoFile > 0) {
                rlimit rl{static_cast<rlim_t>(ANoFile), static_cast<rlim_t>(ANoFile)};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            setenv("KIVO_IO_HOME", AFolder.Path.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (AFolder.Path + "/run").c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // A Windows build runs under wine64 (which needs an X display of its own): its
            // folder as Wine's drive Z: names it, and Qt's offscreen plugin from
            // KIVO_BENCH_QT_PLUGINS, else its Windows platform (the zip ships only that one).
            const bool windows = AExe.size() > 4 && AExe.compare(AExe.size() - 4, 4, ".exe") == 0;
            if (windows) {
                setenv("KIVO_IO_HOME", ("Z:" + AFolder.Path).c_str(), 1);
                setenv("WINEDEBUG", "-all", 1);
                if (const char* plugins = std::getenv("KIVO_BENCH_QT_PLUGINS"))
                    setenv("QT_PLUGIN_PATH", (std::string("Z:") + plugins).c_str(), 1);
                else
                    unsetenv("QT_QPA_PLATFORM");
            }
            // KIVO_BENCH_STDERR names a file for what the program prints (diagnosis).
            const char* errPath = std::getenv("KIVO_BENCH_STDERR");
            int devnull = open("/dev/null", O_WRONLY);
            int err = errPath ? open(errPath, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
            dup2(devnull, 1);
            dup2(err >= 0 ? err : devnull, 2);
            if (windows) {
                const char* wine = std::getenv("KIVO_BENCH_WINE");
                wine = wine ? wine : "/usr/lib/wine/wine64";
                execl(wine, wine, AExe.c_str(), static_cast<char*>(nullptr));
            }
            execl(AExe.c_str(), AExe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (FPid < 0)
            Die("fork");
    }
    ~TProgram() { Stop(); }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;
    pid_t Pid() const { return FPid; }
    // True while the process has not ended (it is reaped when it has).
    bool Running() {
        if (FPid <= 0)
            return false;
        if (waitpid(FPid, &FStatus, WNOHANG) == FPid) {
            FPid = -1;
            FEnded = true;
            return false;
        }
        return true;
    }
    // How the program ended by itself ("" while it runs or when we stopped it).
    std::string EndText() {
        if (Running() || !FEnded)
            return "";
        if (WIFSIGNALED(FStatus))
            return "ended by signal " + std::to_string(WTERMSIG(FStatus)) + " (" +
                   strsignal(WTERMSIG(FStatus)) + ")";
        return "exited with status " + std::to_string(WEXITSTATUS(FStatus));
    }
    // SIGTERM, then SIGKILL when the process has not ended within ATermMs.
    TStopResult Stop(int ATermMs = 5000) {
        TStopResult r;
        if (FPid <= 0)
            return r;
        r.WasRunning = true;
        const auto t0 = Clock::now();
        kill(FPid, SIGTERM);
        const auto deadline = t0 + std::chrono::milliseconds(ATermMs);
        while (Clock::now() < deadline) {
            if (waitpid(FPid, &r.Status, WNOHANG) == FPid) {
                r.Ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                FPid = -1;
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, &r.Status, 0);
        r.Ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        r.Killed = true;
        FPid = -1;
        return r;
    }
    void Kill() {
        if (FPid <= 0)
            return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FStatus = 0;
    bool FEnded = false; // ended by itself, seen by Running
};

// CPU time (user + system, every thread) of a process in seconds, read from its
// CPU-time clock: nanoseconds, where /proc/<pid>/stat counts 10 ms ticks and a
// process at rest uses only a few of them in a minute.
inline double CpuSeconds(pid_t APid) {
    clockid_t id;
    timespec t{};
    if (clock_getcpuclockid(APid, &id) != 0 || clock_gettime(id, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Context switches of every thread of a process: each is one wake-up (or one
// preemption) and shows timers and polling loops that a CPU figure rounds away.
inline long ContextSwitches(pid_t APid) {
    long total = 0;
    const std::string taskDir = "/proc/" + std::to_string(APid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(taskDir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    closedir(dir);
    return total;
}

inline int ThreadCount(pid_t APid) {
    std::ifstream f("/proc/" + std::to_string(APid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Threads:", 0) == 0)
            return static_cast<int>(std::strtol(line.c_str() + 8, nullptr, 10));
    return 0;
}

inline long ResidentKiB(pid_t APid) {
    std::ifstream f("/proc/" + std::to_string(APid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// CPU time of one thread of a process, in seconds: from schedstat (nanoseconds, when the
// kernel keeps it) and from stat (utime + stime, clock ticks of usually 10 ms).
struct TThreadCpu {
    double SchedSeconds = -1; // -1 when schedstat is not there
    double StatSeconds = 0;
};

inline TThreadCpu ThreadCpu(pid_t APid, pid_t ATid) {
    TThreadCpu r;
    const std::string dir = "/proc/" + std::to_string(APid) + "/task/" + std::to_string(ATid) + "/";
    {
        std::ifstream f(dir + "schedstat");
        unsigned long long ns = 0;
        if (f >> ns)
            r.SchedSeconds = static_cast<double>(ns) / 1e9;
    }
    std::ifstream f(dir + "stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The name in brackets may hold blanks: count fields from the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return r;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // fields[0] is field 3 (state); utime and stime are fields 14 and 15.
    if (fields.size() > 12) {
        const double ticks =
            std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
        r.StatSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return r;
}

// Bytes of the regular files directly in a folder (the program's LOG folder).
inline long long FolderBytes(const std::string& APath) {
    long long total = 0;
    DIR* dir = opendir(APath.c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        struct stat st {};
        if (e->d_name[0] != '.' && lstat((APath + "/" + e->d_name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            total += st.st_size;
    }
    closedir(dir);
    return total;
}

// The start (or stop) code of player APlayer that the benchmarks' fake DHD cores send.
inline std::string DhdCode(int APlayer, bool AStart) {
    return std::string{'\x10', '\x20', AStart ? '\x30' : '\x40', static_cast<char>(APlayer)};
}

inline std::string HexBytes(const std::string& ABytes) {
    std::string s;
    char b[3];
    for (unsigned char c : ABytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

} // namespace kivo::bench
