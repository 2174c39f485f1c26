// The log of the real program under a crowd: what all connections together may
// put into the log file per second is bounded, and every line held back is counted
// in the metrics and told in the file.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>

namespace kivo::e2e {
namespace {

using test::HttpGet;

std::string LogIni(int AHubPort, int AStatusPort) {
    return "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n[Netwerk]\r\nPoort=" +
           std::to_string(AHubPort) + "\r\n\r\n[Mengtafel]\r\nType=0\r\n\r\n[Bewaking]\r\nPoort=" +
           std::to_string(AStatusPort) + "\r\nAdres=127.0.0.1\r\n\r\n";
}

std::string LogFiles(const fs::path& AHome) {
    std::string log;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(AHome / "LOG", ec))
        if (entry.path().extension() == ".log")
            log += ReadFile(entry.path());
    return log;
}

// kivo_log_lines_dropped_total, or -1 while the page does not answer.
long long DroppedMetric(int AStatusPort) {
    const std::string body = HttpGet(AStatusPort, "/metrics").Body;
    const std::string name = "\nkivo_log_lines_dropped_total ";
    const size_t at = body.find(name);
    return at == std::string::npos ? -1 : std::atoll(body.c_str() + at + name.size());
}

// What the "N lines from the hub not shown" lines of the file add up to.
long long HeldInFile(const std::string& ALog) {
    static const std::regex held(R"(INFO: (\d+) lines from the hub not shown)");
    long long sum = 0;
    for (auto it = std::sregex_iterator(ALog.begin(), ALog.end(), held);
         it != std::sregex_iterator(); ++it)
        sum += std::stoll((*it)[1].str());
    return sum;
}

TEST(ProgramLog, ACrowdOfJunkLinesSharesOneBudgetAndEveryLineHeldIsCounted) {
    TStudio studio;
    const int hubPort = FreePort();
    const int statusPort = FreePort();
    WriteFile(studio.Ini(), LogIni(hubPort, statusPort));
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(test::WaitFor([&] { return DroppedMetric(statusPort) == 0; }, kDeadlineMs))
        << program.Output();
    ASSERT_TRUE(test::WaitFor(
        [&] { return LogFiles(studio.Home()).find("listening on port") != std::string::npos; }));
    const size_t before = LogFiles(studio.Home()).size();
    const auto start = std::chrono::steady_clock::now();

    // 300 connections, each 40 lines of junk at once: each one alone stays within what
    // one connection may log, together they are far over what all may. On closing,
    // each says how many of its own lines it held.
    constexpr int Crowd = 300;
    std::string junk;
    for (int j = 0; j < 40; ++j)
        junk += "JUNK " + std::to_string(j) + " " + std::string(60, 'j') + "\r\n";
    std::vector<int> crowd;
    for (int i = 0; i < Crowd; ++i) {
        crowd.push_back(ConnectOnce(hubPort));
        ASSERT_GE(crowd.back(), 0) << i;
        ASSERT_TRUE(SendAll(crowd.back(), junk)) << i;
    }
    for (int fd : crowd)
        close(fd);

    // Every line held back is counted, and the file says how many once the second
    // they were held in is over: the two agree, and stay so for a second and a half
    // (the crowd's last lines are in).
    long long dropped = 0;
    std::string log;
    long long settled = -1;
    auto settledSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitFor(
        [&] {
            dropped = DroppedMetric(statusPort);
            log = LogFiles(studio.Home());
            if (dropped <= 0 || HeldInFile(log) != dropped) {
                settled = -1;
                return false;
            }
            if (dropped != settled) {
                settled = dropped;
                settledSince = std::chrono::steady_clock::now();
            }
            return MillisecondsSince(settledSince) >= 1500;
        },
        kDeadlineMs))
        << "metric " << dropped << ", file " << HeldInFile(log);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t grown = log.size() - before;
    // 8 KiB a second for the hub's texts and one line a second that counts the rest.
    const double bound = (seconds + 1) * (8 * 1024 + 200);
    std::printf("e2e: %d connections x 40 junk lines: log grew %zu bytes in %.1f s (bound %.0f), "
                "%lld lines held\n",
                Crowd, grown, seconds, bound, dropped);
    EXPECT_LE(static_cast<double>(grown), bound) << log.substr(before);
    // At most 50 of the hub's texts a second got in, whatever the crowd sent.
    size_t shown = 0;
    for (size_t at = log.find("JUNK ", before); at != std::string::npos;
         at = log.find("JUNK ", at + 1))
        ++shown;
    EXPECT_GT(shown, 0u);
    // What a peer sent carries its category's tag in the file.
    EXPECT_NE(log.find("] INFO: [hub.in] ?: JUNK ", before), std::string::npos)
        << log.substr(before);
    EXPECT_LE(static_cast<double>(shown), (seconds + 1) * 50) << log.substr(before);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << "nothing was lost for want of room";
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
}

} // namespace
} // namespace kivo::e2e
