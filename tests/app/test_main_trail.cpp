// The window's trigger trail: what the router made of each action lands in the trail
// and in the log file, and Program > Trigger trail shows it as a copyable table.
#include "test_main_support.h"

#include "uKeyboard.h"
#include "uTrailWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <array>
#include <chrono>
#include <cstdlib>

namespace kivo::test {
namespace {

class MainTrail : public MainWindowTest {
protected:
    TfrmTrail* OpenTrail() {
        QAction* item = nullptr;
        for (QAction* a : Find<QMenu>("mnuProgram")->actions())
            if (a->objectName() == "mnuTrail")
                item = a;
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return nullptr;
        EXPECT_EQ(StripMnemonic(item->text()).toStdString(), "Trigger trail...");
        item->trigger();
        Pump();
        return FWindow->findChild<TfrmTrail*>("frmTrail");
    }
};

TEST_F(MainTrail, EveryOutcomeIsKeptLoggedAndShownNewestFirst) {
    AppSettings->Logging = true;
    Open();
    TConsoleEngine* console = FWindow->Console();
    console->OnTrigger(console, caDeckStart, 2, "DHD 52SX code 0A1B2C3D"); // nobody there
    auto live = Peer("LIVE", "Live_A");
    console->OnTrigger(console, caDeckStart, 1, "DHD 52SX code 1001A001");
    EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{"DECK 1 PLAY"});
    // The window's start button twice: the second is a repeat of the first.
    Find<QPushButton>("btnTestDeck3")->click();
    Find<QPushButton>("btnTestDeck3")->click();
    Pump();

    const std::vector<TTrailRecord> records = FWindow->Trail().Latest(10);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.back().Decision, TTrailDecision::NotSent);
    EXPECT_EQ(records.back().Input, "code 0A1B2C3D");
    const TTrailRecord& sent = records[records.size() - 2];
    EXPECT_EQ(sent.Decision, TTrailDecision::Acted);
    EXPECT_EQ(sent.Line, "DECK 1 PLAY");
    ASSERT_EQ(sent.Peers.size(), 1u);
    EXPECT_EQ(sent.Peers[0].Name, "Live_A");
    EXPECT_EQ(sent.Peers[0].Address, "127.0.0.1");
    // The peer's system acknowledges it soon (on loopback the system can tell).
    ASSERT_TRUE(WaitUntil([&] {
        for (const TTrailRecord& r : FWindow->Trail().Latest(10))
            if (r.Line == "DECK 1 PLAY")
                return r.Ack == TTrailAck::Acknowledged && r.AckMs >= 0;
        return false;
    }));
    EXPECT_TRUE(records[records.size() - 3].Test);
    // Two clicks in a row are far less than 400 ms apart unless the machine froze.
    if (records.size() == 4) {
        EXPECT_EQ(records[0].Decision, TTrailDecision::Suppressed);
    }
    EXPECT_TRUE(Logged("Fader start player 1 (DHD 52SX code 1001A001): sent"));
    EXPECT_TRUE(
        Logged("Fader start player 2 (DHD 52SX code 0A1B2C3D): not sent: nobody connected"));

    // One line per record in the log file, the record as JSON.
    const std::string file = LogFile();
    std::size_t lines = 0;
    for (std::size_t at = file.find("] TRIGGER: {\"id\":"); at != std::string::npos;
         at = file.find("] TRIGGER: {\"id\":", at + 1))
        ++lines;
    EXPECT_EQ(lines, records.size()) << file;
    EXPECT_NE(file.find("\"decision\":\"acted\",\"line\":\"DECK 1 PLAY\",\"peers\":[{\"name\":"
                        "\"Live_A\",\"address\":\"127.0.0.1\"}]"),
              std::string::npos)
        << file;

