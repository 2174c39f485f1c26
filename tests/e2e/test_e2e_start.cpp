// Start-up of the real program: one copy per session, and the first-run
// language question that writes nothing when it is cancelled.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kivo::e2e {
namespace {

std::string Ini(const std::string& ATaal, int APort) {
    return "[Algemeen]\r\nTaal=" + ATaal +
           "\r\nLoggen=1\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" +
           std::to_string(APort) + "\r\n\r\n[Studio]\r\nEigen=waarde\r\n\r\n";
}

TEST(ProgramStart, SecondCopyIsRefusedInItsOwnLanguage) {
    TStudio studio;
    const int firstPort = FreePort();
    fs::create_directories(studio.Home("second"));
    WriteFile(studio.Ini(), Ini("en", firstPort));
    TProgram first(studio.Home(), studio.Runtime());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForWindow("kivo::TfrmMain")) << first.Output();

    // Same session (runtime folder), other program folder and port: if the guard
    // failed it would build a window and listen there.
    const int secondPort = FreePort();
    const std::string secondIni = Ini("DE", secondPort);
    WriteFile(studio.Ini("second"), secondIni);
    TProgram second(studio.Home("second"), studio.Runtime());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForWindow("QMessageBox")) << second.Output();
    EXPECT_NE(second.Output().find("KIVO-IO wird bereits ausgef\xC3\xBChrt. Das Programm kann "
                                   "nur einmal gestartet werden."),
              std::string::npos);
    EXPECT_EQ(second.WindowsShown(), std::vector<std::string>{"QMessageBox"});
    EXPECT_FALSE(Listening(secondPort));

    // Closing the information box ends the copy cleanly and untouched.
    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_EQ(ReadFile(studio.Ini("second")), secondIni);
    EXPECT_FALSE(fs::exists(studio.Home("second") / "LOG"));
    EXPECT_TRUE(first.Running());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);

    // Once the first copy has gone the lock is free again.
    TProgram third(studio.Home("second"), studio.Runtime());
    ASSERT_TRUE(third.Start());
    EXPECT_TRUE(third.WaitForWindow("kivo::TfrmMain")) << third.Output();
    third.Signal(SIGINT);
    EXPECT_EQ(third.WaitExit(), 0);
}

TEST(ProgramStart, CancelledFirstRunWritesNothing) {
    const int port = FreePort();
    const struct {
        const char* Name;
        bool WithIni;
        std::string Taal;
    } cases[] = {
        {"empty code", true, ""},
        {"unknown code", true, "xx"},
        {"word instead of code", true, "english"},
        {"no settings file", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStudio studio;
        const std::string ini = Ini(c.Taal, port);
        if (c.WithIni)
            WriteFile(studio.Ini(), ini);
        TProgram program(studio.Home(), studio.Runtime());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForWindow("kivo::TLanguageDialog")) << program.Output();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitExit(), 0);

        EXPECT_EQ(program.WindowsShown(), std::vector<std::string>{"kivo::TLanguageDialog"});
        EXPECT_FALSE(Listening(port));
        if (c.WithIni)
            EXPECT_EQ(ReadFile(studio.Ini()), ini);
        else
            EXPECT_FALSE(fs::exists(studio.Ini()));
        EXPECT_FALSE(fs::exists(studio.Home() / "LOG"));
        EXPECT_FALSE(fs::exists(studio.Home() / "socketfilter.txt"));
    }
}

TEST(ProgramStart, ValidCodeInAnyCaseSkipsTheQuestion) {
    TStudio studio;
    WriteFile(studio.Ini(), Ini("Nl", FreePort()));
    TProgram program(studio.Home(), studio.Runtime());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain")) << program.Output();
    const long long shownMs = MillisecondsSince(start);
    start = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    std::printf("e2e: main window %lld ms after start (splash included), stop %lld ms\n", shownMs,
                MillisecondsSince(start));
    EXPECT_EQ(program.WindowsShown(),
              (std::vector<std::string>{"kivo::TfrmSplash", "kivo::TfrmMain"}));
}

// A settings file that is there but cannot be read is an error, not a first start:
// no question, the hub and the page on their default ports, the reason on stderr,
// in the log file and on the page, and the file (here a folder) left as it is.
TEST(ProgramStart, UnreadableSettingsStartOnTheDefaultsAndAreNeverSavedOver) {
    TStudio studio;
    fs::create_directories(studio.Ini() / "inside");
    // The default ports are fixed: what another program holds cannot be checked here.
    const bool hubFree = !Listening(5300);
    const bool pageFree = !Listening(5380);
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForWindow("kivo::TfrmMain")) << program.Output();
    EXPECT_EQ(program.WindowsShown(),
              (std::vector<std::string>{"kivo::TfrmSplash", "kivo::TfrmMain"}));
    // The system's own words for the reason follow the program's locale.
    const std::string output = program.Output();
    EXPECT_NE(output.find("KIVO-IO: Kan bestand \"" + studio.Ini().string() + "\" niet lezen: "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("; KIVO-IO werkt met de standaardinstellingen en bewaart ze niet\n"),
              std::string::npos)
        << output;
    if (hubFree)
        EXPECT_TRUE(test::WaitFor([] { return Listening(5300); }, kDeadlineMs));
    else
        std::printf("e2e: port 5300 is taken by another program, the hub is not checked\n");
    if (pageFree) {
        std::string status;
        EXPECT_TRUE(test::WaitFor(
            [&] {
                status = test::HttpGet(5380, "/api/status").Body;
                // The page, which others may see, names no folder.
                return status.find("\"settings_error\":\"Kan bestand \\\"KIVO-IO.ini\\\" "
                                   "niet lezen: ") != std::string::npos;
            },
            kDeadlineMs))
            << status;
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_NE(program.Output().find("KIVO-IO: instellingen niet bewaard: KIVO-IO.ini kon bij de "
                                    "start niet gelezen worden\n"),
              std::string::npos)
        << program.Output();
    EXPECT_TRUE(fs::is_directory(studio.Ini() / "inside"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(studio.Home()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"KIVO-IO.ini", "LOG"}));
    std::string log;
    for (const auto& entry : fs::directory_iterator(studio.Home() / "LOG"))
        log += ReadFile(entry.path());
    EXPECT_NE(log.find("ERROR: Kan bestand \""), std::string::npos) << log;
}

} // namespace
} // namespace kivo::e2e

namespace kivo::e2e {
namespace {

// A DISPLAY whose X server is gone: one line of ours and exit code 1, not Qt's
// abort with its advice to reinstall.
TEST(ProgramStart, ADisplayThatDoesNotAnswerEndsWithOneLine) {
    TStudio studio;
    const int port = FreePort();
    const std::string ini = Ini("en", port);
    WriteFile(studio.Ini(), ini);
    int number = 4711;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    TProgram program(studio.Home(), studio.Runtime());
    program.UseDisplay(":" + std::to_string(number));
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.WaitExit(), 1) << program.Output();
    EXPECT_EQ(program.Output(),
              "KIVO-IO: KIVO-IO cannot open the display \":" + std::to_string(number) +
                  "\" (no graphical desktop answers there); to run without a "
                  "screen, start it with QT_QPA_PLATFORM=offscreen\n");
    EXPECT_EQ(ReadFile(studio.Ini()), ini);
    EXPECT_FALSE(Listening(port));
}

} // namespace
} // namespace kivo::e2e
