#include "uLogger.h"

#include "uLanguage.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (AName.size() != 14)
        return false;
    std::string stamp = "[";
    stamp.append(AName, 0, 10);
    stamp += " 00:00:00] ";
    return HasStamp(stamp) && AName.substr(10) == ".log";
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
    // The only file in LOG once everything written is in it, checked to be named
    // after the day of its entries.
    std::string OnlyLogFile() const {
        FlushLog();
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
    FlushLog();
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
    // A link's line carries its tag after the level (the program's own, above, none).
    fs::remove_all(FBase / "LOG");
    LogInfo(TLogCategory::ConsoleLwrpIn, "GPI 1 lhhhh");
    EXPECT_EQ(AfterStamp(OnlyLogFile()), "INFO: [console.lwrp.in] GPI 1 lhhhh\r\n");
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
    FlushLog();
    fs::remove_all(FBase / "LOG");
    LogInfo("two");
    EXPECT_EQ(AfterStamp(OnlyLogFile()), "INFO: two\r\n");

    // A regular file named LOG: nothing can be written, and the entry is counted.
    fs::remove_all(FBase / "LOG");
    { std::ofstream(FBase / "LOG") << "keep"; }
    LogError("lost", "details");
    FlushLog();
    EXPECT_EQ(ReadRaw(FBase / "LOG"), "keep");
    EXPECT_EQ(LogLinesUnwritten(), 1u);

    // A base folder that does not exist yet is created with its parents; its
    // file starts with what was missed.
    SetLogBaseFolder((FBase / "a" / "b").string());
    LogInfo("deep");
    FlushLog();
    EXPECT_TRUE(fs::is_directory(FBase / "a" / "b" / "LOG"));
    EXPECT_EQ(LogLinesUnwritten(), 0u);
}

TEST_F(LoggerTest, FailedWritesAreToldOnceAndTheFileSaysWhatItMissedOnceItWorks) {
    const uint8_t language = CurrentLanguage;
    CurrentLanguage = 2;
    TLogWriter writer;
    std::mutex lock;
    std::vector<std::string> reasons;
    writer.SetFailureHandler([&](const std::string& AReason) {
        std::lock_guard<std::mutex> guard(lock);
        reasons.push_back(AReason);
    });
    const fs::path base = FBase / "w";
    fs::create_directories(base);
    writer.SetBaseFolder(base.string());
    const std::string day = fs::path(LogFileName()).filename().string();
    auto lines = [&] {
        std::vector<std::string> result;
        std::istringstream in(ReadRaw(base / "LOG" / day));
        for (std::string line; std::getline(in, line);)
            result.push_back(AfterStamp(line));
        return result;
    };
    auto told = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return reasons.size();
    };

    // LOG a plain file: five entries lost, one report.
    { std::ofstream(base / "LOG") << "keep"; }
    for (int i = 0; i < 5; ++i) {
        writer.Write("INFO", "lost " + std::to_string(i), "");
        writer.Flush();
    }
    EXPECT_EQ(told(), 1u);
    EXPECT_EQ(reasons.at(0).rfind("LOG/" + day + ": ", 0), 0u) << reasons.at(0);
    EXPECT_EQ(writer.Unwritten(), 5u);
    fs::remove(base / "LOG");
    writer.Write("INFO", "back", "");
    writer.Flush();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "ERROR: 5 log lines lost: the log file could not be written\r", "INFO: back\r"}));
    EXPECT_EQ(writer.Unwritten(), 0u);

    // The file cannot grow (as on a full disk): the entries that did not fit are
    // counted, a new series is told again, and the count follows once it can.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = static_cast<rlim_t>(fs::file_size(base / "LOG" / day) + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 3; ++i) {
        writer.Write("INFO", std::string(200, 'f'), "");
        writer.Flush();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(told(), 2u);
    EXPECT_EQ(writer.Unwritten(), 3u);
    writer.Write("INFO", "room again", "");
    writer.Flush();
    const std::vector<std::string> after = lines();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2],
              "ERROR: 3 log lines lost: the log file could not be written\r");
    EXPECT_EQ(after.back(), "INFO: room again\r");
    writer.SetFailureHandler({});
    CurrentLanguage = language;
}

