// The real program with bad files beside it: a settings file of random bytes,
// good settings among random bytes, one of ten megabytes, one that cannot be
// read, a filter file of 100,000 lines, a LOG that is a plain file, and settings,
// filter or icon files that are a FIFO or a link to /dev/zero. It starts, uses what it can, stays
// small, and never loses a good settings file nor writes over one it could not read.
#include "E2eHarness.h"
#include "test_engine_fakes.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include <sys/stat.h>

namespace kivo::e2e {
namespace {

std::string RandomBytes(std::size_t ASize, unsigned ASeed) {
    std::mt19937 random(ASeed);
    std::string data(ASize, '\0');
    for (char& c : data)
        c = static_cast<char>(random() & 0xFF);
    return data;
}

std::string GoodIni(int AHubPort, int ADhdPort = 0) {
    std::string ini = "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n["
                      "Netwerk]\r\nPoort=" +
                      std::to_string(AHubPort) + "\r\n\r\n";
    if (ADhdPort > 0)
        ini +=
            "[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" + std::to_string(ADhdPort) +
            "\r\n\r\n[Speler1]\r\nDhdStart=11223344\r\n\r\n"
            "[Speler2]\r\nDhdStart=0a1b2c3d\r\n\r\n";
    return ini;
}

// KIVO-Live says HELLO on the hub and gets its welcome.
bool HubAnswers(int APort, TPeer& ALive) {
    std::string line;
    return ALive.Connect(APort) && ALive.Send("HELLO LIVE desk") && ALive.ReadLine(line, 10000) &&
           line == "WELCOME 1";
}

bool Stops(TProgram& AProgram) {
    AProgram.Signal(SIGTERM);
    return AProgram.WaitExit(20000) == 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 AStart)
        .count();
}

TEST(BadFiles, SettingsFileThatIsNoSettingsFileIsLeftAlone) {
    // Nothing usable in it: no first-start question (that would stop an unattended
    // start), the program runs on the defaults, and its exit leaves the file as it was.
    const struct {
        const char* Name;
        bool Folder;
    } cases[] = {{"random bytes", false}, {"a folder where the file should be", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStudio studio;
        const std::string junk = RandomBytes(64 * 1024, 1);
        if (c.Folder)
            fs::create_directories(studio.Ini() / "inside");
        else
            WriteFile(studio.Ini(), junk);
        TProgram program(studio.Home(), studio.Runtime());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
        EXPECT_TRUE(Stops(program)) << program.Output();
        EXPECT_EQ(program.WindowsShown(),
                  (std::vector<std::string>{"kivo::TfrmSplash", "kivo::TfrmMain"}));
        if (c.Folder) {
            EXPECT_TRUE(fs::is_directory(studio.Ini() / "inside"));
            EXPECT_NE(program.Output().find("KIVO-IO.ini"), std::string::npos) << program.Output();
        } else {
            EXPECT_EQ(ReadFile(studio.Ini()), junk);
        }
    }
}

TEST(BadFiles, GoodSettingsAmongJunkAreUsedAndKept) {
    const struct {
        const char* Name;
        std::string Before;
        std::string After;
    } cases[] = {
        {"random bytes around the good lines", RandomBytes(32 * 1024, 2) + "\r\n",
         "\r\n" + RandomBytes(32 * 1024, 3)},
        {"ten megabytes", "",
         [] {
             std::string tail = "[Studio]\r\n";
             for (int n = 0; tail.size() < 10 * 1024 * 1024; ++n)
                 tail += "Regel" + std::to_string(n) + "=" + std::string(80, 'x') + "\r\n";
             return tail + "Laatste=ja\r\n";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStudio studio;
        const int port = FreePort();
        WriteFile(studio.Ini(), c.Before + GoodIni(port) + c.After);
        TProgram program(studio.Home(), studio.Runtime());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
        const int64_t shownMs = MsSince(start);
        TPeer live;
        EXPECT_TRUE(HubAnswers(port, live)) << program.Output();
        EXPECT_TRUE(Stops(program)) << program.Output();
        std::printf("bad files [%s]: %zu bytes, main window after %lld ms\n", c.Name,
                    static_cast<std::size_t>(fs::file_size(studio.Ini())),
                    static_cast<long long>(shownMs));

        // Saved on the way out: the good values are still there, and so is
        // what this program does not know.
        TAppSettings saved(studio.Ini().string());
        ASSERT_TRUE(saved.Load()) << saved.LoadError();
        EXPECT_EQ(saved.LanguageCode, "en");
        EXPECT_EQ(saved.ListenPort, port);
        if (c.After.size() > 1024 * 1024) {
            const std::string text = ReadFile(studio.Ini());
            EXPECT_GE(text.size(), c.After.size());
            EXPECT_NE(text.find("Laatste=ja"), std::string::npos);
        }
    }
}

TEST(BadFiles, FilterOfOneHundredThousandLinesIsUsed) {
    TStudio studio;
    test::TFakeConsole dhd;
    const int port = FreePort();
    WriteFile(studio.Ini(), GoodIni(port, dhd.Port()));
    // The block 05 11 22 33 44 carries the start code of player 1 but is known
    // background noise; every other line is noise too.
    std::mt19937 random(5);
    std::string filter = "\xEF\xBB\xBF# noise of the core\r\n";
    for (int n = 0; n < 100000; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "%08X%08X\r\n", static_cast<unsigned>(random()),
                      static_cast<unsigned>(random()));
        filter += line;
        if (n == 50000)
            filter += "0511223344\r\n";
    }
    WriteFile(studio.Home() / "socketfilter.txt", filter);
    TProgram program(studio.Home(), studio.Runtime());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
    const int64_t shownMs = MsSince(start);
    TPeer live;
    ASSERT_TRUE(HubAnswers(port, live)) << program.Output();

    // The ignored block alone on one connection, then a real fader start on the
    // next: the first DECK line KIVO-Live sees is that of player 2.
    ASSERT_TRUE(dhd.Accept(30000)) << program.Output();
    dhd.Send(std::string("\x05\x11\x22\x33\x44", 5));
    dhd.DropClient();
    ASSERT_TRUE(dhd.Accept(30000)) << program.Output();
    dhd.Send(std::string("\x01\x02\x0A\x1B\x2C\x3D", 6));
    std::string line;
    do {
        ASSERT_TRUE(live.ReadLine(line, 10000)) << program.Output();
    } while (line.rfind("DECK ", 0) != 0);
    EXPECT_EQ(line, "DECK 2 PLAY");
    EXPECT_TRUE(Stops(program)) << program.Output();
    // Read, never rewritten.
    EXPECT_EQ(ReadFile(studio.Home() / "socketfilter.txt"), filter);
    std::printf("bad files [filter of 100000 lines]: main window after %lld ms\n",
                static_cast<long long>(shownMs));
}

TEST(BadFiles, LogThatIsAPlainFileCostsOnlyTheLog) {
    TStudio studio;
    const int port = FreePort();
    WriteFile(studio.Ini(), GoodIni(port));
    const std::string notes = "not a folder\n";
    WriteFile(studio.Home() / "LOG", notes);
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
    TPeer live;
    EXPECT_TRUE(HubAnswers(port, live)) << program.Output();
    TPeer server;
    ASSERT_TRUE(server.Connect(port));
    ASSERT_TRUE(server.Send("HELLO SERVER automation"));
    ASSERT_TRUE(live.Expect("PEER SERVER ONLINE", 10000));
    EXPECT_TRUE(Stops(program)) << program.Output();
    EXPECT_EQ(ReadFile(studio.Home() / "LOG"), notes);
    TAppSettings saved(studio.Ini().string());
    ASSERT_TRUE(saved.Load()) << saved.LoadError();
    EXPECT_EQ(saved.ListenPort, port);
    EXPECT_TRUE(saved.Logging);
}

// Peak resident memory of a running program in KiB, -1 when it cannot be read.
long PeakKb(pid_t APid) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(BadFiles, SettingsFilterOrIconFileThatIsAFifoOrDevZeroNeitherHangsNorGrows) {
    // What the program takes with plain files, as the yardstick for the rest.
    long baselineKb = 0;
    {
        TStudio studio;
        const int port = FreePort();
        WriteFile(studio.Ini(), GoodIni(port));
        TProgram program(studio.Home(), studio.Runtime());
        ASSERT_TRUE(program.Start());
        TPeer live;
        ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
        ASSERT_TRUE(HubAnswers(port, live)) << program.Output();
        baselineKb = PeakKb(program.Pid());
        EXPECT_TRUE(Stops(program)) << program.Output();
    }
    ASSERT_GT(baselineKb, 0);
    const auto makeFifo = [](const fs::path& APath) { ASSERT_EQ(mkfifo(APath.c_str(), 0600), 0); };
    const auto linkZero = [](const fs::path& APath) { fs::create_symlink("/dev/zero", APath); };
    const struct {
        const char* Name;
        bool Ini; // the settings file is the bad one, else File
        const char* File;
        std::function<void(const fs::path&)> Make;
    } cases[] = {
        {"socketfilter.txt a FIFO", false, "socketfilter.txt", makeFifo},
        {"socketfilter.txt a link to /dev/zero", false, "socketfilter.txt", linkZero},
        {"KIVO-IO.ini a FIFO", true, "", makeFifo},
        {"KIVO-IO.ini a link to /dev/zero", true, "", linkZero},
        // The icon is read before the hub listens: it must not hold up the start.
        {"KIVO-IO.ico a FIFO", false, "KIVO-IO.ico", makeFifo},
        {"KIVO-IO.ico a link to /dev/zero", false, "KIVO-IO.ico", linkZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStudio studio;
        const int port = FreePort();
        const fs::path bad = c.Ini ? studio.Ini() : studio.Home() / c.File;
        if (!c.Ini)
            WriteFile(studio.Ini(), GoodIni(port));
        c.Make(bad);
        TProgram program(studio.Home(), studio.Runtime());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.Start());
        if (c.Ini) {
            // Unreadable settings: the defaults, without the first-start question.
            ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
        } else {
            ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain", 30000)) << program.Output();
            TPeer live;
            ASSERT_TRUE(HubAnswers(port, live)) << program.Output();
            ASSERT_TRUE(live.Send("PING"));
            EXPECT_TRUE(live.Expect("PONG", 10000)) << program.Output();
        }
        const int64_t upMs = MsSince(start);
        const long peakKb = PeakKb(program.Pid());
        EXPECT_LT(peakKb, baselineKb + 64 * 1024) << "baseline " << baselineKb << " KiB";
        EXPECT_TRUE(Stops(program)) << program.Output();
        if (c.Ini) {
            EXPECT_NE(program.Output().find("KIVO-IO.ini"), std::string::npos) << program.Output();
        }
        EXPECT_TRUE(fs::is_symlink(bad) ? fs::read_symlink(bad) == "/dev/zero" : fs::is_fifo(bad));
        std::printf("bad files [%s]: up after %lld ms, peak %ld KiB (plain files %ld KiB)\n",
                    c.Name, static_cast<long long>(upMs), peakKb, baselineKb);
    }
}

} // namespace
} // namespace kivo::e2e
