// Routing of console actions and test buttons to the peers, over a real hub.
#include "test_main_support.h"

#include "uKeyboard.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

namespace kivo::test {
namespace {

// Raises console triggers and clicks test buttons in a real main window, then compares what fake
// peers receive over the hub, and what the event log shows, with exact expected lines. A test
// fills AppSettings and, where needed, SocketFilter and CurrentLanguage before Open(), and
// connects peers after it, because the hub has to listen first. ReadUntilPong() closes an exchange
// with a peer, so its list can be compared whole and an empty list means nothing was sent. Tests
// that open several windows in a row destroy each with FWindow.reset() before changing the setup
// for the next.
class MainRouting : public MainWindowTest {
protected:
    // The engine's trigger event as the worker would raise it, past the engine's
    // repeat suppression, so one test can send many.
    void Trigger(TConsoleAction AAction, int ADeck, const std::string& ASource = "DHD 52SX") {
        // The handler runs directly in the test's own thread, with the engine as sender, so a test
        // can look at Log() on the very next line. It needs an open window, since the handler is
        // reached through FWindow.
        FWindow->Console()->OnTrigger(FWindow->Console(), AAction, ADeck, ASource);
    }
};

// Two live peers show that the start is sent to both and not just to the first or latest one; the
// server peer is there to show that it gets nothing.
TEST_F(MainRouting, FaderStartGoesToEveryLivePeerAndNowhereElse) {
    Open();
    auto live1 = Peer("LIVE", "Live_A");
    auto live2 = Peer("LIVE", "Live_B");
    auto server = Peer("SERVER", "Studio");
    // Reads off whatever arrived before the trigger, so the exact comparisons below hold the
    // trigger's line alone.
    live1->ReadUntilPong();
    live2->ReadUntilPong();

    Trigger(caDeckStart, 2);

    EXPECT_EQ(live1->ReadUntilPong(), std::vector<std::string>{"DECK 2 PLAY"});
    EXPECT_EQ(live2->ReadUntilPong(), std::vector<std::string>{"DECK 2 PLAY"});
    // The pong comes back after the trigger was handled, so a line wrongly sent to the server
    // would stand before it in the list. A plain wait could not tell a late line from none.
    EXPECT_TRUE(server->ReadUntilPong().empty());
    // Logging is off: the fader start itself leaves no line, what the hub says does.
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("Fader"), std::string::npos) << line;
    // Shows that the log is filled even with logging off; otherwise the loop above would also pass
    // on an empty log.
    EXPECT_TRUE(Logged("KIVO-Live connected (Live_A, 127.0.0.1)"));
}

// A stop action of 1 gives PAUSE; 0 gives STOP, and so do values outside these two, as the rows
// with 2 and -1 show. The window is opened once, before the loop, so the choice has to be read
// when the trigger comes and not when the window starts.
TEST_F(MainRouting, FaderStopFollowsTheStopActionOfThePlayer) {
    const struct {
        int Player;
        int StopAction;
        const char* Line;
    } cases[] = {{1, 1, "DECK 1 PAUSE"}, {1, 0, "DECK 1 STOP"},  {1, 2, "DECK 1 STOP"},
                 {1, -1, "DECK 1 STOP"}, {2, 1, "DECK 2 PAUSE"}, {2, 0, "DECK 2 STOP"},
                 {3, 1, "DECK 3 PAUSE"}, {3, 0, "DECK 3 STOP"}};
    Open();
    auto live = Peer("LIVE", "Live");
    for (const auto& c : cases) {
        // The other players want the opposite: only this player's choice may count.
        for (int player = 1; player <= TDeckTriggers::Count; ++player)
            AppSettings->Decks[player].StopAction = c.StopAction == 1 ? 0 : 1;
        // Must come after the loop above, which also overwrites this player. For the row {2, 1}
        // all players are first set to 0 and then player 2 to 1: PAUSE can come out only if player
        // 2's own setting is read.
        AppSettings->Decks[c.Player].StopAction = c.StopAction;
        Trigger(caDeckStop, c.Player);
        EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{c.Line})
            << c.Player << " " << c.StopAction;
    }
}

