// kivo-peer, the command-line stand-in for the peers, against a real hub.
#include "HubTestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

using namespace kivo;
using namespace kivo::test;

namespace {

using TLines = std::vector<std::string>;

// The tool as a child process with pipes on its standard streams.
struct TPeerProcess {
    // Forks and replaces the child with the tool, keeping one end of each pipe here: In feeds its
    // input, Out and Err carry what it prints.
    explicit TPeerProcess(const std::vector<std::string>& AArgs) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The copies on 0, 1 and 2 stay open. A leftover in[1] in the child would keep its own
            // input pipe open, so it would never see end of input after CloseInput.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                ::close(fd);
            // execv takes mutable pointers ended by a null, so argv points into path and args,
            // which must outlive the call.
            std::vector<char*> argv;
            std::string path = KIVO_PEER_PATH;
            argv.push_back(path.data());
            std::vector<std::string> args = AArgs;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        In = in[1];
        Out = out[0];
        Err = err[0];
        ::fcntl(Out, F_SETFL, O_NONBLOCK);
        ::fcntl(Err, F_SETFL, O_NONBLOCK);
    }
    ~TPeerProcess() {
        // ExitCode is still -1 while the child has not been reaped, so a test that ends early
        // leaves no process behind and a reaped pid is not signalled.
        if (Pid > 0 && ExitCode == -1) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        for (int fd : {In, Out, Err})
            if (fd >= 0)
                ::close(fd);
    }

    void Write(const std::string& AText) {
        if (::write(In, AText.data(), AText.size()) < 0)
            ADD_FAILURE() << "write to kivo-peer";
    }
    void CloseInput() {
        ::close(In);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another descriptor.
        In = -1;
    }
    // Both pipes are non-blocking: read gives -1 when nothing is waiting and 0 at the end, and
    // either stops the loop, so this can run while the tool is still working.
    void Collect() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(Out, buf, sizeof buf)) > 0)
            Stdout.append(buf, static_cast<std::size_t>(n));
        while ((n = ::read(Err, buf, sizeof buf)) > 0)
            Stderr.append(buf, static_cast<std::size_t>(n));
    }
    // The exit code, or -1 when it did not end within ATimeoutMs.
    int Wait(int ATimeoutMs, const std::function<void()>& APump = {}) {
        WaitFor(
            [&] {
                int status = 0;
                // WNOHANG returns 0 while the child runs. A child ended by a signal counts as 128,
                // which no test here expects.
                if (::waitpid(Pid, &status, WNOHANG) == Pid)
                    ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                return ExitCode != -1;
            },
            ATimeoutMs,
            [&] {
                // Emptied during the wait, because a tool blocked on a full pipe would never exit.
                Collect();
                if (APump)
                    APump();
            });
        // Picks up what was written between the last round and the exit.
        Collect();
        return ExitCode;
    }

    pid_t Pid = -1;
    int In = -1, Out = -1, Err = -1;
    int ExitCode = -1;
    std::string Stdout, Stderr;
};

TEST(KivoPeer, ScriptModeExitCodes) {
    THubFixture f;
    const std::string port = std::to_string(f.Port);
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        std::string StderrHas;
    };
    // Exit 0 means every expected line came, 1 that one did not come in time, 2 that the arguments
    // were rejected.
    const TCase cases[] = {
        {{"-p", port, "-r", "live", "-n", "desk", "-e", "WELCOME 1", "-e", "PEER SERVER OFFLINE",
          "-s", "ping", "-e", "PONG"},
         0,
         ""},
        {{"--port", port, "--within", "150", "--expect", "NEVER"},
         1,
         "did not arrive within 150 ms"},
        {{"-p", port, "-s", "PING", "-e", "PONG", "-s", "PING", "-e", "PONG"}, 0, ""},
        {{"-p", "seventy"}, 2, "bad port"},
        {{"-p", port, "--bogus"}, 2, "unknown option"},
        {{"-n", "desk"}, 2, "--name needs --role"},
        {{"-p", port, "-e"}, 2, "missing value"},
    };
    for (const auto& c : cases) {
        TPeerProcess p(c.Args);
        EXPECT_EQ(p.Wait(5000), c.Exit) << p.Stderr;
        EXPECT_NE(p.Stderr.find(c.StderrHas), std::string::npos) << p.Stderr;
        if (c.Exit == 2) {
            EXPECT_NE(p.Stderr.find("usage: kivo-peer"), std::string::npos);
        }
    }
    auto events = f.TakeEvents(2);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "log:KIVO-Live connected (desk, 127.0.0.1)");
}

TEST(KivoPeer, WaitsForALineTheHubSends) {
    THubFixture f;
    TPeerProcess p({"-p", std::to_string(f.Port), "-r", "LIVE", "-e", "DECK 2 PLAY", "-t", "5000"});
    // SendToRole reaches only peers already in the role, so a line sent earlier would be lost.
    ASSERT_TRUE(WaitFor([&] { return f.Hub->RoleOnline("LIVE"); }));
    f.Hub->SendToRole("LIVE", "DECK 2 PLAY");
    EXPECT_EQ(p.Wait(5000), 0) << p.Stderr;
    // Received lines are printed with a time stamp HH:MM:SS.mmm.
    auto pos = p.Stdout.find(" DECK 2 PLAY\n");
    ASSERT_NE(pos, std::string::npos) << p.Stdout;
    // The stamp fills the 12 characters before the space at pos: the dot is 4 back and the first
    // colon 10 back.
    ASSERT_GE(pos, 12u);
    EXPECT_EQ(p.Stdout[pos - 4], '.');
    EXPECT_EQ(p.Stdout[pos - 10], ':');
}

TEST(KivoPeer, SendsTheLinesOfStandardInput) {
    THubFixture f;
    // Joined before the tool starts, so that the relayed line has a receiver.
    auto server = f.Join("SERVER");
    TPeerProcess p({"-p", std::to_string(f.Port)});
    p.Write("HELLO DISPLAY wall\nnextlive on\r\n");
    // Read before the input is closed, which shows that both lines got through, whether ended by
    // LF or CRLF.
    EXPECT_EQ(server->ReadLine().value_or(""), "NEXTLIVE ON");
    p.CloseInput();
    EXPECT_EQ(p.Wait(5000), 0) << p.Stderr;
    EXPECT_NE(p.Stdout.find(" WELCOME 1\n"), std::string::npos) << p.Stdout;
}

TEST(KivoPeer, PingKeepsTheConnectionPastTheIdleLimit) {
    THubFixture f(THubLimits{.IdleLimitMs = 1500, .IdleSliceMs = 20});
    // Waits 2.5 s for a line that never comes; without its PING the hub would
    // have closed the connection after 1.5 s.
    TPeerProcess p(
        {"-p", std::to_string(f.Port), "-r", "LIVE", "-k", "1", "-t", "2500", "-e", "NEVER"});
    EXPECT_EQ(p.Wait(6000), 1);
    EXPECT_NE(p.Stderr.find("did not arrive"), std::string::npos) << p.Stderr;
    EXPECT_EQ(p.Stderr.find("closed"), std::string::npos) << p.Stderr;
    // Two answers are required: the wait of 2.5 s has room for PINGs at about 1 s and 2 s, and a
    // second one shows that they repeat.
    auto first = p.Stdout.find(" PONG\n");
    ASSERT_NE(first, std::string::npos) << p.Stdout;
    EXPECT_NE(p.Stdout.find(" PONG\n", first + 1), std::string::npos) << p.Stdout;
}

} // namespace
