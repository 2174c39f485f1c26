/*
 * Checks the set of console messages to ignore, mostly through a real file in a temporary folder.
 * Load fills the set from the file; a recording lets every message pass while it collects the new
 * ones; stopping adds those to the set and rewrites the whole file in sorted order. The tests
 * write raw bytes and compare raw bytes, so the byte order mark, line ends and order all count.
 * Failed saves, special files, links and a second thread asking during a recording are covered
 * too.
 */
#include "uSocketFilter.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// A saved file begins with exactly these bytes: a UTF-8 byte order mark and three comment lines
// ending in CR LF. Load skips them again because they start with a hash.
const std::string Head = "\xEF\xBB\xBF"
                         "# KIVO-IO - berichten van de mengtafel die genegeerd worden.\r\n"
                         "# Opgenomen met de knop Socket opname. Met de hand aanpassen mag;\r\n"
                         "# regels die met # beginnen tellen niet mee.\r\n";

// Gives each test a new folder. FFile is only a name in it until a test writes or saves the file,
// so a test can also start without one.
class SocketFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-filter-XXXXXX").string();
        // mkdtemp writes the final name over the XXXXXX, so it needs the string's own writable
        // buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        FFile = (FDir / "socketfilter.txt").string();
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed clean-up there instead of throwing a
        // filesystem error out of TearDown.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    void WriteRaw(const std::string& AText) const {
        std::ofstream out(FFile, std::ios::binary | std::ios::trunc);
        out << AText;
    }
    // Gives the bytes unchanged, CR included; a file that cannot be opened gives an empty string.
    std::string ReadRaw() const {
        std::ifstream in(FFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Records the given messages in one recording and returns the number of new ones.
    static int32_t Record(TSocketFilter& AFilter, std::initializer_list<const char*> AMessages) {
        // Even a message that is already ignored must pass here, because nothing is blocked during
        // a recording.
        AFilter.StartRecording();
        for (const char* m : AMessages)
            EXPECT_FALSE(AFilter.Blocked(m)) << m;
        return AFilter.StopRecording();
    }
    fs::path FDir;
    std::string FFile;
};

} // namespace

TEST_F(SocketFilterTest, LoadReadsTrimmedMessagesAndSkipsComments) {
    // Mixes CR LF, LF and lone CR as line ends; each of them ends a message.
    WriteRaw("\xEF\xBB\xBF"
             "   0A1B2C3D   \r\n"
             "#\r\n"
             "# word\n"
             "   #x\r"
             "\r\n"
             "\t\r\n"
             "GPO 1 lhhhh\n"
             "cr one\rcr two\r"
             "caf\xE9\r\n" // not UTF-8: read as it would come from the console
             "0A1B2C3D\n"
             "last without line end");
    TSocketFilter f(FFile);
    EXPECT_EQ(f.FileName(), FFile);
    EXPECT_EQ(f.Count(), 0); // nothing is read before Load
    f.Load();
    // The six are 0A1B2C3D (listed twice, counted once), GPO 1 lhhhh, cr one, cr two, the caf line
    // and the last line. Blank lines and lines whose first non-blank character is a hash do not
    // count.
    EXPECT_EQ(f.Count(), 6);
    // The question is trimmed like the file's lines, but letter case counts and a prefix such as
    // 0A1B2C is no match. EF BF BD is U+FFFD, the replacement character that the invalid byte E9
    // was read as.
    const struct {
        const char* text;
        bool blocked;
    } cases[] = {{"0A1B2C3D", true},
                 {" 0A1B2C3D", true},
                 {"0A1B2C3D\r\n", true},
                 {"0a1b2c3d", false},
                 {"GPO 1 lhhhh", true},
                 {"last without line end", true},
                 {"# word", false},
                 {"#x", false},
                 {"", false},
                 {"   ", false},
                 {"0A1B2C", false},
                 {"cr one", true},
                 {"cr two", true},
                 {"caf\xEF\xBF\xBD", true}};
    for (const auto& c : cases)
        EXPECT_EQ(f.Blocked(c.text), c.blocked) << c.text;
}

TEST_F(SocketFilterTest, EmptyCommentOnlyMissingAndUnreadableFilesGiveAnEmptyFilter) {
    TSocketFilter f(FFile);
    for (const char* text : {"", "# one\r\n#\r\n   # two\r\n", "\xEF\xBB\xBF"}) {
        WriteRaw(text);
        f.Load();
        EXPECT_EQ(f.Count(), 0) << text;
    }
    // One message goes in first, so that the zero after the file is removed shows the old set was
    // dropped.
    WriteRaw("A\r\n");
    f.Load();
    EXPECT_EQ(f.Count(), 1);
    fs::remove(FFile);
    f.Load(); // Load replaces the set
    EXPECT_EQ(f.Count(), 0);
    fs::create_directories(FFile); // a folder cannot be read as a file
    f.Load();
    EXPECT_EQ(f.Count(), 0);
}

