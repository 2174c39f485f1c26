// The whole program on the wire: a fake DHD core and fake peers around the real
// KIVO-IO, and what it leaves on disk when it is told to stop.
#include "E2eHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kivo::e2e {
namespace {

std::string StudioIni(int AHubPort, int ADhdPort) {
    return "[Algemeen]\r\nTaal=en\r\nStijl=NoSuchStyle\r\nLoggen=1\r\n\r\n"
           "[Bewaking]\r\nPoort=0\r\n\r\n[Netwerk]\r\nPoort=" +
           std::to_string(AHubPort) +
           "\r\n\r\n"
           "[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
           std::to_string(ADhdPort) +
           "\r\n\r\n"
           "[Speler2]\r\nDhdStart=0a1b2c3d\r\n\r\n"
           "[StraksLive]\r\nDhdCode=7F7E\r\n\r\n"
           "[Studio]\r\nEigen=waarde\r\n\r\n";
}

TEST(ProgramOnTheWire, FaderStartReachesLiveAndNextLiveFollowsTheServerState) {
    TStudio studio;
    TFakeDhd dhd;
    const int hubPort = FreePort();
    WriteFile(studio.Ini(), StudioIni(hubPort, dhd.Port()));
    TProgram program(studio.Home(), studio.Runtime());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(dhd.Accept()) << program.Output();
    const long long connectMs = MillisecondsSince(started);

    TPeer live;
    ASSERT_TRUE(live.Connect(hubPort)) << program.Output();
    ASSERT_TRUE(live.Send("HELLO LIVE desk1"));
    std::string line;
    ASSERT_TRUE(live.ReadLine(line));
    EXPECT_EQ(line, "WELCOME 1");
    ASSERT_TRUE(live.ReadLine(line));
    EXPECT_EQ(line, "PEER SERVER OFFLINE");

    // Player 2 opens its fader on the console.
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(dhd.Send({0x01, 0x02, 0x0A, 0x1B, 0x2C, 0x3D}));
    ASSERT_TRUE(live.ReadLine(line));
    EXPECT_EQ(line, "DECK 2 PLAY");
    const long long faderMs = MillisecondsSince(sent);

    TPeer server;
    ASSERT_TRUE(server.Connect(hubPort));
    ASSERT_TRUE(server.Send("HELLO SERVER studio"));
    ASSERT_TRUE(server.Expect("PEER LIVE ONLINE"));
    ASSERT_TRUE(live.Expect("PEER SERVER ONLINE"));
    // A takeover is pending at the server: the next-live button now cancels it.
    ASSERT_TRUE(server.Send("STATE AUTO 1"));
    ASSERT_TRUE(live.Expect("STATE AUTO 1"));
    ASSERT_TRUE(live.Expect("ONAIR 0"));
    sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(dhd.Send({0x00, 0x7F, 0x7E}));
    ASSERT_TRUE(server.ReadLine(line));
    EXPECT_EQ(line, "NEXTLIVE OFF");
    const long long nextLiveMs = MillisecondsSince(sent);

    // Each peer got what was meant for it, once, in order, and nothing else: the
    // answer to a PING marks the end of what is coming.
    for (TPeer* peer : {&live, &server})
        ASSERT_TRUE(peer->Send("PING") && peer->Expect("PONG"));
    EXPECT_EQ(live.Lines(),
              (std::vector<std::string>{"WELCOME 1", "PEER SERVER OFFLINE", "DECK 2 PLAY",
                                        "PEER SERVER ONLINE", "STATE AUTO 1", "ONAIR 0", "PONG"}));
    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"WELCOME 1", "PEER LIVE ONLINE", "NEXTLIVE OFF", "PONG"}));

    // Stopping as a logout does: every key saved, the unknown section kept.
    sent = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    std::printf("e2e: console connected %lld ms after start, fader start to DECK 2 PLAY %lld ms, "
                "next-live to NEXTLIVE OFF %lld ms, stop %lld ms\n",
                connectMs, faderMs, nextLiveMs, MillisecondsSince(sent));
    EXPECT_FALSE(Listening(hubPort));
    const std::string ini = ReadFile(studio.Ini());
    const std::string portKey = "Poort=" + std::to_string(hubPort);
    for (const std::string& key : std::vector<std::string>{
             "[Algemeen]",         "Taal=en",      "Stijl=Carbon",      "Loggen=1",
             "[Netwerk]",          portKey,        "[Mengtafel]",       "Type=1",
             "DhdAdres=127.0.0.1", "DhdPoort=",    "AxiaAdres=",        "AxiaPoort=",
             "ArduinoPoort=",      "[Speler1]",    "[Speler2]",         "[Speler3]",
             "DhdStart=0a1b2c3d",  "DhdStop=",     "AxiaSoort=",        "AxiaKanaal=",
             "AxiaStartPin=",      "AxiaStopPin=", "AirenceBediening=", "StopActie=",
             "[StraksLive]",       "DhdCode=7F7E", "AxiaPin=",          "[Studio]",
             "Eigen=waarde"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;

    // Logging was on: the day's log file holds the hub's line and the raw code.
    std::string log;
    for (const auto& entry : fs::directory_iterator(studio.Home() / "LOG"))
        if (entry.path().extension() == ".log")
            log += ReadFile(entry.path());
    EXPECT_NE(log.find(std::to_string(hubPort)), std::string::npos) << log;
    EXPECT_NE(log.find("0A1B2C3D"), std::string::npos) << log;
    // What the worker sent, as the window heard of it afterwards: after the raw code of
    // the same block, and saying that it went out.
    const std::size_t code = log.find("DHD code: 0A1B2C3D");
    const std::size_t start = log.find("Fader start player 2 (DHD 52SX code 0A1B2C3D)");
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_LT(code, start) << log;
    EXPECT_NE(log.find("LIVE NEXT cancelled (DHD 52SX code 7F7E)"), std::string::npos) << log;
    EXPECT_EQ(log.find("not connected"), std::string::npos) << log;
}

} // namespace
} // namespace kivo::e2e
