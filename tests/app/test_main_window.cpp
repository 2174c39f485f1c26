// The main window's cards, event log, menus, countdown, tray and recording button.
#include "test_main_support.h"

#include "TestLoopback.h"

#include "uAbout.h"
#include "uKeyboard.h"
#include "uLanguageDialog.h"
#include "uSettingsDlg.h"
#include "uTheme.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <array>
#include <cstdio>
#include <map>

namespace kivo::test {
namespace {

// Opens a real main window over the fixture's temporary folder and checks it from the outside:
// cards, event log, countdown, tray, menus, dialogs and socket recording. Input comes from fake
// peers on loopback sockets, clicked widgets and direct calls, and widgets are looked up by object
// name, so renaming one breaks its tests. What the hub reports passes through the fixture's queue
// and Qt's event loop, hence the many checks inside WaitUntil or after Pump. Settings that matter
// on opening are set before Open, and a test that needs several windows resets FWindow between
// them.
const QColor Green(0, 176, 80);
const QColor Grey(128, 128, 128);
const QColor Red(255, 0, 0);
const QColor Amber(255, 215, 0);

class MainWindow : public MainWindowTest {
protected:
    // A snapshot of one card. It does not follow later changes, so a polling condition has to call
    // Card again in each round.
    struct TCard {
        QColor Color;
        std::string Text;
    };
    // Reads FullText, not the label's visible text, which may be shortened to fit; the card checks
    // therefore do not depend on window width or font. Both names must exist in the window, since
    // Find returns null for an unknown one and the result is used directly.
    TCard Card(const char* AShape, const char* AInfo) {
        return {Find<TStatusDot>(AShape)->Color(),
                Find<TEllipsisLabel>(AInfo)->FullText().toStdString()};
    }
    // Finds an entry by the caption it shows now, with the mnemonic mark removed, so AText has to
    // be in the language the menu currently uses. The first match wins; nullptr means that no
    // entry has that caption.
    QAction* MenuItem(const char* AMenu, const QString& AText) {
        for (QAction* item : Find<QMenu>(AMenu)->actions())
            if (StripMnemonic(item->text()) == AText)
                return item;
        return nullptr;
    }
    std::string Text(const char* AWidget) {
        return StripMnemonic(Find<QPushButton>(AWidget)->text()).toStdString();
    }
};

// ---------------------------------------------------------------------------
// Cards

TEST_F(MainWindow, ServerCardShowsNameAndModeInEveryLanguage) {
    Open();
    auto server = Peer("SERVER", "Studio_1");
    // The mode word is translated for AUTO but is the same for LIVE in every language, and PAUSE
    // leaves the name alone. The three LIVE rows follow each other, so from the second on only the
    // language changes.
    const struct {
        uint8_t Language;
        const char* Mode;
        const char* Text;
    } cases[] = {{0, "AUTO", "Studio_1  -  AUTOMAAT"}, {2, "AUTO", "Studio_1  -  AUTOMATIC"},
                 {0, "LIVE", "Studio_1  -  LIVE"},     {1, "LIVE", "Studio_1  -  LIVE"},
                 {3, "LIVE", "Studio_1  -  LIVE"},     {2, "PAUSE", "Studio_1"}};
    for (const auto& c : cases) {
        CurrentLanguage = c.Language;
        server->Send(std::string("STATE ") + c.Mode + " 0");
        ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->ServerMode() == c.Mode; }));
        // The wait above watches the hub's own state, which can be ahead of the card. Where the
        // mode is the same as in the row before, that wait ends at once, and this redraw is what
        // brings in the new language.
        FWindow->RefreshStatus();
        const TCard card = Card("shpServer", "lblServerInfo");
        EXPECT_EQ(card.Text, c.Text);
        EXPECT_EQ(card.Color, Green) << c.Text;
    }
}

TEST_F(MainWindow, HubInactiveIsRedAndLiveGrey) {
    // Takes the hub's port before the window opens, so the hub cannot listen.
    THeldPort held;
    AppSettings->ListenPort = held.Port();
    Open();
    const TCard server = Card("shpServer", "lblServerInfo");
    EXPECT_EQ(server.Color, Red);
    EXPECT_EQ(server.Text, "Hub not active");
    // Only the server card reports the dead hub in red; the KIVO-LIVE card just has no peer to
    // show.
    const TCard live = Card("shpLive", "lblLiveInfo");
    EXPECT_EQ(live.Color, Grey);
    EXPECT_EQ(live.Text, "Not connected");
}

TEST_F(MainWindow, LiveCardJoinsTheNamesOfAllLivePeers) {
    Open();
    auto a = Peer("LIVE", "Live_A");
    auto b = Peer("LIVE", "Live_B");
    // Peer returns once the hub knows the client, which may be before the card is redrawn, so the
    // text is polled.
    ASSERT_TRUE(WaitUntil([&] { return Card("shpLive", "lblLiveInfo").Text == "Live_A, Live_B"; }));
    EXPECT_EQ(Card("shpLive", "lblLiveInfo").Color, Green);
    EXPECT_EQ(Card("shpServer", "lblServerInfo").Text, "Not connected");
}

TEST_F(MainWindow, RoleNamesKeepsTheHubsOrderAndMatchesRolesExactly) {
    // B stands before A to show that the result is not sorted, and the lower-case "live" entry
    // must be left out. A role without clients gives an empty string.
    const std::vector<THubClientInfo> clients = {{"LIVE", "B", "127.0.0.1"},
                                                 {"SERVER", "S", "127.0.0.1"},
                                                 {"live", "x", "127.0.0.1"},
                                                 {"LIVE", "A", "127.0.0.1"}};
    EXPECT_EQ(TfrmMain::RoleNames(clients, "LIVE"), "B, A");
    EXPECT_EQ(TfrmMain::RoleNames(clients, "SERVER"), "S");
    EXPECT_EQ(TfrmMain::RoleNames(clients, "DISPLAY"), "");
}

TEST_F(MainWindow, ConsoleCardFollowsTypeAndConnection) {
    Open();
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Text, "None");
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Color, Grey);

    AppSettings->ConsoleType = 1; // nothing listens on the configured port
    // Applies the changed console type to the window that is already open. The port is the
    // fixture's closed one, so the card stays at connecting.
    FWindow->StartConsole();
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Text, "DHD 52SX - connecting...");
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Color, Grey);

    // Listening is enough for a connection: the kernel completes it without an accept, so the link
    // comes up although no console protocol is spoken here.
    THeldPort core;
    AppSettings->DhdPort = core.Port();
    FWindow->StartConsole();
    ASSERT_TRUE(WaitUntil([&] { return Card("shpConsole", "lblConsoleInfo").Color == Green; }));
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Text, "DHD 52SX");
}

