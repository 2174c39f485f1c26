// The Windows half of the platform layer, where it differs from Linux: names outside
// ASCII through the wide calls, the named mutex and the second start's pipe, COM port
// names and the program folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestWait.h"
#include "uComPorts.h"
#include "uComputerName.h"
#include "uFile.h"
#include "uLocale.h"
#include "uProgramFolder.h"
#include "uSerialPort.h"
#include "uShowRequest.h"
#include "uSingleInstance.h"
#include "uVersionResource.h"
#include "win/uFileWinReplace.h"
#include "win/uSingleInstanceWin.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& AUtf8) {
    return fs::u8path(AUtf8).wstring();
}

// C++20 gives UTF-8 as char8_t; the program holds it in std::string.
std::string Utf8(const fs::path& APath) {
    const std::u8string text = APath.u8string();
    return std::string(text.begin(), text.end());
}

// A folder C:\...\Users\Françoise\KIVO-IO below the temporary folder, as a user's
// profile on a French or Belgian PC.
class FrancoiseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot = fs::temp_directory_path() / ("kivo-win-" + std::to_string(GetCurrentProcessId()));
        FFolder = FRoot / fs::u8path("Users/Fran\xC3\xA7oise/KIVO-IO");
        fs::create_directories(FFolder);
        FUtf8 = Utf8(FFolder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    std::string Path(const std::string& AName) const { return PathJoin(FUtf8, AName); }

    fs::path FRoot;
    fs::path FFolder;
    std::string FUtf8;
};

TEST_F(FrancoiseFolder, FilesAreWrittenReadAndReplacedUnderTheirRealName) {
    const std::string ini = Path("KIVO-IO.ini");
    int err = 0;
    ASSERT_TRUE(ReplaceFileAtomic(ini, "[Algemeen]\r\nTaal=fr\r\n", err)) << err;
    // The system sees the name with its c-cedilla, not a code page's guess at it.
    EXPECT_TRUE(fs::is_regular_file(FFolder / "KIVO-IO.ini"));
    ASSERT_TRUE(ReplaceFileAtomic(ini, "[Algemeen]\r\nTaal=nl\r\n", err)) << err;
    std::string content;
    ASSERT_TRUE(ReadRegularFile(ini, FileReadCap, content, err)) << err;
    EXPECT_EQ(content, "[Algemeen]\r\nTaal=nl\r\n");
    // Nothing of the replacement is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FFolder))
        ++entries;
    EXPECT_EQ(entries, 1);

    std::time_t modified = 0;
    EXPECT_TRUE(FileModificationTime(ini, modified));
    EXPECT_LT(std::abs(static_cast<long long>(modified - std::time(nullptr))), 3600);

    const std::string log = Path("LOG");
    ASSERT_TRUE(CreateFolder(log, err)) << err;
    TAppendFile file;
    ASSERT_TRUE(file.Open(log, "2026-12-30.log", err)) << err;
    EXPECT_TRUE(file.Append("INFO caf\xC3\xA9\r\n"));
    EXPECT_TRUE(file.StillInPlace());
    EXPECT_TRUE(file.Append("INFO twee\r\n"));
    file.Close();
    ASSERT_TRUE(ReadRegularFile(PathJoin(log, "2026-12-30.log"), FileReadCap, content, err));
    EXPECT_EQ(content, "INFO caf\xC3\xA9\r\nINFO twee\r\n");
}

// The clean-up reads the folder's names through the wide calls too: a save that died
// in a folder with a c-cedilla leaves nothing behind for ever.
TEST_F(FrancoiseFolder, ASaveRemovesTheTemporaryFilesOfASaveThatDied) {
    // No process has this id (they are multiples of 4 far below it).
    const std::string dead = std::to_string(0x3FFFFFFCul);
    const std::string alive = std::to_string(GetCurrentProcessId());
    const std::string deadTemp = ".KIVO-IO.ini." + dead + ".1.tmp";
    const std::string aliveTemp = ".KIVO-IO.ini." + alive + ".7.tmp";
    const std::string deadFolder = ".KIVO-IO.ini." + dead + ".2.tmp";
    std::ofstream(FFolder / deadTemp) << "half a save";
    std::ofstream(FFolder / aliveTemp) << "a save going on";
    fs::create_directories(FFolder / deadFolder);
    int err = 0;
    ASSERT_TRUE(ReplaceFileAtomic(Path("KIVO-IO.ini"), "[Algemeen]\r\n", err)) << err;
    EXPECT_FALSE(fs::exists(FFolder / deadTemp));
    EXPECT_TRUE(fs::is_regular_file(FFolder / aliveTemp));
    EXPECT_TRUE(fs::is_directory(FFolder / deadFolder));
    EXPECT_TRUE(fs::is_regular_file(FFolder / "KIVO-IO.ini"));
}

