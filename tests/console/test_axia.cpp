// The Axia LWRP link: state lines, edges towards low, and the connection to a host.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "test_engine_fakes.h"
#include "uAxia.h"
#include "uSocketFilter.h"

namespace kivo {
namespace {

using test::TPinSeen;
using test::TTriggerSeen;

TEST(AxiaText, PinIsLow) {
    // Pins count from 1, and either case of the letter L is low. In "hhhlh" pin 4 is the fourth
    // letter, so index 4 is true and index 3 false. An index outside the word (0, 6 in a
    // five-letter word, anything in an empty one) is simply not low, which lets callers compare
    // words of unequal length.
    const std::tuple<const char*, int, bool> cases[] = {
        {"hhhlh", 4, true},  {"hhhLh", 4, true}, {"hhhlh", 3, false}, {"hhhlh", 0, false},
        {"hhhlh", 6, false}, {"", 1, false},     {"l", 1, true},      {"xXhH", 2, false},
    };
    for (const auto& [states, index, want] : cases)
        EXPECT_EQ(PinIsLow(states, index), want) << states << " " << index;
}

// Accepted words hold only h, l and x in either case and have 1 to 32 letters. The rejected ones
// probe one rule each: "lowl" has the right first letter but an o and a w, "hh1hh" a digit, and 33
// letters is one over the longest accepted word.
TEST(AxiaText, OnlyPinLettersMakeAStateWord) {
    for (const std::string& word :
         std::vector<std::string>{"hhhhh", "HlLxX", "l", std::string(32, 'h')})
        EXPECT_TRUE(IsPinStateWord(word)) << word;
    for (const std::string& word :
         std::vector<std::string>{"", "CMD:\"go\"", "hh1hh", "abc", "lowl", std::string(33, 'h'),
                                  std::string(4000, 'l')})
        EXPECT_FALSE(IsPinStateWord(word)) << word;
}

// The choice is made for the whole line, not per character. In the fourth case the closing E9
// starts a sequence that never ends, so even the valid pair C3 A9 is read as two 8-bit characters
// and comes out as four bytes. The last case needs the explicit length, as a plain literal would
// stop at the NUL.
TEST(AxiaText, LineTextIsUtf8WhereValidElse8Bit) {
    const std::pair<std::string, std::string> cases[] = {
        {"GPI 1 hhhhh", "GPI 1 hhhhh"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\xC3\xA9t\xE9", "\xC3\x83\xC2\xA9t\xC3\xA9"}, // one bad byte: the whole line is 8-bit
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},   // a surrogate is no UTF-8
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(LwrpLineText(line), want) << line;
}

// Gives one player or function for each kind of match: player 1 starts only, player 2 has separate
// start and stop pins, player 3 has one pin for both, and next live has a pin of its own. The
// channels differ so that a line can match one of them alone. Host and port are not dialled by the
// tests that feed lines directly.
TConsoleConfig AxiaConfig() {
    TConsoleConfig c;
    c.ConsoleType = ConsoleTypeAxiaIQ;
    c.Host = "127.0.0.1";
    c.Port = 1;
    c.Decks[1] = {};
    c.Decks[1].AxiaKind = "GPI";
    c.Decks[1].AxiaChannel = 1;
    c.Decks[1].AxiaStartPin = 4;
    // Pins start at 1, so 0 matches no pin and leaves player 1 without a stop.
    c.Decks[1].AxiaStopPin = 0;
    c.Decks[2] = {};
    // Lower case on purpose: the lines fed later say "GPO 2", and the stop must still be found, so
    // the comparison has to ignore case.
    c.Decks[2].AxiaKind = "gpo";
    c.Decks[2].AxiaChannel = 2;
    c.Decks[2].AxiaStartPin = 1;
    c.Decks[2].AxiaStopPin = 2;
    c.Decks[3] = {};
    c.Decks[3].AxiaKind = "GPI";
    c.Decks[3].AxiaChannel = 3;
    c.Decks[3].AxiaStartPin = 3;
    // Same pin as the start. One edge must then give a start and no stop beside it.
    c.Decks[3].AxiaStopPin = 3;
    c.NextLive.AxiaKind = "GPI";
    c.NextLive.AxiaChannel = 5;
    c.NextLive.AxiaPin = 2;
    return c;
}

// Drives the line handling without a socket: the worker is built but not started, and lines go
// straight into the link on the test's own thread.
class AxiaLineTest : public ::testing::Test {
protected:
    // The filter is a global shared by the whole program. Left in place, it would swallow lines in
    // the tests that run next.
    void TearDown() override { SocketFilter.reset(); }

    // Builds a new engine, worker and link per call, so each call starts with an empty pin table
    // and its first line for a channel is a baseline. Several cases can therefore use channel 1 in
    // turn without affecting each other.
    void Feed(const std::vector<std::string>& ALines,
              const TConsoleConfig& AConfig = AxiaConfig()) {
        // The queue is drained only at the end: room for every report of the lines.
        TConsoleTimings timings;
        // Two lines give 4 * 2 + 16 = 24 places. A line can cause several reports: "GPI 3 llllh"
        // after "GPI 3 hhhhh" gives a log line, four pins and a trigger.
        timings.MaxQueuedPosts = 4 * ALines.size() + 16;
        // Each reading of the clock is 1000 later than the one before, so results do not depend on
        // how fast the machine runs the lines.
        TConsoleEngine engine(
            Queue, [this] { return Now += 1000; }, timings);
        // Cleared first, because the recorder outlives the engine of the previous call and would
        // still hold what that one reported.
        Seen = {};
        Seen.Attach(engine);
        TConsoleThread worker(engine, AConfig);
        TLiveWireLink liveWire(worker);
        for (const auto& line : ALines)
            liveWire.HandleLine(line);
        // The link dies with this call, so its table has to be kept here for the tests to look at.
        // The reports only reach the recorder through the drain that follows.
        States = liveWire.PinStates();
        Queue.Drain();
    }

    TManualQueue Queue;
    uint64_t Now = 0;
    test::TEngineRecorder Seen;
    std::unordered_map<std::string, std::string> States;
};

// An edge is a pin that is low in the new word and was not low in the stored word of the same kind
// and channel. Pins lists each such edge, whether configured or not; Triggers lists just those
// that match a player or next live.
TEST_F(AxiaLineTest, EdgesTowardsLow) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Lines;
        std::vector<TPinSeen> Pins;
        std::vector<TTriggerSeen> Triggers;
    };
    // From "hhhhh" to "hhhlh" only letter 4 changes to low, giving pin 4 and the start of player
    // 1. With the old word "hhh", pin 4 did not exist, which counts as not low, so the edge is
    // still raised. Kind and channel are normalised before the lookup: "gpi" and "GPI", or 001 and
    // 1, share one table entry. In the text command case, storing CMD:"hello" as a state would
    // make the repeated "hhhlh" look like a new edge.
    const std::vector<TCase> cases = {
        {"start pin goes low",
         {"GPI 1 hhhhh", "GPI 1 hhhlh"},
         {{"GPI", 1, 4}},
         {{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}},
        {"first line of a channel is only the baseline", {"GPI 1 hhhlh"}, {}, {}},
        {"already low", {"GPI 1 hhhlh", "GPI 1 hhhLh"}, {}, {}},
        {"going high", {"GPI 1 lhhhh", "GPI 1 hhhhh"}, {}, {}},
        {"lower-case kind",
         {"gpi 1 hhhhh", "gpi 1 hhhlh"},
         {{"GPI", 1, 4}},
         {{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}},
        {"extra words",
         {"GPI 1 hhhhh xyz", "GPI  1   hhhlh abc def"},
         {{"GPI", 1, 4}},
         {{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}},
        {"leading zeros name the same channel",
         {"GPI 001 hhhhh", "GPI 1 hhhlh"},
         {{"GPI", 1, 4}},
         {{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}},
        {"channel 0 raises pins but no trigger",
         {"GPI 0 hhhhh", "GPI 0 lhhlh"},
         {{"GPI", 0, 1}, {"GPI", 0, 4}},
         {}},
        {"shorter old word",
         {"GPI 1 hhh", "GPI 1 hhhlh"},
         {{"GPI", 1, 4}},
         {{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}},
        {"stop pin 0 never stops",
         {"GPI 1 hhhhh", "GPI 1 lllhl"},
         {{"GPI", 1, 1}, {"GPI", 1, 2}, {"GPI", 1, 3}, {"GPI", 1, 5}},
         {}},
        {"stop pin",
         {"GPO 2 hhhhh", "GPO 2 hlhhh"},
         {{"GPO", 2, 2}},
         {{caDeckStop, 2, "Axia IQ GPO 2 pin 2"}}},
        {"kind must match", {"GPI 2 hhhhh", "GPI 2 lhhhh"}, {{"GPI", 2, 1}}, {}},
        {"equal start and stop pin starts",
         {"GPI 3 hhhhh", "GPI 3 hhlhh"},
         {{"GPI", 3, 3}},
         {{caDeckStart, 3, "Axia IQ GPI 3 pin 3"}}},
        {"next live",
         {"GPI 5 hhhhh", "GPI 5 hLhhh"},
         {{"GPI", 5, 2}},
         {{caNextLive, 0, "Axia IQ GPI 5 pin 2"}}},
        {"text commands are not states",
         {"GPI 1 hhhlh", "GPI 1 CMD:\"hello\"", "GPO 1 CMD:\"x\"", "GPI 1 hhhlh"},
         {},
         {}},
        {"lines that are not state lines",
         {"GPI x hhhhh", "GPI -1 hhhhh", "GPI 1", "VER 1 hhhhh", "GPI 99999999999 hhhhh",
          "GPI 1 hhhhh", "GPI -1 hhhlh", "GPI 1x hhhlh"},
         {},
         {}},
        {"several pins of one line, pin 1 first",
         {"GPI 3 hhhhh", "GPI 3 llllh"},
         {{"GPI", 3, 1}, {"GPI", 3, 2}, {"GPI", 3, 3}, {"GPI", 3, 4}},
         {{caDeckStart, 3, "Axia IQ GPI 3 pin 3"}}},
    };
    // One recorder serves the whole list; Feed clears it, and the case name in the message tells
    // which entry failed.
    for (const TCase& c : cases) {
        Feed(c.Lines);
        EXPECT_EQ(Seen.Pins, c.Pins) << c.Name;
        EXPECT_EQ(Seen.Triggers, c.Triggers) << c.Name;
    }
}

TEST_F(AxiaLineTest, TwoPlayersOnOneEdge) {
    TConsoleConfig c = AxiaConfig();
    // Both players now listen to GPI 1 pin 4. One edge has to start both, in player order, rather
    // than stop at the first match.
    c.Decks[3] = c.Decks[1];
    Feed({"GPI 1 hhhhh", "GPI 1 hhhlh"}, c);
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 1, "Axia IQ GPI 1 pin 4"},
                                                        {caDeckStart, 3, "Axia IQ GPI 1 pin 4"}}));
}

// The log keeps the line as the host wrote it apart from the outer spaces, so "gpo 3 lhhhh extra"
// stays in lower case with its extra word. The table holds the normalised key "GPO 3" and the
// state word alone. VER and CMD lines appear in neither.
TEST_F(AxiaLineTest, StateLinesAreLoggedAndStored) {
    Feed({"  GPI 12 hhhhh  ", "VER 1", "GPI 1 CMD:\"x\"", "gpo 3 lhhhh extra"});
    EXPECT_EQ(Seen.Logs,
              (std::vector<std::string>{"LWRP: GPI 12 hhhhh", "LWRP: gpo 3 lhhhh extra"}));
    EXPECT_EQ(States, (std::unordered_map<std::string, std::string>{{"GPI 12", "hhhhh"},
                                                                    {"GPO 3", "lhhhh"}}));
}

TEST_F(AxiaLineTest, HostTextReachesTheLogWithItsControlsVisible) {
    // The length 26 is needed to carry the inner NUL; it also takes in the NUL that closes the
    // literal, and the expected text shows that one trimmed from the end. Control characters in
    // the middle become visible escapes, while the space and line feed closing the third line
    // vanish. The two bytes C2 85 are one character and so give the single escape \x85.
    Feed({std::string("GPI 12 hhhhh a\rb\x1B[2Jc\0d\te", 26), "GPI 13 hhhhh x\xC2\x85y\x7F",
          "GPI 14 hhhhh \n"});
    EXPECT_EQ(Seen.Logs,
              (std::vector<std::string>{"LWRP: GPI 12 hhhhh a\\x0Db\\x1B[2Jc\\x00d\\x09e",
                                        "LWRP: GPI 13 hhhhh x\\x85y\\x7F", "LWRP: GPI 14 hhhhh"}));
}

TEST_F(AxiaLineTest, PinTableIsBoundedButKeepsTheTriggersChannels) {
    std::vector<std::string> lines;
    // Sends 100 channels more than the table holds. Numbering from 100 keeps them clear of GPO 2,
    // which belongs to player 2 and would be let in past the bound.
    for (std::size_t n = 0; n < MaxAxiaChannels + 100; ++n)
        lines.push_back("GPO " + std::to_string(100 + n) + " hhhhh");
    // Past the bound: a channel of no trigger gets no baseline and so raises nothing,
    // a channel of a trigger still starts its player.
    for (const char* line : {"GPI 999999 hhhhh", "GPI 999999 lhhhh", "GPI 1 hhhhh", "GPI 1 hhhlh"})
        lines.push_back(line);
    lines.push_back("GPO 100 lhhhh"); // a channel taken while there was room keeps working
    Feed(lines);
    // The one entry above the bound is GPI 1, admitted because player 1 listens to it.
    EXPECT_EQ(States.size(), MaxAxiaChannels + 1);
    EXPECT_EQ(States.count("GPI 999999"), 0u);
    // GPI 999999 went low at pin 1 as well, but without a stored baseline there was nothing to
    // compare with. GPO 100 was the first channel in, so its later edge is still found.
    EXPECT_EQ(Seen.Pins, (std::vector<TPinSeen>{{"GPI", 1, 4}, {"GPO", 100, 1}}));
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}}));
}

