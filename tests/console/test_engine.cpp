// The console engine: suppression, tokens and generations, and the TCP connection
// loop against a fake console on 127.0.0.1.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../platform/test_serial_pty.h"
#include "TestFakeHid.h"
#include "TestHangingLookup.h"
#include "test_engine_fakes.h"
#include "uAirence.h"
#include "uArduino.h"
#include "uAxia.h"
#include "uDhd.h"
#include "uHid.h"

namespace kivo {
namespace {

using test::TEngineRecorder;
using test::TFakeConsole;
using test::TTriggerSeen;
using test::WaitFor;

// Fixture for the engine tests. Calls posted to Queue wait there until a test runs them, so the
// test decides when handlers fire, and they fire on its own thread. The engines get a lambda
// returning Now as their clock, and Seen records what the attached handlers report.
class EngineTest : public ::testing::Test {
protected:
    // Index 2 is English, so the texts expected below are the English ones. CurrentLanguage is
    // global, hence the reset in TearDown.
    void SetUp() override { CurrentLanguage = 2; }
    void TearDown() override { CurrentLanguage = 0; }

    // Hands the wait a drain of the queue as its step, so ACond can depend on what handlers have
    // done. Under EXPECT_FALSE the time-out becomes a watch window: the condition must stay false
    // for that whole time.
    bool DrainUntil(const std::function<bool()>& ACond, int ATimeoutMs = 5000) {
        return WaitFor(ACond, ATimeoutMs, [this] { Queue.Drain(); });
    }