TEST_F(MainWindow, NextCardFollowsTheServersPendingTakeover) {
    Open();
    EXPECT_EQ(Card("shpNext", "lblNextInfo").Text, "-");
    EXPECT_EQ(Card("shpNext", "lblNextInfo").Color, Grey);
    {
        // The peer lives only in this block. Leaving it closes the socket, which is how the server
        // goes away for the check after it.
        auto server = Peer("SERVER", "Studio");
        ASSERT_TRUE(
            WaitUntil([&] { return Card("shpNext", "lblNextInfo").Text == "Not requested"; }));
        EXPECT_EQ(Card("shpNext", "lblNextInfo").Color, Grey);
        // The last field of STATE is the pending takeover: 1 turns the card amber. Together with
        // the checks around it this gives the three texts, "-" without a server, "Not requested"
        // with one, and "Next takeover" while one is pending.
        server->Send("STATE AUTO 1");
        ASSERT_TRUE(WaitUntil([&] { return Card("shpNext", "lblNextInfo").Color == Amber; }));
        EXPECT_EQ(Card("shpNext", "lblNextInfo").Text, "Next takeover");
    }
    // The server went away while a takeover was pending.
    ASSERT_TRUE(WaitUntil([&] { return Card("shpNext", "lblNextInfo").Text == "-"; }));
    EXPECT_EQ(Card("shpNext", "lblNextInfo").Color, Grey);
}

TEST_F(MainWindow, OpensWithTheDesignedClientAreaBelowItsMenuCentredOnTheScreen) {
    Open();
    const QWidget* client = FWindow->centralWidget();
    // Measured on the central widget, so the menu bar comes on top of the designed 600 units of
    // height and does not take its room from them.
    EXPECT_EQ(client->size(), QSize(Scaled(880, FWindow.get()), Scaled(600, FWindow.get())));
    const QRect screen = FWindow->screen()->availableGeometry();
    // Centres are whole pixels, so an odd height or width can shift them slightly; 2 pixels of
    // difference are allowed for that.
    EXPECT_LE(std::abs(FWindow->geometry().center().y() - screen.center().y()), 2);
    EXPECT_LE(std::abs(FWindow->geometry().center().x() - screen.center().x()), 2);
}

TEST_F(MainWindow, CardsShareTheRowDownToTheSmallestWindow) {
    Open();
    for (const int width : {FWindow->minimumWidth(), 880, 1400}) {
        FWindow->resize(width, FWindow->height());
        QCoreApplication::processEvents();
        const QWidget* status = Find<QWidget>("pnlStatus");
        // Despite its name this is a quarter of the row: 16 scaled units come off and the rest is
        // shared by four cards. A panel 880 pixels wide at scale 1 gives (880 - 16) / 4 = 216.
        const int third = (status->width() - Scaled(16, FWindow.get())) / 4;
        QRect previous;
        for (const char* name : {"pnlCardServer", "pnlCardLive", "pnlCardConsole", "pnlCardNext"}) {
            const QRect r = Find<QWidget>(name)->geometry();
            // The whole-number division can leave up to 3 pixels over, so the last card is not
            // held to the exact width. It still has to be visible, lie within the panel and start
            // after its neighbour.
            if (std::string(name) != "pnlCardNext") {
                EXPECT_EQ(r.width(), third) << name << " at " << width;
            }
            EXPECT_GT(r.width(), 0) << name;
            EXPECT_LE(r.right(), status->width()) << name << " at " << width;
            // A default QRect is null, which skips the comparison for the first card of each
            // width.
            if (!previous.isNull()) {
                EXPECT_GT(r.left(), previous.right()) << name << " at " << width;
            }
            previous = r;
        }
        // The logging switch never covers another control of the test row.
        const QRect check = Find<QCheckBox>("chkUseLog")->geometry();
        // The search covers every push button below the test panel, so a button added there later
        // is checked as well.
        for (QPushButton* button : Find<QWidget>("pnlTest")->findChildren<QPushButton*>())
            EXPECT_FALSE(check.intersects(button->geometry()))
                << button->objectName().toStdString() << " at " << width;
        EXPECT_LE(check.right(), Find<QWidget>("pnlTest")->width()) << width;
    }
}

TEST_F(MainWindow, TitlesAndTestLabelsAreNeverCutInAnyLanguage) {
    // The four titles, at a given width, in one font whatever the language.
    std::map<int, QFont> titleFont;
    for (const uint8_t language : {0, 1, 2, 3}) {
        CurrentLanguage = language;
        Open();
        for (const int width : {880, 800}) {
            FWindow->resize(width, FWindow->height());
            Pump();
            for (const char* name :
                 {"lblServerTitle", "lblLiveTitle", "lblConsoleTitle", "lblNextTitle"}) {
                const QFont font = Find<TEllipsisLabel>(name)->font();
                // emplace stores a font only when the width has no entry yet. The reference for
                // each width is therefore the first title in language 0, and every later title and
                // language is compared with its pixel size and stretch.
                const auto [it, first] = titleFont.emplace(width, font);
                EXPECT_TRUE(font.pixelSize() == it->second.pixelSize() &&
                            font.stretch() == it->second.stretch())
                    << name << " in " << LangCode(language) << " at " << width << ": "
                    << font.pixelSize() << "px stretch " << font.stretch() << ", not "
                    << it->second.pixelSize() << "px stretch " << it->second.stretch();
            }
        }
        // Closes the window so that the next round builds one in the next language from the start.
        FWindow.reset();
    }
    for (const uint8_t language : {0, 1, 2, 3}) {
        CurrentLanguage = language;
        Open();
        // This pass also goes down to the smallest window the program allows, where the labels
        // have the least room.
        for (const int width : {880, FWindow->minimumWidth()}) {
            FWindow->resize(width, FWindow->height());
            QCoreApplication::processEvents();
            for (const char* name : {"lblServerTitle", "lblLiveTitle", "lblConsoleTitle",
                                     "lblNextTitle", "lblTest", "lblTestLive"}) {
                const TEllipsisLabel* label = Find<TEllipsisLabel>(name);
                // The label's visible text equals its full text only when nothing was cut off to
                // make it fit.
                EXPECT_EQ(label->text().toStdString(), label->FullText().toStdString())
                    << name << " in " << LangCode(language) << " at " << width;
            }
        }
        FWindow.reset();
    }
}

