#include "uLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FBase = tmpl;
        SetLogBaseFolder(FBase.string());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(FBase, ec);
    }
    static std::string ReadRaw(const fs::path& AFile) {
        std::ifstream in(AFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The only file in LOG, checked to be named after the day of its entries.
    std::string OnlyLogFile() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(FBase / "LOG"))
            files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        if (files.empty())
            return {};
        const std::string content = ReadRaw(files[0]);
        EXPECT_EQ(files[0].filename().string(), content.substr(1, 10) + ".log");
        return content;
    }
    fs::path FBase;
};

const std::string Stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";

} // namespace

TEST_F(LoggerTest, FolderAndFileOfTheDay) {
    EXPECT_EQ(LogFolder(), (FBase / "LOG").string());
    EXPECT_TRUE(std::regex_match(LogFileName(), std::regex(R"(.*/LOG/\d{4}-\d{2}-\d{2}\.log)")))
        << LogFileName();
    LogInfo("first");
    EXPECT_TRUE(fs::exists(FBase / "LOG"));
    const std::string content = OnlyLogFile();
    EXPECT_TRUE(std::regex_match(content, std::regex(Stamp + "INFO: first\r\n"))) << content;
}

TEST_F(LoggerTest, HeadAndDetailLines) {
    const struct {
        std::string text, details, after;
    } cases[] = {
        {"Hub start", "Address already in use", "    Address already in use\r\n"},
        {"t", "a\r\nb", "    a\r\n    b\r\n"},
        {"t", "a\n", "    a\r\n    \r\n"},
        {"t", "a\n\nb\r", "    a\r\n    \r\n    b\r\r\n"},
        {"t", "\r\n", "    \r\n    \r\n"},
        {"t", "", ""},
        {"line\nbreak", "", ""}, // the text itself is written unchanged
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(FBase / "LOG", ec);
        LogError(c.text, c.details);
        const std::string content = OnlyLogFile();
        std::string rest = content.substr(std::min<size_t>(content.size(), 22));
        EXPECT_TRUE(std::regex_search(content, std::regex("^" + Stamp))) << content;
        EXPECT_EQ(rest, "ERROR: " + c.text + "\r\n" + c.after) << c.details;
    }
    fs::remove_all(FBase / "LOG");
    WriteLogEntry("WARN", "own level");
    EXPECT_EQ(OnlyLogFile().substr(22), "WARN: own level\r\n");
}

TEST_F(LoggerTest, ThreadsWritingAtOnceGiveWholeEntries) {
    constexpr int PerThread = 300;
    const std::string longText(500, 'x');
    std::latch go(2);
    auto writer = [&](const char* AName) {
        go.arrive_and_wait();
        for (int i = 0; i < PerThread; ++i)
            LogInfo(std::string(AName) + " " + std::to_string(i) + " " + longText, "d1\nd2");
    };
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    a.join();
    b.join();

    std::istringstream in(OnlyLogFile());
    const std::regex head(Stamp + "INFO: ([AB]) (\\d+) x{500}\r");
    int next[2] = {0, 0};
    std::string line;
    int entries = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, head)) << line.substr(0, 60);
        const int who = m[1] == "A" ? 0 : 1;
        EXPECT_EQ(std::stoi(m[2]), next[who]++); // each thread's entries in its own order
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "    d1\r");
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "    d2\r");
        ++entries;
    }
    EXPECT_EQ(entries, 2 * PerThread);
}

TEST_F(LoggerTest, DeletedFolderIsRecreatedAndAnImpossibleFolderLosesTheEntry) {
    LogInfo("one");
    fs::remove_all(FBase / "LOG");
    LogInfo("two");
    EXPECT_TRUE(std::regex_match(OnlyLogFile(), std::regex(Stamp + "INFO: two\r\n")));

    // A regular file named LOG: nothing can be written, and nothing is reported.
    fs::remove_all(FBase / "LOG");
    { std::ofstream(FBase / "LOG") << "keep"; }
    LogError("lost", "details");
    EXPECT_EQ(ReadRaw(FBase / "LOG"), "keep");

    // A base folder that does not exist yet is created with its parents.
    SetLogBaseFolder((FBase / "a" / "b").string());
    LogInfo("deep");
    EXPECT_TRUE(fs::is_directory(FBase / "a" / "b" / "LOG"));
}