    // Belongs to the fixture, so it outlives an engine made inside a test body. Calls can
    // therefore still be drained after their engine is gone.
    TManualQueue Queue;
    // Milliseconds, moved only by the tests. Repeat suppression is measured on it, while the
    // worker's reconnect waits go on in real time even when Now stands still.
    uint64_t Now = 1000;
    TEngineRecorder Seen;
};

// Many tests below use QuickTimings or set their own values, so a changed default would slip past
// them. This one catches it.
TEST_F(EngineTest, DefaultsArePinned) {
    TConsoleTimings t;
    EXPECT_EQ(t.SuppressMs, 400u);
    EXPECT_EQ(t.ReconnectWaitMs, 3000u);
    EXPECT_EQ(t.ConnectTimeoutMs, 5000);
    EXPECT_EQ(t.DhdWaitMs, 200);
    EXPECT_EQ(t.LwrpWaitMs, 500);
    EXPECT_EQ(t.LwrpIdleMs, 10000u);
    EXPECT_EQ(t.LwrpAnswerMs, 5000u);
    EXPECT_EQ(t.ArduinoPollMs, 25u);
    EXPECT_EQ(t.AirenceReadMs, 200u);
    EXPECT_EQ(t.DhdHoldMs, 50u);
    EXPECT_EQ(t.MaxQueuedPosts, 1000u);
    // With these values a silent, idle peer is given up after about 6 seconds: 1 second idle, then
    // 5 probes 1 second apart.
    EXPECT_TRUE(t.KeepAlive.Enabled);
    EXPECT_EQ(t.KeepAlive.IdleSeconds, 1);
    EXPECT_EQ(t.KeepAlive.IntervalSeconds, 1);
    EXPECT_EQ(t.KeepAlive.Probes, 5);
    EXPECT_EQ(TTcpClient::DefaultMaxLineLength, 16384u);
}

TEST_F(EngineTest, TextsInEveryLanguage) {
    // nl, fr, en, de: the words and the punctuation are the users' own.
    const std::vector<std::pair<const char* (*)(), std::vector<std::string>>> texts = {
        {ConnectedTcpText,
         {"Verbonden met %s (%s:%d)", "Connecté à %s (%s:%d)", "Connected to %s (%s:%d)",
          "Verbunden mit %s (%s:%d)"}},
        {NoTcpConnectionText,
         {"Geen verbinding met %s (%s:%d): %s", "Pas de connexion avec %s (%s:%d) : %s",
          "No connection with %s (%s:%d): %s", "Keine Verbindung mit %s (%s:%d): %s"}},
        {ConnectionLostText,
         {"Verbinding met %s verbroken", "Connexion avec %s interrompue", "Connection with %s lost",
          "Verbindung mit %s unterbrochen"}},
        {NoConnectionText,
         {"Geen verbinding met %s: %s", "Pas de connexion avec %s : %s",
          "No connection with %s: %s", "Keine Verbindung mit %s: %s"}},
        {ErrorOnText,
         {"Fout op %s: %s", "Erreur sur %s : %s", "Error on %s: %s", "Fehler bei %s: %s"}},
        {TestSourceText, {"test", "test", "test", "Test"}},
    };
    // Reasons of a loss, from the TCP client's texts.
    const std::vector<std::pair<std::string, std::vector<std::string>>> reasons = {
        {"Connection closed by the peer",
         {"gesloten door de mengtafel", "fermée par la console", "closed by the console",
          "vom Mischpult geschlossen"}},
        {"Name lookup of core.studio timed out",
         {"opzoeken van de naam core.studio duurde te lang",
          "la recherche du nom core.studio a pris trop de temps",
          "name lookup of core.studio took too long",
          "Namensauflösung von core.studio dauerte zu lange"}},
    };
    // The language number is also the index into each row, so every row needs four texts in the
    // order nl, fr, en, de. The first table holds function pointers, not strings, because the text
    // has to be fetched after CurrentLanguage has changed.
    for (uint8_t lang = 0; lang < 4; ++lang) {
        CurrentLanguage = lang;
        for (std::size_t n = 0; n < texts.size(); ++n)
            EXPECT_EQ(texts[n].first(), texts[n].second[lang])
                << "text " << n << ", language " << +lang;
        // The reason is found from the client's English error text, and the host name inside it
        // has to survive into the translation.
        for (const auto& [error, wanted] : reasons)
            EXPECT_EQ(ConsoleLossReason(error), wanted[lang]) << error << ", language " << +lang;
    }
    // German is the one language whose source text differs, "Test" against "test", so it shows
    // that Simulate passes on the translated word and not a fixed one.
    CurrentLanguage = 3;
    TConsoleEngine engine(Queue, [this] { return Now; });
    Seen.Attach(engine);
    engine.Simulate(caNextLive, 0);
    EXPECT_EQ(Seen.Triggers, (std::vector<TTriggerSeen>{{caNextLive, 0, "Test"}}));
}

TEST_F(EngineTest, ConfigTakesTheHostOfItsType) {
    // The path names no real settings file, so the test depends on the values set below and not on
    // the machine it runs on.
    TAppSettings s("/nonexistent/KIVO-IO.ini");
    s.DhdHost = "127.0.0.11";
    s.DhdPort = 3008;
    s.AxiaHost = "127.0.0.12";
    s.AxiaPort = 93;
    s.ArduinoPort = 7;
    s.Decks[2].DhdStart = "0A1B";
    s.NextLive.AxiaPin = 2;
    for (int32_t type : {1, 2, 3, 4, 5}) {
        s.ConsoleType = type;
        TConsoleConfig c = TConsoleConfig::FromSettings(s);
        EXPECT_EQ(c.ConsoleType, type);
        EXPECT_EQ(c.Host, type == 3 ? "127.0.0.12" : "127.0.0.11");
        EXPECT_EQ(c.Port, type == 3 ? 93 : 3008);
        EXPECT_EQ(c.ArduinoPort, 7);
        EXPECT_EQ(c.Decks, s.Decks);
        EXPECT_EQ(c.NextLive, s.NextLive);
    }
}

// The one table of console types: what each is, and the link the worker gets for it.
TEST_F(EngineTest, EachTypeGetsItsLinkAndNoneOrAnUnknownOneNoLink) {
    using K = TConsoleLinkKind;
    struct TCase {
        int32_t Type;
        K Kind;
        bool Tcp;
        bool UsesSocketFilter;
        const char* CardName;
    };
    // The last two rows, 6 and -1, are numbers outside the known types. They must act exactly like
    // None, with no link and the card name "-".
    const TCase cases[] = {
        {ConsoleTypeNone, K::None, false, false, "-"},
        {ConsoleTypeDhd52SX, K::Dhd, true, true, "DHD 52SX"},
        {ConsoleTypeDhd52DX2, K::Dhd, true, true, "DHD 52DX2"},
        {ConsoleTypeAxiaIQ, K::LiveWire, true, true, "Axia IQ"},
        {ConsoleTypeArduino, K::Arduino, false, false, "Arduino AutoFind"},
        {ConsoleTypeAirence, K::Airence, false, false, "D&R Airence MK II"},
        {6, K::None, false, false, "-"},
        {-1, K::None, false, false, "-"},
    };
    TConsoleEngine engine(Queue, [this] { return Now; });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        const TConsoleLinkInfo info = ConsoleLinkInfo(c.Type);
        EXPECT_EQ(info.Kind, c.Kind);
        EXPECT_EQ(info.Tcp, c.Tcp);
        EXPECT_EQ(info.UsesSocketFilter, c.UsesSocketFilter);
        EXPECT_EQ(info.CardName, c.CardName);
        TConsoleConfig config;
        config.ConsoleType = c.Type;
        // Built directly instead of through Start, so the link chosen for the type can be
        // inspected.
        TConsoleThread worker(engine, config);
        IConsoleLink* link = worker.Link();
        EXPECT_EQ(link != nullptr, c.Kind != K::None);
        // Ties the Tcp flag of the table to the class hierarchy: the DHD and LiveWire links must
        // derive from TTcpConsoleLink and the others must not. For the None rows link is null, and
        // dynamic_cast of a null pointer gives null, so they pass through the same checks.
        EXPECT_EQ(dynamic_cast<TTcpConsoleLink*>(link) != nullptr, c.Tcp);
        EXPECT_EQ(dynamic_cast<TDhdLink*>(link) != nullptr, c.Kind == K::Dhd);
        EXPECT_EQ(dynamic_cast<TLiveWireLink*>(link) != nullptr, c.Kind == K::LiveWire);
        EXPECT_EQ(dynamic_cast<TArduinoLink*>(link) != nullptr, c.Kind == K::Arduino);
        EXPECT_EQ(dynamic_cast<TAirenceLink*>(link) != nullptr, c.Kind == K::Airence);
        // The port given here is usable, so the type alone has to be what keeps the engine idle.
        if (c.Kind == K::None) {
            engine.Start(test::LoopbackSettings(c.Type, 3008));
            EXPECT_FALSE(engine.Running());
        }
    }
    // Neither building the workers nor the refused starts may have posted anything.
    EXPECT_EQ(Queue.Drain(), 0u);
}

TEST_F(EngineTest, TypeNoneIsIdleAndSimulateStillTriggers) {
    TConsoleEngine engine(Queue, [this] { return Now; });
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(0, 0));
    EXPECT_FALSE(engine.Running());
    EXPECT_FALSE(engine.Connected());
    // Simulate calls the handler before it returns, so the trigger is there without a drain and
    // the queue stays empty. It needs no worker either.
    engine.Simulate(caDeckStart, 2);
    ASSERT_EQ(Seen.Triggers.size(), 1u);
    EXPECT_EQ(Seen.Triggers[0], (TTriggerSeen{caDeckStart, 2, "test"}));
    EXPECT_EQ(Queue.Pending(), 0u);
}