// The console card cuts the type name before the state word, and labels of one
// row share one font size, in every language and console type.
TEST_F(MainWindow, ConsoleCardKeepsTheStateWordAndRowsShareOneFontSize) {
    THeldPort closed; // nobody answers on it after Release
    // One closed port serves all twenty windows, four languages times five console types. Nothing
    // listens on it any more, so the network consoles cannot get past connecting.
    const int port = closed.Release();
    for (const uint8_t language : {0, 1, 2, 3}) {
        for (const int32_t type : {ConsoleTypeDhd52SX, ConsoleTypeDhd52DX2, ConsoleTypeAxiaIQ,
                                   ConsoleTypeArduino, ConsoleTypeAirence}) {
            SCOPED_TRACE(std::string(LangCode(language)) + " type " + std::to_string(type));
            CurrentLanguage = language;
            AppSettings->ConsoleType = type;
            AppSettings->DhdHost = AppSettings->AxiaHost = "127.0.0.1";
            AppSettings->DhdPort = AppSettings->AxiaPort = port;
            AppSettings->ArduinoPort = 1; // no such port in the test's COM folder
            Open();
            // LangText depends on CurrentLanguage, so this has to come after the assignment above.
            // The separator belongs to the expected tail: in English it is " - connecting...", 16
            // characters.
            const std::string state =
                std::string(" - ") +
                LangText("verbinden...", "connexion...", "connecting...", "verbinden...");
            for (const int width : {880, FWindow->minimumWidth()}) {
                FWindow->resize(width, FWindow->height());
                Pump();
                // A connected console shows its type name without a state word, so there would be
                // no tail to compare.
                if (FWindow->Console()->Connected())
                    continue;
                const std::string shown =
                    Find<TEllipsisLabel>("lblConsoleInfo")->text().toStdString();
                EXPECT_GE(shown.size(), state.size()) << width;
                // Compares the end of the text: "DHD 52SX - connecting..." has 24 characters, so
                // the tail starts at 24 - 16 = 8. The min matters when the text is shorter than
                // the state word: the start becomes 0 instead of wrapping round to a huge value
                // that makes substr throw. The check above does not stop the test in that case.
                EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), state.size())), state)
                    << shown << " at " << width;
            }
            EXPECT_EQ(Find<TEllipsisLabel>("lblTest")->font().pixelSize(),
                      Find<TEllipsisLabel>("lblTestLive")->font().pixelSize());
            // -1 means no title seen yet; the first title sets the size the other three must have.
            int titleSize = -1;
            for (const char* name :
                 {"lblServerTitle", "lblLiveTitle", "lblConsoleTitle", "lblNextTitle"}) {
                const int size = Find<TEllipsisLabel>(name)->font().pixelSize();
                if (titleSize < 0)
                    titleSize = size;
                EXPECT_EQ(size, titleSize) << name;
            }
            FWindow.reset();
        }
    }
    CurrentLanguage = 2;
}

// ---------------------------------------------------------------------------
// Event log

TEST_F(MainWindow, LogKeepsTheNewest2000Lines) {
    Open();
    int n = 0;
    // Opening the window may have logged lines of its own, so the loop fills up by LogCount and n
    // only numbers the texts.
    while (FWindow->LogCount() < 2000)
        FWindow->AddLog("line " + std::to_string(n++), true);
    // One line over the limit drops the oldest, so what is at index 1 now must be at index 0
    // afterwards.
    const std::string second = FWindow->LogLine(1);
    FWindow->AddLog("the 2001st", true);
    EXPECT_EQ(FWindow->LogCount(), 2000);
    EXPECT_EQ(FWindow->LogLine(0), second);
    EXPECT_EQ(FWindow->LogLine(1999), "the 2001st");
    // The newest line is the one in view once the event loop has had its turn.
    Pump();
    const QTreeView* list = Find<QTreeView>("lvLog");
    // Column 1 holds the event text and column 0 the time. visualRect uses the viewport's
    // coordinates, so containment in its rectangle means that the row is fully in view.
    const QRect newest = list->visualRect(list->model()->index(1999, 1));
    EXPECT_TRUE(list->viewport()->rect().contains(newest)) << newest.y();
    EXPECT_EQ(list->model()->index(1999, 1).data().toString().toStdString(), "the 2001st");
}

// Appending is data only: a burst of lines reaches the view as one insertion
// in the next event-loop turn, in an empty log as in a full one.
TEST_F(MainWindow, ABurstOfLinesReachesTheViewAsOneChangePerEventLoopTurn) {
    Open();
    const QTreeView* list = Find<QTreeView>("lvLog");
    // With uniform heights the tree view need not measure every row, which matters with 2000 of
    // them.
    EXPECT_TRUE(list->uniformRowHeights());
    int inserts = 0;
    int changes = 0;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    // The three bursts meet the log in different states: nearly empty, pushed past its limit of
    // 2000 in a single turn, and already full.
    for (const int burst : {300, 2500, 300}) {
        SCOPED_TRACE(burst);
        inserts = 0;
        changes = 0;
        const int shown = list->model()->rowCount();
        for (int i = 0; i < burst; ++i)
            FWindow->AddLog("burst line " + std::to_string(i), true);
        // AddLog has stored the lines, but the model may not announce them before the event loop
        // runs. The row count therefore still has its old value.
        EXPECT_EQ(list->model()->rowCount(), shown);
        EXPECT_EQ(inserts + changes, 0);
        Pump();
        EXPECT_EQ(list->model()->rowCount(), std::min(2000, FWindow->LogCount()));
        EXPECT_LE(inserts, 1);
        EXPECT_LE(changes, 1);
        // Either signal will do, but at least one must come. In a full log the row count stays at
        // 2000, so a burst can show as changed data without any insertion, while in a log with
        // room it needs one.
        EXPECT_GE(inserts + changes, 1);
        EXPECT_EQ(FWindow->LogLine(FWindow->LogCount() - 1),
                  "burst line " + std::to_string(burst - 1));
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 1);
        EXPECT_EQ(last.data().toString().toStdString(), "burst line " + std::to_string(burst - 1));
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(last)));
    }
}

// The DECK line leaves before the view hears of the fader start's log line; the
// log line is recorded (in the list's data) before the line is sent.
TEST_F(MainWindow, FaderStartIsSentBeforeTheViewShowsItsLogLine) {
    AppSettings->Logging = true;
    Open();
    auto live = Peer("LIVE", "Live_A");
    // Brings the lines about the peer's arrival into the view first; otherwise they would be
    // mistaken for the fader line in the row counts below.
    Pump();
    const QTreeView* list = Find<QTreeView>("lvLog");
    const int shown = list->model()->rowCount();
    FWindow->Console()->OnTrigger(FWindow->Console(), caDeckStart, 2, "DHD 52SX");
    // Nothing of the main loop ran since: the peer has the line all the same.
    EXPECT_EQ(live->ReadLine(), "DECK 2 PLAY");
    // ReadLine waits on the socket without pumping the window, so the view must still be where it
    // was although the peer already has its command.
    EXPECT_EQ(list->model()->rowCount(), shown);
    EXPECT_TRUE(Logged("Fader start player 2 (DHD 52SX)"));
    Pump();
    EXPECT_GT(list->model()->rowCount(), shown);
}