    TfrmTrail* trail = OpenTrail();
    ASSERT_NE(trail, nullptr);
    EXPECT_TRUE(trail->isVisible());
    ASSERT_EQ(trail->grdTrail->rowCount(), static_cast<int>(records.size()));
    EXPECT_EQ(trail->grdTrail->item(0, 0)->text(), TrailRow(records[0])[0]);
    const int last = trail->grdTrail->rowCount() - 1;
    EXPECT_EQ(trail->grdTrail->item(last, 5)->text().toStdString(), "not sent: nobody connected");
    EXPECT_EQ(trail->grdTrail->item(last - 1, 7)->text().toStdString(), "Live_A (127.0.0.1)");

    // A record that comes while it is open shows soon after.
    console->OnTrigger(console, caDeckStop, 1, "DHD 52SX code 1001A000");
    ASSERT_TRUE(WaitUntil([&] { return trail->grdTrail->rowCount() == last + 2; }));
    EXPECT_EQ(trail->grdTrail->item(0, 6)->text().toStdString(), "DECK 1 STOP");

    trail->btnCopy->click();
    const QStringList copied = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), last + 3) << "a header and every row";
    EXPECT_TRUE(copied[0].startsWith("Time\tConsole\tReceived\tPlayer"));
    EXPECT_TRUE(copied[1].contains("\tDECK 1 STOP\t"));

    if (const char* dir = std::getenv("KIVO_SCREENSHOT_DIR")) {
        trail->resize(1180, 300);
        trail->grdTrail->resizeColumnsToContents();
        Pump();
        trail->grab().save(QString::fromUtf8(dir) + "/trail-window.png");
    }
    // The menu opens the same window again, not a second one.
    OpenTrail();
    EXPECT_EQ(FWindow->findChildren<TfrmTrail*>().size(), 1);
}

// A repeat's event-log line in each language, for each kind of action. Two presses in a
// row are far less than 400 ms apart unless the machine froze; then only the figure tells.
TEST_F(MainTrail, ARepeatIsSaidInEachLanguage) {
    using TTexts = std::array<std::string, 4>;
    const TTexts repeat = {"onderdrukt (herhaling binnen 400 ms)",
                           "supprimé (répétition en 400 ms)", "suppressed (repeat within 400 ms)",
                           "unterdrückt (Wiederholung innerhalb 400 ms)"};
    const struct {
        TConsoleAction Action;
        int32_t Player;
        TTexts Words;
    } cases[] = {
        {caDeckStart,
         1,
         {"Faderstart speler 1 (test)", "Démarrage fader lecteur 1 (test)",
          "Fader start player 1 (test)", "Faderstart Player 1 (Test)"}},
        {caDeckStop,
         2,
         {"Fader dicht: speler 2 (test)", "Fader fermé : lecteur 2 (test)",
          "Fader closed: player 2 (test)", "Fader zu: Player 2 (Test)"}},
        {caNextLive,
         0,
         {"STRAKS LIVE-knop (test)", "Bouton BIENTÔT EN DIRECT (test)", "LIVE NEXT button (test)",
          "GLEICH LIVE-Taste (Test)"}},
    };
    AppSettings->Logging = true;
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        Open();
        for (const auto& c : cases) {
            const auto first = std::chrono::steady_clock::now();
            FWindow->Console()->Simulate(c.Action, c.Player);
            FWindow->Console()->Simulate(c.Action, c.Player);
            const auto gap = std::chrono::steady_clock::now() - first;
            Pump();
            if (gap < std::chrono::milliseconds(390)) {
                EXPECT_EQ(Log().back(), c.Words[language] + ": " + repeat[language]);
                EXPECT_EQ(FWindow->Trail().Latest(1)[0].Decision, TTrailDecision::Suppressed);
            }
        }
        FWindow.reset();
    }
    CurrentLanguage = 2;
}

TEST_F(MainTrail, NoLineInTheLogFileWhileLoggingIsOff) {
    Open();
    TConsoleEngine* console = FWindow->Console();
    console->OnTrigger(console, caDeckStart, 2, "DHD 52SX code 0A1B2C3D");
    Pump();
    EXPECT_EQ(FWindow->Trail().Size(), 1u) << "kept all the same";
    EXPECT_EQ(LogFile().find("TRIGGER"), std::string::npos);
}

} // namespace
} // namespace kivo::test