TEST_F(EngineTest, TcpTypesWithoutHostOrPortStayIdleAndSilent) {
    struct TCase {
        int32_t Type;
        std::string Host;
        int32_t Port;
    };
    // Covers an empty host, hosts of only spaces or a tab, and ports that are zero or negative.
    // One bad half is enough to keep the engine idle.
    for (const TCase& c :
         {TCase{1, "", 3008}, TCase{2, "   ", 3008}, TCase{3, "\t ", 93}, TCase{1, "127.0.0.1", 0},
          TCase{3, "127.0.0.1", 0}, TCase{2, "127.0.0.1", -5}}) {
        TConsoleEngine engine(Queue, [this] { return Now; });
        Seen.Attach(engine);
        TAppSettings s = test::LoopbackSettings(c.Type, c.Port);
        // Type 3 reads the Axia host and the others the DHD host, so filling both makes sure the
        // case's value is the one used.
        s.DhdHost = c.Host;
        s.AxiaHost = c.Host;
        engine.Start(s);
        EXPECT_FALSE(engine.Running()) << c.Type << " '" << c.Host << "' " << c.Port;
        // The type is remembered even though no worker was started for it.
        EXPECT_EQ(engine.ConsoleType(), c.Type);
        EXPECT_EQ(Queue.Drain(), 0u);
    }
    // An unfilled setting is not a failed connection, so it must not produce a log line.
    EXPECT_TRUE(Seen.Logs.empty());
}

TEST_F(EngineTest, SerialAndHidTypesStartWhateverHostAndPortHold) {
    test::TComFolder noPorts; // the search never reaches a serial port of this machine
    TFakeHidBackend noDesk;
    // The backend is global and points at a local object. It has to be in place before an engine
    // starts and withdrawn before noDesk goes out of scope.
    SetHidBackend(&noDesk);
    for (int32_t type : {ConsoleTypeArduino, ConsoleTypeAirence}) {
        TConsoleEngine engine(
            Queue, [this] { return Now; }, test::QuickTimings());
        // Port 0 and two empty hosts are what keep a TCP type idle; for these two types they must
        // not matter.
        TAppSettings s = test::LoopbackSettings(type, 0);
        s.DhdHost = "";
        s.AxiaHost = "";
        engine.Start(s);
        EXPECT_TRUE(engine.Running()) << type;
        // Ends the worker within its own round, so none is still using noDesk when the backend is
        // withdrawn after the loop.
        engine.Stop();
    }
    SetHidBackend(nullptr);
    Queue.Drain();
}

TEST_F(EngineTest, StartWithoutProcessSettingsIsIdle) {
    // Start without arguments reads this global. If another test left it set, the checks below
    // would say nothing about the null case, so stop here.
    ASSERT_EQ(AppSettings, nullptr);
    TConsoleEngine engine(Queue, [this] { return Now; });
    engine.Start();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(engine.ConsoleType(), 0);
}