TEST_F(SocketFilterTest, RecordingCollectsLetsEverythingPassAndSavesTheSortedFile) {
    WriteRaw("AAA\r\n");
    TSocketFilter f(FFile);
    f.Load();
    EXPECT_TRUE(f.Blocked("AAA"));

    f.StartRecording();
    EXPECT_TRUE(f.Recording());
    EXPECT_FALSE(f.Blocked("AAA")); // already ignored, passes while recording
    EXPECT_FALSE(f.Blocked("  b  "));
    EXPECT_FALSE(f.Blocked("b"));
    EXPECT_FALSE(f.Blocked("   ")); // nothing recorded
    EXPECT_FALSE(f.Blocked(""));
    EXPECT_FALSE(f.Blocked("B")); // differs in letter case only: a message of its own
    EXPECT_FALSE(f.Blocked("#starts with a hash"));
    // New are b, B and the hash message. AAA was known, the padded b is the same as b after
    // trimming, and blanks are left out. With AAA that makes a count of 4.
    EXPECT_EQ(f.StopRecording(), 3);
    EXPECT_FALSE(f.Recording());
    EXPECT_EQ(f.Count(), 4);
    EXPECT_EQ(f.SaveError(), "");
    EXPECT_TRUE(f.Blocked("AAA"));
    EXPECT_TRUE(f.Blocked("b"));
    EXPECT_TRUE(f.Blocked("B"));
    EXPECT_EQ(ReadRaw(), Head + "#starts with a hash\r\nAAA\r\nB\r\nb\r\n");

    // The hash line is a comment to the next reader.
    TSocketFilter again(FFile);
    again.Load();
    // One less than in memory, where the hash message still counts until the next Load.
    EXPECT_EQ(again.Count(), 3);
    EXPECT_FALSE(again.Blocked("#starts with a hash"));
}

TEST_F(SocketFilterTest, StopWithoutStartAndRestartedRecordings) {
    WriteRaw("# a hand-made comment\r\nZ\r\n  y  \r\n");
    TSocketFilter f(FFile);
    f.Load();
    // Nothing is new, yet the file is rewritten: the hand-made comment goes, y loses its spaces,
    // and y comes before Z although its byte value is higher.
    EXPECT_EQ(f.StopRecording(), 0);
    EXPECT_EQ(ReadRaw(), Head + "y\r\nZ\r\n");

    f.StartRecording();
    EXPECT_FALSE(f.Blocked("discarded"));
    f.StartRecording(); // starts over
    EXPECT_FALSE(f.Blocked("kept"));
    EXPECT_EQ(f.StopRecording(), 1);
    EXPECT_FALSE(f.Blocked("discarded"));
    EXPECT_TRUE(f.Blocked("kept"));

    // Load during a recording replaces the set and leaves the recording alone.
    f.StartRecording();
    EXPECT_FALSE(f.Blocked("during"));
    WriteRaw("only\r\n");
    // The set becomes just this one message, so y, Z and kept are gone. Stopping then adds the
    // recorded message to the new set, which is why the file ends with two lines.
    f.Load();
    EXPECT_TRUE(f.Recording());
    EXPECT_EQ(f.StopRecording(), 1);
    EXPECT_EQ(ReadRaw(), Head + "during\r\nonly\r\n");
}

TEST_F(SocketFilterTest, SortIgnoresLetterCaseAndIsTheSameEveryTime) {
    // The accented literals are split because b and c are hex digits: written in one piece, the
    // escape would take them in as well.
    const std::unordered_set<std::string> set = {"b",
                                                 "A",
                                                 "a",
                                                 "C",
                                                 "\xC3\xA9"
                                                 "bc",
                                                 "\xC3\x89"
                                                 "bc",
                                                 "abc"};
    // Letters are compared without case first; on a tie the lower byte value wins, so A comes
    // before a and C3 89 before C3 A9. An unknown locale name must give the same order.
    const std::string expected = Head + "A\r\na\r\nabc\r\nb\r\nC\r\n\xC3\x89"
                                        "bc\r\n\xC3\xA9"
                                        "bc\r\n";
    EXPECT_EQ(BuildSocketFilterText(set, "C.UTF-8"), expected);
    EXPECT_EQ(BuildSocketFilterText(set, "no-such-locale"), expected);
    // The same set built up in another order gives the same file.
    const std::unordered_set<std::string> other(set.begin(), set.end(), 1);
    EXPECT_EQ(BuildSocketFilterText(other, "C.UTF-8"), expected);
}