// Many notices from the hub in a short time cost a bounded number of redraws,
// and the last state is always drawn.
TEST_F(MainWindow, HubNoticesAreCoalescedIntoFewRedrawsAndTheLastStateIsShown) {
    Open();
    std::vector<std::unique_ptr<TFakePeer>> peers;
    const int before = FWindow->RefreshCount();
    // The hub takes at most 8 KIVO-Live connections from one address and 32 in all.
    for (int i = 0; i < 32; ++i) {
        peers.push_back(std::make_unique<TFakePeer>(AppSettings->ListenPort, 2 + i / 8));
        // Sends HELLO without waiting for the answer. Peer would pump the window after each one,
        // and the notices would no longer arrive close together.
        peers.back()->Send("HELLO LIVE Live_" + std::to_string(i));
    }
    // Nothing pumps the window while the peers connect, so the notices pile up in the queue. The
    // redraws they cause start in the wait below, and the clock covers them.
    QElapsedTimer clock;
    clock.start();
    // With 32 peers, "(+16)" means that sixteen are only counted and not named. It can appear only
    // after all of them are known, so it also marks the last state.
    ASSERT_TRUE(WaitUntil(
        [&] { return Card("shpLive", "lblLiveInfo").Text.find("(+16)") != std::string::npos; }));
    const int redraws = FWindow->RefreshCount() - before;
    std::printf("32 peers: %d notices gave %d redraws in %lld ms\n", 32, redraws,
                static_cast<long long>(clock.elapsed()));
    // One redraw now and at most one per interval afterwards.
    EXPECT_LE(redraws, 2 + clock.elapsed() / TfrmMain::RefreshIntervalMs);
    EXPECT_EQ(Card("shpLive", "lblLiveInfo").Color, Green);
}

TEST_F(MainWindow, VerboseLinesNeedTheLoggingSwitchAndShownLinesReachTheFileOnlyWithIt) {
    Open();
    // The second argument tells the two kinds of line apart: false is a verbose line, dropped
    // while logging is off, and true is a line that is shown in any case.
    FWindow->AddLog("verbose off", false);
    FWindow->AddLog("shown off", true);
    // Clicks the box instead of setting AppSettings->Logging, so the link between the switch and
    // the setting is tested too. It does not work backwards: "shown off" stays out of the file.
    Find<QCheckBox>("chkUseLog")->click();
    EXPECT_TRUE(AppSettings->Logging);
    FWindow->AddLog("verbose on", false);
    FWindow->AddLog("shown on", true);

    EXPECT_FALSE(Logged("verbose off"));
    EXPECT_TRUE(Logged("shown off"));
    EXPECT_TRUE(Logged("verbose on"));
    EXPECT_TRUE(Logged("shown on"));
    const std::string file = LogFile();
    EXPECT_EQ(file.find("verbose off"), std::string::npos);
    EXPECT_EQ(file.find("shown off"), std::string::npos);
    EXPECT_NE(file.find("] INFO: verbose on\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("] INFO: shown on\r\n"), std::string::npos) << file;
}

TEST_F(MainWindow, TimeColumnIsDayMonthYearAndTime) {
    Open();
    const QString stamp = QString::fromStdString(FWindow->LogStamp(0));
    // Separators come from the locale; the fields and their order do not.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d{4} \\d\\d\\D\\d\\d\\D\\d\\d$"))
            .match(stamp)
            .hasMatch())
        << stamp.toStdString();
    // Two digits, a separator, two digits and a separator take indexes 0 to 5, so the year is the
    // four characters from index 6: "2024" in 31-12-2024.
    EXPECT_EQ(stamp.mid(6, 4).toInt(), QDate::currentDate().year());
}

// ---------------------------------------------------------------------------
// Countdown and tray

TEST_F(MainWindow, CountdownDefaults) {
    Open();
    // Five steps of 1000 ms give the user about five seconds to stop the minimising.
    EXPECT_EQ(FWindow->StartupMinimizeTimer()->interval(), 1000);
    EXPECT_TRUE(FWindow->StartupMinimizeTimer()->isActive());
    EXPECT_EQ(FWindow->StartupMinimizeSeconds(), 5);
}

TEST_F(MainWindow, CountdownLogsFiveToOneAndMinimizes) {
    Open();
    FWindow->show();
    // Calls the tick directly instead of waiting five seconds. The event loop does not run in
    // between, so the timer adds no ticks of its own. The fifth call logs both the 1 and the
    // closing line, which makes six lines from five ticks.
    for (int i = 0; i < 5; ++i)
        FWindow->StartupMinimizeTick();
    const std::vector<std::string> log = Log();
    const std::vector<std::string> expected = {
        "Countdown to automatic minimize: 5", "Countdown to automatic minimize: 4",
        "Countdown to automatic minimize: 3", "Countdown to automatic minimize: 2",
        "Countdown to automatic minimize: 1", "No mouse click received: KIVO-IO will be minimized"};
    // Guards the next line: with fewer than six lines, end() - 6 would point before the start of
    // the vector.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()), expected);
    EXPECT_FALSE(FWindow->StartupMinimizeTimer()->isActive());
    // Which branch runs depends on whether the desktop of the test machine offers a tray.
    if (FWindow->UsesTray()) {
        EXPECT_FALSE(FWindow->isVisible());
        EXPECT_TRUE(FWindow->Tray()->isVisible());
    } else {
        // No tray to come back from: the window stays reachable on the task bar.
        EXPECT_TRUE(FWindow->isMinimized());
        EXPECT_TRUE(FWindow->isVisible());
    }
    FWindow->RestoreFromTray();
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_FALSE(FWindow->isMinimized());
    // The tray icon stays wherever there is a tray.
    EXPECT_EQ(FWindow->Tray()->isVisible(), FWindow->UsesTray());
    // It never starts again.
    FWindow->StartupMinimizeTick();
    EXPECT_EQ(FWindow->LogCount(), static_cast<int>(log.size()));
}