// A trigger is dropped when the same action on the same player was let through less than 400 ms
// ago, unless the opposite action on that player was let through in between.
TEST_F(EngineTest, RepeatsWithin400msAreDropped) {
    struct TStep {
        // Milliseconds after the start of the case; the clock is set to 1000 plus this value.
        uint64_t At;
        TConsoleAction Action;
        int32_t Deck;
        bool Passes;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
    };
    // In the first case 300 is dropped and does not restart the window: 450 is compared with 0 and
    // passes, whereas compared with 300 it would be dropped. The second case pins the edge, with
    // 399 dropped and 400 passing. In the last case the start at 350 passes although the first
    // start is only 350 ms old, because the stop at 200 was let through in between; the dropped
    // steps at 100 and 300 change nothing.
    const std::vector<TCase> cases = {
        {"0, 300 and 450 ms",
         {{0, caDeckStart, 1, true}, {300, caDeckStart, 1, false}, {450, caDeckStart, 1, true}}},
        {"measured from the last one let through",
         {{0, caDeckStart, 1, true}, {399, caDeckStart, 1, false}, {400, caDeckStart, 1, true}}},
        {"start and stop 100 ms apart", {{0, caDeckStart, 1, true}, {100, caDeckStop, 1, true}}},
        {"players have their own keys", {{0, caDeckStart, 1, true}, {10, caDeckStart, 2, true}}},
        {"next live",
         {{0, caNextLive, 0, true}, {50, caNextLive, 0, false}, {500, caNextLive, 0, true}}},
        {"open, close, open: play, stop, play",
         {{0, caDeckStart, 2, true}, {100, caDeckStop, 2, true}, {200, caDeckStart, 2, true}}},
        {"a stop repeated is dropped as well",
         {{0, caDeckStop, 1, true}, {100, caDeckStop, 1, false}, {150, caDeckStart, 1, true}}},
        {"another player between is not between",
         {{0, caDeckStart, 1, true}, {50, caDeckStop, 3, true}, {100, caDeckStart, 1, false}}},
        {"a dropped repeat does not count as between",
         {{0, caDeckStart, 1, true},
          {100, caDeckStart, 1, false},
          {200, caDeckStop, 1, true},
          {300, caDeckStop, 1, false},
          {350, caDeckStart, 1, true}}},
    };
    for (const TCase& c : cases) {
        // A new engine for each case starts with an empty suppression table, so the last step of
        // one case cannot suppress the first of the next.
        TConsoleEngine engine(Queue, [this] { return Now; });
        Seen = {};
        Seen.Attach(engine);
        std::vector<bool> passed;
        for (const TStep& step : c.Steps) {
            Now = 1000 + step.At;
            // Simulate triggers synchronously, so comparing the count before and after tells
            // whether this one step passed.
            std::size_t before = Seen.Triggers.size();
            engine.Simulate(step.Action, step.Deck);
            passed.push_back(Seen.Triggers.size() > before);
        }
        for (std::size_t i = 0; i < c.Steps.size(); ++i)
            EXPECT_EQ(passed[i], c.Steps[i].Passes) << c.Name << ", step " << i;
    }
}

TEST_F(EngineTest, TickIsStoredWithoutHandlerAndStartClearsTheTable) {
    TConsoleEngine engine(Queue, [this] { return Now; });
    engine.Simulate(caDeckStart, 1); // no handler: the tick still counts
    Seen.Attach(engine);
    // The clock is now at 1100, 100 ms after the first call. If a tick without a handler were not
    // stored, the next call would pass.
    Now += 100;
    engine.Simulate(caDeckStart, 1);
    EXPECT_TRUE(Seen.Triggers.empty());
    // The clock does not move here, so the trigger after it is still only 100 ms from the first
    // one. It can pass only because Start emptied the table, which it does even for type 0.
    engine.Start(test::LoopbackSettings(0, 0));
    engine.Simulate(caDeckStart, 1);
    EXPECT_EQ(Seen.Triggers.size(), 1u);
}

