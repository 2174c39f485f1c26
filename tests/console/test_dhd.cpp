// The DHD link: hex text of a block, code matching, and what one block raises.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_engine_fakes.h"
#include "uDhd.h"
#include "uSocketFilter.h"

namespace kivo {
namespace {

using test::TTriggerSeen;

TEST(DhdText, BytesToHexAndDisplayCode) {
    // Inputs that contain a 00 byte need their explicit length, and each byte has to give two
    // upper-case digits, or later offsets would no longer fall on byte boundaries.
    EXPECT_EQ(BytesToHex(std::string("\x01\x02\x0A\x1B\x2C\x3D", 6)), "01020A1B2C3D");
    EXPECT_EQ(BytesToHex(std::string("\x00\xFF\x80", 3)), "00FF80");
    EXPECT_EQ(BytesToHex(""), "");
    // The display code is at most the last four bytes: of these 12 digits the first 4 are dropped.
    // Shorter texts stay as they are.
    EXPECT_EQ(DhdDisplayCode("01020A1B2C3D"), "0A1B2C3D");
    EXPECT_EQ(DhdDisplayCode("0A1B2C"), "0A1B2C");
    EXPECT_EQ(DhdDisplayCode("0A1B2C3D"), "0A1B2C3D");
}

// Keeps the hex digits in upper case, drops other characters, and puts a 0 before an odd count:
// "ABC" becomes 0ABC, "g1h2" becomes 12. A code of zeros alone turns into the empty text, which
// stands for no code.
TEST(DhdText, NormalizeDhdCode) {
    const std::pair<const char*, const char*> cases[] = {
        {"0a1b2c3d", "0A1B2C3D"},
        {"0a 1b-2c 3d", "0A1B2C3D"},
        {"ABC", "0ABC"},
        {"xyz", ""},
        {"00 00", ""},
        {"", ""},
        {"0", ""},
        {"1", "01"},
        {"g1h2", "12"},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(NormalizeDhdCode(code), want) << code;
}

// The code is normalised first, then looked for at even offsets only. "A1B2" does occur in the
// digits, but at offset 5, across two half bytes, and so does not count. "1" becomes 01 and is
// found at offset 0.
TEST(DhdText, ContainsDhdCodeOnlyOnByteBoundaries) {
    const std::string hex = "01020A1B2C3D";
    const std::pair<const char*, bool> cases[] = {
        {"0a1b2c3d", true},     {"0A1B", true},  {"020A", true},
        {"01020A1B2C3D", true}, {"A1B2", false}, {"3D", true},
        {"00 00", false},       {"", false},     {"1", true}, // 01 at the start
        {"D3", false},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(ContainsDhdCode(hex, code), want) << code;
    // A first, unaligned occurrence does not hide a later aligned one.
    EXPECT_TRUE(ContainsDhdCode("0AA0AA", "A0AA"));
    // AA sits at offset 1, spanning the bytes 0A and A0, so it is no byte of the block.
    EXPECT_FALSE(ContainsDhdCode("0AA0A", "AA"));
}

class DhdBlockTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentLanguage = 2; }
    // The filter is global; one left behind would hide codes from the following tests.
    void TearDown() override { SocketFilter.reset(); }

    // Runs one block through a worker that is never started, and delivers what it posted.
    void Handle(const TConsoleConfig& AConfig, const std::string& AHex) {
        // A new engine and link per call, so no bytes of an earlier block can complete a code in
        // this one. Tests about split codes keep one link themselves instead.
        TConsoleEngine engine(Queue, [this] { return Now += 1000; });
        Seen.Attach(engine);
        TConsoleThread worker(engine, AConfig);
        TDhdLink(worker).HandleData(AHex);
        Queue.Drain();
    }

    TManualQueue Queue;
    uint64_t Now = 0;
    test::TEngineRecorder Seen;
};

// The source of a trigger names the code that made it.
std::string Src(const char* ACode, const char* AType = "DHD 52SX") {
    return std::string(AType) + " code " + ACode;
}

TConsoleConfig DhdConfig(int32_t AType = ConsoleTypeDhd52SX) {
    TConsoleConfig c;
    c.ConsoleType = AType;
    c.Host = "127.0.0.1";
    c.Port = 1;
    return c;
}

TEST_F(DhdBlockTest, CodeEventAndTriggersInPlayerOrder) {
    TConsoleConfig c = DhdConfig();
    c.Decks[1].DhdStart = "11";
    c.Decks[2].DhdStart = "0a1b2c3d";
    c.Decks[3].DhdStart = "33";
    c.NextLive.DhdCode = "4444";
    // The code starts at digit 4, after two bytes that belong to nothing. The code event shows the
    // last four bytes of the block, here the same as the code that player 2 starts on.
    Handle(c, "01020A1B2C3D");
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"0A1B2C3D"});
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 2, Src("0A1B2C3D")}}));

    // In the order the codes arrived, not by player.
    Seen = {};
    // Ten digits, so the code event drops the first byte. The matches end at digits 4, 8 and 10,
    // which gives next live, player 3, player 1; next live is reported with player number 0.
    Handle(c, "4444003311");
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"44003311"});
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caNextLive, 0, Src("4444")},
                                                        {caDeckStart, 3, Src("33")},
                                                        {caDeckStart, 1, Src("11")}}));
}