TEST_F(MainWindow, OnlyAButtonPressCancelsTheCountdown) {
    const struct {
        QEvent::Type Type;
        bool Cancels;
    } cases[] = {{QEvent::MouseButtonPress, true},
                 {QEvent::NonClientAreaMouseButtonPress, true},
                 {QEvent::MouseButtonRelease, false},
                 {QEvent::MouseButtonDblClick, false},
                 {QEvent::MouseMove, false}};
    // Each event type gets a fresh window, because a cancelled countdown does not come back.
    for (const auto& c : cases) {
        Open();
        FWindow->show();
        // The events go to the log list, not to the window itself, so a press on a child widget
        // has to count as well.
        QWidget* target = Find<QTreeView>("lvLog")->viewport();
        // Two buttons in a row prove two things: the right one cancels just as the left one does,
        // and a second press does not log the message again.
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
            // During a release the button is already up, so the state of held buttons is empty;
            // for the other types it holds the button itself.
            QMouseEvent event(c.Type, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), button,
                              c.Type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                              Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        const std::string cancelled = "Automatic minimize cancelled by mouse click";
        int count = 0;
        for (const std::string& line : Log())
            count += line == cancelled ? 1 : 0;
        EXPECT_EQ(count, c.Cancels ? 1 : 0) << c.Type;
        EXPECT_EQ(FWindow->StartupMinimizeTimer()->isActive(), !c.Cancels) << c.Type;
        if (c.Cancels) {
            // A tick that still comes after the cancelling must do nothing: the cancel message
            // stays the last line.
            FWindow->StartupMinimizeTick();
            EXPECT_EQ(Log().back(), cancelled);
        }
        FWindow.reset();
    }
}

// With a dialog open, minimising never hides the window in the tray (the dialog
// would go with it); without one it does. The tray icon is there all the time.
TEST_F(MainWindow, WithADialogOpenMinimisingGoesToTheTaskBarNotTheTray) {
    Open();
    // Forces the tray behaviour, so the result is the same on a desktop without a tray.
    FWindow->SetUsesTray(true);
    FWindow->show();
    EXPECT_TRUE(FWindow->Tray()->isVisible());
    QDialog dialog(FWindow.get());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    // The premise of this half: Qt itself must report a modal dialog, or the minimising below
    // would test the ordinary case.
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    FWindow->MinimizeToTray();
    EXPECT_FALSE(FWindow->InTray());
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_TRUE(FWindow->isMinimized());
    EXPECT_TRUE(FWindow->Tray()->isVisible());
    // Also undoes a plain minimise to the task bar, not only the hiding in the tray.
    FWindow->RestoreFromTray();
    EXPECT_FALSE(FWindow->isMinimized());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(FWindow->Tray()->isVisible());
    // Once the dialog is hidden it is no longer modal, and the same call now hides the window in
    // the tray.
    dialog.hide();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    FWindow->MinimizeToTray();
    EXPECT_TRUE(FWindow->InTray());
    EXPECT_FALSE(FWindow->isVisible());
    FWindow->RestoreFromTray();
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_TRUE(FWindow->Tray()->isVisible());
    // Exit takes it away with the window.
    FWindow->mnuExitClick();
    EXPECT_FALSE(FWindow->Tray()->isVisible());
}

// Fixed dialogs offer no minimise or maximise, and the window's own dialogs are
// modal to it only, so the tray icon stays usable.
TEST_F(MainWindow, FixedDialogsHaveNoMinimiseOrMaximiseButton) {
    Open();
    // The three dialogs are only constructed, never shown; their window flags are already set by
    // then.
    TfrmAbout about(FWindow.get());
    TfrmSettings settings(FWindow.get(), nullptr);
    TLanguageDialog language(nullptr);
    for (const QWidget* dialog : {static_cast<QWidget*>(&about), static_cast<QWidget*>(&settings),
                                  static_cast<QWidget*>(&language)}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }
    bool windowModal = false;
    // mnuAboutClick returns only after its dialog is closed, so the check has to be queued
    // beforehand. The zero timer fires in the dialog's event loop, notes the modality and rejects
    // the dialog; without that the test would hang. When no modal widget is open, the cast yields
    // null and the flag stays false.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        windowModal = modal != nullptr && modal->windowModality() == Qt::WindowModal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    FWindow->mnuAboutClick();
    EXPECT_TRUE(windowModal);
    // Cleared so that the result of the About dialog cannot pass for that of the settings dialog.
    windowModal = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        windowModal = modal != nullptr && modal->windowModality() == Qt::WindowModal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    FWindow->mnuConfigClick();
    EXPECT_TRUE(windowModal);
}

TEST_F(MainWindow, MinimizeButtonSendsTheWindowAwayAndTheTrayBringsItBack) {
    Open();
    FWindow->show();
    // Goes through the button's own click connection, while the countdown tests call the window's
    // methods directly.
    Find<QPushButton>("btnMinimize")->click();
    if (FWindow->UsesTray()) {
        EXPECT_TRUE(FWindow->InTray());
        EXPECT_FALSE(FWindow->isVisible());
    } else {
        EXPECT_TRUE(FWindow->isMinimized());
    }
    FWindow->RestoreFromTray();
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_FALSE(FWindow->isMinimized());
}

// ---------------------------------------------------------------------------
// Menus

TEST_F(MainWindow, LanguageMenuSwitchesEveryCaptionAtOnceAndStoresTheCode) {
    // Set before Open so that the window starts in Dutch; the fixture's default is English, and
    // the switch would then change nothing.
    CurrentLanguage = 0;
    AppSettings->LanguageCode = "nl";
    Open();
    EXPECT_EQ(Text("btnTestDeck1"), "Start speler 1");
    // Picks an entry other than the first, so the checks below can tell whether the list keeps its
    // selection when its texts change language.
    Find<QComboBox>("cmbTestDeck")->setCurrentIndex(1);

    QAction* english = MenuItem("mnuLanguage", QString::fromStdString(LangDisplayName(2)));
    ASSERT_NE(english, nullptr);
    english->trigger();

    EXPECT_EQ(CurrentLanguage.load(), 2);
    EXPECT_TRUE(english->isChecked());
    EXPECT_EQ(Find<QMenu>("mnuSettings")->title().toStdString(), "&Settings");
    EXPECT_EQ(Find<QMenu>("mnuProgram")->title().toStdString(), "&Program");
    EXPECT_EQ(Text("btnTestDeck1"), "Start player 1");
    EXPECT_EQ(Text("btnMinimize"), "Minimize");
    EXPECT_EQ(Text("btnRecord"), "Socket recording");
    EXPECT_EQ(Find<QLabel>("lblConsoleTitle")->text().toStdString(), "MIXING CONSOLE");
    EXPECT_EQ(StripMnemonic(Find<QCheckBox>("chkUseLog")->text()).toStdString(), "Logging enabled");
    EXPECT_EQ(Card("shpConsole", "lblConsoleInfo").Text, "None");
    EXPECT_EQ(
        Find<QTreeView>("lvLog")->model()->headerData(1, Qt::Horizontal).toString().toStdString(),
        "Event");
    QComboBox* players = Find<QComboBox>("cmbTestDeck");
    EXPECT_EQ(players->currentIndex(), 1);
    EXPECT_EQ(players->itemText(1).toStdString(), "Player 2");

    // Reads the file into a second settings object. This proves that the code was written to disk
    // and not just changed in memory.
    TAppSettings stored(AppSettings->FileName());
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.LanguageCode, "en");
}

