// The file and locale modules: reads that never wait on special files, links
// resolved for a save, the log's append file that follows no link, and the
// separators and collation taken from a locale.
#include "uFile.h"
#include "uLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory, so the fixed file names below cannot collide between tests or
// runs.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-file-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer. FDir is set only after it succeeds.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
    }
    void TearDown() override {
        // The error_code overload reports failure without throwing. Links are removed as links, so
        // their targets are not touched.
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next step reads it. An existing file is rewritten in place and keeps its
    // mode bits.
    static void Write(const fs::path& AFile, const std::string& AText) {
        std::ofstream(AFile, std::ios::binary | std::ios::trunc) << AText;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string Read(const fs::path& AFile) {
        std::ifstream in(AFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path FDir;
};

} // namespace

TEST_F(FileTest, ReadTakesRegularFilesUpToTheCapOnly) {
    Write(FDir / "ten", "0123456789");
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
    // test instead of returning an error.
    ASSERT_EQ(mkfifo((FDir / "fifo").c_str(), 0600), 0);
    fs::create_directories(FDir / "folder");
    fs::create_symlink("ten", FDir / "link");
    // The cap is inclusive: the ten bytes pass with a cap of 10, while a cap of 9 fails instead of
    // returning the first nine. /dev/zero never ends, so it has to be refused by its type.
    const struct {
        fs::path path;
        size_t cap;
        bool ok;
        int err;
    } cases[] = {
        {FDir / "ten", 10, true, 0},
        {FDir / "link", 10, true, 0},
        {FDir / "ten", 9, false, FileErrTooLarge},
        {FDir / "missing", 10, false, ENOENT},
        {FDir / "ten" / "below", 10, false, ENOTDIR},
        {FDir / "fifo", 10, false, FileErrNotRegular},
        {"/dev/zero", 10, false, FileErrNotRegular},
        {FDir / "folder", 10, false, EISDIR},
    };
    for (const auto& c : cases) {
        // Both start with values that no row expects, which proves that each call sets them: the
        // error becomes 0 on success, and old content is cleared on failure.
        std::string content = "old";
        int err = 12345;
        EXPECT_EQ(ReadRegularFile(c.path.string(), c.cap, content, err), c.ok) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
        EXPECT_EQ(content, c.ok ? "0123456789" : "") << c.path;
    }
    // ENOTDIR counts as missing because nothing can exist below a path part that is no folder.
    // EACCES does not tell whether the file exists.
    EXPECT_TRUE(IsMissingFileError(ENOENT));
    EXPECT_TRUE(IsMissingFileError(ENOTDIR));
    EXPECT_FALSE(IsMissingFileError(EACCES));
    EXPECT_FALSE(IsMissingFileError(FileErrNotRegular));
}

TEST_F(FileTest, LinksResolveToTheFileTheyFinallyName) {
    fs::create_directories(FDir / "a");
    fs::create_symlink("a/b", FDir / "one");        // relative to the link's folder
    fs::create_symlink(FDir / "one", FDir / "two"); // absolute, a chain
    // Two links that name each other: resolving has to give up with ELOOP instead of following
    // them forever.
    fs::create_symlink("loop2", FDir / "loop1");
    fs::create_symlink("loop1", FDir / "loop2");
    std::string target;
    int err = 0;
    // "two" leads to "one", whose text "a/b" is taken from the folder of "one" and gives a/b under
    // FDir. That file was never created, and resolving still succeeds.
    ASSERT_TRUE(ResolveLinks((FDir / "two").string(), target, err));
    EXPECT_EQ(target, (FDir / "a" / "b").string()); // dangling: the missing target
    // A path that is no link comes back unchanged, even though no such file exists.
    ASSERT_TRUE(ResolveLinks((FDir / "plain").string(), target, err));
    EXPECT_EQ(target, (FDir / "plain").string());
    EXPECT_FALSE(ResolveLinks((FDir / "loop1").string(), target, err));
    EXPECT_EQ(err, ELOOP);
}

TEST_F(FileTest, ReplaceRefusesWhatIsNoRegularFile) {
    ASSERT_EQ(mkfifo((FDir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", FDir / "to-fifo");
    fs::create_directories(FDir / "folder");
    int err = 0;
    EXPECT_FALSE(ReplaceFileAtomic((FDir / "fifo").string(), "x", err));
    EXPECT_EQ(err, FileErrNotRegular);
    EXPECT_FALSE(ReplaceFileAtomic((FDir / "to-fifo").string(), "x", err));
    EXPECT_EQ(err, FileErrNotRegular);
    EXPECT_FALSE(ReplaceFileAtomic((FDir / "folder").string(), "x", err));
    EXPECT_EQ(err, EISDIR);
    // A refusal must also leave the object itself alone: renaming a new file over the path would
    // have turned the FIFO or the link into a regular file.
    EXPECT_TRUE(fs::is_fifo(FDir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(FDir / "to-fifo"));
    // A missing target is no reason to refuse; the file is created.
    ASSERT_TRUE(ReplaceFileAtomic((FDir / "new").string(), "text", err));
    EXPECT_EQ(Read(FDir / "new"), "text");
}

// A station locks its settings with the mode bits. Root could write the file
// anyway, and CI runs as root: the bits decide, not whether a write would fail.
TEST_F(FileTest, ReplaceLeavesAFileMarkedReadOnlyAlone) {
    const struct {
        const char* name;
        fs::perms mode;
        bool readOnly;
    } cases[] = {
        {"0444", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
        {"0400", fs::perms::owner_read, true},
        {"0644", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = FDir / c.name;
        Write(file, "old");
        fs::permissions(file, c.mode, fs::perm_options::replace);
        fs::create_symlink(file.filename(), FDir / (std::string(c.name) + ".link"));
        // Each file is tried by its own name and through a link to it. The outcome must be the
        // same, and the text is always checked in the file itself.
        for (const fs::path& path : {file, FDir / (std::string(c.name) + ".link")}) {
            int err = 0;
            std::string kept;
            EXPECT_EQ(ReplaceFileAtomic(path.string(), "new", err, kept), !c.readOnly);
            EXPECT_EQ(err, c.readOnly ? FileErrReadOnly : 0);
            EXPECT_EQ(kept, "");
            EXPECT_EQ(Read(file), c.readOnly ? "old" : "new");
            // The mode must survive a successful replacement too, so the new content may not
            // arrive with default permissions.
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.mode);
            // Puts the old text back for the pass through the link. On a read-only row this write
            // may fail unnoticed, which does no harm because the text is still "old".
            Write(file, "old");
        }
    }
    // Nothing was left beside the files.
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 6);
}

TEST_F(FileTest, AppendFileFollowsNoLinkAndNoticesWhenItWasReplaced) {
    fs::create_directories(FDir / "LOG");
    fs::create_directories(FDir / "elsewhere");
    Write(FDir / "elsewhere" / "victim", "keep");
    fs::create_symlink(FDir / "elsewhere", FDir / "LINKED");
    fs::create_symlink(FDir / "elsewhere" / "victim", FDir / "LOG" / "link.log");
    fs::create_symlink(FDir / "elsewhere" / "gone", FDir / "LOG" / "dangling.log");
    ASSERT_EQ(mkfifo((FDir / "LOG" / "fifo.log").c_str(), 0600), 0);
    // The rows cover a folder that is itself a link, a link to an existing file, a link whose
    // target is missing, a FIFO and a missing folder.
    const struct {
        fs::path folder;
        const char* name;
    } refused[] = {{FDir / "LINKED", "day.log"},
                   {FDir / "LOG", "link.log"},
                   {FDir / "LOG", "dangling.log"},
                   {FDir / "LOG", "fifo.log"},
                   {FDir / "missing", "day.log"}};
    // A reader on the FIFO, so that opening it for writing would succeed.
    const int reader = open((FDir / "LOG" / "fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const auto& r : refused) {
        TAppendFile file;
        int err = 0;
        EXPECT_FALSE(file.Open(r.folder.string(), r.name, err)) << r.folder << " " << r.name;
        EXPECT_NE(err, 0);
        EXPECT_FALSE(file.IsOpen());
    }
    // The reader has to stay open until the loop is done: without one, a non-blocking open of the
    // FIFO for writing fails by itself and the row would prove nothing.
    close(reader);
    // An open could report failure and still have acted through a link. These checks show that the
    // victim kept its text and that no file was created in the other folder.
    EXPECT_EQ(Read(FDir / "elsewhere" / "victim"), "keep");
    EXPECT_FALSE(fs::exists(FDir / "elsewhere" / "day.log"));
    EXPECT_FALSE(fs::exists(FDir / "elsewhere" / "gone"));

    TAppendFile file;
    int err = 0;
    ASSERT_TRUE(file.Open((FDir / "LOG").string(), "day.log", err));
    EXPECT_TRUE(file.Append("one "));
    EXPECT_TRUE(file.Append("two"));
    EXPECT_TRUE(file.StillInPlace());
    EXPECT_EQ(Read(FDir / "LOG" / "day.log"), "one two");
    fs::rename(FDir / "LOG" / "day.log", FDir / "LOG" / "moved.log");
    // The open file now goes by the name moved.log and nothing is called day.log. Recreating that
    // name below is not enough either: it must lead to the very file that is open.
    EXPECT_FALSE(file.StillInPlace());
    Write(FDir / "LOG" / "day.log", "");
    EXPECT_FALSE(file.StillInPlace()); // another file of that name
    fs::remove_all(FDir / "LOG");
    EXPECT_FALSE(file.StillInPlace());
    file.Close();
    EXPECT_FALSE(file.Append("x"));
}

TEST(Locale, SeparatorsOfDateAndTimeFormats) {
    // Every format goes through both functions with the fallbacks ":" and "/". "%Hh%M" gives "h"
    // as time separator, but has no date fields and so keeps "/". With nothing between hour and
    // minute, or with as much as "xxxxxx", the fallback is used.
    const struct {
        const char* format;
        const char* time;
        const char* date;
    } cases[] = {
        {"%H:%M:%S", ":", "/"},    {"%H.%M.%S", ".", "/"}, {"%T", ":", "/"},
        {"%I:%M:%S %p", ":", "/"}, {"%Hh%M", "h", "/"},    {"%-H:%M", ":", "/"},
        {"%d.%m.%Y", ":", "."},    {"%m/%d/%y", ":", "/"}, {"%Y-%m-%d", ":", "-"},
        {"%F", ":", "-"},          {"%D", ":", "/"},       {"", ":", "/"},
        {"%H", ":", "/"},          {"%H%M", ":", "/"},     {"%Hxxxxxx%M", ":", "/"},
        {"%", ":", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeSeparatorOf(c.format, ":"), c.time) << c.format;
        EXPECT_EQ(DateSeparatorOf(c.format, "/"), c.date) << c.format;
    }
    // The values depend on the locale of the machine running the test, so only their presence can
    // be checked.
    EXPECT_FALSE(UserLocaleSeparators().Time.empty());
    EXPECT_FALSE(UserLocaleSeparators().Date.empty());
}

TEST(Locale, CollationIgnoresLetterCaseAndKnowsUnicode) {
    const TCollator c("C.UTF-8");
    EXPECT_EQ(c.SortKey("ABC"), c.SortKey("abc"));
    EXPECT_EQ(c.SortKey("\xC3\x89T\xC3\x89"), c.SortKey("\xC3\xA9t\xC3\xA9")); // ÉTÉ, été
    // Plain byte order would put "B" (0x42) before "a" (0x61); the keys order the letters without
    // regard to case.
    EXPECT_LT(c.SortKey("a"), c.SortKey("B"));
    EXPECT_LT(c.SortKey("B"), c.SortKey("c"));
    // Bytes that are no UTF-8 sort as U+FFFD, after every letter of the Latin blocks.
    EXPECT_EQ(c.SortKey("\xFF"), c.SortKey("\xEF\xBF\xBD"));
    EXPECT_LT(c.SortKey("z"), c.SortKey("\xFF"));
    // An unknown locale name must still give a usable collator, here one whose key for "Q" equals
    // the C.UTF-8 key for "q".
    const TCollator fallback("no-such-locale");
    EXPECT_EQ(fallback.SortKey("Q"), c.SortKey("q"));
}

TEST(Locale, LocalTimeOfAKnownMoment) {
    std::tm noon{};
    noon.tm_year = 2024 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 9;
    noon.tm_hour = 12;
    // A negative value lets mktime work out whether summer time applies. The fields are local time
    // in both directions, so the round trip holds in whatever time zone the test runs.
    noon.tm_isdst = -1;
    const std::time_t when = std::mktime(&noon);
    std::tm back{};
    ASSERT_TRUE(LocalTimeOf(when, back));
    EXPECT_EQ(back.tm_year, 2024 - 1900);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_mday, 9);
    EXPECT_EQ(back.tm_hour, 12);
}