// Checks that a block is read through to its end instead of stopping at the first match. In BBAACC
// the stop of player 1 comes before its start because its bytes do. The other console type also
// has to show in the source text.
TEST_F(DhdBlockTest, EveryCodeOfABlockActsInTheOrderItArrived) {
    TConsoleConfig c = DhdConfig(ConsoleTypeDhd52DX2);
    c.Decks[1].DhdStart = "AA";
    c.Decks[1].DhdStop = "BB";
    c.Decks[2].DhdStart = "CC";
    c.Decks[2].DhdStop = "CC"; // equal to the start: only starts
    Handle(c, "BBAACC");
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStop, 1, Src("BB", "DHD 52DX2")},
                                                        {caDeckStart, 1, Src("AA", "DHD 52DX2")},
                                                        {caDeckStart, 2, Src("CC", "DHD 52DX2")}}));
    // A flick: start and stop in one block both act (the suppression is per action).
    Seen = {};
    Handle(c, "AA00BB");
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 1, Src("AA", "DHD 52DX2")},
                                                        {caDeckStop, 1, Src("BB", "DHD 52DX2")}}));
}

// Codes that normalise to the empty text must be left out of the search, or they would be found in
// any block. The code event is independent of that and still shows the last four of the five zero
// bytes.
TEST_F(DhdBlockTest, EmptyAndZeroCodesNeverMatch) {
    TConsoleConfig c = DhdConfig();
    c.Decks[1].DhdStart = "00 00";
    c.Decks[1].DhdStop = "";
    c.NextLive.DhdCode = "";
    Handle(c, "0000000000");
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"00000000"});
    EXPECT_TRUE(Seen.Triggers.empty());
}