TEST_F(MainWindow, EveryCaptionAndCardTextInEachLanguage) {
    using TTexts = std::array<const char*, 4>; // nl, fr, en, de
    // The texts stand in the order of the language numbers 0 to 3, so row.Text[language] picks the
    // right one. Most names are object names in the window; those for the window itself, the tray,
    // the list headers and the button's hint have branches of their own in caption.
    const struct {
        const char* Name;
        TTexts Text;
    } rows[] = {
        {"frmMain", {"KIVO-IO", "KIVO-IO", "KIVO-IO", "KIVO-IO"}},
        {"mnuProgram", {"Programma", "Programme", "Program", "Programm"}},
        {"mnuExit", {"Afsluiten", "Quitter", "Exit", "Beenden"}},
        {"mnuSettings", {"Instellingen", "Paramètres", "Settings", "Einstellungen"}},
        {"mnuConfig",
         {"Mengtafel en netwerk...", "Console et réseau...", "Mixing console and network...",
          "Mischpult und Netzwerk..."}},
        {"mnuTheme", {"Thema", "Thème", "Theme", "Design"}},
        {"mnuLanguage", {"Taal", "Langue", "Language", "Sprache"}},
        {"mnuHelp", {"?", "?", "?", "?"}},
        {"mnuAbout", {"Omtrent...", "À propos...", "About...", "Über..."}},
        {"lblServerTitle", {"KIVO-SERVER", "KIVO-SERVER", "KIVO-SERVER", "KIVO-SERVER"}},
        {"lblLiveTitle", {"KIVO-LIVE", "KIVO-LIVE", "KIVO-LIVE", "KIVO-LIVE"}},
        {"lblConsoleTitle", {"MENGTAFEL", "CONSOLE", "MIXING CONSOLE", "MISCHPULT"}},
        {"lblNextTitle", {"STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"}},
        {"lblTest", {"Test mengtafel:", "Test console :", "Test console:", "Test Mischpult:"}},
        {"btnTestDeck1", {"Start speler 1", "Lecteur 1", "Start player 1", "Start Player 1"}},
        {"btnTestDeck2", {"Start speler 2", "Lecteur 2", "Start player 2", "Start Player 2"}},
        {"btnTestDeck3", {"Start speler 3", "Lecteur 3", "Start player 3", "Start Player 3"}},
        {"lblTestLive",
         {"Test KIVO-Live:", "Test KIVO-Live :", "Test KIVO-Live:", "Test KIVO-Live:"}},
        {"btnLivePlay", {"PLAY", "PLAY", "PLAY", "PLAY"}},
        {"btnLiveStop", {"STOP", "STOP", "STOP", "STOP"}},
        {"btnLivePause", {"PAUSE", "PAUSE", "PAUSE", "PAUSE"}},
        {"btnLiveCue", {"CUE", "CUE", "CUE", "CUE"}},
        {"cmbTestDeck", {"Speler 3", "Lecteur 3", "Player 3", "Player 3"}},
        {"btnRecord",
         {"Socket opname", "Enregistrement socket", "Socket recording", "Socket-Aufnahme"}},
        {"btnRecord.hint",
         {"Neem op terwijl er niets gebeurt op de mengtafel: alles wat dan binnenkomt, wordt "
          "daarna genegeerd",
          "Enregistrez pendant que rien ne se passe sur la console : tout ce qui arrive alors "
          "sera ensuite ignoré",
          "Record while nothing happens on the console: everything that comes in is ignored "
          "afterwards",
          "Nehmen Sie auf, während am Mischpult nichts geschieht: Alles, was dann hereinkommt, "
          "wird danach ignoriert"}},
        {"chkUseLog",
         {"Logging ingeschakeld", "Journal activé", "Logging enabled", "Protokoll aktiviert"}},
        {"btnMinimize", {"Minimaliseren", "Réduire", "Minimize", "Minimieren"}},
        {"popOpen", {"Openen", "Ouvrir", "Open", "Öffnen"}},
        {"popExit", {"Afsluiten", "Quitter", "Exit", "Beenden"}},
        {"lvLog.0", {"Tijdstip", "Heure", "Time", "Zeitpunkt"}},
        {"lvLog.1", {"Gebeurtenis", "Événement", "Event", "Ereignis"}},
        {"tray", {"KIVO-IO", "KIVO-IO", "KIVO-IO", "KIVO-IO"}},
        {"lblServerInfo",
         {"Studio  -  AUTOMAAT", "Studio  -  AUTOMATE", "Studio  -  AUTOMATIC",
          "Studio  -  AUTOMATIK"}},
        {"lblLiveInfo", {"Niet verbonden", "Non connecté", "Not connected", "Nicht verbunden"}},
        {"lblConsoleInfo",
         {"DHD 52SX - verbinden...", "DHD 52SX - connexion...", "DHD 52SX - connecting...",
          "DHD 52SX - verbinden..."}},
        {"lblNextInfo",
         {"Volgende overname", "Prochaine reprise", "Next takeover", "Nächste Übernahme"}},
    };
    // Turns a row's name into the text now on screen, whatever kind of object carries it. An
    // object that is not found passes through every cast as null and ends as "<no name>", so a
    // renamed widget gives a readable mismatch instead of a crash.
    auto caption = [this](const std::string& AName) -> std::string {
        const QTreeView* log = Find<QTreeView>("lvLog");
        // The digit at the end is the column: "lvLog.1" gives '1' - '0' = 1.
        if (AName == "lvLog.0" || AName == "lvLog.1")
            return log->model()
                ->headerData(AName.back() - '0', Qt::Horizontal)
                .toString()
                .toStdString();
        if (AName == "btnRecord.hint")
            return Find<QPushButton>("btnRecord")->toolTip().toStdString();
        if (AName == "tray") // its heading; the links' lines follow
            return FWindow->Tray()->toolTip().section(QLatin1Char('\n'), 0, 0).toStdString();
        // findChild searches only below the window, so the window's own title needs a branch.
        if (AName == "frmMain")
            return FWindow->windowTitle().toStdString();
        QObject* object = FWindow->findChild<QObject*>(QString::fromStdString(AName));
        if (auto* menu = qobject_cast<QMenu*>(object))
            return StripMnemonic(menu->title()).toStdString();
        if (auto* action = qobject_cast<QAction*>(object))
            return StripMnemonic(action->text()).toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(object))
            return StripMnemonic(button->text()).toStdString();
        // Uses the full text, since a long translation may be shortened on screen.
        if (auto* label = dynamic_cast<TEllipsisLabel*>(object))
            return label->FullText().toStdString();
        if (auto* combo = qobject_cast<QComboBox*>(object))
            return combo->currentText().toStdString();
        return "<no " + AName + ">";
    };

    AppSettings->ConsoleType = 1; // nothing listens on its port
    Open();
    auto server = Peer("SERVER", "Studio");
    // Sets up the card texts expected in the table: automatic mode on the server card and a
    // pending takeover on the next card. No KIVO-LIVE peer connects, so that card keeps its "Not
    // connected" text.
    server->Send("STATE AUTO 1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->NextLivePending(); }));
    // Index 2 is the third player, which is why the table expects "Player 3" and its translations.
    Find<QComboBox>("cmbTestDeck")->setCurrentIndex(2);
    for (const uint8_t language : {0, 1, 2, 3}) {
        QAction* item = MenuItem("mnuLanguage", QString::fromStdString(LangDisplayName(language)));
        ASSERT_NE(item, nullptr);
        // The captions are read straight afterwards without pumping, so the switch has to change
        // menus, cards and list headers before trigger returns.
        item->trigger();
        for (const auto& row : rows)
            EXPECT_EQ(caption(row.Name), row.Text[language])
                << row.Name << " in " << LangCode(language);
    }
}