// The warning that a command was not sent must appear with logging on and off; logging only adds
// the fader line in front of it. So the expected list has one line in the first round and two in
// the second.
TEST_F(MainRouting, AbsentLiveLogsNotSentWhateverTheLoggingSwitch) {
    for (const bool logging : {false, true}) {
        AppSettings->Logging = logging;
        Open();
        // Lines from the start of the window come before this count, so the comparison below
        // begins at the first line the trigger caused.
        const int before = FWindow->LogCount();
        AppSettings->Decks[3].StopAction = 0;
        Trigger(caDeckStop, 3, "DHD 52SX");
        std::vector<std::string> expected;
        if (logging)
            expected.push_back(
                "Fader closed: player 3 stop (DHD 52SX): not sent: nobody connected");
        expected.push_back("KIVO-Live is not connected: command not sent");
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), expected) << logging;
        // The window is destroyed so that the next round opens a new one with the other logging
        // setting.
        FWindow.reset();
    }
}

// The same console action asks or cancels, depending on what the server last reported: with
// nothing pending it sends NEXTLIVE ON, and after STATE AUTO 1 it sends NEXTLIVE OFF. Without a
// server it sends nothing and says so in the log.
TEST_F(MainRouting, NextLiveAsksOrCancelsAtTheServer) {
    Open();
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(Log().back(), "KIVO-Server is not connected: LIVE NEXT not sent");

    auto server = Peer("SERVER", "Studio");
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(server->ReadUntilPong(), std::vector<std::string>{"NEXTLIVE ON"});
    EXPECT_EQ(Log().back(), "LIVE NEXT requested (console)");

    server->Send("STATE AUTO 1");
    // Send() only puts the line on its way. A trigger raised before the hub has taken it in would
    // still find nothing pending and ask a second time instead of cancelling.
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->NextLivePending(); }));
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(server->ReadUntilPong(), std::vector<std::string>{"NEXTLIVE OFF"});
    EXPECT_EQ(Log().back(), "LIVE NEXT cancelled (console)");
}

// Checks both sides of each button: the line the peer gets and the line the log shows. The first
// click, before a peer is there, must be reported as not sent and must not turn up later at the
// peer, since the first list read below has to hold DECK 3 CUE alone.
TEST_F(MainRouting, LiveTestButtonsSendForTheChosenPlayer) {
    Open();
    Find<QPushButton>("btnLiveCue")->click();
    EXPECT_EQ(Log().back(), "Test: KIVO-Live is not connected, DECK 1 CUE not sent");

    auto live = Peer("LIVE", "Live");
    // The list counts from zero, so index 2 is player 3. The click above used the initial choice
    // and therefore named DECK 1.
    Find<QComboBox>("cmbTestDeck")->setCurrentIndex(2);
    const struct {
        const char* Button;
        const char* Line;
    } cases[] = {{"btnLiveCue", "DECK 3 CUE"},
                 {"btnLivePlay", "DECK 3 PLAY"},
                 {"btnLiveStop", "DECK 3 STOP"},
                 {"btnLivePause", "DECK 3 PAUSE"}};
    for (const auto& c : cases) {
        Find<QPushButton>(c.Button)->click();
        EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{c.Line});
        EXPECT_EQ(Log().back(), std::string("Test to KIVO-Live: ") + c.Line);
    }
}