// The link keeps the tail of what it has seen, so a code can be completed by a later block. It
// acts in the block that brings its last byte, and the kept bytes must not make it act again.
TEST_F(DhdBlockTest, CodesSplitOverBlocksAreFoundOnceWhereTheyEnd) {
    TConsoleConfig c = DhdConfig();
    c.Decks[1].DhdStart = "0A1B2C3D";
    // Differs from the start in the last byte only, so after three bytes it is still open which of
    // the two is coming.
    c.Decks[1].DhdStop = "0A1B2C3E";
    c.Decks[2].DhdStart = "77";
    c.NextLive.DhdCode = "5566";
    const std::vector<TTriggerSeen> start1{{caDeckStart, 1, Src("0A1B2C3D")}};
    const std::vector<TTriggerSeen> stop1{{caDeckStop, 1, Src("0A1B2C3E")}};
    const std::vector<TTriggerSeen> start2{{caDeckStart, 2, Src("77")}};
    const std::vector<TTriggerSeen> next{{caNextLive, 0, Src("5566")}};
    struct TCase {
        const char* Name;
        std::vector<std::string> Blocks;
        std::vector<std::vector<TTriggerSeen>> PerBlock; // what each block raises
    };
    // In the first case the fourth block completes the code. With 7701 then 02, the 77 is still
    // among the kept bytes but has already counted. A 99 between 2C and 3D breaks the sequence.
    // 00A0 and A1B2C3D0 joined do contain the digits 0A1B2C3D, but at offset 3, half a byte off,
    // so nothing starts.
    const std::vector<TCase> cases = {
        {"one byte per block", {"0A", "1B", "2C", "3D"}, {{}, {}, {}, start1}},
        {"split 1 and 3", {"990A", "1B2C3D99"}, {{}, start1}},
        {"split 3 and 1", {"0A1B2C", "3D"}, {{}, start1}},
        {"whole code in one block, then more bytes", {"0A1B2C3D", "99", "3D"}, {start1, {}, {}}},
        {"a short code inside the kept bytes counts once", {"7701", "02"}, {start2, {}}},
        {"a code that ends its block counts once", {"0177", "02"}, {start2, {}}},
        {"a code of the bytes before a longer one's start is not lost",
         {"0A", "1B", "2C", "99", "3D"},
         {{}, {}, {}, {}, {}}},
        {"stop split", {"0A1B", "2C3E"}, {{}, stop1}},
        {"next live split", {"55", "66"}, {{}, next}},
        {"not across a half byte", {"00A0", "A1B2C3D0"}, {{}, {}}},
        {"an empty block changes nothing", {"0A1B", "", "2C3D"}, {{}, {}, start1}},
    };
    for (const TCase& tc : cases) {
        TConsoleEngine engine(Queue, [this] { return Now += 1000; });
        TConsoleThread worker(engine, c);
        // One link per case: it carries the bytes from block to block, and the next case begins
        // without them.
        TDhdLink dhd(worker);
        for (std::size_t i = 0; i < tc.Blocks.size(); ++i) {
            // Cleared for each block, so that a match is checked in the block where it falls and
            // not just somewhere in the case.
            Seen = {};
            Seen.Attach(engine);
            dhd.HandleData(tc.Blocks[i]);
            Queue.Drain();
            EXPECT_EQ(Seen.Triggers, tc.PerBlock[i]) << tc.Name << ", block " << i;
            // The code event and the learn mode still see the block as it came.
            EXPECT_EQ(Seen.Codes, std::vector<std::string>{DhdDisplayCode(tc.Blocks[i])})
                << tc.Name << ", block " << i;
        }
    }
}

// One rule however TCP cut the bytes: a code whose bytes all lie inside one ignored
// message is not acted on; an ignored message inside or beside a code never breaks it.
TEST_F(DhdBlockTest, TheFilterGivesTheSameResultWhateverTheCuts) {
    test::TTempFolder folder;
    const std::string file = folder.Path() + "/socketfilter.txt";
    std::ofstream(file) << "# noise\r\n1003A001FF\r\n10\r\nA00177\r\n";
    SocketFilter = std::make_unique<TSocketFilter>(file);
    SocketFilter->Load();
    TConsoleConfig c = DhdConfig();
    c.Decks[1].DhdStart = "1001A001";
    c.Decks[1].DhdStop = "1001A000";
    c.Decks[3].DhdStart = "1003A001";
    const TTriggerSeen start1{caDeckStart, 1, Src("1001A001")};
    const TTriggerSeen stop1{caDeckStop, 1, Src("1001A000")};
    const TTriggerSeen start3{caDeckStart, 3, Src("1003A001")};
    struct TCase {
        const char* Name;
        std::string Stream;
        std::vector<TTriggerSeen> Want;
        // Empty by default, so that only the cases with a hidden code have to name one.
        std::vector<std::string> Filtered = {}; // the codes that lay inside noise
    };
    const std::vector<TCase> cases = {
        {"a code inside an ignored message", "1003A001FF", {}, {"1003A001"}},
        {"the same message twice", "1003A001FF1003A001FF", {}, {"1003A001", "1003A001"}},
        {"the code alone", "1003A001", {start3}},
        {"the code and other bytes", "1003A001FE", {start3}},
        {"an ignored message inside a code", "1001A001", {start1}},
        {"an ignored message across a code's end", "001003A00177", {start3}},
        {"a flick", "1001A0011001A000", {start1, stop1}},
        {"noise, then a code", "1003A001FF1001A000", {stop1}, {"1003A001"}},
    };
    // Whole, in every cut in two, and byte by byte.
    auto cuts = [](const std::string& AStream) {
        std::vector<std::vector<std::string>> all{{AStream}};
        for (std::size_t at = 2; at < AStream.size(); at += 2)
            all.push_back({AStream.substr(0, at), AStream.substr(at)});
        std::vector<std::string> bytes;
        for (std::size_t at = 0; at < AStream.size(); at += 2)
            bytes.push_back(AStream.substr(at, 2));
        all.push_back(bytes);
        return all;
    };
    for (const TCase& tc : cases) {
        for (const auto& blocks : cuts(tc.Stream)) {
            TConsoleEngine engine(Queue, [this] { return Now += 1000; });
            Seen = {};
            Seen.Attach(engine);
            TConsoleThread worker(engine, c);
            TDhdLink dhd(worker);
            for (const std::string& block : blocks)
                dhd.HandleData(block);
            // The stream "1003A001" ends where FF could still follow, so its start is being held
            // back. The flush settles it; without this call that case would see no trigger.
            dhd.Flush(); // no more bytes came
            Queue.Drain();
            EXPECT_EQ(Seen.Triggers, tc.Want)
                << tc.Name << " in " << blocks.size() << " blocks, " << blocks.front() << "|...";
            // What the trail hears of: the same cuts through a scanner of its own.
            TDhdScanner scanner(c);
            std::vector<std::string> filtered;
            // Has to run after each Feed and again after the flush, since the list covers the
            // latest call only. If it ran once at the end, a code found hidden in an earlier block
            // would be missed.
            auto note = [&] {
                for (const TDhdHit& hit : scanner.Filtered())
                    filtered.push_back(hit.Code);
            };
            for (const std::string& block : blocks) {
                scanner.Feed(block, SocketFilter->HexMessages(block));
                note();
            }
            scanner.Flush();
            note();
            EXPECT_EQ(filtered, tc.Filtered) << tc.Name << " in " << blocks.size() << " blocks";
        }
    }
}