TEST_F(LoggerTest, AnEntryReachesTheFileWithoutAFlush) {
    const auto start = std::chrono::steady_clock::now();
    LogInfo("soon");
    const fs::path file = LogFileName();
    EXPECT_TRUE(
        kivo::test::WaitFor([&] { return AfterStamp(ReadRaw(file)) == "INFO: soon\r\n"; }, 10000));
    std::printf("log entry in the file after %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
}

// A writer of its own, held back at its first batch until the test lets it go.
class HeldWriter {
    // Declared before the writer, so they outlive its thread.
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FHeld = false;
    bool FReleased = false;

public:
    explicit HeldWriter(std::size_t ALimit) : FWriter(ALimit) {
        FWriter.OnBatch = [this] {
            std::unique_lock<std::mutex> lock(FLock);
            FHeld = true;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return FReleased; });
        };
    }
    ~HeldWriter() {
        Release();
        FWriter.Stop();
    }
    // Waits until the writer took its first batch and sits in it.
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FHeld; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    TLogWriter FWriter;
};

TEST_F(LoggerTest, AFullQueueCountsWhatDoesNotFitAndOneLineSaysHowMany) {
    const std::string text(1000, 'q');
    constexpr int Fit = 10;
    HeldWriter held(Fit * (text.size() + 4 + LogEntryOverhead));
    TLogWriter& writer = held.FWriter;
    writer.SetBaseFolder(FBase.string());
    ASSERT_TRUE(held.WaitHeld());
    // The writer is busy with its first batch: the queue takes ten, the rest is lost.
    for (int i = 0; i < Fit + 7; ++i)
        writer.Write("INFO", std::to_string(i) + text.substr(std::to_string(i).size()), "");
    EXPECT_EQ(writer.Dropped(), 7u);
    held.Release();
    writer.Flush(); // once the queue is empty, entries fit again
    writer.Write("INFO", "after", "");
    writer.Flush();

    std::istringstream in(OnlyLogFile());
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);)
        got.push_back(AfterStamp(line));
    ASSERT_EQ(got.size(), Fit + 1u + 1u);
    for (int i = 0; i < Fit; ++i)
        EXPECT_EQ(got[i].substr(0, 8), "INFO: " + std::to_string(i) + "q") << i;
    EXPECT_EQ(got[Fit], "ERROR: 7 logregels verloren: er kwam meer binnen dan het logbestand "
                        "kon opnemen\r");
    EXPECT_EQ(got.back(), "INFO: after\r");
    EXPECT_EQ(writer.Dropped(), 7u);
    EXPECT_EQ(LogLinesDropped(), 0u); // the program's own writer lost nothing
}

TEST_F(LoggerTest, TheDayChangeOpensTheNextDaysFile) {
    std::tm evening{};
    evening.tm_year = 2030 - 1900;
    evening.tm_mon = 2;
    evening.tm_mday = 9;
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 59;
    evening.tm_isdst = -1;
    const std::time_t lastSecond = std::mktime(&evening);
    std::atomic<std::time_t> now{lastSecond};
    TLogWriter writer(DefaultLogQueueBytes, [&] { return now.load(); });
    writer.SetBaseFolder(FBase.string());
    writer.Write("INFO", "late", "");
    writer.Write("INFO", "later", "");
    now = lastSecond + 1;
    writer.Write("INFO", "early", "");
    writer.Stop();
    EXPECT_EQ(ReadRaw(FBase / "LOG" / "2030-03-09.log"),
              "[2030-03-09 23:59:59] INFO: late\r\n[2030-03-09 23:59:59] INFO: later\r\n");
    EXPECT_EQ(ReadRaw(FBase / "LOG" / "2030-03-10.log"), "[2030-03-10 00:00:00] INFO: early\r\n");
}