// Type 0 means no console is configured, yet the button still has to pass through the engine: the
// log names "test" as the source where a real console would give its own name. Logging is on
// because the fader line is shown only then.
TEST_F(MainRouting, ConsoleTestButtonReachesLiveThroughTheEngineWithoutAConsole) {
    AppSettings->ConsoleType = 0;
    AppSettings->Logging = true;
    Open();
    auto live = Peer("LIVE", "Live");
    Find<QPushButton>("btnTestDeck1")->click();
    EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{"DECK 1 PLAY"});
    EXPECT_EQ(Log().back(), "Fader start player 1 (test): sent");

    // Presses go through the engine's repeat suppression too. Two clicks in a row are
    // far less than 400 ms apart on any machine that is not frozen; should the clock
    // say otherwise, a second line is right and only the figure tells.
    const auto first = std::chrono::steady_clock::now();
    // Player 2 is used because player 1 was pressed just above; here the first of the two clicks
    // has no earlier press of the same player that could suppress it.
    Find<QPushButton>("btnTestDeck2")->click();
    Find<QPushButton>("btnTestDeck2")->click();
    // Measured from before the first click to after the second, so the figure is never smaller
    // than the real distance between the presses. It is taken before the peer is read, as that
    // wait would be counted too.
    const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - first)
                           .count();
    const std::vector<std::string> got = live->ReadUntilPong();
    std::printf("routing: two presses of a test button %lld ms apart\n",
                static_cast<long long>(gapMs));
    // The limit is 10 ms below the engine's 400 ms. With 5 ms measured, the second press must be
    // suppressed; with 395 ms the outcome is too close to call, so one line or two are both
    // accepted.
    if (gapMs < 390)
        EXPECT_EQ(got, std::vector<std::string>{"DECK 2 PLAY"});
    else
        EXPECT_TRUE(got == std::vector<std::string>{"DECK 2 PLAY"} ||
                    got == (std::vector<std::string>{"DECK 2 PLAY", "DECK 2 PLAY"}));
}

// The last argument of OnLog marks a protocol line, and such a line is dropped while logging is
// off. DHD codes come through their own handler and follow the same switch. The other lines are
// shown in both rounds, whatever their text begins with.
TEST_F(MainRouting, ProtocolLinesAreShownOnlyWhileLogging) {
    Open();
    TConsoleEngine* engine = FWindow->Console();
    const auto lwrp = TLogCategory::ConsoleLwrpIn;
    for (const bool logging : {false, true}) {
        // The box is switched in the open window, so the change has to work at once, without a
        // restart.
        Find<QCheckBox>("chkUseLog")->setChecked(logging);
        const int before = FWindow->LogCount();
        engine->OnLog(engine, "LWRP: GPO 1 lhhhh", lwrp, true);
        engine->OnLog(engine, "Connected to Axia IQ", lwrp, false);
        // The engine's word decides, not the text.
        engine->OnLog(engine, "LWRP: a line the engine calls ordinary", lwrp, false);
        // A text that starts with LWRP but without the colon, also marked as ordinary: it must be
        // shown in both rounds.
        engine->OnLog(engine, "LWRP host lost", lwrp, false);
        engine->OnDhdCode(engine, "01 02 03 04");
        std::vector<std::string> expected;
        if (logging)
            expected.push_back("LWRP: GPO 1 lhhhh");
        expected.push_back("Connected to Axia IQ");
        expected.push_back("LWRP: a line the engine calls ordinary");
        expected.push_back("LWRP host lost");
        if (logging)
            expected.push_back("DHD code: 01 02 03 04");
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), expected) << logging;
    }
    // The log file names each line's category.
    const std::string file = LogFile();
    // The tag comes from the category passed with the line, as the text itself says nothing of
    // LWRP. The closing \r\n in the search makes sure that nothing follows the text on its line.
    EXPECT_NE(file.find("] INFO: [console.lwrp.in] Connected to Axia IQ\r\n"), std::string::npos)
        << file;
    EXPECT_NE(file.find("] INFO: [console.dhd] DHD code: 01 02 03 04\r\n"), std::string::npos)
        << file;
}