TEST_F(EngineTest, RefusedAcceptedDroppedRefusedGiveTheirTextsOnce) {
    // Nothing listens on this port yet. The fake console opens on the same number later, so the
    // running worker finds it without a restart.
    const int port = test::RefusingPort();
    TConsoleEngine engine(
        Queue, [this] { return Now; }, test::QuickTimings());
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(1, port));
    ASSERT_TRUE(engine.Running());

    const std::string refusedPrefix =
        fmt::sprintf("No connection with DHD 52SX (127.0.0.1:%d): ", port);
    // Counts the lines that begin with the prefix: rfind with position 0 looks only at the start
    // of the string. The reason after the colon is left open.
    auto refusedCount = [&] {
        int n = 0;
        for (const auto& line : Seen.Logs)
            n += line.rfind(refusedPrefix, 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(DrainUntil([&] { return refusedCount() == 1; }));
    EXPECT_GT(Seen.Logs[0].size(), refusedPrefix.size()) << "the reason follows the colon";
    // Many 20 ms retry cycles pass in this window; none of them may speak again.
    EXPECT_FALSE(DrainUntil([&] { return refusedCount() > 1; }, 400));
    EXPECT_FALSE(engine.Connected());

    {
        // The worker is still retrying, so its next attempt lands here. Leaving the scope closes
        // both the connection and the listener, which gives first a loss and then refusals again.
        TFakeConsole core(port);
        ASSERT_TRUE(core.Accept());
        const std::string connected = fmt::sprintf("Connected to DHD 52SX (127.0.0.1:%d)", port);
        // The connection change and its log line are separate calls in the queue, so the first can
        // be visible before the second. Wait for both.
        ASSERT_TRUE(
            DrainUntil([&] { return engine.Connected() && Seen.CountLogs(connected) == 1; }));
        EXPECT_EQ(Seen.ConnectedChanges, 1);
    } // the core drops the connection and stops listening

    ASSERT_TRUE(DrainUntil([&] { return Seen.CountLogs("Connection with DHD 52SX lost") == 1; }));
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(Seen.ConnectedChanges, 2);
    // Refusals are reported once per run of failures. The successful connection in between ended
    // the first run, so exactly one more line is due.
    ASSERT_TRUE(DrainUntil([&] { return refusedCount() == 2; }));
    EXPECT_FALSE(DrainUntil([&] { return refusedCount() > 2; }, 200));
}

TEST_F(EngineTest, ACoreThatDropsAtOnceCostsOneAttemptPerWait) {
    TFakeConsole core;
    TConsoleTimings timings = test::QuickTimings();
    // Longer than a local connect takes, so the wait between attempts dominates the measured time.
    timings.ReconnectWaitMs = 50;
    TConsoleEngine engine(
        Queue, [this] { return Now; }, timings);
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(1, core.Port()));
    auto t0 = std::chrono::steady_clock::now();
    // Five accepted connections have four waits between them, hence the lower bound of 4 times 50
    // ms. No upper bound is checked, because a busy machine may be slower.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(core.Accept());
        core.DropClient();
    }
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    EXPECT_GE(took.count(), 4 * 50); // the wait is kept between attempts
    std::printf("5 connects of a dropping core took %lld ms (wait 50 ms)\n",
                static_cast<long long>(took.count()));
    // Four and not five, since the report of the last drop may still be on its way.
    ASSERT_TRUE(DrainUntil([&] { return Seen.CountLogs("Connection with DHD 52SX lost") >= 4; }));
    // Each attempt did connect, so the drops must be told as losses and never as failed
    // connections.
    for (const auto& line : Seen.Logs)
        EXPECT_NE(line.rfind("No connection", 0), 0u) << line;
}

TEST_F(EngineTest, StopWhileConnectedRaisesOnceAndDropsStaleTriggers) {
    TFakeConsole core;
    TConsoleEngine engine(
        Queue, [this] { return Now; }, test::QuickTimings());
    Seen.Attach(engine);
    TAppSettings s = test::LoopbackSettings(1, core.Port());
    s.Decks[1].DhdStart = "0A1B";
    engine.Start(s);
    ASSERT_TRUE(core.Accept());
    // The first call is the connection change; the log line of it stays queued.
    ASSERT_TRUE(WaitFor([&] { return Queue.Pending() >= 2; }));
    // Runs the connection change alone. The engine is now connected as far as the main thread
    // knows, with one call, the log line, left over.
    ASSERT_TRUE(Queue.RunOne());
    ASSERT_TRUE(engine.Connected());
    ASSERT_EQ(Seen.ConnectedChanges, 1);

    // These two bytes are the start code 0A1B of player 1. Code and trigger travel as one call, so
    // together with the waiting log line a count of 2 means the input has arrived.
    core.Send(std::string("\x0A\x1B", 2));
    ASSERT_TRUE(WaitFor([&] { return Queue.Pending() >= 2; })); // log; code and trigger

    // Stop reports the disconnect itself, before it returns: the change count is 2 before anything
    // is drained. What the old worker queued is still waiting and is sorted out when it runs,
    // where connection changes and triggers are dropped but codes and log lines pass.
    engine.Stop();
    EXPECT_FALSE(engine.Running());
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(Seen.ConnectedChanges, 2);

    Queue.Drain();
    EXPECT_EQ(Seen.ConnectedChanges, 2) << "the old worker's connection change is dropped";
    EXPECT_FALSE(engine.Connected());
    EXPECT_TRUE(Seen.Triggers.empty()) << "the old worker's trigger is dropped";
    EXPECT_EQ(Seen.Codes, std::vector<std::string>{"0A1B"}) << "raw events still arrive";
    EXPECT_EQ(Seen.CountLogs(fmt::sprintf("Connected to DHD 52SX (127.0.0.1:%d)", core.Port())), 1);
    EXPECT_EQ(Seen.CountLogs("Connection with DHD 52SX lost"), 0) << "no loss text while stopping";
}

