/*
 * Exercises the call queue, the tick counter and the choice of the folder where the program keeps
 * its files. The queue tests post closures, from one thread or several, and run them on the test's
 * own thread with Drain. The folder tests steer the outcome through KIVO_IO_HOME and
 * XDG_CONFIG_HOME. These belong to the whole process, so the tests that change them put the
 * earlier state back.
 */
#include "uClock.h"
#include "uMainQueue.h"
#include "uProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace kivo;

TEST(ManualQueue, RunsCallsInPostedOrderIncludingNestedPosts) {
    TManualQueue queue;
    std::vector<int> order;
    // The nested post joins the end of the queue, behind the call that pushes 2, so the order is
    // 1, 2, 3. Drain also runs calls posted while it works: 2 were pending, 3 are counted.
    queue.Post([&] {
        order.push_back(1);
        queue.Post([&] { order.push_back(3); });
    });
    queue.Post([&] { order.push_back(2); });
    EXPECT_EQ(queue.Pending(), 2u);
    EXPECT_EQ(queue.Drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.RunOne());
}

TEST(ManualQueue, PostFromManyThreadsKeepsEachThreadsOrder) {
    TManualQueue queue;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                queue.Post([&seen, t, i] { seen.emplace_back(t, i); });
        });
    // Joining first means no post can arrive after Drain has returned, so all 4 × 500 = 2000
    // entries are there to count.
    for (auto& th : threads)
        th.join();
    queue.Drain();
    ASSERT_EQ(seen.size(), 2000u);
    // Starts at -1 so that each thread's first value, 0, already counts as an increase.
    // Interleaving between threads is left open; only the order within one thread is checked.
    int last[4] = {-1, -1, -1, -1};
    for (auto [t, i] : seen) {
        EXPECT_GT(i, last[t]);
        last[t] = i;
    }
}

TEST(Clock, TickCountIsMonotonicMilliseconds) {
    uint64_t a = TickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t b = TickCount64();
    // A sleep lasts at least its time; how much longer depends on the machine.
    EXPECT_GE(b - a, 15u);
    EXPECT_LT(b - a, 5000u);
    std::printf("clock: a 20 ms sleep took %llu ms\n", static_cast<unsigned long long>(b - a));
}

// Gives each test a temporary path of its own, made unique by the process id, and restores
// KIVO_IO_HOME afterwards. SetUp only clears the path; a test that needs the folder has to create
// it or let the tested code do so.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        FTemp =
            std::filesystem::temp_directory_path() / ("kivo-folder-" + std::to_string(::getpid()));
        std::filesystem::remove_all(FTemp);
        const char* old = std::getenv("KIVO_IO_HOME");
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        // FHadOld keeps an unset variable apart from one set to an empty string.
        FOld = old ? old : "";
        FHadOld = old != nullptr;
    }
    void TearDown() override {
        if (FHadOld)
            setenv("KIVO_IO_HOME", FOld.c_str(), 1);
        else
            unsetenv("KIVO_IO_HOME");
        std::filesystem::remove_all(FTemp);
    }
    std::filesystem::path FTemp;
    std::string FOld;
    bool FHadOld = false;
};

TEST_F(ProgramFolderTest, HomeVariableWinsAndIsCreated) {
    std::string home = (FTemp / "home").string();
    // The trailing slash must be gone from the result, and the folder does not exist yet because
    // SetUp removed its parent.
    setenv("KIVO_IO_HOME", (home + "/").c_str(), 1);
    EXPECT_EQ(ProgramFolder(), home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
}

TEST_F(ProgramFolderTest, WithoutHomeVariableUsesExecutableFolderWhenWritable) {
    unsetenv("KIVO_IO_HOME");
    // The test binary's own build folder is writable.
    EXPECT_EQ(ProgramFolder(), ExecutableFolder());
    EXPECT_TRUE(std::filesystem::exists(PathJoin(ExecutableFolder(), "test_platform")));
}

TEST_F(ProgramFolderTest, UserFallbackFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/some/where/", 1);
    EXPECT_EQ(UserConfigFolder(), "/some/where/KIVO-IO");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of .config below HOME, which can only be
    // checked when HOME itself is absolute.
    if (home != nullptr && *home == '/') {
        setenv("XDG_CONFIG_HOME", "relative/config", 1);
        EXPECT_EQ(UserConfigFolder(), PathJoin(home, ".config/KIVO-IO"));
    }
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The last entries are spelling variants: a trailing slash, a doubled leading slash and a path
// that reaches /usr/bin through "..".
TEST(SystemFolder, InstalledPlacesAreTheSystems) {
    for (const char* folder :
         {"/", "/usr", "/usr/bin", "/usr/local/bin", "/bin", "/sbin", "/lib/x86_64-linux-gnu",
          "/lib64", "/opt/kivo-io/bin", "/snap/kivo-io/12/usr/bin", "/etc", "/usr/bin/",
          "//usr/bin", "/home/../usr/bin"})
        EXPECT_TRUE(IsSystemFolder(folder)) << folder;
}

// "/usrlocal/bin" and "/optional" begin with the letters of a system folder but are other folders,
// so whole path components must be compared. Relative and empty paths do not count as system
// folders either.
TEST(SystemFolder, BuildAndPortableFoldersAreNot) {
    for (const char* folder : {"/home/studio/kivo/build/src/app", "/tmp/kivo", "/usrlocal/bin",
                               "/optional", "/srv/kivo", "/media/usb/KIVO-IO", "build/src/app", ""})
        EXPECT_FALSE(IsSystemFolder(folder)) << folder;
}

TEST_F(ProgramFolderTest, InstalledProgramUsesUserFolderEvenWhenWritable) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    // Points the user folder into the fixture's temporary path, so whatever is created there
    // disappears in TearDown.
    setenv("XDG_CONFIG_HOME", FTemp.c_str(), 1);
    const std::string user = (FTemp / "KIVO-IO").string();
    // /usr/bin is writable for root, who runs the tests in CI: the rule must not care.
    EXPECT_EQ(ProgramFolderFor("/usr/bin"), user);
    EXPECT_EQ(ProgramFolderFor("/opt/kivo-io"), user);
    // A writable build or portable folder keeps the files beside the program...
    std::filesystem::create_directories(FTemp / "portable");
    EXPECT_EQ(ProgramFolderFor((FTemp / "portable").string()), (FTemp / "portable").string());
    // ...and one that does not exist (so cannot be written) falls back as well.
    EXPECT_EQ(ProgramFolderFor((FTemp / "missing").string()), user);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