// A code that could still be the start of an ignored message waits for the next bytes,
// then acts at once when they say it is not; codes after it keep their order.
TEST_F(DhdBlockTest, ACodeWaitsOnlyWhileTheNextBytesCouldHideIt) {
    test::TTempFolder folder;
    const std::string file = folder.Path() + "/socketfilter.txt";
    std::ofstream(file) << "1003A001FF\r\n";
    SocketFilter = std::make_unique<TSocketFilter>(file);
    SocketFilter->Load();
    TConsoleConfig c = DhdConfig();
    c.Decks[1].DhdStart = "AA";
    c.Decks[3].DhdStart = "1003A001";
    TConsoleEngine engine(Queue, [this] { return Now += 1000; });
    Seen.Attach(engine);
    TConsoleThread worker(engine, c);
    TDhdLink dhd(worker);
    // One more byte, FF, would complete the ignored message, so the finished code is held and no
    // trigger comes yet.
    dhd.HandleData("1003A001");
    Queue.Drain();
    EXPECT_TRUE(Seen.Triggers.empty());
    // AA is not FF, so the held code is free. It goes out first and the start of player 1 after
    // it, as the bytes came.
    dhd.HandleData("AA");
    Queue.Drain();
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 3, Src("1003A001")},
                                                        {caDeckStart, 1, Src("AA")}}));
    // While recording nothing is ignored, and nothing waits.
    Seen = {};
    // The same bytes as before now act in their own block, with no further byte and no flush.
    SocketFilter->StartRecording();
    dhd.HandleData("1003A001");
    Queue.Drain();
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 3, Src("1003A001")}}));
}