TEST_F(EngineTest, ConnectionOfAStoppedWorkerIsNeverShown) {
    TFakeConsole core;
    TConsoleEngine engine(
        Queue, [this] { return Now; }, test::QuickTimings());
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(1, core.Port()));
    ASSERT_TRUE(core.Accept());
    ASSERT_TRUE(WaitFor([&] { return Queue.Pending() >= 1; })); // its "connected", not yet run
    // The main thread never learned of the connection, so Stop has no disconnect to report. When
    // the queued "connected" runs afterwards it belongs to an ended worker and is ignored, which
    // leaves the change count at 0.
    engine.Stop();
    Queue.Drain();
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(Seen.ConnectedChanges, 0);
}

TEST_F(EngineTest, NothingArrivesAfterDestruction) {
    TFakeConsole core;
    // Declared outside the block so that it outlives the engine and can still be examined after
    // the drain.
    TEngineRecorder late;
    {
        TConsoleEngine engine(
            Queue, [this] { return Now; }, test::QuickTimings());
        Seen.Attach(engine);
        TAppSettings s = test::LoopbackSettings(2, core.Port());
        s.Decks[3].DhdStart = "FF";
        engine.Start(s);
        ASSERT_TRUE(core.Accept());
        ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
        // Takes over the handlers only now, so the connection's own events do not count and late
        // has to stay completely empty.
        late.Attach(engine);
        core.Send("\xFF");
        ASSERT_TRUE(WaitFor([&] { return Queue.Pending() >= 1; })); // code and trigger
    }
    // At least one call is left from the destroyed engine. Running it must neither touch that
    // engine nor reach its handlers.
    EXPECT_GE(Queue.Drain(), 1u);
    EXPECT_TRUE(late.Triggers.empty());
    EXPECT_TRUE(late.Codes.empty());
    EXPECT_TRUE(late.Logs.empty());
    EXPECT_EQ(late.ConnectedChanges, 0);
}

TEST_F(EngineTest, OnePieceOfInputReachesTheMainThreadAsOneCall) {
    // What one DHD block or one LWRP line causes (log line, code or pin, trigger)
    // runs in one turn of the main thread, in that order, so the trigger never
    // waits for a second wake-up.
    const struct {
        const char* Name;
        int32_t Type;
        std::string Input;
    } cases[] = {
        {"DHD block", ConsoleTypeDhd52SX, std::string("\x01\x02\x0A\x1B", 4)},
        {"LWRP line", ConsoleTypeAxiaIQ, "GPI 1 hhhlh\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeConsole core;
        TConsoleEngine engine(
            Queue, [this] { return Now; }, test::QuickTimings());
        TEngineRecorder seen;
        seen.Attach(engine);
        std::vector<std::string> order;
        // These replace three of the handlers set by Attach, to record the order among them. Log
        // lines still go to seen.
        engine.OnDhdCode = [&](TConsoleEngine*, const std::string&) { order.push_back("code"); };
        engine.OnAxiaPin = [&](TConsoleEngine*, const std::string&, int32_t, int32_t) {
            order.push_back("pin");
        };
        engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction, int32_t, const std::string&) {
            order.push_back("trigger");
        };
        TAppSettings s = test::LoopbackSettings(c.Type, core.Port());
        s.Decks[1].DhdStart = "0A1B";
        s.Decks[1].AxiaKind = "GPI";
        s.Decks[1].AxiaChannel = 1;
        // Pin 4 is the fourth letter: from the baseline hhhhh to hhhlh only that one goes low,
        // which is the start of player 1. In the DHD case the code 0A1B sits at the end of a
        // four-byte block.
        s.Decks[1].AxiaStartPin = 4;
        engine.Start(s);
        ASSERT_TRUE(core.Accept());
        // Everything before the input has run: the connection's log line, and for
        // LWRP the channel's first state, which is only its baseline.
        std::string last = "Connected to ";
        if (c.Type == ConsoleTypeAxiaIQ) {
            core.Send("GPI 1 hhhhh\r\n");
            last = "LWRP: GPI 1 hhhhh";
        }
        ASSERT_TRUE(
            DrainUntil([&] { return !seen.Logs.empty() && seen.Logs.back().rfind(last, 0) == 0; }));
        // With the queue empty, the next call to appear can only come from the input sent below.
        ASSERT_EQ(Queue.Pending(), 0u);
        const std::size_t logsBefore = seen.Logs.size();
        core.Send(c.Input);
        ASSERT_TRUE(WaitFor([&] { return Queue.Pending() >= 1; }));
        // Exactly one call is run. If the trigger were posted on its own, it would be missing from
        // order here.
        ASSERT_TRUE(Queue.RunOne());
        const std::vector<std::string> expected = c.Type == ConsoleTypeAxiaIQ
                                                      ? std::vector<std::string>{"pin", "trigger"}
                                                      : std::vector<std::string>{"code", "trigger"};
        EXPECT_EQ(order, expected);
        if (c.Type == ConsoleTypeAxiaIQ) {
            ASSERT_EQ(seen.Logs.size(), logsBefore + 1);
            EXPECT_EQ(seen.Logs.back(), "LWRP: GPI 1 hhhlh");
        }
        // The handlers write to order and seen, which are declared after the engine and so
        // destroyed before it. End the worker and empty the queue while both still exist.
        engine.Stop();
        Queue.Drain();
    }
}

