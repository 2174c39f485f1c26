// The status page as a browser shows it: headless Chromium loads "/" from the
// running program and the rendered page is read back through DevTools.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace kivo::e2e {
namespace {

TEST(StatusPageInABrowser, ShowsKivoLiveConnectedAndAFaderStartMadeMeanwhile) {
    TStudio studio;
    TFakeDhd dhd;
    const int hubPort = FreePort();
    const int statusPort = FreePort();
    WriteFile(
        studio.Ini(),
        "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(hubPort) +
            "\r\n\r\n[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
            std::to_string(dhd.Port()) +
            "\r\n\r\n[Speler1]\r\nDhdStart=1001a001\r\n\r\n[Speler2]\r\nDhdStart=0a1b2c3d"
            "\r\n\r\n[Speler3]\r\nDhdStart=1003a001\r\n\r\n[Bewaking]\r\nPoort=" +
            std::to_string(statusPort) + "\r\n");
    // Noise of the core that holds player 3's start code.
    WriteFile(studio.Home() / "socketfilter.txt", "# noise\r\n1003A001FF\r\n");
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(dhd.Accept()) << program.Output();
    // Before KIVO-Live is there: a start that nobody plays, for the page's trail.
    ASSERT_TRUE(dhd.Send({0x10, 0x01, 0xA0, 0x01}));
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return test::HttpGet(statusPort, "/api/triggers").Body.find("\"not_sent\"") !=
                   std::string::npos;
        },
        10000));
    TPeer live;
    ASSERT_TRUE(live.Connect(hubPort));
    ASSERT_TRUE(live.Send("HELLO LIVE <b>desk&amp;1</b>"));
    ASSERT_TRUE(live.Expect("PEER SERVER OFFLINE"));
    TPeer server;
    ASSERT_TRUE(server.Connect(hubPort));
    ASSERT_TRUE(server.Send("HELLO SERVER automation"));
    ASSERT_TRUE(server.Send("STATE AUTO 0"));
    ASSERT_TRUE(live.Expect("STATE AUTO 0"));
    ASSERT_TRUE(test::WaitFor([&] { return Listening(statusPort); }, 10000));

    const char* shotDir = std::getenv("KIVO_SCREENSHOT_DIR");
    const fs::path dir = shotDir != nullptr ? fs::path(shotDir) : studio.Home();
    const fs::path shot = dir / "status-page.png";
    const fs::path trailShot = dir / "status-page-triggers.png";
    const std::string command =
        "/usr/bin/python3 " KIVO_E2E_SCRIPTS "/browser_check.py "
        "http://127.0.0.1:" +
        std::to_string(statusPort) + "/ '" + shot.string() +
        "' '<b>desk&amp;1</b>' 'Fader start player 2 (DHD 52SX code 0A1B2C3D)' "
        "filtered,suppressed,acted,not_sent '" +
        trailShot.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char line[4096];
    bool faderDone = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        said += line;
        // The page is up and shows KIVO-Live: now the fader opens.
        if (said.find("cards ok\n") != std::string::npos && !faderDone) {
            faderDone = true;
            // With its repeat in the same block, then noise that holds player 3's code.
            ASSERT_TRUE(dhd.Send({0x01, 0x02, 0x0A, 0x1B, 0x2C, 0x3D, 0x0A, 0x1B, 0x2C, 0x3D}));
            ASSERT_TRUE(live.Expect("DECK 2 PLAY"));
            ASSERT_TRUE(dhd.Send({0x10, 0x03, 0xA0, 0x01, 0xFF}));
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << said;
    // The fader line came in hidden while the log showed settings only; its own
    // category shows it.
    EXPECT_NE(said.find("log filter ok "), std::string::npos) << said;
    EXPECT_NE(said.find("log ok"), std::string::npos) << said;
    // The trail's table, newest first, each decision in a colour of its own (which one
    // follows the style, light or dark), and the filter.
    const std::size_t trail = said.find("trail ok ");
    ASSERT_NE(trail, std::string::npos) << said;
    std::istringstream rows(said.substr(trail + 9, said.find('\n', trail) - trail - 9));
    std::vector<std::string> shown;
    std::set<std::string> colours;
    for (std::string row; std::getline(rows, row, '|');) {
        shown.push_back(row.substr(0, row.rfind('/')));
        colours.insert(row.substr(row.rfind('/') + 1));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"3/ignored by the socket filter",
                                               "2/suppressed (repeat within 400 ms)", "2/sent",
                                               "1/not sent: nobody connected"}))
        << said;
    EXPECT_EQ(colours.size(), 4u) << said;
    EXPECT_NE(said.find("filter ok suppressed,acted\n"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(shot) && fs::exists(trailShot));
    std::printf("%sscreenshots %s %s\n", said.c_str(), shot.c_str(), trailShot.c_str());
}

