// The engine against the console simulator's DHD core and LiveWire host, the
// way a studio tries a setup without a console.
#include <gtest/gtest.h>

#include "TestSimProcess.h"
#include "test_engine_fakes.h"

namespace kivo {
namespace {

using test::TTriggerSeen;

class EngineSimTest : public ::testing::Test {
protected:
    // The tests compare log texts literally, so the language is fixed before each one.
    void SetUp() override { CurrentLanguage = 2; }
    bool DrainUntil(const std::function<bool()>& ACond) {
        // The wait drains Queue as well as checking ACond, for up to 5000 ms, so that what the
        // engine queued can reach Seen and the condition can come true.
        return test::WaitFor(ACond, 5000, [this] { Queue.Drain(); });
    }
    TManualQueue Queue;
    // The engine's clock in these tests: each reading adds 1000 first, so no two readings are
    // equal and the first one gives 1000.
    uint64_t Now = 0;
    // Outlives the engine, which is a local of each test. It has to, because Attach stores
    // callbacks that point at this recorder.
    test::TEngineRecorder Seen;
};

TEST_F(EngineSimTest, DhdCoreSendsTypedBytes) {
    test::TSimProcess sim({"dhd", "--port", "0"});
    const int port = sim.Port();
    ASSERT_GT(port, 0);
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeDhd52DX2, port);
    s.Decks[1].DhdStart = "10 20 30 40";
    s.NextLive.DhdCode = "7F";
    engine.Start(s);
    ASSERT_FALSE(sim.WaitLine("connected ").empty());
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    // Six bytes: 01 matches nothing, the next four complete the code of deck 1, and 7F completes
    // the one-byte code. Spaces, dashes and letter case make no difference.
    sim.Type("01 10-20-30-40 7f");
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 2; }));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 1, "DHD 52DX2 code 10203040"},
                                                        {caNextLive, 0, "DHD 52DX2 code 7F"}}));
    // One code is reported for the whole burst, holding the last four of the six bytes.
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"2030407F"});
}

TEST_F(EngineSimTest, LiveWireHostAnswersSubscriptionsAndSendsChanges) {
    test::TSimProcess sim({"lwrp", "--port", "0", "--gpi", "4=hhhhh", "--gpo", "2=hlhhh"});
    const int port = sim.Port();
    ASSERT_GT(port, 0);
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, port);
    s.Decks[2].AxiaKind = "GPI";
    s.Decks[2].AxiaChannel = 4;
    s.Decks[2].AxiaStartPin = 1;
    s.Decks[2].AxiaStopPin = 2;
    engine.Start(s);
    ASSERT_EQ(sim.WaitLine("< "), "< ADD GPO");
    ASSERT_EQ(sim.WaitLine("< "), "< ADD GPI");
    // Both starting states must be in before anything is typed, because the triggers below depend
    // on a change from all pins high.
    ASSERT_TRUE(DrainUntil([&] {
        return Seen.CountLogs("LWRP: GPO 2 hlhhh") == 1 && Seen.CountLogs("LWRP: GPI 4 hhhhh") == 1;
    }));

    // Three commands but two triggers: pin 1 goes low once over the first two, then the third
    // raises pin 1 and lowers pin 2. The rise triggers nothing.
    sim.Type("cmd gpi 4 start");
    sim.Type("gpi 4 1 low");
    sim.Type("gpi 4 hlhhh");
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 2; }));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 2, "Axia IQ GPI 4 pin 1"},
                                                        {caDeckStop, 2, "Axia IQ GPI 4 pin 2"}}));
    // Capitals mark the pins that changed: hhhhh to Lhhhh is pin 1 alone, then HLhhh is pins 1 and
    // 2.
    EXPECT_EQ(Seen.CountLogs("LWRP: GPI 4 Lhhhh"), 1);
    EXPECT_EQ(Seen.CountLogs("LWRP: GPI 4 HLhhh"), 1);
}

TEST_F(EngineSimTest, LiveWireHostThatHangsIsLostAndFoundAgain) {
    test::TSimProcess sim({"lwrp", "--port", "0", "--gpi", "1=hhhhh"});
    const int port = sim.Port();
    ASSERT_GT(port, 0);
    TConsoleTimings timings = test::QuickTimings();
    // Together 2700 ms, which stays under the 5000 ms of DrainUntil, so a silent host is noticed
    // before the test gives up.
    timings.LwrpIdleMs = 200;
    timings.LwrpAnswerMs = 2500;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, timings);
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(ConsoleTypeAxiaIQ, port));
    ASSERT_EQ(sim.WaitLine("< VER"), "< VER");
    EXPECT_EQ(sim.WaitLine("> VER"), "> VER LWRP:1.0 DEVN:\"kivo-console-sim\" NUMGPI:1 NUMGPO:0");
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));

    sim.Type("mute");
    ASSERT_EQ(sim.WaitLine("muted"), "muted");
    ASSERT_TRUE(DrainUntil([&] { return Seen.CountLogs("Connection with Axia IQ lost") == 1; }));
    EXPECT_FALSE(engine.Connected());
    sim.Type("unmute");
    ASSERT_EQ(sim.WaitLine("unmuted"), "unmuted");
    const std::string connected = "Connected to Axia IQ (127.0.0.1:" + std::to_string(port) + ")";
    // Each connection subscribes afresh; the one made while the host hung is answered late.
    ASSERT_TRUE(
        DrainUntil([&] { return engine.Connected() && Seen.CountLogs("LWRP: GPI 1 hhhhh") == 2; }));
    // At least 2, not exactly 2: timing decides how often the engine reconnects while the host is
    // silent.
    EXPECT_GE(Seen.CountLogs(connected), 2);
}

} // namespace
} // namespace kivo