// Filtering silences a line but must not hide the pin's real position. The second line matches the
// filter despite its outer spaces and is stored without a log entry, pin or trigger. The third
// differs from the filter text by its capital L, so it is handled normally, finds pin 4 already
// low and raises nothing. Had the table kept "hhhhh", it would have started player 1 late.
TEST_F(AxiaLineTest, FilteredLineUpdatesTheTableOnly) {
    test::TTempFolder folder;
    const std::string file = folder.Path() + "/socketfilter.txt";
    std::ofstream(file) << "GPI 1 hhhlh\r\n";
    SocketFilter = std::make_unique<TSocketFilter>(file);
    SocketFilter->Load();
    Feed({"GPI 1 hhhhh", " GPI 1 hhhlh ", "GPI 1 hhhLh"});
    EXPECT_EQ(Seen.Logs, (std::vector<std::string>{"LWRP: GPI 1 hhhhh", "LWRP: GPI 1 hhhLh"}));
    EXPECT_TRUE(Seen.Pins.empty())
        << "the blocked edge raises nothing, and the next line compares with it";
    EXPECT_TRUE(Seen.Triggers.empty());
    EXPECT_EQ(States.at("GPI 1"), "hhhLh");
}

// With a route (the station's router), an edge of a filtered line that matches a
// trigger is told as skipped, and nothing is routed for it.
TEST(AxiaRoute, AFilteredEdgeThatMatchesATriggerIsToldAsFiltered) {
    // Records what the engine asks of a route as plain text, so one comparison checks kind of
    // call, action, player, source and order. The lock covers the list because calls can come from
    // another thread than the one that counts them.
    struct TRoute final : ITriggerRoute {
        std::mutex Lock;
        std::vector<std::string> Calls;
        void Add(std::string ACall) {
            std::lock_guard<std::mutex> guard(Lock);
            Calls.push_back(std::move(ACall));
        }
        std::function<void()> Route(TConsoleAction AAction, int32_t ADeck,
                                    const std::string& ASource, int32_t) override {
            Add(fmt::sprintf("route %d %d %s", static_cast<int>(AAction), ADeck, ASource));
            // An empty function leaves the caller nothing to run, so the record shows the decision
            // alone.
            return {};
        }
        std::function<void()> Skipped(TConsoleAction AAction, int32_t ADeck,
                                      const std::string& ASource, TTriggerSkip AWhy) override {
            Add(fmt::sprintf("%s %d %d %s", AWhy == TTriggerSkip::Filtered ? "filtered" : "repeat",
                             static_cast<int>(AAction), ADeck, ASource));
            return {};
        }
        std::size_t Count() {
            std::lock_guard<std::mutex> guard(Lock);
            return Calls.size();
        }
    };
    test::TTempFolder folder;
    const std::string file = folder.Path() + "/socketfilter.txt";
    std::ofstream(file) << "GPI 1 hhhlh\r\n";
    SocketFilter = std::make_unique<TSocketFilter>(file);
    SocketFilter->Load();
    test::TFakeConsole host;
    TManualQueue queue;
    uint64_t now = 0;
    TConsoleEngine engine(
        queue, [&] { return now += 1000; }, test::QuickTimings());
    auto route = std::make_shared<TRoute>();
    // Set before the start, so that the first line from the host already finds the route.
    engine.SetRoute(route);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port());
    s.Decks[1].AxiaKind = "GPI";
    s.Decks[1].AxiaChannel = 1;
    s.Decks[1].AxiaStartPin = 4;
    engine.Start(s);
    ASSERT_TRUE(host.Accept());
    host.Send("GPI 1 hhhhh\r\nGPI 1 hhhlh\r\nGPI 1 hhhhh\r\nGPI 1 hhhlh x\r\n");
    ASSERT_TRUE(test::WaitFor([&] { return route->Count() == 2; }, 5000, [&] { queue.Drain(); }));
    // Stop comes before the filter is released, because a running link still consults that global.
    // Calls is then read directly, without its lock.
    engine.Stop();
    SocketFilter.reset();
    EXPECT_EQ(route->Calls, (std::vector<std::string>{"filtered 0 1 Axia IQ GPI 1 pin 4",
                                                      "route 0 1 Axia IQ GPI 1 pin 4"}));
}