TEST_F(FrancoiseFolder, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
    int err = 0;
    std::string content;
    EXPECT_FALSE(ReadRegularFile(Path("missing.ini"), FileReadCap, content, err));
    EXPECT_TRUE(IsMissingFileError(err)) << err;
    EXPECT_FALSE(ReadRegularFile(FUtf8, FileReadCap, content, err));
    EXPECT_EQ(err, EISDIR);
    // A device name is a valid file name on Windows: never read or write through it.
    EXPECT_FALSE(ReadRegularFile("NUL", FileReadCap, content, err));
    EXPECT_EQ(err, FileErrNotRegular);
    EXPECT_FALSE(ReplaceFileAtomic(FUtf8, "x", err));
    EXPECT_EQ(err, EISDIR);

    const std::string big = Path("big.txt");
    ASSERT_TRUE(ReplaceFileAtomic(big, std::string(100, 'x'), err));
    EXPECT_FALSE(ReadRegularFile(big, 99, content, err));
    EXPECT_EQ(err, FileErrTooLarge);

    TAppendFile file;
    EXPECT_FALSE(file.Open(Path("no-such-folder"), "x.log", err));
    EXPECT_FALSE(file.IsOpen());
}

// A station locks its settings with the read-only attribute; and a replace that the
// system refuses (another program holds the file without sharing it) leaves the
// old file whole and nothing beside it.
TEST_F(FrancoiseFolder, AReadOnlyOrLockedFileIsLeftAsItWas) {
    const std::string ini = Path("KIVO-IO.ini");
    int err = 0;
    std::string kept;
    ASSERT_TRUE(ReplaceFileAtomic(ini, "old", err));
    const std::wstring wide = Wide(ini);
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(ReplaceFileAtomic(ini, "new", err, kept));
    EXPECT_EQ(err, FileErrReadOnly);
    EXPECT_EQ(kept, "");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));

    HANDLE holder = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReplaceFileAtomic(ini, "new", err, kept));
    EXPECT_NE(err, 0);
    EXPECT_EQ(kept, "");
    CloseHandle(holder);
    std::string content;
    ASSERT_TRUE(ReadRegularFile(ini, FileReadCap, content, err)) << err;
    EXPECT_EQ(content, "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FFolder))
        ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(ReplaceFileAtomic(ini, "new", err, kept)) << err;
}