// A main thread that falls behind a chatty console: the codes, pins and log lines
// over the cap are counted, not queued; not one trigger is lost.
TEST_F(EngineTest, ReportsOverTheCapAreCountedAndTriggersAllArrive) {
    TConsoleTimings timings;
    timings.MaxQueuedPosts = 10;
    TConsoleEngine engine(
        Queue, [this] { return Now += 1000; }, timings);
    Seen.Attach(engine);
    TConsoleConfig c;
    c.ConsoleType = ConsoleTypeDhd52SX;
    c.Decks[1].DhdStart = "AA";
    TConsoleThread worker(engine, c);
    // The link is driven straight from the test thread without a connection. Nothing is drained
    // during the loop, so the reports pile up against the cap.
    TDhdLink dhd(worker);
    for (int i = 0; i < 25; ++i)
        dhd.HandleData("00AA");
    Queue.Drain();
    // Of the 25 codes the first 10 fill the cap and the other 15 are only counted, which gives the
    // single summary line. Triggers are outside the cap, so all 25 arrive.
    EXPECT_EQ(Seen.Codes.size(), 10u);
    EXPECT_EQ(Seen.Triggers.size(), 25u);
    EXPECT_EQ(Seen.Logs, std::vector<std::string>{"15 console messages not shown"});
    // Caught up: reports flow again, and the count starts afresh.
    dhd.HandleData("00AA");
    Queue.Drain();
    EXPECT_EQ(Seen.Codes.size(), 11u);
    // The extra block after the drain is shown normally and adds no second summary.
    EXPECT_EQ(Seen.Logs.size(), 1u);
}

TEST_F(EngineTest, StopWhileConnectedAndIdleIsQuick) {
    // A line wait of a minute: only the disconnect can end the worker before it.
    TFakeConsole host;
    TConsoleTimings timings;
    timings.LwrpWaitMs = 60000;
    TConsoleEngine engine(
        Queue, [this] { return Now; }, timings);
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(3, host.Port()));
    ASSERT_TRUE(host.Accept());
    // The worker sends its two requests on connecting, 9 bytes each with the line ending, 18
    // together.
    ASSERT_EQ(host.Receive(18), "ADD GPO\r\nADD GPI\r\n");
    host.Send("VER LWRP:1.4.4\r\n");
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    auto t0 = std::chrono::steady_clock::now();
    engine.Stop();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // Half of the one-minute line wait: far enough below it to prove that Stop cut the wait short,
    // and wide enough for a slow machine.
    EXPECT_LT(tookMs, 30000);
    EXPECT_FALSE(engine.Running());
    std::printf("Stop of a connected, waiting LWRP worker took %lld ms\n",
                static_cast<long long>(tookMs));
}