TEST_F(SocketFilterTest, AFailedSaveKeepsTheMessagesAndSaysWhyOnOneLine) {
    const std::string missing = (FDir / "missing" / "socketfilter.txt").string();
    TSocketFilter f(missing);
    // The count tells how many messages were new, not whether they were saved; only SaveError
    // shows the failure.
    EXPECT_EQ(Record(f, {"X1", "X2"}), 2);
    EXPECT_EQ(f.Count(), 2);
    EXPECT_TRUE(f.Blocked("X1"));
    const std::string error = f.SaveError();
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos);

    // Once the folder is there, the next save writes everything and clears the error.
    fs::create_directories(FDir / "missing");
    // Only X3 is new, but a save writes the whole set, so the file read back below holds three
    // messages.
    EXPECT_EQ(Record(f, {"X3"}), 1);
    EXPECT_EQ(f.SaveError(), "");
    TSocketFilter back(missing);
    back.Load();
    EXPECT_EQ(back.Count(), 3);
}

TEST_F(SocketFilterTest, TheConsoleThreadAsksWhileTheMainThreadRecords) {
    TSocketFilter f(FFile);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::atomic<bool> sawBlocked{false};
    std::thread worker([&] {
        while (!stop) {
            if (f.Blocked("NOISE"))
                sawBlocked = true;
            ++asked;
        }
    });
    f.StartRecording();
    const int before = asked;
    // One call may have been under way when the recording started; waiting for more than ten
    // further calls makes sure that NOISE was asked during it. However often it is asked, it
    // counts as one new message.
    EXPECT_TRUE(kivo::test::WaitFor([&] { return asked > before + 10; }));
    EXPECT_EQ(f.StopRecording(), 1);
    // The set was empty before, so a blocked answer can only come from the recording that just
    // stopped. A failure here must not leave the test early: destroying a thread that was not
    // joined ends the whole program.
    EXPECT_TRUE(kivo::test::WaitFor([&] { return sawBlocked.load(); }));
    stop = true;
    worker.join();
    EXPECT_EQ(ReadRaw(), Head + "NOISE\r\n");
}

TEST_F(SocketFilterTest, AMessageWithALineBreakInsideIsNotRecorded) {
    // Saved, it would come back from the file as two other messages.
    TSocketFilter f(FFile);
    // Only the last message counts: the first has a CR inside and the second an LF.
    EXPECT_EQ(Record(f, {"GPO 1 hhhhh x\rGPO 2 lhhhh", "GPI 3 hh\nGPI 4 ll", "GPI 5 hhhhh"}), 1);
    EXPECT_EQ(ReadRaw(), Head + "GPI 5 hhhhh\r\n");
    f.Load();
    EXPECT_FALSE(f.Blocked("GPO 2 lhhhh"));
    EXPECT_FALSE(f.Blocked("GPO 1 hhhhh x\rGPO 2 lhhhh"));
    EXPECT_TRUE(f.Blocked("GPI 5 hhhhh"));
}

TEST_F(SocketFilterTest, SpecialFilesGiveAnEmptyFilterAndAreNeverReplaced) {
    const fs::path fifo = FDir / "fifo";
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a Load
    // that read them like plain files would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* target; // FFile becomes a link to this; null: FFile is the FIFO itself
    } cases[] = {
        {"a FIFO", nullptr}, {"a link to a FIFO", "fifo"}, {"a link to /dev/zero", "/dev/zero"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case. For a link this removes the link itself, so the FIFO it points
        // to stays for later.
        fs::remove(FFile);
        if (c.target)
            fs::create_symlink(c.target, FFile);
        else
            ASSERT_EQ(mkfifo(FFile.c_str(), 0600), 0);
        TSocketFilter f(FFile);
        f.Load();
        EXPECT_EQ(f.Count(), 0);
        if (std::string(c.name) == "a link to /dev/zero")
            continue; // never try to replace a device, not even in a test
        // The save fails, but the message is still recorded and blocked from memory.
        EXPECT_EQ(Record(f, {"X"}), 1);
        EXPECT_NE(f.SaveError(), "");
        EXPECT_TRUE(f.Blocked("X"));
        // is_fifo follows a link and is_symlink does not, so together they show that neither the
        // link nor the FIFO behind it was replaced.
        EXPECT_TRUE(fs::is_fifo(FFile));
        EXPECT_EQ(fs::is_symlink(FFile), c.target != nullptr);
    }
}

TEST_F(SocketFilterTest, ASymlinkedFileIsReadAndSavedThroughItsLink) {
    fs::create_directories(FDir / "real");
    const fs::path target = FDir / "real" / "noise.txt";
    { std::ofstream(target, std::ios::binary) << "OLD\r\n"; }
    // A relative target is resolved from the folder that holds the link, here FDir.
    fs::create_symlink("real/noise.txt", FFile);
    TSocketFilter f(FFile);
    f.Load();
    EXPECT_TRUE(f.Blocked("OLD"));
    EXPECT_EQ(Record(f, {"NEW"}), 1);
    EXPECT_EQ(f.SaveError(), "");
    // A save that renamed a new file over FFile would have turned the link into a plain file and
    // left the target with only OLD.
    EXPECT_TRUE(fs::is_symlink(FFile));
    EXPECT_EQ(ReadRaw(), Head + "NEW\r\nOLD\r\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(FDir / "real"))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary file left beside the target
}