// Runs the engine against a fake host over a loopback connection, so connecting, asking, losing
// and reconnecting all take part. The host is played from the test's thread, step by step.
class AxiaHostTest : public ::testing::Test {
protected:
    // Whole log texts such as "Connection with Axia IQ lost" are compared, so the language may not
    // depend on an earlier test.
    void SetUp() override { CurrentLanguage = 2; }
    // The recorder changes only when the queue is drained, so the drain has to be part of the
    // waiting. Gives false when the time runs out; callers assert on it, since the checks after it
    // would mean nothing.
    bool DrainUntil(const std::function<bool()>& ACond) {
        return test::WaitFor(ACond, 5000, [this] { Queue.Drain(); });
    }
    bool Logged(const std::string& AText) const { return Seen.CountLogs(AText) > 0; }

    // Each test's engine is a local that refers to this queue, clock and recorder; as members of
    // the fixture they outlive it.
    TManualQueue Queue;
    uint64_t Now = 0;
    test::TEngineRecorder Seen;
};

TEST_F(AxiaHostTest, SubscribesThenFollowsStateLines) {
    test::TFakeConsole host;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port());
    s.Decks[1].AxiaKind = "GPI";
    s.Decks[1].AxiaChannel = 1;
    s.Decks[1].AxiaStartPin = 4;
    engine.Start(s);
    ASSERT_TRUE(host.Accept());
    // Each subscription is 7 characters plus CR LF, so both together are 18 bytes.
    EXPECT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    // Line by line: UTF-8 where the line is valid UTF-8, 8-bit text otherwise.
    host.Send("GPI 1 hhhhh\r\nGPI 7 hhhhh caf\xE9\r\nGPI 8 hhhhh Caf\xC3\xA9\r\n");
    // The first line mixes a valid pair with a lone E9 and is converted byte by byte; the second
    // holds a three-byte and a four-byte character and passes unchanged. The next send ends with a
    // bare line feed, which must end a line too.
    host.Send("GPI 9 hhhhh \xC3\xA9t\xE9\r\nGPI 10 hhhhh \xE2\x82\xAC \xF0\x9F\x8E\x99\r\n");
    host.Send("GPI 1 hhhlh\n");
    // The trigger comes from the last line sent, so once it is here the log entries of the earlier
    // lines are here as well.
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 1; }));
    EXPECT_EQ(Seen.Triggers[0], (TTriggerSeen{caDeckStart, 1, "Axia IQ GPI 1 pin 4"}));
    EXPECT_EQ(Seen.Logs,
              (std::vector<std::string>{
                  fmt::sprintf("Connected to Axia IQ (127.0.0.1:%d)", host.Port()),
                  "LWRP: GPI 1 hhhhh", "LWRP: GPI 7 hhhhh caf\xC3\xA9",
                  "LWRP: GPI 8 hhhhh Caf\xC3\xA9", "LWRP: GPI 9 hhhhh \xC3\x83\xC2\xA9t\xC3\xA9",
                  "LWRP: GPI 10 hhhhh \xE2\x82\xAC \xF0\x9F\x8E\x99", "LWRP: GPI 1 hhhlh"}));
    // The host's state lines are its protocol traffic; the connection is an ordinary line.
    std::vector<bool> protocol(Seen.Logs.size(), true);
    protocol[0] = false;
    EXPECT_EQ(Seen.LogProtocol, protocol);
    // All of them are the host's: the log file tags them console.lwrp.in.
    EXPECT_EQ(Seen.LogCategories,
              std::vector<TLogCategory>(Seen.Logs.size(), TLogCategory::ConsoleLwrpIn));
}