// What a replace that failed halfway does next: it never deletes the only copy of
// the settings, and it stops.
TEST(ReplaceWindows, AFailedReplaceKeepsTheOldOrTheNewFile) {
    using win::TReplaceStep;
    const struct {
        const char* name;
        win::TReplaceState state;
        TReplaceStep step;
    } cases[] = {
        // target, backup, temp, restore tried, move tried
        {"nothing moved", {true, false, true, false, false}, TReplaceStep::MoveNewIn},
        {"nothing moved, plain move failed",
         {true, false, true, false, true},
         TReplaceStep::KeepOld},
        {"old one only under the backup name",
         {false, true, true, false, false},
         TReplaceStep::RestoreBackup},
        {"backup put back", {true, false, true, true, false}, TReplaceStep::KeepOld},
        {"backup cannot be put back", {false, true, true, true, false}, TReplaceStep::MoveNewIn},
        {"neither can be moved", {false, true, true, true, true}, TReplaceStep::KeepLeftovers},
        {"old one gone, no backup", {false, false, true, false, false}, TReplaceStep::MoveNewIn},
        {"old one gone, new one stuck",
         {false, false, true, false, true},
         TReplaceStep::KeepLeftovers},
        {"new one in place after all", {true, true, false, false, false}, TReplaceStep::Done},
        {"new one moved in", {true, true, false, true, true}, TReplaceStep::Done},
        {"nothing left at all", {false, false, false, false, false}, TReplaceStep::KeepLeftovers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::NextReplaceStep(c.state), c.step) << c.name;
}

TEST_F(FrancoiseFolder, ALogFileMovedAwayIsNoLongerInPlace) {
    int err = 0;
    TAppendFile file;
    ASSERT_TRUE(file.Open(FUtf8, "day.log", err)) << err;
    ASSERT_TRUE(file.StillInPlace());
    // Open files may be renamed on Windows too: our handle shares delete access.
    fs::rename(FFolder / "day.log", FFolder / "old.log");
    EXPECT_FALSE(file.StillInPlace());
}

TEST_F(FrancoiseFolder, ProgramFolderIsTheExecutablesWhenWritableElseAppData) {
    EXPECT_EQ(ProgramFolderFor(FUtf8), FUtf8);
    const std::string appData = Utf8(FRoot / fs::u8path("AppData/Roaming"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", Wide(appData).c_str()));
    EXPECT_EQ(UserConfigFolder(), PathJoin(appData, "KIVO-IO"));
    // Beside an installed program the settings never go.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string system = Utf8(fs::path(windows));
    EXPECT_TRUE(IsSystemFolder(system));
    EXPECT_EQ(ProgramFolderFor(system), PathJoin(appData, "KIVO-IO"));
    EXPECT_FALSE(IsSystemFolder(FUtf8));

    // KIVO_IO_HOME wins, and is created when missing.
    const std::string home = PathJoin(FUtf8, "home");
    ASSERT_TRUE(SetEnvironmentVariableW(L"KIVO_IO_HOME", Wide(home).c_str()));
    EXPECT_EQ(ProgramFolder(), home);
    EXPECT_TRUE(fs::is_directory(FFolder / "home"));
    SetEnvironmentVariableW(L"KIVO_IO_HOME", nullptr);

    EXPECT_EQ(fs::u8path(ExecutablePath()).filename(), "test_platform_windows.exe");
    EXPECT_EQ(fs::u8path(ExecutableFolder()), fs::u8path(ExecutablePath()).parent_path());
}

TEST(SingleInstanceWindows, TheNamedMutexLetsOneCopyRunPerLogon) {
    EXPECT_EQ(DefaultSingleInstanceLockPath(), "Local\\QUEX.KIVOIO.SingleInstance");
    // A name of our own, so a KIVO-IO running on this machine is not disturbed.
    const std::string name = "Local\\QUEX.KIVOIO.Test." + std::to_string(GetCurrentProcessId());
    TSingleInstance first(name);
    TSingleInstance second(name);
    EXPECT_EQ(first.Acquire(), TSingleInstanceResult::Acquired);
    EXPECT_EQ(first.Acquire(), TSingleInstanceResult::Acquired);
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::AlreadyRunning);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::Acquired);
    // A name that is not a mutex's cannot guard: the program runs without the guard.
    TSingleInstance broken("Local\\bad\\name\\with\\folders");
    EXPECT_EQ(broken.Acquire(), TSingleInstanceResult::Unguarded);
    EXPECT_FALSE(broken.LastError().empty());
}

// A first copy started elevated (by a setup program) holds a mutex that a normal
// start may not open: CreateMutexW then fails with ERROR_ACCESS_DENIED, and that
// means a copy runs, not that there is no guard.
TEST(SingleInstanceWindows, AMutexWeMayNotOpenMeansAnotherCopyRuns) {
    using win::TMutexStep;
    EXPECT_EQ(win::MutexStepAfterCreate(true, ERROR_SUCCESS), TMutexStep::Acquired);
    EXPECT_EQ(win::MutexStepAfterCreate(true, ERROR_ALREADY_EXISTS), TMutexStep::AlreadyRunning);
    EXPECT_EQ(win::MutexStepAfterCreate(false, ERROR_ACCESS_DENIED), TMutexStep::OpenToCheck);
    EXPECT_EQ(win::MutexStepAfterCreate(false, ERROR_INVALID_HANDLE), TMutexStep::Unguarded);
    EXPECT_EQ(win::MutexStepAfterCreate(false, ERROR_PATH_NOT_FOUND), TMutexStep::Unguarded);
    EXPECT_EQ(win::MutexStepAfterOpen(true, ERROR_SUCCESS), TMutexStep::AlreadyRunning);
    EXPECT_EQ(win::MutexStepAfterOpen(false, ERROR_ACCESS_DENIED), TMutexStep::AlreadyRunning);
    EXPECT_EQ(win::MutexStepAfterOpen(false, ERROR_FILE_NOT_FOUND), TMutexStep::CreateAgain);
    EXPECT_EQ(win::MutexStepAfterOpen(false, ERROR_INVALID_HANDLE), TMutexStep::Unguarded);

    // The real thing: a mutex whose empty access list lets nobody in.
    const std::string name =
        "Local\\QUEX.KIVOIO.Test.Denied." + std::to_string(GetCurrentProcessId());
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    alignas(DWORD) unsigned char aclBytes[sizeof(ACL)];
    auto* acl = reinterpret_cast<ACL*>(aclBytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HANDLE elevated = CreateMutexW(&attributes, FALSE, Wide(name).c_str());
    ASSERT_NE(elevated, nullptr);
    // As a normal start sees it: no handle, and access denied.
    HANDLE probe = CreateMutexW(nullptr, FALSE, Wide(name).c_str());
    const DWORD probeError = GetLastError();
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(probeError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (probe != nullptr)
        CloseHandle(probe);
    TSingleInstance second(name);
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::AlreadyRunning) << second.LastError();
    EXPECT_FALSE(second.Held());
    CloseHandle(elevated);
    EXPECT_EQ(second.Acquire(), TSingleInstanceResult::Acquired);
}

TEST(ShowRequestWindows, ASecondStartIsHeardThroughThePipeOfItsUserAndSession) {
    const std::string test = "QUEX.KIVOIO.Test." + std::to_string(GetCurrentProcessId());
    const std::string path = ShowRequestPathFor("Local\\" + test + ".lock");
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const std::string name = ShowRequestPipeName(path);
    const std::string prefix =
        "\\\\.\\pipe\\" + test + ".Show." + std::to_string(session) + ".S-1-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(ShowRequestPipeName(ShowRequestPathFor(DefaultSingleInstanceLockPath()))
                  .rfind("\\\\.\\pipe\\QUEX.KIVOIO.SingleInstance.Show.", 0),
              0u);

    std::string error;
    EXPECT_FALSE(SendShowRequest(path, 1000, error));
    EXPECT_FALSE(error.empty());
    std::atomic<int> shown{0};
    TShowRequestListener listener(path);
    ASSERT_TRUE(listener.Start([&] { ++shown; }, error)) << error;
    // The name belongs to one listener: a pipe made first by anybody else is not joined.
    TShowRequestListener second(path);
    EXPECT_FALSE(second.Start([&] { ++shown; }, error));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(SendShowRequest(path, 5000, error)) << error;
        EXPECT_EQ(shown.load(), i);
    }
    // Anything but the one line is not a request.
    for (const std::string& bytes : {std::string(), std::string("hide\n"),
                                     std::string("show\nshow\n"), std::string(4096, 's')}) {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(test::WaitFor([&] {
            pipe = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            return pipe != INVALID_HANDLE_VALUE; // busy with the one before for a moment
        }));
        DWORD written = 0;
        // A long one is cut short when the listener lets go first.
        if (!bytes.empty())
            WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(pipe);
    }
    EXPECT_TRUE(SendShowRequest(path, 5000, error)) << error;
    EXPECT_EQ(shown.load(), 4);
    // A stopped listener frees the name for the next copy.
    listener.Stop();
    EXPECT_FALSE(SendShowRequest(path, 1000, error));
    ASSERT_TRUE(second.Start([&] { ++shown; }, error)) << error;
    EXPECT_TRUE(SendShowRequest(path, 5000, error)) << error;
    EXPECT_EQ(shown.load(), 5);
}