TEST_F(LoggerTest, StopWritesEverythingQueuedAndLaterEntriesStillLand) {
    constexpr int Count = 2000;
    {
        TLogWriter writer;
        writer.SetBaseFolder(FBase.string());
        for (int i = 0; i < Count; ++i)
            writer.Write("INFO", std::to_string(i), "");
        writer.Stop();
        writer.Write("INFO", "after stop", "");
        writer.Stop(); // twice is harmless
        EXPECT_EQ(writer.Dropped(), 0u);
    }
    std::istringstream in(OnlyLogFile());
    int next = 0;
    for (std::string line; std::getline(in, line);) {
        if (next < Count)
            ASSERT_EQ(AfterStamp(line), "INFO: " + std::to_string(next) + "\r");
        else
            EXPECT_EQ(AfterStamp(line), "INFO: after stop\r");
        ++next;
    }
    EXPECT_EQ(next, Count + 1);
}

TEST_F(LoggerTest, NoLinkIsFollowedAndOnlyARegularFileIsWritten) {
    const fs::path elsewhere = FBase / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string day = fs::path(LogFileName()).filename().string();
    { std::ofstream(elsewhere / "victim", std::ios::binary) << "keep"; }
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"LOG a link to another folder", [&] { fs::create_symlink(elsewhere, FBase / "LOG"); }},
        {"the day's file a link to a file",
         [&] {
             fs::create_directories(FBase / "LOG");
             fs::create_symlink(elsewhere / "victim", FBase / "LOG" / day);
         }},
        {"the day's file a dangling link",
         [&] {
             fs::create_directories(FBase / "LOG");
             fs::create_symlink(elsewhere / "new", FBase / "LOG" / day);
         }},
        {"the day's file a FIFO",
         [&] {
             fs::create_directories(FBase / "LOG");
             ASSERT_EQ(mkfifo((FBase / "LOG" / day).c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(FBase / "LOG");
        c.make();
        // A reader on the FIFO, so that opening it for writing would succeed.
        const int reader = fs::is_fifo(FBase / "LOG" / day)
                               ? open((FBase / "LOG" / day).c_str(), O_RDONLY | O_NONBLOCK)
                               : -1;
        LogInfo("lost", "details");
        FlushLog();
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0);
            close(reader);
        }
        EXPECT_EQ(ReadRaw(elsewhere / "victim"), "keep");
        EXPECT_FALSE(fs::exists(elsewhere / "new"));
        EXPECT_FALSE(fs::exists(elsewhere / day));
    }
    // Once LOG is a plain folder again, the next entry is written after the count
    // of those that were not.
    fs::remove_all(FBase / "LOG");
    const uint8_t language = CurrentLanguage;
    CurrentLanguage = 2;
    LogInfo("back");
    const std::string content = OnlyLogFile();
    CurrentLanguage = language;
    EXPECT_EQ(AfterStamp(content),
              "ERROR: 4 log lines lost: the log file could not be written\r\n" +
                  content.substr(content.find("\r\n") + 2, 22) + "INFO: back\r\n");
}

TEST(LogBudgetTest, AllSourcesShareOneSecondOfLinesAndBytes) {
    // Ten lines or 100 bytes a second, whichever comes first.
    TLogBudget budget(10, 100);
    uint64_t now = 5000;
    int passed = 0;
    for (int i = 0; i < 30; ++i)
        passed += budget.Take(now + static_cast<uint64_t>(i), 5) ? 1 : 0;
    EXPECT_EQ(passed, 10);
    EXPECT_EQ(budget.HeldTotal(), 20u);
    // Nothing is told while the second of the held lines runs; once it is over, the
    // count is told once.
    EXPECT_EQ(budget.TakeHeld(now + 999), 0u);
    EXPECT_EQ(budget.MsUntilReport(now + 400), 600u);
    EXPECT_EQ(budget.TakeHeld(now + 1000), 20u);
    EXPECT_EQ(budget.TakeHeld(now + 1001), 0u);
    EXPECT_EQ(budget.MsUntilReport(now + 1001), 0u);

    // The bytes: 40 + 40 fit, the next 40 does not, a short one still does.
    now += 2000;
    const struct {
        std::size_t bytes;
        bool fits;
    } steps[] = {{40, true}, {40, true}, {40, false}, {20, true}, {1, false}};
    for (const auto& s : steps)
        EXPECT_EQ(budget.Take(now, s.bytes), s.fits) << s.bytes;
    // A line longer than the whole budget gets in as the first of its second, alone.
    now += 1000;
    EXPECT_TRUE(budget.Take(now, 500));
    EXPECT_FALSE(budget.Take(now, 1));
    EXPECT_EQ(budget.HeldTotal(), 23u);
}