// After a quiet spell of LwrpIdleMs the link asks VER, and the host then has LwrpAnswerMs to send
// something. Bytes of whatever kind count as an answer, even an unfinished line. Silence after the
// question ends the connection and a new one is made.
TEST_F(AxiaHostTest, HostThatStopsAnsweringIsLostAndReconnected) {
    test::TFakeConsole host;
    TConsoleTimings timings = test::QuickTimings();
    timings.LwrpIdleMs = 300;
    timings.LwrpAnswerMs = 2500; // room for this test's own answers on a busy machine
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, timings);
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port()));
    ASSERT_TRUE(host.Accept());
    ASSERT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    // Connected only once the host has said something.
    Queue.Drain();
    // The TCP connection stands and the subscriptions have arrived, yet that proves nothing about
    // the host itself.
    EXPECT_FALSE(engine.Connected());
    host.Send("VER LWRP:1.4.4\r\n");
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));

    // A host that answers stays connected, and its answer is no pin line.
    for (const char* answer : {"VER LWRP:1.4.4 DEVN:\"IQ\"\r\n", "GPI 1 hhhhh\r\n"}) {
        // Receiving VER first shows that the idle time has passed and the question is open; the
        // answer then has to keep the connection up.
        ASSERT_EQ(host.Receive(5), "VER\r\n");
        host.Send(answer);
    }
    // A partial line counts as an answer too; its end comes with the next VER's answer.
    ASSERT_EQ(host.Receive(5), "VER\r\n");
    // The two halves are sent one question apart. They must keep the link alive and still join
    // into "GPI 2 hhhhh", which the log check at the end looks for.
    host.Send("GPI 2 hh");
    ASSERT_EQ(host.Receive(5), "VER\r\n");
    host.Send("hhh\r\n");
    // This question is left unanswered on purpose and leads to the loss below. The checks between
    // run within its 2.5 seconds.
    ASSERT_EQ(host.Receive(5), "VER\r\n");
    Queue.Drain();
    EXPECT_EQ(Seen.CountLogs("Connection with Axia IQ lost"), 0);
    EXPECT_EQ(Seen.ConnectedChanges, 1);

    // Now it hangs with the connection open: lost, then connected again.
    ASSERT_TRUE(DrainUntil([&] { return Logged("Connection with Axia IQ lost"); }));
    EXPECT_FALSE(engine.Connected());
    // The time in the text is LwrpAnswerMs in seconds: 2500 gives 2.5.
    EXPECT_EQ(Seen.LastDownReason(), "no answer to VER within 2.5 s");
    ASSERT_TRUE(host.Accept());
    EXPECT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    host.Send("VER LWRP:1.4.4\r\n");
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    // The complete log also shows that no VER answer was entered as a state line, and that the
    // loss was told once.
    EXPECT_EQ(Seen.Logs,
              (std::vector<std::string>{
                  fmt::sprintf("Connected to Axia IQ (127.0.0.1:%d)", host.Port()),
                  "LWRP: GPI 1 hhhhh", "LWRP: GPI 2 hhhhh", "Connection with Axia IQ lost",
                  fmt::sprintf("Connected to Axia IQ (127.0.0.1:%d)", host.Port())}));
}

