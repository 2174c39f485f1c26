#pragma once
// The console simulator (kivo-console-sim) as a child process of a test, its standard
// input and output on pipes: the test types commands and waits for what it prints.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestWait.h"
#include "uProgramFolder.h"

extern char** environ;

namespace kivo::test {

class TSimProcess {
public:
    // AArgs: the mode (dhd, lwrp, arduino) and its options.
    explicit TSimProcess(std::vector<std::string> AArgs) {
        // Tests live in build/tests/<folder>/, the simulator in build/tools/kivo-console-sim/.
        std::string exe = ExecutableFolder() + "/../../tools/kivo-console-sim/kivo-console-sim";
        AArgs.insert(AArgs.begin(), exe);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : AArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
        if (rc != 0) {
            ::close(FIn);
            ::close(FOut);
            throw std::runtime_error("cannot start " + exe);
        }
    }
    ~TSimProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            Wait();
        }
        for (int fd : {FIn, FOut})
            if (fd >= 0)
                ::close(fd);
    }
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    void Type(const std::string& ALine) {
        std::string line = ALine + "\n";
        [[maybe_unused]] auto n = ::write(FIn, line.data(), line.size());
    }
    // The next output line that begins with APrefix, or "" after the deadline.
    std::string WaitLine(const std::string& APrefix, int ATimeoutMs = kWaitDeadlineMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            for (std::size_t p; (p = FText.find('\n')) != std::string::npos;) {
                std::string line = FText.substr(0, p);
                FText.erase(0, p + 1);
                if (line.rfind(APrefix, 0) == 0)
                    return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{FOut, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buf[512];
            ssize_t n = ::read(FOut, buf, sizeof buf);
            if (n <= 0)
                return {};
            FText.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Port of the "listening 127.0.0.1:PORT" line of a TCP mode; 0 when none came.
    int Port() {
        std::string line = WaitLine("listening 127.0.0.1:");
        return line.empty() ? 0 : std::atoi(line.c_str() + line.find(':') + 1);
    }
    // Waits for the simulator to end: its wait status.
    int Wait() {
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return status;
    }

private:
    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::string FText;
};

} // namespace kivo::test