// When the console last sent anything: none at first, the time of its last bytes (a
// part of a line counts), carried by the report of a loss and kept after it, cleared
// by a restart.
TEST_F(EngineTest, TheTimeTheConsoleLastSentIsKeptAcrossALoss) {
    // LastHeardMs is wall-clock time since the epoch and not the engine's injected clock, which
    // stays at 1000 here, so it is compared with the system clock.
    auto wallMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const struct {
        const char* Name;
        int32_t Type;
        std::string Input;
    } cases[] = {
        {"DHD block", ConsoleTypeDhd52SX, std::string("\x01\x02", 2)},
        {"LWRP line", ConsoleTypeAxiaIQ, "GPI 1 hhhhh\r\n"},
        {"part of an LWRP line", ConsoleTypeAxiaIQ, "GPI 1 hh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeConsole core;
        TConsoleEngine engine(
            Queue, [this] { return Now; }, test::QuickTimings());
        TEngineRecorder seen;
        seen.Attach(engine);
        const TAppSettings s = test::LoopbackSettings(c.Type, core.Port());
        engine.Start(s);
        ASSERT_TRUE(core.Accept());
        if (c.Type == ConsoleTypeAxiaIQ) {
            ASSERT_EQ(core.Receive(18), "ADD GPO\r\nADD GPI\r\n");
        }
        Queue.Drain();
        // Zero means nothing heard yet. Being connected does not count as hearing from the
        // console.
        EXPECT_EQ(engine.LastHeardMs(), 0);

        // Taken before sending, so the stored time must lie between this and the moment of the
        // check.
        const int64_t before = wallMs();
        core.Send(c.Input);
        ASSERT_TRUE(WaitFor([&] { return engine.LastHeardMs() != 0; }));
        const int64_t heard = engine.LastHeardMs();
        EXPECT_GE(heard, before);
        EXPECT_LE(heard, wallMs());

        core.DropClient();
        auto loss = seen.Health.end();
        ASSERT_TRUE(DrainUntil([&] {
            // Searched again on each poll, because draining can append to Health and invalidate an
            // earlier iterator. The first status that is not up is the loss.
            loss = std::find_if(seen.Health.begin(), seen.Health.end(),
                                [](const TConsoleLinkStatus& AHealth) { return !AHealth.Up(); });
            return loss != seen.Health.end();
        }));
        EXPECT_EQ(loss->LastHeardMs, heard);
        EXPECT_EQ(engine.LastHeardMs(), heard);
        // The same settings again: the restart as such clears the time, not a change of console.
        engine.Start(s);
        EXPECT_EQ(engine.LastHeardMs(), 0);
        engine.Stop();
        Queue.Drain();
    }
}

// A console host name that the resolver never answers for: each attempt keeps to the
// connect time-out, and neither Apply (a restart) nor quitting waits for the resolver.
TEST_F(EngineTest, StopAndRestartDoNotWaitForAHangingNameLookup) {
    // Declared before the engines so that it outlives them, as their workers call into it.
    test::THangingLookup resolver;
    TAppSettings s = test::LoopbackSettings(1, 3008);
    s.DhdHost = "console.studio";
    TConsoleTimings timings = test::QuickTimings();
    timings.Lookup = resolver.Func();
    {
        // Short enough for the attempt to time out inside this test. The later part needs the
        // opposite and uses a minute.
        timings.ConnectTimeoutMs = 300;
        TConsoleEngine engine(
            Queue, [this] { return Now; }, timings);
        Seen.Attach(engine);
        engine.Start(s);
        ASSERT_TRUE(DrainUntil([&] {
            return Seen.CountLogs("No connection with DHD 52SX (console.studio:3008): Name lookup "
                                  "of console.studio timed out") == 1;
        }));
        // The log line keeps the client's own words, while the status carries the reworded reason
        // in the user's language.
        EXPECT_EQ(Seen.LastDownReason(), "name lookup of console.studio took too long");
    }
    // A minute of time-out: only a stop that does not wait can end these attempts early.
    timings.ConnectTimeoutMs = 60000;
    // Held by pointer so that the "quit" step can destroy it while its worker is in the middle of
    // a lookup.
    auto engine = std::make_unique<TConsoleEngine>(
        Queue, [this] { return Now; }, timings);
    struct TStep {
        const char* Name;
        std::function<void()> Call;
    };
    // The order matters. "Apply" replaces a running worker and "Stop" ends the new one, the third
    // step starts from idle, and "quit" destroys the running engine. That has to come last, since
    // each round asks the engine whether it is running.
    const TStep steps[] = {
        {"Apply", [&] { engine->Start(s); }},
        {"Stop", [&] { engine->Stop(); }},
        {"Apply after a stop", [&] { engine->Start(s); }},
        {"quit", [&] { engine.reset(); }},
    };
    // The lookups asked before the worker of this step began.
    int calls = resolver.Calls();
    engine->Start(s);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        // The worker is inside its lookup: asked, and waiting for an answer.
        if (engine->Running()) {
            ASSERT_TRUE(test::WaitFor([&] { return resolver.Calls() > calls; }));
        }
        // Read again before the step, because the step may start a worker that asks at once. Read
        // afterwards, that lookup could be included and the next round would wait for one that
        // never comes.
        calls = resolver.Calls();
        const auto t0 = std::chrono::steady_clock::now();
        step.Call();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t0)
                              .count();
        // Far below the 60000 ms connect time-out, so the step cannot have waited for the lookup
        // to end.
        EXPECT_LT(took, 1000);
        std::printf("%s during a hanging name lookup took %lld ms\n", step.Name,
                    static_cast<long long>(took));
    }
    Queue.Drain();
}

TEST_F(EngineTest, RestartEndsTheOldWorkerFirst) {
    TFakeConsole first;
    TFakeConsole second;
    TConsoleEngine engine(
        Queue, [this] { return Now; }, test::QuickTimings());
    Seen.Attach(engine);
    engine.Start(test::LoopbackSettings(1, first.Port()));
    ASSERT_TRUE(first.Accept());
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    engine.Start(test::LoopbackSettings(2, second.Port()));
    // Holds without a drain: Start has already reported the end of the old connection when it
    // returns.
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(first.Receive(1, 2000), "") << "the old connection is closed";
    ASSERT_TRUE(second.Accept());
    ASSERT_TRUE(DrainUntil([&] { return engine.Connected(); }));
    EXPECT_EQ(engine.ConsoleType(), 2);
    // Up with the first console, down through the restart, up with the second.
    EXPECT_EQ(Seen.ConnectedChanges, 3);
}

} // namespace
} // namespace kivo