// After a lost connection (a cable pulled and put back) the host reports its states
// anew: a pin that went low before is where it was, not a new edge.
TEST_F(AxiaHostTest, AReconnectActsOnNoPinTwice) {
    test::TFakeConsole host;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port());
    s.Decks[1].AxiaKind = "GPI";
    s.Decks[1].AxiaChannel = 1;
    s.Decks[1].AxiaStartPin = 4;
    engine.Start(s);
    // Round 0 sends a baseline and an edge, which starts player 1. Round 1 sends only the low
    // state, the first line of its connection and so a baseline. The trigger count has to be 1
    // after both rounds.
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_TRUE(host.Accept());
        ASSERT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
        host.Send(connection == 0 ? "GPI 1 hhhhh\r\nGPI 1 hhhlh\r\n" : "GPI 1 hhhlh\r\n");
        // Waiting for the log entry, one more per round, makes sure the line was handled before
        // the trigger count is read. Otherwise the check could pass because nothing had arrived
        // yet.
        ASSERT_TRUE(
            DrainUntil([&] { return Seen.CountLogs("LWRP: GPI 1 hhhlh") == connection + 1; }));
        EXPECT_EQ(Seen.Triggers.size(), 1u);
        if (connection == 0)
            host.DropClient();
    }
    // Going high and low again is a real edge, so a second trigger must follow; the reconnect has
    // not made the channel deaf.
    host.Send("GPI 1 hhhhh\r\nGPI 1 hhhlh\r\n");
    ASSERT_TRUE(DrainUntil([&] { return Seen.Triggers.size() == 2; }));
    EXPECT_EQ(Seen.CountLogs("Connection with Axia IQ lost"), 1);
}