// THeldPort keeps the port occupied for the whole test, so the hub cannot start. The failure must
// show in three places: the first line of the log, the log file and the server card.
TEST_F(MainRouting, HubOnAHeldPortLogsTheErrorAndWritesTheErrorEntry) {
    THeldPort held;
    AppSettings->ListenPort = held.Port();
    AppSettings->Logging = false;
    Open();
    // The error text is used to build the expected lines below; were it empty, they would check
    // little, so the test stops here.
    ASSERT_FALSE(FWindow->HubError().empty());
    EXPECT_FALSE(FWindow->Hub()->Active());
    EXPECT_EQ(Log().front(), "ERROR: port " + std::to_string(held.Port()) +
                                 " cannot be opened: " + FWindow->HubError());
    // Logging is off in this test, yet the error entry must be in the file. The system's reason
    // stands on a second line, indented by four spaces.
    const std::string file = LogFile();
    EXPECT_NE(file.find("] ERROR: Hub start on port " + std::to_string(held.Port()) + "\r\n    " +
                        FWindow->HubError() + "\r\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(Find<TEllipsisLabel>("lblServerInfo")->FullText().toStdString(), "Hub not active");
}

// With logging on, an error line reaches the file as an ERROR entry, not as an
// INFO entry that says ERROR; a failed save is one, tagged as the settings file's.
TEST_F(MainRouting, ErrorLinesReachTheLogFileAsErrors) {
    AppSettings->Logging = true;
    Open();
    // A file where the settings' folder should be.
    std::ofstream(FFolder / "blocker") << "not a folder";
    // The settings assigned below bring a port of their own, so the one the hub was opened on is
    // kept and put back. The assignment goes into the existing object, which leaves AppSettings
    // pointing where it did. A path that runs through a plain file cannot be created, whatever
    // rights the user has.
    const int32_t port = AppSettings->ListenPort;
    *AppSettings = TAppSettings((FFolder / "blocker" / "KIVO-IO.ini").string());
    AppSettings->ListenPort = port;
    ASSERT_FALSE(FWindow->SaveSettings());
    // rfind with position 0 tests whether the text begins this way. The reason after it comes from
    // the failed save and is not compared.
    ASSERT_EQ(Log().back().rfind("ERROR: settings cannot be saved: ", 0), 0u) << Log().back();
    const std::string file = LogFile();
    EXPECT_NE(file.find("] ERROR: [settings] settings cannot be saved: "), std::string::npos)
        << file;
    // Guards against the line being written a second time as an ordinary entry with the word ERROR
    // in its text.
    EXPECT_EQ(file.find("INFO: ERROR"), std::string::npos) << file;
}

// Settings the program may not save: why comes first in the event log, in red, and
// a refused save is said once, however often the program saves.
TEST_F(MainRouting, SettingsThatMayNotBeSavedAreSaidOnceInRed) {
    // Each case spoils the settings file in its own way. First is empty where the file can still
    // be read: a read-only file loads normally, so the start has nothing to report and only the
    // save is refused.
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::string First;   // the first line of the event log, or empty
        std::string Refused; // the line of a refused save
    } cases[] = {
        {"a folder in the file's place",
         [](const std::string& AFile) { std::filesystem::create_directories(AFile); },
         "ERROR: Cannot read file \"" + (FFolder / "KIVO-IO.ini").string() +
             "\": " + std::error_code(EISDIR, std::generic_category()).message() +
             "; KIVO-IO runs with the default settings and does not save them",
         "ERROR: settings not saved: KIVO-IO.ini could not be read at start"},
        {"a read-only file",
         [](const std::string& AFile) {
             // The content is written before the write permission is taken away; the temporary
             // stream closes at the end of this statement, so the file is complete by then.
             std::ofstream(AFile) << "; locked\r\n[Algemeen]\r\nTaal=en\r\n";
             std::filesystem::permissions(AFile, std::filesystem::perms::owner_read,
                                          std::filesystem::perm_options::replace);
         },
         "", "ERROR: settings not saved: KIVO-IO.ini is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = AppSettings->FileName();
        // The path must be free before Make runs, and remove_all also clears a folder, such as the
        // one the first case leaves behind.
        std::filesystem::remove_all(file);
        c.Make(file);
        const int32_t port = AppSettings->ListenPort;
        // A new object is loaded from the spoiled path before Open(), because what is found while
        // loading decides both the first log line and whether saving is allowed. The port is then
        // put back, as neither case supplies it.
        AppSettings = std::make_unique<TAppSettings>(file);
        AppSettings->Load();
        AppSettings->ListenPort = port;
        Open();
        if (!c.First.empty()) {
            EXPECT_EQ(Log().front(), c.First);
        }
        AppSettings->StyleName = "Glow";
        EXPECT_FALSE(FWindow->SaveSettings());
        // The second refusal must again return false but add no line: the count below has to be 1,
        // not 2.
        EXPECT_FALSE(FWindow->SaveSettings());
        Pump();
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), c.Refused), 1) << log.back();
        const QAbstractItemModel* model = Find<QTreeView>("lvLog")->model();
        // Row n of the list belongs to line n of the log, with the text in column 1. An error line
        // must be pure red; any other line must give no colour at all, which reads back as an
        // invalid QColor().
        for (int row = 0; row < model->rowCount(); ++row) {
            const bool error = log[static_cast<size_t>(row)].rfind("ERROR: ", 0) == 0;
            EXPECT_EQ(model->index(row, 1).data(Qt::ForegroundRole).value<QColor>(),
                      error ? QColor(255, 0, 0) : QColor())
                << log[static_cast<size_t>(row)];
        }
        FWindow.reset();
        // The rights are added to those already there, so later steps, such as clearing the file,
        // do not meet the restricted permissions of the read-only case.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
}

