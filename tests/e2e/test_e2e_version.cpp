// The version and commit of the real program: --version answers without a display or a
// settings file, and /api/status and /metrics name the same version and commit.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kivo::e2e {
namespace {

using test::HttpGet;

// What the program prints on standard output for AArgument, with no display at all.
std::string RunForOutput(const std::string& AArgument, int& AExitCode) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                "KIVO_IO_HOME=/nonexistent/kivo-io '" KIVO_IO_EXE "' " +
                                AArgument + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    AExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool HasHexRun(const std::string& AText, size_t ALength) {
    size_t run = 0;
    for (char c : AText) {
        run = ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? run + 1 : 0;
        if (run >= ALength)
            return true;
    }
    return false;
}

TEST(Version, CommandLineStatusAndMetricsNameTheSameBuild) {
    int code = -1;
    const std::string line = RunForOutput("--version", code);
    EXPECT_EQ(code, 0) << line;
    // The commit is git's description of the tree (a hash, perhaps after a tag, perhaps
    // marked dirty) or "unknown" for a tree outside git; never empty.
    const std::string head = "KIVO-IO " KIVO_PROJECT_VERSION ", commit ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    ASSERT_EQ(line.back(), '\n') << line;
    const std::string commit = line.substr(head.size(), line.size() - head.size() - 1);
    ASSERT_FALSE(commit.empty());
    EXPECT_EQ(commit.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789._+-"),
              std::string::npos)
        << commit;
    EXPECT_TRUE(commit == "unknown" || HasHexRun(commit, 12)) << commit;

    TStudio studio;
    const int hubPort = FreePort();
    const int statusPort = FreePort();
    WriteFile(studio.Ini(),
              "[Algemeen]\r\nTaal=en\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(hubPort) +
                  "\r\n\r\n[Bewaking]\r\nPoort=" + std::to_string(statusPort) +
                  "\r\nAdres=127.0.0.1\r\n");
    TProgram program{studio.Home(), studio.Runtime()};
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(test::WaitFor([&] { return Listening(statusPort); }, 10000)) << program.Output();
    std::string json;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            json = HttpGet(statusPort, "/api/status").Body;
            return !json.empty();
        },
        10000));
    EXPECT_EQ(
        json.rfind("{\"version\":\"" KIVO_PROJECT_VERSION "\",\"commit\":\"" + commit + "\",", 0),
        0u)
        << json;
    const std::string metrics = HttpGet(statusPort, "/metrics").Body;
    EXPECT_NE(metrics.find("\nkivo_build_info{version=\"" KIVO_PROJECT_VERSION "\",commit=\"" +
                           commit + "\"} 1\n"),
              std::string::npos)
        << metrics;
}

// Only a lone --version (or -v) is the question; anything else starts the program as before.
TEST(Version, OnlyALoneVersionArgumentIsAnswered) {
    int code = -1;
    const std::string out = RunForOutput("--version extra", code);
    EXPECT_EQ(out.find(", commit "), std::string::npos) << out;
    EXPECT_EQ(code, 1) << out; // no display: the program's own refusal
    const std::string shortForm = RunForOutput("-v", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shortForm.rfind("KIVO-IO " KIVO_PROJECT_VERSION ", commit ", 0), 0u) << shortForm;
}

} // namespace
} // namespace kivo::e2e