TEST_F(LoggerTest, PastTheDailyCapOnlyErrorsAndOneFullLineGoIn) {
    const uint8_t language = CurrentLanguage;
    CurrentLanguage = 2;
    std::tm noon{};
    noon.tm_year = 2030 - 1900;
    noon.tm_mon = 4;
    noon.tm_mday = 6;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const std::time_t today = std::mktime(&noon);
    std::atomic<std::time_t> now{today};
    TLogWriter writer(DefaultLogQueueBytes, [&] { return now.load(); });
    writer.SetBaseFolder(FBase.string());
    // Today's file from an earlier run counts against the cap.
    fs::create_directories(FBase / "LOG");
    const fs::path file = FBase / "LOG" / "2030-05-06.log";
    { std::ofstream(file, std::ios::binary) << std::string(1000, 'x') << "\r\n"; }
    constexpr uint64_t Cap = 4000;
    writer.SetDailyCap(Cap);
    const std::string text(70, 'i'); // 100 bytes an entry with its stamp
    for (int i = 0; i < 100; ++i)
        writer.Write("INFO", text, "");
    writer.Write("ERROR", "still written", "");
    writer.Write("INFO", "not any more", "");
    writer.Flush();

    std::vector<std::string> lines;
    {
        std::istringstream in(ReadRaw(file).substr(1002));
        for (std::string line; std::getline(in, line);)
            lines.push_back(AfterStamp(line));
    }
    ASSERT_EQ(lines.size(), 29u + 2u);
    EXPECT_EQ(lines[28], "INFO: " + text + "\r");
    EXPECT_EQ(lines[29],
              "ERROR: Log file full for today (1 MiB): only errors are written until midnight\r");
    EXPECT_EQ(lines[30], "ERROR: still written\r");
    EXPECT_LE(fs::file_size(file), Cap + LogErrorReserveBytes);
    EXPECT_EQ(writer.Dropped(), 100u - 29u + 1u);

    // Errors too stop at the reserve, so nothing outside can fill the disk with them.
    const std::string error(1000, 'e');
    for (int i = 0; i < 2000; ++i)
        writer.Write("ERROR", error, "");
    writer.Flush();
    EXPECT_LE(fs::file_size(file), Cap + LogErrorReserveBytes);
    EXPECT_GT(fs::file_size(file), Cap + LogErrorReserveBytes - 2000);

    // The next day starts with room again.
    now = today + 24 * 3600;
    writer.Write("INFO", "a new day", "");
    writer.Stop();
    EXPECT_EQ(AfterStamp(ReadRaw(FBase / "LOG" / "2030-05-07.log")), "INFO: a new day\r\n");
    CurrentLanguage = language;
}

TEST_F(LoggerTest, AWriteThatDoesNotFitLeavesNoPartOfALine) {
    TLogWriter writer;
    writer.SetBaseFolder(FBase.string());
    writer.Write("INFO", "first", "");
    writer.Flush();
    const std::string day = fs::path(LogFileName()).filename().string();
    const fs::path file = FBase / "LOG" / day;
    const std::string before = ReadRaw(file);

    // The file may grow by 100 bytes more (as on a disk that fills up): entries of
    // 60 bytes go in one by one while they fit whole, then nothing of one does.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = limit;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string text(30, 'w');
    for (int i = 0; i < 3; ++i) {
        writer.Write("INFO", text, "");
        writer.Flush();
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    const std::string full = ReadRaw(file);
    ASSERT_EQ(full.size(), before.size() + 60);
    EXPECT_EQ(AfterStamp(full.substr(before.size())), "INFO: " + text + "\r\n");
    EXPECT_EQ(writer.Unwritten(), 2u);

    // A batch of many lines is all or nothing too.
    small.rlim_cur = static_cast<rlim_t>(full.size() + 1000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    writer.Stop(); // from here each entry is its own write, from this thread
    writer.Write("INFO", std::string(2000, 'b'), "");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadRaw(file), full);
}