// Blocked() during a recording stores one entry, which gives the count of 1 in the third line.
// Language 0 is Dutch. More lines may follow, for instance about the console connection, so only
// the first four are compared.
TEST_F(MainRouting, FirstLinesComeInTheirOrder) {
    AppSettings->ConsoleType = 1;
    SocketFilter->StartRecording();
    SocketFilter->Blocked("AA BB");
    SocketFilter->StopRecording();
    CurrentLanguage = 0;
    Open();
    const std::vector<std::string> expected = {
        "KIVO-IO luistert op poort " + std::to_string(AppSettings->ListenPort),
        "Mengtafel DHD 52SX wordt verbonden...", "Socketfilter: 1 bericht wordt genegeerd",
        "Aftellen tot automatisch minimaliseren: 5"};
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);
}

// Every line the window logs, word for word, in the four languages (nl, fr, en, de).
TEST_F(MainRouting, EveryLogLineInEachLanguage) {
    using TTexts = std::array<std::string, 4>;
    // Reads CurrentLanguage at the moment of the call, so the language must be set before expected
    // texts are built. With language 2 it takes the third text, the English one.
    auto pick = [](const TTexts& ATexts) { return ATexts[CurrentLanguage.load()]; };
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        // A new filter for each language. The file of the round before was deleted, so the one
        // message recorded here makes the total 1 again.
        SocketFilter = std::make_unique<TSocketFilter>((FFolder / "socketfilter.txt").string());
        SocketFilter->StartRecording();
        SocketFilter->Blocked("AA BB");
        SocketFilter->StopRecording();
        AppSettings->ConsoleType = 1;
        AppSettings->Logging = true;
        Open();
        // The countdown is driven by hand below: on a slow machine the real one must
        // not run out first.
        FWindow->StartupMinimizeTimer()->setInterval(std::chrono::hours(1));
        const std::string port = std::to_string(AppSettings->ListenPort);
        std::vector<std::string> expected = {
            pick({"KIVO-IO luistert op poort " + port, "KIVO-IO écoute sur le port " + port,
                  "KIVO-IO is listening on port " + port, "KIVO-IO lauscht auf Port " + port}),
            pick({"Mengtafel DHD 52SX wordt verbonden...", "Connexion à la console DHD 52SX...",
                  "Connecting to console DHD 52SX...", "Mischpult DHD 52SX wird verbunden..."}),
            pick({"Socketfilter: 1 bericht wordt genegeerd", "Filtre socket : 1 message est ignoré",
                  "Socket filter: 1 message is ignored",
                  "Socket-Filter: 1 Meldung wird ignoriert"}),
            pick({"Aftellen tot automatisch minimaliseren: 5",
                  "Compte à rebours avant réduction automatique : 5",
                  "Countdown to automatic minimize: 5",
                  "Countdown bis zum automatischen Minimieren: 5"})};
        std::vector<std::string> log = Log();
        ASSERT_GE(log.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);

        // Nobody connected.
        const TTexts notSent = {"KIVO-Live is niet verbonden: commando niet verstuurd",
                                "KIVO-Live n'est pas connecté : commande non envoyée",
                                "KIVO-Live is not connected: command not sent",
                                "KIVO-Live ist nicht verbunden: Befehl nicht gesendet"};
        // The fader line ends in the trail's word for what became of it.
        const std::string nobody =
            ": " + pick({"niet verzonden: niemand verbonden", "non envoyé : personne de connecté",
                         "not sent: nobody connected", "nicht gesendet: niemand verbunden"});
        // Marks the end of the start-up lines. The five actions below add eight lines: two for
        // each of the three fader triggers, one for LIVE NEXT and one for the test button.
        int from = FWindow->LogCount();
        Trigger(caDeckStart, 1);
        AppSettings->Decks[2].StopAction = 1;
        Trigger(caDeckStop, 2);
        AppSettings->Decks[3].StopAction = 0;
        Trigger(caDeckStop, 3);
        Trigger(caNextLive, 0, "DHD 52SX");
        Find<QPushButton>("btnLiveStop")->click();
        expected = {pick({"Faderstart speler 1 (DHD 52SX)", "Démarrage fader lecteur 1 (DHD 52SX)",
                          "Fader start player 1 (DHD 52SX)", "Faderstart Player 1 (DHD 52SX)"}) +
                        nobody,
                    pick(notSent),
                    pick({"Fader dicht: speler 2 pauze (DHD 52SX)",
                          "Fader fermé : pause lecteur 2 (DHD 52SX)",
                          "Fader closed: player 2 pause (DHD 52SX)",
                          "Fader zu: Player 2 Pause (DHD 52SX)"}) +
                        nobody,
                    pick(notSent),
                    pick({"Fader dicht: speler 3 stop (DHD 52SX)",
                          "Fader fermé : arrêt lecteur 3 (DHD 52SX)",
                          "Fader closed: player 3 stop (DHD 52SX)",
                          "Fader zu: Player 3 Stopp (DHD 52SX)"}) +
                        nobody,
                    pick(notSent),
                    pick({"KIVO-Server is niet verbonden: STRAKS LIVE niet verstuurd",
                          "KIVO-Server n'est pas connecté : BIENTÔT EN DIRECT non envoyé",
                          "KIVO-Server is not connected: LIVE NEXT not sent",
                          "KIVO-Server ist nicht verbunden: GLEICH LIVE nicht gesendet"}),
                    pick({"Test: KIVO-Live is niet verbonden, DECK 1 STOP niet verstuurd",
                          "Test : KIVO-Live n'est pas connecté, DECK 1 STOP non envoyé",
                          "Test: KIVO-Live is not connected, DECK 1 STOP not sent",
                          "Test: KIVO-Live ist nicht verbunden, DECK 1 STOP nicht gesendet"})};
        log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + from, log.end()), expected);

        // Both peers there.
        auto live = Peer("LIVE", "Live");
        auto server = Peer("SERVER", "Studio");
        // Counted again once both peers are connected, to leave out the lines from before the
        // actions below.
        from = FWindow->LogCount();
        Find<QPushButton>("btnLivePause")->click();
        Trigger(caNextLive, 0, "DHD 52SX");
        server->Send("STATE AUTO 1");
        // The cancel text appears only if the hub already knows the request is pending, so the
        // server's answer must have arrived before the next trigger.
        ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->NextLivePending(); }));
        Trigger(caNextLive, 0, "DHD 52SX");
        log = Log();
        const std::vector<std::string> sent(log.begin() + from, log.end());
        expected = {
            pick({"Test naar KIVO-Live: DECK 1 PAUSE", "Test vers KIVO-Live : DECK 1 PAUSE",
                  "Test to KIVO-Live: DECK 1 PAUSE", "Test an KIVO-Live: DECK 1 PAUSE"}),
            pick({"STRAKS LIVE aangevraagd (DHD 52SX)", "BIENTÔT EN DIRECT demandé (DHD 52SX)",
                  "LIVE NEXT requested (DHD 52SX)", "GLEICH LIVE angefordert (DHD 52SX)"}),
            pick({"STRAKS LIVE geannuleerd (DHD 52SX)", "BIENTÔT EN DIRECT annulé (DHD 52SX)",
                  "LIVE NEXT cancelled (DHD 52SX)", "GLEICH LIVE abgebrochen (DHD 52SX)"})};
        // The hub's own lines about the peers may come in between.
        std::vector<std::string> ours;
        // Keeps the lines that are expected, in the order they were logged. Order and number are
        // still checked: a line logged twice would make the list longer than three.
        for (const std::string& line : sent)
            if (std::find(expected.begin(), expected.end(), line) != expected.end())
                ours.push_back(line);
        EXPECT_EQ(ours, expected);

        // The socket recording, then the countdown to its end.
        QPushButton* record = Find<QPushButton>("btnRecord");
        // The same button starts and stops the recording, and its text changes with it.
        // StripMnemonic takes out the keyboard shortcut mark before the texts are compared.
        record->click();
        EXPECT_EQ(StripMnemonic(record->text()).toStdString(),
                  pick({"Opname stoppen", "Arrêter l'enregistrement", "Stop recording",
                        "Aufnahme stoppen"}));
        EXPECT_EQ(Log().back(),
                  pick({"Socketopname gestart: raak de mengtafel nu niet aan. Alles wat "
                        "binnenkomt, wordt achtergrondruis.",
                        "Enregistrement socket démarré : ne touchez pas à la console. Tout ce qui "
                        "arrive devient du bruit de fond.",
                        "Socket recording started: do not touch the console now. Everything that "
                        "comes in becomes background noise.",
                        "Socket-Aufnahme gestartet: Mischpult jetzt nicht berühren. Alles, was "
                        "hereinkommt, wird Hintergrundrauschen."}));
        // A message that was not in the filter yet. With AA BB from the setup, this makes 1 new
        // message and 2 in total.
        SocketFilter->Blocked("CC DD");
        record->click();
        const std::string file = SocketFilter->FileName();
        EXPECT_EQ(
            Log().back(),
            pick({"Socketopname gestopt: 1 nieuw bericht, 2 in totaal. Bewaard in " + file,
                  "Enregistrement socket arrêté : 1 nouveau message, 2 au total. "
                  "Enregistré dans " +
                      file,
                  "Socket recording stopped: 1 new message, 2 in total. Saved in " + file,
                  "Socket-Aufnahme beendet: 1 neue Meldung, 2 insgesamt. Gespeichert in " + file}));
        // The start already showed 5. Four ticks count down to 1 and the fifth minimizes, so the
        // last two lines are the 1 and the notice that no click came.
        for (int i = 0; i < 5; ++i)
            FWindow->StartupMinimizeTick();
        log = Log();
        expected = {pick({"Aftellen tot automatisch minimaliseren: 1",
                          "Compte à rebours avant réduction automatique : 1",
                          "Countdown to automatic minimize: 1",
                          "Countdown bis zum automatischen Minimieren: 1"}),
                    pick({"Geen muisklik ontvangen: KIVO-IO wordt geminimaliseerd",
                          "Aucun clic reçu : KIVO-IO va être réduit",
                          "No mouse click received: KIVO-IO will be minimized",
                          "Kein Mausklick erkannt: KIVO-IO wird minimiert"})};
        EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), expected);
        live.reset();
        server.reset();
        FWindow.reset();
        // Without this the next language would find the two recorded messages in the file, and its
        // counts would no longer be 1 and 2.
        std::filesystem::remove(file);

        // A mouse press stops the countdown; a held port stops the hub.
        THeldPort held;
        // Kept so the next language can open its hub on a free port again; the held one serves
        // just this second window.
        const int freePort = AppSettings->ListenPort;
        AppSettings->ListenPort = held.Port();
        AppSettings->ConsoleType = 0;
        Open();
        // The press goes to a widget inside the window and not to the window itself, so a click
        // anywhere on the log list has to count as well.
        QWidget* target = Find<QWidget>("lvLog");
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                          target->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        const std::string heldPort = std::to_string(held.Port());
        const std::string error = FWindow->HubError();
        expected = {pick({"FOUT: poort " + heldPort + " kan niet geopend worden: " + error,
                          "ERREUR : le port " + heldPort + " ne peut pas être ouvert : " + error,
                          "ERROR: port " + heldPort + " cannot be opened: " + error,
                          "FEHLER: Port " + heldPort + " kann nicht geöffnet werden: " + error}),
                    pick({"Geen mengtafel ingesteld", "Aucune console configurée",
                          "No mixing console configured", "Kein Mischpult eingestellt"}),
                    pick({"Aftellen tot automatisch minimaliseren: 5",
                          "Compte à rebours avant réduction automatique : 5",
                          "Countdown to automatic minimize: 5",
                          "Countdown bis zum automatischen Minimieren: 5"}),
                    pick({"Automatisch minimaliseren geannuleerd door muisklik",
                          "Réduction automatique annulée par un clic de souris",
                          "Automatic minimize cancelled by mouse click",
                          "Automatisches Minimieren durch Mausklick abgebrochen"})};
        // A slow start may let the real countdown tick once before the press.
        log = Log();
        // Allows for that single tick and no more: a further one would leave the line with 3 in
        // the log and fail the comparison of the whole log below.
        std::erase(log, pick({"Aftellen tot automatisch minimaliseren: 4",
                              "Compte à rebours avant réduction automatique : 4",
                              "Countdown to automatic minimize: 4",
                              "Countdown bis zum automatischen Minimieren: 4"}));
        EXPECT_EQ(log, expected);
        FWindow.reset();
        AppSettings->ListenPort = freePort;
    }
}

