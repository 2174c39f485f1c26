// The real program between a fake DHD core and a KIVO-Live peer: every fader code
// in the bytes acts, in the order it came, however TCP cut them, and the socket
// filter gives the same result for the same bytes.
#include "E2eHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace kivo::e2e {
namespace {

std::vector<unsigned char> Hex(const std::string& AHex) {
    std::vector<unsigned char> bytes;
    for (std::size_t at = 0; at + 1 < AHex.size(); at += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(AHex.substr(at, 2), nullptr, 16)));
    return bytes;
}

const char* const kCodes[] = {"1001A001", "1001A000", "1002A001",
                              "1002A000", "1003A001", "1003A000"};
const char* const kMarker = "2002A001"; // next live: ends every case

std::string StudioIni(int AHubPort, int ADhdPort) {
    std::string ini = "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n[Bewaking]\r\nPoort=0\r\n\r\n"
                      "[Netwerk]\r\nPoort=" +
                      std::to_string(AHubPort) +
                      "\r\n\r\n[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
                      std::to_string(ADhdPort) + "\r\n\r\n";
    for (int player = 1; player <= 3; ++player)
        ini += "[Speler" + std::to_string(player) + "]\r\nDhdStart=" + kCodes[2 * player - 2] +
               "\r\nDhdStop=" + kCodes[2 * player - 1] + "\r\n\r\n";
    return ini + "[StraksLive]\r\nDhdCode=" + kMarker + "\r\n\r\n";
}

TEST(FaderCodesOnTheWire, EveryCodeActsInOrderAndTheFilterIgnoresTheCuts) {
    TStudio studio;
    TFakeDhd dhd;
    const int hubPort = FreePort();
    WriteFile(studio.Ini(), StudioIni(hubPort, dhd.Port()));
    WriteFile(studio.Home() / "socketfilter.txt", "# noise\r\n1003A001FF\r\n10\r\n");
    TProgram program(studio.Home(), studio.Runtime());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(dhd.Accept()) << program.Output();
    TPeer live, server;
    ASSERT_TRUE(live.Connect(hubPort) && live.Send("HELLO LIVE desk1")) << program.Output();
    ASSERT_TRUE(live.Expect("PEER SERVER OFFLINE"));
    ASSERT_TRUE(server.Connect(hubPort) && server.Send("HELLO SERVER auto"));
    ASSERT_TRUE(live.Expect("PEER SERVER ONLINE"));

    // Each code of the burst differs from its player's last one (start, stop, start...),
    // so none is a repeat: all 1000 act, in order.
    std::string burst;
    std::vector<std::string> burstLines;
    for (int i = 0; i < 1000; ++i) {
        burst += kCodes[i % 6];
        burstLines.push_back("DECK " + std::to_string(i % 6 / 2 + 1) +
                             (i % 2 == 0 ? " PLAY" : " STOP"));
    }
    struct TCase {
        const char* Name;
        std::vector<std::string> Writes; // hex, one send each
        std::vector<std::string> Want;   // DECK lines before the marker's NEXTLIVE
    };
    const std::vector<TCase> cases = {
        {"flick in one segment", {"1001A0011001A000"}, {"DECK 1 PLAY", "DECK 1 STOP"}},
        {"1000 codes in one write", {burst}, burstLines},
        {"ignored message whole", {"1003A001FF"}, {}},
        {"ignored message split in two", {"1003", "A001FF"}, {}},
        {"the code alone", {"1003A001"}, {"DECK 3 PLAY"}},
        {"a code byte by byte past a one-byte ignored message",
         {"10", "01", "A0", "01"},
         {"DECK 1 PLAY"}},
    };
    for (const TCase& tc : cases) {
        const std::size_t before = live.Lines().size();
        for (const std::string& write : tc.Writes)
            ASSERT_TRUE(dhd.Send(Hex(write)));
        ASSERT_TRUE(dhd.Send(Hex(kMarker)));
        ASSERT_TRUE(server.Expect("NEXTLIVE ON")) << tc.Name;
        // The marker went to the server after every code before it: a PING round trip
        // on the LIVE connection collects whatever the codes sent there.
        ASSERT_TRUE(live.Send("PING") && live.Expect("PONG")) << tc.Name;
        std::vector<std::string> got(live.Lines().begin() + static_cast<long>(before),
                                     live.Lines().end() - 1);
        EXPECT_EQ(got, tc.Want) << tc.Name;
        std::string shown;
        for (const auto& line : got)
            shown += (shown.empty() ? "" : ", ") + line;
        if (got.size() > 8)
            shown = std::to_string(got.size()) + " lines";
        std::printf("%s: LIVE received [%s]\n", tc.Name, shown.c_str());
        // Past the suppression of repeats (of a player's last action), so the next case
        // starts afresh.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    // The log names the code that acted, not only the last bytes of the block.
    std::string log;
    for (const auto& entry : fs::directory_iterator(studio.Home() / "LOG"))
        if (entry.path().extension() == ".log")
            log += ReadFile(entry.path());
    EXPECT_NE(log.find("Fader closed: player 1 stop (DHD 52SX code 1001A000)"), std::string::npos)
        << log;
}

} // namespace
} // namespace kivo::e2e
