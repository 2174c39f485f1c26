/*
 * Checks the lock file that keeps a second copy of the program from running, with several
 * TSingleInstance objects in one process standing for several programs. The lock's place comes
 * from XDG_RUNTIME_DIR or, without it, from a per-user folder under TMPDIR. Each test therefore
 * points these variables at a fresh folder before it acquires anything, and the fixture puts them
 * back afterwards.
 */
#include "uSingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace kivo {
namespace {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kivo-instance-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Unset and empty are different states, so a flag is kept beside the text. The text is
        // copied because a later setenv may invalidate the pointer from getenv.
        FHadRuntime = old != nullptr;
        if (old)
            FOldRuntime = old;
        const char* oldTmp = std::getenv("TMPDIR");
        FHadTmp = oldTmp != nullptr;
        if (oldTmp)
            FOldTmp = oldTmp;
    }
    void TearDown() override {
        if (FHadRuntime)
            setenv("XDG_RUNTIME_DIR", FOldRuntime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        if (FHadTmp)
            setenv("TMPDIR", FOldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        // Gives the owner full access again so that the folder can be emptied; with ec a failure
        // here does not throw.
        fs::permissions(FDir, fs::perms::owner_all, ec);
        fs::remove_all(FDir, ec);
    }
    std::string FDir;
    std::string FOldRuntime, FOldTmp;
    bool FHadRuntime = false, FHadTmp = false;
};

TEST_F(SingleInstance, SecondHolderIsRefusedUntilTheFirstReleases) {
    setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
    const std::string path = DefaultSingleInstanceLockPath();
    EXPECT_EQ(path, FDir + "/QUEX.KIVOIO.SingleInstance.lock");

    TSingleInstance first;
    TSingleInstance second;
    ASSERT_EQ(first.Acquire(), TSingleInstanceResult::Acquired);
    EXPECT_TRUE(first.Held());
    // Asking again while holding the lock succeeds; it is not mistaken for another holder.
    EXPECT_EQ(first.Acquire(), TSingleInstanceResult::Acquired);
    // The guard must also work between two objects of one process, which a plain fcntl record lock
    // would not do.
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::AlreadyRunning);
    EXPECT_FALSE(second.Held());

    first.Release();
    // A second release does nothing.
    first.Release();
    EXPECT_TRUE(fs::exists(path)); // the file stays, only the lock goes
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::Acquired);
}

TEST_F(SingleInstance, LockEndsWithItsOwner) {
    setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
    {
        TSingleInstance owner;
        ASSERT_EQ(owner.Acquire(), TSingleInstanceResult::Acquired);
    }
    TSingleInstance next;
    EXPECT_EQ(next.Acquire(), TSingleInstanceResult::Acquired);
}

TEST_F(SingleInstance, WithoutRuntimeFolderAPrivateTempFolderIsUsed) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", FDir.c_str(), 1);
    // The effective user id in the name gives users who share a temporary folder a folder each.
    const std::string folder = FDir + "/kivo-io-" + std::to_string(geteuid());
    EXPECT_EQ(DefaultSingleInstanceLockPath(), folder + "/QUEX.KIVOIO.SingleInstance.lock");

    TSingleInstance first;
    ASSERT_EQ(first.Acquire(), TSingleInstanceResult::Acquired) << first.LastError();
    struct stat st {};
    // lstat does not follow links, so the mode is that of the entry itself.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TSingleInstance second;
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::AlreadyRunning);
}

// What another user could leave in the shared temporary folder must not be
// taken for our lock: the program then runs without the guard.
TEST_F(SingleInstance, UntrustedPlacesGiveNoGuard) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", FDir.c_str(), 1);
    const std::string folder = FDir + "/kivo-io-" + std::to_string(geteuid());

    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 becomes 0755 under 022); chmod sets it in full.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    TSingleInstance open;
    EXPECT_EQ(open.Acquire(), TSingleInstanceResult::Unguarded);
    EXPECT_FALSE(open.LastError().empty());
    // rmdir only removes an empty folder, so this also shows that no lock file was left in it.
    ASSERT_EQ(rmdir(folder.c_str()), 0);

    // The link leads to a folder from mkdtemp, which is ours with mode 0700: only being a link can
    // be the reason for the refusal.
    ASSERT_EQ(symlink(FDir.c_str(), folder.c_str()), 0);
    TSingleInstance linkedFolder;
    EXPECT_EQ(linkedFolder.Acquire(), TSingleInstanceResult::Unguarded);
    ASSERT_EQ(unlink(folder.c_str()), 0);

    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The target does not exist. Creating the lock file through the link would make it appear,
    // which the last check rules out.
    const std::string target = FDir + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), (folder + "/QUEX.KIVOIO.SingleInstance.lock").c_str()), 0);
    TSingleInstance linkedFile;
    EXPECT_EQ(linkedFile.Acquire(), TSingleInstanceResult::Unguarded);
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
} // namespace kivo