// Types 1, 2 and 3 show the count if the filter holds a message. Without one, nothing is said, and
// types 4 and 5 stay silent even with one.
TEST_F(MainRouting, FilterCountOnlyForConsolesOverTcpWithAFilter) {
    const struct {
        int Type;
        bool WithEntry;
        bool Shown;
    } cases[] = {{1, true, true},   {2, true, true},  {3, true, true}, {1, false, false},
                 {3, false, false}, {4, true, false}, {5, true, false}};
    const std::filesystem::path file = FFolder / "socketfilter.txt";
    for (const auto& c : cases) {
        // The file goes before the new filter is made, so that a message saved in the round before
        // cannot turn up in a case meant to have none.
        std::filesystem::remove(file);
        SocketFilter = std::make_unique<TSocketFilter>(file.string());
        if (c.WithEntry) {
            SocketFilter->StartRecording();
            SocketFilter->Blocked("AA BB");
            SocketFilter->StopRecording();
        }
        AppSettings->ConsoleType = c.Type;
        Open();
        int shown = 0;
        // The lines are counted instead of merely looked for, so a notice given twice would fail
        // as well as a missing one.
        for (const std::string& line : Log())
            shown += line.find("Socket filter") != std::string::npos ? 1 : 0;
        EXPECT_EQ(shown, c.Shown ? 1 : 0) << c.Type << " " << c.WithEntry;
        if (c.Shown) {
            EXPECT_TRUE(Logged("Socket filter: 1 message is ignored")) << c.Type;
        }
        FWindow.reset();
    }
}

} // namespace
} // namespace kivo::test
