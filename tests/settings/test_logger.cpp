#include "uLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// True when AText begins with "[yyyy-mm-dd hh:nn:ss] " (d stands for a digit).
bool HasStamp(const std::string& AText) {
    const std::string mask = "[dddd-dd-dd dd:dd:dd] ";
    if (AText.size() < mask.size())
        return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const bool digit = AText[i] >= '0' && AText[i] <= '9';
        if (mask[i] == 'd' ? !digit : AText[i] != mask[i])
            return false;
    }
    return true;
}

// The entry after its time stamp, or "<no stamp>".
std::string AfterStamp(const std::string& AText) {
    return HasStamp(AText) ? AText.substr(22) : "<no stamp>";
}

bool IsDayFileName(const std::string& AName) {
    return AName.size() == 14 && HasStamp("[" + AName.substr(0, 10) + " 00:00:00] ") &&
           AName.substr(10) == ".log";
}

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
        EXPECT_TRUE(IsDayFileName(files[0].filename().string()));
        return content;
    }
    fs::path FBase;
};

} // namespace

TEST_F(LoggerTest, FolderAndFileOfTheDay) {
    EXPECT_EQ(LogFolder(), (FBase / "LOG").string());
    const fs::path name = LogFileName();
    EXPECT_EQ(name.parent_path(), FBase / "LOG");
    EXPECT_TRUE(IsDayFileName(name.filename().string())) << name;
    auto localNow = [] {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    const std::string before = localNow();
    LogInfo("first");
    const std::string after = localNow();
    EXPECT_TRUE(fs::exists(FBase / "LOG"));
    const std::string content = OnlyLogFile();
    EXPECT_EQ(AfterStamp(content), "INFO: first\r\n");
    const std::string stamp = content.substr(1, 19); // local time of the call
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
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
        EXPECT_EQ(AfterStamp(OnlyLogFile()), "ERROR: " + c.text + "\r\n" + c.after) << c.details;
    }
    fs::remove_all(FBase / "LOG");
    WriteLogEntry("WARN", "own level");
    EXPECT_EQ(AfterStamp(OnlyLogFile()), "WARN: own level\r\n");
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
    int next[2] = {0, 0};
    std::string line;
    int entries = 0;
    while (std::getline(in, line)) {
        const std::string head = AfterStamp(line);
        ASSERT_TRUE(head.starts_with("INFO: A ") || head.starts_with("INFO: B "))
            << head.substr(0, 40);
        const int who = head[6] == 'A' ? 0 : 1;
        // each thread's entries arrive whole and in its own order
        ASSERT_EQ(head, "INFO: " + std::string(1, head[6]) + " " + std::to_string(next[who]++) +
                            " " + longText + "\r");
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
    EXPECT_EQ(AfterStamp(OnlyLogFile()), "INFO: two\r\n");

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
