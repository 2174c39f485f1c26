// The engine against the console simulator's DHD core and LiveWire host, the
// way a studio tries a setup without a console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "test_engine_fakes.h"
#include "uProgramFolder.h"

extern char** environ;

namespace kivo {
namespace {

using test::TTriggerSeen;

// The simulator as a child process, its standard input and output on pipes.
class TSim {
public:
    explicit TSim(std::vector<std::string> AArgs) {
        std::string exe = ExecutableFolder() + "/../../tools/kivo-console-sim/kivo-console-sim";
        AArgs.insert(AArgs.begin(), exe);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : AArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
    }
    ~TSim() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
        for (int fd : {FIn, FOut})
            if (fd >= 0)
                ::close(fd);
    }
    void Type(const std::string& ALine) {
        std::string line = ALine + "\n";
        [[maybe_unused]] auto n = ::write(FIn, line.data(), line.size());
    }
    // The next output line that begins with APrefix, or "" after the deadline.
    std::string WaitLine(const std::string& APrefix, int ATimeoutMs = 5000) {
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
    // Port of the "listening 127.0.0.1:PORT" line.
    int Port() {
        std::string line = WaitLine("listening 127.0.0.1:");
        return line.empty() ? 0 : std::atoi(line.c_str() + line.find(':') + 1);
    }

private:
    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::string FText;
};

class EngineSimTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentLanguage = 2; }
    bool DrainUntil(const std::function<bool()>& ACond) {
        return test::WaitFor(ACond, 5000, [this] { Queue.Drain(); });
    }
    TManualQueue Queue;
    uint64_t Now = 0;
    test::TEngineRecorder Seen;
};

TEST_F(EngineSimTest, DhdCoreSendsTypedBytes) {
    TSim sim({"dhd", "--port", "0"});
    const int port = sim.Port();
    ASSERT_GT(port, 0);
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeDhd52DX2, port);
    s.Decks[1].DhdStart = "10 20 30 40";
    s.NextLive.DhdCode = "7F";
    engine.Start(s);
    ASSERT_FALSE(sim.WaitLine("connected ").empty());
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    sim.Type("01 10-20-30-40 7f");
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 2; }));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 1, "DHD 52DX2"},
                                                        {caNextLive, 0, "DHD 52DX2"}}));
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"2030407F"});
}

TEST_F(EngineSimTest, LiveWireHostAnswersSubscriptionsAndSendsChanges) {
    TSim sim({"lwrp", "--port", "0", "--gpi", "4=hhhhh", "--gpo", "2=hlhhh"});
    const int port = sim.Port();
    ASSERT_GT(port, 0);
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, port);
    s.Decks[2].AxiaKind = "GPI";
    s.Decks[2].AxiaChannel = 4;
    s.Decks[2].AxiaStartPin = 1;
    s.Decks[2].AxiaStopPin = 2;
    engine.Start(s);
    ASSERT_EQ(sim.WaitLine("< "), "< ADD GPO");
    ASSERT_EQ(sim.WaitLine("< "), "< ADD GPI");
    ASSERT_TRUE(DrainUntil([&] {
        return Seen.CountLogs("LWRP: GPO 2 hlhhh") == 1 && Seen.CountLogs("LWRP: GPI 4 hhhhh") == 1;
    }));

    sim.Type("cmd gpi 4 start");
    sim.Type("gpi 4 1 low");
    sim.Type("gpi 4 hlhhh");
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 2; }));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 2, "Axia IQ GPI 4 pin 1"},
                                                        {caDeckStop, 2, "Axia IQ GPI 4 pin 2"}}));
    EXPECT_EQ(Seen.CountLogs("LWRP: GPI 4 Lhhhh"), 1);
    EXPECT_EQ(Seen.CountLogs("LWRP: GPI 4 HLhhh"), 1);
}

} // namespace
} // namespace kivo