TEST(SerialWindows, MissingPortsAreNotFoundAndListedOnesAreDevicePaths) {
    TSerialPort port;
    EXPECT_FALSE(port.Open(250, 9600));
    EXPECT_EQ(port.LastError(), TSerialPort::ErrorNotFound);
    EXPECT_FALSE(port.Open(0, 9600));
    EXPECT_EQ(port.LastError(), TSerialPort::ErrorNotFound);
    EXPECT_FALSE(TSerialPort::NoPermission(5));
    int32_t last = 0;
    for (const TComPortEntry& entry : EnumerateComPorts()) {
        EXPECT_GT(entry.Number, last);
        last = entry.Number;
        EXPECT_EQ(entry.Path, "\\\\.\\COM" + std::to_string(entry.Number));
    }
}

TEST(SystemWindows, TextsFromTheSystemArriveAsUtf8) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"COMPUTERNAME", L"STUDIO-FRAN\u00C7OISE"));
    EXPECT_EQ(ComputerName(), "STUDIO-FRAN\xC3\x87OISE");
    const TLocaleSeparators& separators = UserLocaleSeparators();
    EXPECT_FALSE(separators.Date.empty());
    EXPECT_FALSE(separators.Time.empty());
    std::tm local{};
    EXPECT_TRUE(LocalTimeOf(0, local));
    // Sorting ignores case, also outside ASCII.
    TCollator collator("fr_FR.UTF-8");
    EXPECT_EQ(collator.SortKey("\xC3\x89t\xC3\xA9"), collator.SortKey("\xC3\xA9T\xC3\x89"));
    EXPECT_LT(collator.SortKey("abc"), collator.SortKey("ABD"));
    // A test program carries no version resource.
    TVersionResource resource;
    EXPECT_FALSE(ReadOwnVersionResource({"CompanyName"}, resource));
}

} // namespace
} // namespace kivo