// Each code is spread over several segments of a live connection, round after round. Leftovers of
// one code must neither complete the next one nor hide it.
TEST_F(DhdBlockTest, CoreSendingEachCodeOneBytePerSegmentStartsEveryTime) {
    test::TFakeConsole core;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeDhd52SX, core.Port());
    s.Decks[2].DhdStart = "10 20 30 40";
    s.Decks[2].DhdStop = "10 20 30 41";
    engine.Start(s);
    ASSERT_TRUE(core.Accept());
    // Without this the system may gather small writes into one segment, and the codes would arrive
    // less split than the test needs.
    test::SetIntOption(core.ClientHandle(), IPPROTO_TCP, TCP_NODELAY, 1);
    ASSERT_TRUE(test::WaitFor([&] { return engine.Connected(); }, 5000, [&] { Queue.Drain(); }));
    constexpr int kRounds = 5;
    const std::string start("\x10\x20\x30\x40", 4);
    const std::string stop("\x10\x20\x30\x41", 4);
    std::vector<TTriggerSeen> expected;
    for (int round = 0; round < kRounds; ++round) {
        // Walks over pointers so that the address tells later which of the two codes was sent, and
        // with it the expected action.
        for (const std::string* code : {&start, &stop}) {
            for (char byte : *code) {
                core.Send(std::string(1, byte));
                // Pacing, so the segments leave one by one; what arrives is waited for below.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            expected.push_back({code == &start ? caDeckStart : caDeckStop, 2,
                                code == &start ? Src("10203040") : Src("10203041")});
            // Waits for the trigger before the next code goes out, so a missing one is reported
            // with its round instead of as a difference at the end.
            ASSERT_TRUE(test::WaitFor([&] { return Seen.Triggers.size() == expected.size(); }, 5000,
                                      [&] { Queue.Drain(); }))
                << "round " << round;
        }
    }
    // A last drain brings in reports still queued, so that the comparison also catches a code that
    // acted twice.
    Queue.Drain();
    EXPECT_EQ(Seen.Triggers, expected);
    // The number of blocks can differ between runs, as TCP may join bytes: 5 rounds of two 4-byte
    // codes are 40 bytes, hence at most 40 blocks.
    std::printf("DHD, one byte per segment: %d starts and %d stops from %zu blocks\n", kRounds,
                kRounds, Seen.Codes.size());
}

// Sends the first byte of a code on one connection and the other three on the next. The kept bytes
// belong to a connection and have to go with it, or player 1 would start on a code the core never
// sent in one piece.
TEST_F(DhdBlockTest, ANewConnectionJoinsNothingToTheOldOne) {
    test::TFakeConsole core;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeDhd52SX, core.Port());
    s.Decks[1].DhdStart = "0a1b2c3d";
    engine.Start(s);
    ASSERT_TRUE(core.Accept());
    // The code event shows that the byte was handled. Dropping the client before that could lose
    // the byte, and the test would pass without having tried anything.
    core.Send("\x0A");
    ASSERT_TRUE(
        test::WaitFor([&] { return Seen.Codes.size() == 1; }, 5000, [&] { Queue.Drain(); }));
    core.DropClient();
    ASSERT_TRUE(core.Accept()); // the worker comes back
    core.Send("\x1B\x2C\x3D");
    ASSERT_TRUE(
        test::WaitFor([&] { return Seen.Codes.size() == 2; }, 5000, [&] { Queue.Drain(); }));
    // Meaningful because the second code event is already here: the three bytes were searched and
    // matched nothing.
    EXPECT_TRUE(Seen.Triggers.empty());
    // The complete code on the new connection must start the player, which shows that the link
    // works again after the drop.
    core.Send("\x0A\x1B\x2C\x3D");
    ASSERT_TRUE(
        test::WaitFor([&] { return !Seen.Triggers.empty(); }, 5000, [&] { Queue.Drain(); }));
    EXPECT_EQ(Seen.Codes, (std::vector<std::string>{"0A", "1B2C3D", "0A1B2C3D"}));
}

// The whole way from raw bytes on a socket to player actions: settings in lower case, two foreign
// bytes before the start code, then the stop code in a send of its own.
TEST_F(DhdBlockTest, BytesFromTheCoreBecomeTriggers) {
    test::TFakeConsole core;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeDhd52SX, core.Port());
    s.Decks[2].DhdStart = "0a1b2c3d";
    s.Decks[2].DhdStop = "0a1b2c3e";
    engine.Start(s);
    ASSERT_TRUE(core.Accept());
    core.Send(std::string("\x01\x02\x0A\x1B\x2C\x3D", 6));
    ASSERT_TRUE(
        test::WaitFor([&] { return Seen.Triggers.size() == 1; }, 5000, [&] { Queue.Drain(); }));
    core.Send(std::string("\x0A\x1B\x2C\x3E", 4));
    ASSERT_TRUE(
        test::WaitFor([&] { return Seen.Triggers.size() == 2; }, 5000, [&] { Queue.Drain(); }));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 2, Src("0A1B2C3D")},
                                                        {caDeckStop, 2, Src("0A1B2C3E")}}));
    // The last block was exactly the stop code, so its display text is the same as the code.
    EXPECT_EQ(Seen.Codes.back(), "0A1B2C3E");
}

} // namespace
} // namespace kivo