TEST(StatusPageInABrowser, ShowsALostLinkAndSaysWhenTheProgramStopsAnswering) {
    TStudio studio;
    const int hubPort = FreePort();
    const int statusPort = FreePort();
    WriteFile(studio.Ini(),
              "[Algemeen]\r\nTaal=en\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(hubPort) +
                  "\r\n\r\n[Bewaking]\r\nPoort=" + std::to_string(statusPort) + "\r\n");
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(test::WaitFor([&] { return Listening(statusPort); }, 10000));
    {
        TPeer live;
        ASSERT_TRUE(live.Connect(hubPort));
        ASSERT_TRUE(live.Send("HELLO LIVE desk1"));
        ASSERT_TRUE(live.Expect("PEER SERVER OFFLINE"));
    } // KIVO-Live leaves

    const char* shotDir = std::getenv("KIVO_SCREENSHOT_DIR");
    const fs::path dir = shotDir != nullptr ? fs::path(shotDir) : studio.Home();
    const fs::path lost = dir / "status-page-lost-link.png";
    const fs::path quiet = dir / "status-page-not-answering.png";
    const std::string command = "/usr/bin/python3 " KIVO_E2E_SCRIPTS "/stale_check.py "
                                "http://127.0.0.1:" +
                                std::to_string(statusPort) + "/ '" + lost.string() + "' '" +
                                quiet.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        said += line;
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_NE(said.find("lost ok KIVO-Live/|lost/lost|"), std::string::npos) << said;
    EXPECT_NE(said.find("quiet ok KIVO-IO is not answering since "), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(lost) && fs::exists(quiet));
    std::printf("%sscreenshots %s %s\n", said.c_str(), lost.c_str(), quiet.c_str());
}

// A program stopped with SIGSTOP keeps its connections and says nothing: its page must
// not go on showing what was true then. It also shows a peer's control characters as
// escapes, as the event log does.
TEST(StatusPageInABrowser, AStoppedProgramsPageSaysUnknownAndComesBackWithIt) {
    TStudio studio;
    const int hubPort = FreePort();
    const int statusPort = FreePort();
    WriteFile(studio.Ini(),
              "[Algemeen]\r\nTaal=en\r\n\r\n[Netwerk]\r\nPoort=" + std::to_string(hubPort) +
                  "\r\n\r\n[Bewaking]\r\nPoort=" + std::to_string(statusPort) + "\r\n");
    // A keep-alive of a second: stale after two of them instead of half a minute.
    setenv("KIVO_IO_STATUS_KEEPALIVE_MS", "1000", 1);
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    unsetenv("KIVO_IO_STATUS_KEEPALIVE_MS");
    ASSERT_TRUE(test::WaitFor([&] { return Listening(statusPort); }, 10000));
    {
        TPeer first;
        ASSERT_TRUE(first.Connect(hubPort));
        ASSERT_TRUE(first.Send("HELLO LIVE desk1"));
        ASSERT_TRUE(first.Expect("PEER SERVER OFFLINE"));
    } // lost once: the page shows it as the past once KIVO-Live is back
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const std::string json = test::HttpGet(statusPort, "/api/status").Body;
            return json.find("\"live\":{\"state\":\"lost\"") != std::string::npos;
        },
        10000));
    TPeer live;
    ASSERT_TRUE(live.Connect(hubPort));
    ASSERT_TRUE(live.Send("HELLO LIVE desk1"));
    ASSERT_TRUE(live.Expect("PEER SERVER OFFLINE"));
    TPeer wall;
    ASSERT_TRUE(wall.Connect(hubPort));
    ASSERT_TRUE(wall.Send("HELLO DISPLAY w\u202Eall"));
    ASSERT_TRUE(wall.Expect("WELCOME 1"));

    const char* shotDir = std::getenv("KIVO_SCREENSHOT_DIR");
    const fs::path dir = shotDir != nullptr ? fs::path(shotDir) : studio.Home();
    const fs::path shot = dir / "status-page-frozen.png";
    const fs::path pastShot = dir / "status-page-last-loss.png";
    const std::string command = "/usr/bin/python3 " KIVO_E2E_SCRIPTS "/frozen_check.py "
                                "http://127.0.0.1:" +
                                std::to_string(statusPort) + "/ '" + shot.string() + "' '" +
                                pastShot.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char line[8192];
    bool stopped = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        said += line;
        const std::string text = line;
        if (text == "ready\n") {
            program.Signal(SIGSTOP);
            stopped = true;
        } else if (text.rfind("stale ok ", 0) == 0) {
            program.Signal(SIGCONT);
            stopped = false;
            // Every card unknown; every link's state only as of when it last spoke, grey.
            EXPECT_NE(text.find(R"x("cards": ["unknown", "unknown", "unknown", "unknown"])x"),
                      std::string::npos)
                << text;
            for (const char* link : {"hub", "live", "status"}) {
                const std::size_t at = text.find(std::string("[\"") + link + "\", ");
                ASSERT_NE(at, std::string::npos) << link << " " << text;
                const std::string row = text.substr(at, text.find(']', at) - at);
                EXPECT_NE(row.find(" (as of "), std::string::npos) << row;
                EXPECT_NE(row.find(R"x("asof", "rgb(128, 128, 128)")x"), std::string::npos) << row;
            }
        }
    }
    if (stopped)
        program.Signal(SIGCONT);
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_NE(said.find("last loss ok last lost "), std::string::npos) << said;
    EXPECT_NE(said.find("escapes ok"), std::string::npos) << said;
    EXPECT_NE(said.find("back ok"), std::string::npos) << said;
    std::printf("%sscreenshots %s %s\n", said.c_str(), pastShot.c_str(), shot.c_str());
}

} // namespace
} // namespace kivo::e2e