TEST_F(MainWindow, ThemeMenuMovesItsCheckAndStoresTheName) {
    TThemeManager::LoadStyles();
    AppSettings->StyleName = TThemeManager::Apply("Carbon");
    Open();
    QMenu* themes = Find<QMenu>("mnuTheme");
    // Windows comes first in a list of 42 entries. Adding or removing a style means changing this
    // number.
    ASSERT_EQ(themes->actions().size(), 42);
    EXPECT_EQ(themes->actions().front()->text().toStdString(), "Windows");
    QAction* carbon = MenuItem("mnuTheme", QStringLiteral("Carbon"));
    QAction* target = MenuItem("mnuTheme", QStringLiteral("Windows10 Dark"));
    ASSERT_NE(carbon, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(carbon->isChecked());

    target->trigger();
    // The new style may be applied only after trigger has returned, so the stored name is polled.
    ASSERT_TRUE(WaitUntil([&] { return AppSettings->StyleName == "Windows10 Dark"; }));
    EXPECT_TRUE(target->isChecked());
    // Counts over the whole menu: the check must have left Carbon and may stand on one entry only.
    int checked = 0;
    for (QAction* item : themes->actions())
        checked += item->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    TAppSettings stored(AppSettings->FileName());
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.StyleName, "Windows10 Dark");
    // The style belongs to the application object, which the tests share, so it is put back for
    // those that follow.
    TThemeManager::Apply("Windows");
}

TEST_F(MainWindow, FailedSaveIsShownInTheLogAndTheWindowCarriesOn) {
    // A plain file stands where the settings' folder would have to be, so neither the folder nor
    // the file in it can be created. This fails even for a user whom access rights do not stop.
    std::ofstream(FFolder / "blocker") << "a file where a folder should be";
    auto settings = std::make_unique<TAppSettings>((FFolder / "blocker" / "KIVO-IO.ini").string());
    // The new settings object starts with its own defaults, so the port the fixture chose and the
    // loopback addresses are carried over before it replaces the old one.
    settings->ListenPort = AppSettings->ListenPort;
    settings->DhdHost = settings->AxiaHost = "127.0.0.1";
    AppSettings = std::move(settings);
    Open();
    MenuItem("mnuLanguage", QString::fromStdString(LangDisplayName(3)))->trigger();
    const std::string last = Log().back();
    // Only the beginning is compared, because the rest is the reason for the failure. The line is
    // already in German: the language changes even though it cannot be stored.
    EXPECT_EQ(last.rfind("FEHLER: Einstellungen können nicht gespeichert werden: ", 0), 0u) << last;
    EXPECT_EQ(Text("btnTestDeck1"), "Start Player 1");
}

// ---------------------------------------------------------------------------
// Socket recording

TEST_F(MainWindow, RecordButtonOnlyForTcpConsolesAndTogglesTheRecording) {
    const struct {
        int Type;
        bool Enabled;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
    for (const auto& c : cases) {
        AppSettings->ConsoleType = c.Type;
        Open();
        QPushButton* record = Find<QPushButton>("btnRecord");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->isEnabled(), c.Enabled) << c.Type;
        EXPECT_EQ(StripMnemonic(record->text()).toStdString(), "Socket recording");
        // Checked for every type, so the button keeps its place when it is disabled too.
        EXPECT_EQ(record->geometry(), QRect(Scaled(488, FWindow.get()), Scaled(8, FWindow.get()),
                                            Scaled(180, FWindow.get()), Scaled(28, FWindow.get())));
        if (c.Enabled) {
            record->click();
            EXPECT_EQ(StripMnemonic(record->text()).toStdString(), "Stop recording");
            EXPECT_EQ(Log().back(), "Socket recording started: do not touch the console now. "
                                    "Everything that comes in becomes background noise.");
            // Passes one message to the filter as if a console had sent it. That is the "1 new
            // message, 1 in total" in the line below.
            SocketFilter->Blocked("01 02 03 04");
            record->click();
            EXPECT_EQ(StripMnemonic(record->text()).toStdString(), "Socket recording");
            EXPECT_EQ(Log().back(),
                      "Socket recording stopped: 1 new message, 1 in total. Saved in " +
                          SocketFilter->FileName());
            // Removes the saved file and starts with an empty filter; otherwise the next console
            // type would begin with this message already known and its totals would differ.
            std::filesystem::remove(SocketFilter->FileName());
            SocketFilter = std::make_unique<TSocketFilter>((FFolder / "socketfilter.txt").string());
        }
        FWindow.reset();
    }
}