TEST_F(AxiaHostTest, HostThatAcceptsAndNeverAnswersIsNeverConnected) {
    test::TFakeConsole host;
    TConsoleTimings timings = test::QuickTimings();
    timings.LwrpIdleMs = 200;
    timings.LwrpAnswerMs = 200;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, timings);
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port()));
    // The second Accept can succeed only because the first attempt was given up and dialled again.
    // In both attempts the host reads the requests and stays silent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(host.Accept());
        EXPECT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
        EXPECT_EQ(host.Receive(5), "VER\r\n");
    }
    ASSERT_TRUE(DrainUntil([&] { return !Seen.Health.empty(); }));
    // Link reports do arrive, but none may claim that the link is up, although TCP accepted the
    // connection each time.
    for (const TConsoleLinkStatus& report : Seen.Health)
        EXPECT_FALSE(report.Up());
    EXPECT_EQ(Seen.LastDownReason(), "no answer to VER within 0.2 s");
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(Seen.ConnectedChanges, 0);
    EXPECT_EQ(Seen.CountLogs(fmt::sprintf("Connected to Axia IQ (127.0.0.1:%d)", host.Port())), 0);
}

TEST_F(AxiaHostTest, OverlongLineEndsTheConnectionAndTheTableStartsAgain) {
    test::TFakeConsole host;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(ConsoleTypeAxiaIQ, host.Port());
    engine.Start(s);
    ASSERT_TRUE(host.Accept());
    ASSERT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    host.Send("GPI 1 hhhhh\r\n");
    ASSERT_TRUE(DrainUntil([&] { return Logged("LWRP: GPI 1 hhhhh"); }));

    // 16390 bytes with no line ending. The link gives up the connection instead of collecting
    // further.
    host.Send("GPI 1 " + std::string(16384, 'h'));
    ASSERT_TRUE(DrainUntil([&] { return Logged("Connection with Axia IQ lost"); }));
    ASSERT_TRUE(host.Accept());
    EXPECT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    // Compared with the old connection this would be an edge; on the new one it is the baseline.
    host.Send("GPI 1 hhhlh\r\nGPI 1 hhhhh\r\nGPI 1 lhhhh\r\n");
    ASSERT_TRUE(DrainUntil([&] { return Logged("LWRP: GPI 1 lhhhh"); }));
    // On the new connection pin 4 starts low as the baseline, then rises, and pin 1 falls: one
    // edge. With the old "hhhhh" still stored, pin 4 would be listed before it.
    EXPECT_EQ(Seen.Pins, (std::vector<TPinSeen>{{"GPI", 1, 1}}));
}

} // namespace
} // namespace kivo
