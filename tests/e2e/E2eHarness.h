#pragma once
// The real program in a folder of its own, and the loopback sockets that stand
// in for the peers and the console around it. Deadlines are generous: a sanitizer
// build on a loaded machine may take seconds to start; a deadline only costs time
// when something is wrong. Tests print the delays they saw instead of bounding them.
#include "TestLoopback.h"
#include "TestPorts.h"
#include "TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo::e2e {

namespace fs = std::filesystem;
using test::SendAll;
using test::TLoopbackServer;

// How long a program that is working may take to start, answer or stop.
inline constexpr int kDeadlineMs = 30000;

inline long long MillisecondsSince(std::chrono::steady_clock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 AStart)
        .count();
}

inline std::string ReadFile(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& APath, const std::string& AText) {
    std::ofstream out(APath, std::ios::binary);
    out << AText;
}

// A port on 127.0.0.1 that was free a moment ago, for the program to listen on.
inline int FreePort() { return kivo::test::FreeListenPort(); }

inline int ConnectOnce(int APort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool Listening(int APort) {
    int fd = ConnectOnce(APort);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A peer program on the hub: lines in, lines out.
class TPeer {
public:
    ~TPeer() {
        if (FFd >= 0)
            close(FFd);
    }
    bool Connect(int APort, int ATimeoutMs = kDeadlineMs) {
        return test::WaitFor([&] { return (FFd = ConnectOnce(APort)) >= 0; }, ATimeoutMs);
    }
    bool Send(const std::string& ALine) { return SendAll(FFd, ALine + "\r\n"); }

    // The next line that arrives within ATimeoutMs, without its CR LF; false on
    // time-out or a closed connection.
    bool ReadLine(std::string& ALine, int ATimeoutMs = kDeadlineMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            const size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                ALine = FBuffer.substr(0, end);
                if (!ALine.empty() && ALine.back() == '\r')
                    ALine.pop_back();
                FBuffer.erase(0, end + 1);
                FLines.push_back(ALine);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = recv(FFd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            FBuffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads until a line equal to AWanted arrives (other lines are kept in Lines()).
    bool Expect(const std::string& AWanted, int ATimeoutMs = kDeadlineMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!ReadLine(line, static_cast<int>(std::max<long>(1, left.count()))))
                return false;
            if (line == AWanted)
                return true;
        }
        return false;
    }
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    int FFd = -1;
    std::string FBuffer;
    std::vector<std::string> FLines;
};

// A DHD core: a TCP server that the program connects to and that sends bytes.
class TFakeDhd : public TLoopbackServer {
public:
    // The program takes a while to start and connect.
    bool Accept(int ATimeoutMs = kDeadlineMs) { return TLoopbackServer::Accept(ATimeoutMs); }
    bool Send(const std::vector<unsigned char>& ABytes) {
        return TLoopbackServer::Send(std::string(ABytes.begin(), ABytes.end()));
    }
};

// One started KIVO-IO with its own program folder and runtime folder; what it
// prints goes to a file the test reads.
class TProgram {
public:
    explicit TProgram(const fs::path& AHome, const fs::path& ARuntime)
        : FHome(AHome), FRuntime(ARuntime),
          FOutput(AHome.parent_path() / (AHome.filename().string() + ".out")) {}
    ~TProgram() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }

    // Start on this X display instead of offscreen.
    void UseDisplay(const std::string& ADisplay) { FDisplay = ADisplay; }

    bool Start() {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            for (const char* name : {"KIVO_IO_HOME=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=",
                                     "KIVO_IO_TRACE=", "DISPLAY=", "WAYLAND_DISPLAY="})
                if (entry.rfind(name, 0) == 0)
                    entry.clear();
            if (!entry.empty())
                env.push_back(entry);
        }
        env.push_back("KIVO_IO_HOME=" + FHome.string());
        env.push_back("XDG_RUNTIME_DIR=" + FRuntime.string());
        env.push_back(FDisplay.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + FDisplay);
        env.push_back("KIVO_IO_TRACE=1");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = KIVO_IO_EXE;
        char* argv[] = {exe.data(), nullptr};

        FPid = fork();
        if (FPid == 0) {
            int out = open(FOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        return FPid > 0;
    }

    std::string Output() const { return ReadFile(FOutput); }
    bool WaitForOutput(const std::string& AText, int ATimeoutMs = kDeadlineMs) const {
        return test::WaitFor([&] { return Output().find(AText) != std::string::npos; }, ATimeoutMs);
    }
    // The classes of the windows the program showed, in order.
    std::vector<std::string> WindowsShown() const {
        std::vector<std::string> names;
        std::istringstream lines(Output());
        const std::string mark = "KIVO-IO: window shown: ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(mark, 0) == 0)
                names.push_back(line.substr(mark.size()));
        return names;
    }
    bool WaitForWindow(const std::string& AClass, int ATimeoutMs = kDeadlineMs) const {
        return WaitForOutput("KIVO-IO: window shown: " + AClass + "\n", ATimeoutMs);
    }

    void Signal(int ASignal) {
        if (FPid > 0)
            kill(FPid, ASignal);
    }
    // The exit code, or -1 when the program did not end within ATimeoutMs (or
    // died from a signal).
    int WaitExit(int ATimeoutMs = kDeadlineMs) {
        int status = 0;
        bool ended =
            test::WaitFor([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, ATimeoutMs);
        if (!ended)
            return -1;
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const { return FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return FPid; }

private:
    fs::path FHome;
    fs::path FRuntime;
    fs::path FOutput;
    std::string FDisplay;
    pid_t FPid = -1;
};

// A temporary folder with a program folder and a private runtime folder.
class TStudio {
public:
    TStudio() {
        char pattern[] = "/tmp/kivo-e2e-XXXXXX";
        FRoot = mkdtemp(pattern);
        fs::create_directories(Home());
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TStudio() {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    fs::path Home(const std::string& AName = "home") const { return FRoot / AName; }
    fs::path Runtime() const { return FRoot / "run"; }
    fs::path Ini(const std::string& AName = "home") const { return Home(AName) / "KIVO-IO.ini"; }

private:
    fs::path FRoot;
};

} // namespace kivo::e2e