TEST_F(MainWindow, RecordingThatCannotBeSavedSaysWhy) {
    std::ofstream(FFolder / "blocker") << "a file where a folder should be";
    SocketFilter =
        std::make_unique<TSocketFilter>((FFolder / "blocker" / "socketfilter.txt").string());
    AppSettings->ConsoleType = 3;
    Open();
    QPushButton* record = Find<QPushButton>("btnRecord");
    record->click();
    // The first click starts the recording; this one stops it and tries to save, which fails on
    // the blocked folder.
    record->click();
    // Without a reason from the filter, the expected line below would end in nothing and prove
    // little.
    ASSERT_FALSE(SocketFilter->SaveError().empty());
    EXPECT_EQ(Log().back(), "Socket recording stopped, but " + SocketFilter->FileName() +
                                " cannot be saved: " + SocketFilter->SaveError());
    // The button returns to its idle caption although saving failed, so a new recording can be
    // started.
    EXPECT_EQ(StripMnemonic(record->text()).toStdString(), "Socket recording");
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Pictures of the window for a person to look at: set KIVO_SCREENSHOT_DIR to get
// one PNG per style (and run under a real display at the dpi to check).
TEST_F(MainWindow, Screenshots) {
    const char* folder = std::getenv("KIVO_SCREENSHOT_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    TThemeManager::LoadStyles();
    const char* language = std::getenv("KIVO_SCREENSHOT_LANG");
    if (language != nullptr)
        SetLangFromCode(language);
    AppSettings->ConsoleType = 1;
    for (const char* style :
         {"Carbon", "Windows10", "Windows", "Windows10 Dark", "Ruby Graphite"}) {
        AppSettings->StyleName = TThemeManager::Apply(style);
        Open();
        // 2010 lines go past the log's limit of 2000, so the pictures show a full list.
        for (int i = 0; i < 2010; ++i)
            FWindow->AddLog("Line " + std::to_string(i) + " of the event log", true);
        QCoreApplication::processEvents();
        // Spaces are taken out of the style's name: "Windows10 Dark" becomes Windows10Dark.png,
        // and its picture at the smallest size Windows10Dark-min.png.
        const QString name = QString::fromLatin1(folder) + QLatin1Char('/') +
                             QString::fromLatin1(style).remove(QLatin1Char(' ')) +
                             QStringLiteral(".png");
        EXPECT_TRUE(FWindow->grab().save(name));
        // The second picture shows the window at its minimum size, where texts are most likely to
        // be cut.
        FWindow->resize(FWindow->minimumSize());
        QCoreApplication::processEvents();
        EXPECT_TRUE(FWindow->grab().save(
            QString(name).replace(QStringLiteral(".png"), QStringLiteral("-min.png"))));
        FWindow.reset();
    }
    TThemeManager::Apply("Windows");
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(MainWindow, AnIconFileBesideTheProgramReplacesTheBuiltInOne) {
    Open();
    // Shows that there is an icon without any file, so the red one found later must come from the
    // file.
    const QImage builtIn = FWindow->windowIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(builtIn.isNull());
    // The icon file is put in place while no window is open; the next Open has to pick it up.
    FWindow.reset();

    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((FFolder / "KIVO-IO.ico").string()), "ICO"));
    Open();
    const QImage shown = FWindow->windowIcon().pixmap(32, 32).toImage();
    // Looks at the middle of the picture, away from edges that scaling could blend.
    EXPECT_EQ(shown.pixelColor(16, 16), QColor(255, 0, 0));
    EXPECT_EQ(FWindow->Tray()->icon().pixmap(32, 32).toImage().pixelColor(16, 16),
              QColor(255, 0, 0));
    // The application's icon outlives this window, as App() is shared, so it is cleared for the
    // tests that follow.
    QApplication::setWindowIcon(QIcon());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

TEST_F(MainWindow, ALogFileThatCannotBeWrittenIsSaidOnceInTheEventLog) {
    AppSettings->Logging = true;
    { std::ofstream(FFolder / "LOG") << "not a folder"; }
    Open();
    for (int i = 0; i < 5; ++i)
        FWindow->AddLog("entry " + std::to_string(i), true);
    // Ends at the folder, because the file name after it is not fixed here.
    const std::string said = "ERROR: the log file cannot be written (LOG/";
    // Counts afresh over the whole event log at each call, so the same lambda serves both the wait
    // and the later check that nothing was added.
    auto times = [&] {
        int n = 0;
        for (int i = 0; i < FWindow->LogCount(); ++i)
            n += FWindow->LogLine(i).rfind(said, 0) == 0 ? 1 : 0;
        return n;
    };
    // The failure shows only when lines are really written, so each round flushes first; the
    // pumping in WaitUntil then gives the report its way into the event log.
    EXPECT_TRUE(WaitUntil([&] {
        FlushLog();
        return times() >= 1;
    }));
    // Five more lines fail just as the first ones did, yet the count must stay at one, or a
    // lasting fault would fill the log with its own message.
    for (int i = 0; i < 5; ++i)
        FWindow->AddLog("more " + std::to_string(i), true);
    FlushLog();
    Pump();
    EXPECT_EQ(times(), 1);
    // Back to a folder: the file says what it missed, and the count is cleared.
    std::filesystem::remove(FFolder / "LOG");
    // With the blocking file gone the LOG folder can be created, and this line is the first that
    // can reach the disk.
    FWindow->AddLog("back", true);
    FlushLog();
    EXPECT_EQ(LogLinesUnwritten(), 0u);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// The tray's mark: red where fader starts cannot get through (the hub cannot listen,
// the console is lost), amber where a KIVO peer is missing; going to the tray while
// a link is down gives one notice that says so.
TEST_F(MainWindow, TrayMarkAndTheNoticeOnGoingToTheTray) {
    {
        // Occupies the hub's port for this block only, so the window opened after it can listen on
        // the same number.
        TLoopbackServer holder(AppSettings->ListenPort);
        AppSettings->ListenAddress = "127.0.0.1";
        Open();
        ASSERT_FALSE(FWindow->Hub()->Active());
        EXPECT_EQ(FWindow->TrayMark(), TLinkState::Lost);
        FWindow.reset();
    }
    // Without a console type no console link can be lost, so from here on the mark depends on the
    // two peers.
    AppSettings->ConsoleType = ConsoleTypeNone;
    Open();
    FWindow->SetUsesTray(true);
    auto server = Peer("SERVER", "Studio");
    auto live = Peer("LIVE", "desk1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Connected; }));
    FWindow->MinimizeToTray();
    EXPECT_TRUE(FWindow->TrayNoticesShown().empty()) << "a notice with every link up";
    // Brings the window back so that the next minimising is a real move to the tray, the moment at
    // which a notice can come.
    FWindow->RestoreFromTray();

    server.reset();
    ASSERT_TRUE(
        WaitUntil([&] { return FWindow->LinkHealth().Info(lkServer).State == TLinkState::Lost; }));
    // The link itself is Lost, but on the mark a missing peer weighs less than a dead hub: it
    // shows as Connecting, the amber state.
    EXPECT_EQ(FWindow->TrayMark(), TLinkState::Connecting);
    FWindow->MinimizeToTray();
    // The list was empty after the first minimising, so this one notice belongs to the lost
    // server.
    ASSERT_EQ(FWindow->TrayNoticesShown().size(), 1u);
    EXPECT_NE(FWindow->TrayNoticesShown().back().find("KIVO-Server: lost since"), std::string::npos)
        << FWindow->TrayNoticesShown().back();
    FWindow->MinimizeToTray(); // already there: nothing new to say
    EXPECT_EQ(FWindow->TrayNoticesShown().size(), 1u);
}

} // namespace
} // namespace kivo::test
