// The test row under the cards: the buttons that start a player or send KIVO-Live a
// command without the console, the socket-recording button, and the order in which
// the keyboard goes through the row.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uLogModel.h"
#include "uSocketFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace kivo {

// Makes the controls of the row and gives each its place; most captions are left to other methods.
// Everything hangs under pnlTest, which itself belongs to AParent, so Qt deletes them together. It
// has to run before CreateRecordButton, FillTestDeckList and SetTabOrder, which use these controls
// without creating them.
QWidget* TfrmMain::BuildTestRow(QWidget* AParent) {
    pnlTest = new QWidget(AParent);
    pnlTest->setObjectName(QStringLiteral("pnlTest"));
    pnlTest->setFixedHeight(Scaled(88, this));
    pnlTest->installEventFilter(this);

    // Takes design units and scales each number on its own, so callers pass unscaled values.
    // Positions count from the top left of pnlTest.
    auto place = [this](QWidget* AWidget, const char* AName, int ALeft, int ATop, int AWidth,
                        int AHeight) {
        AWidget->setObjectName(QLatin1String(AName));
        AWidget->setGeometry(Scaled(ALeft, this), Scaled(ATop, this), Scaled(AWidth, this),
                             Scaled(AHeight, this));
    };
    // Every button of the row is 28 high and does one thing when pressed.
    auto button = [&](const char* AName, int ALeft, int ATop, int AWidth,
                      std::function<void()> AClick) {
        // The button is a child of pnlTest before it is placed. With the window as the
        // connection's context, the click handler is dropped when the window goes.
        auto* pressed = new QPushButton(pnlTest);
        place(pressed, AName, ALeft, ATop, AWidth, 28);
        connect(pressed, &QPushButton::clicked, this, std::move(AClick));
        return pressed;
    };
    lblTest = new TEllipsisLabel(pnlTest);
    place(lblTest, "lblTest", 16, 14, 88, 15);
    lblTest->SetShrinkToFit(true);
    lblTestLive = new TEllipsisLabel(pnlTest);
    place(lblTestLive, "lblTestLive", 16, 52, 88, 15);
    lblTestLive->SetShrinkToFit(true);

    // The number given to the handler is the player. The buttons stand 6 apart: 110 + 120 + 6 =
    // 236, and 236 + 120 + 6 = 362.
    btnTestDeck1 = button("btnTestDeck1", 110, 8, 120, [this] { btnTestDeckClick(1); });
    btnTestDeck2 = button("btnTestDeck2", 236, 8, 120, [this] { btnTestDeckClick(2); });
    btnTestDeck3 = button("btnTestDeck3", 362, 8, 120, [this] { btnTestDeckClick(3); });
    cmbTestDeck = new QComboBox(pnlTest);
    // Only list rows can be chosen, because btnTestLiveClick works out the player from the row's
    // index and not from its text.
    cmbTestDeck->setEditable(false);
    place(cmbTestDeck, "cmbTestDeck", 110, 46, 120, 23);
    // Qt's combo box wants a little more height than the designed 23 for its text.
    cmbTestDeck->setGeometry(cmbTestDeck->x(), cmbTestDeck->y() - Scaled(1, this),
                             cmbTestDeck->width(), Scaled(26, this));
    // The numbers 1 to 4 pick the command word in btnTestLiveClick: a change in the order here has
    // to be made in its table too.
    btnLivePlay = button("btnLivePlay", 236, 46, 90, [this] { btnTestLiveClick(1); });
    btnLiveStop = button("btnLiveStop", 332, 46, 90, [this] { btnTestLiveClick(2); });
    btnLivePause = button("btnLivePause", 428, 46, 90, [this] { btnTestLiveClick(3); });
    btnLiveCue = button("btnLiveCue", 524, 46, 90, [this] { btnTestLiveClick(4); });
    chkUseLog = new QCheckBox(pnlTest);
    place(chkUseLog, "chkUseLog", 672, 13, 196, 19);
    // Uses clicked and not toggled: setChecked from code, as in ApplyLogSettings, then does not
    // run the handler, only a press by the user does.
    connect(chkUseLog, &QCheckBox::clicked, this, [this] { chkUseLogClick(); });
    return pnlTest;
}

// ATag is the player, 1 to 3 from the row's buttons. The press goes through the console object;
// while there is none, it does nothing.
void TfrmMain::btnTestDeckClick(int ATag) {
    if (FRouting->Console)
        FRouting->Console->Simulate(TConsoleAction::caDeckStart, ATag);
}

void TfrmMain::btnTestLiveClick(int ATag) {
    static const char* const words[] = {"PLAY", "STOP", "PAUSE", "CUE"};
    // Keeps the index into the four words within range: ATag 1 reads words[0], ATag 4 reads
    // words[3], any other value sends nothing.
    if (ATag < 1 || ATag > 4)
        return;
    // The list counts from 0 and players from 1: the first row gives player 1. With nothing
    // selected the index is -1, which gives player 0.
    SendTestCommand(cmbTestDeck->currentIndex() + 1, words[ATag - 1]);
}

// Hands the router's result to Routed. Without a router nothing is sent and nothing is reported.
void TfrmMain::SendTestCommand(int APlayer, const std::string& ACommand) {
    if (FRouting->Router)
        Routed(FRouting->Router->SendTest(APlayer, ACommand));
}

// Fills the list in the current language and keeps the chosen player. The index is read first,
// since clear() loses it.
void TfrmMain::FillTestDeckList() {
    int index = cmbTestDeck->currentIndex();
    {
        // Clearing and adding change the current row along the way. The blocker ends with this
        // block, so listeners can hear the final choice at most, not the steps in between.
        const QSignalBlocker blocker(cmbTestDeck);
        cmbTestDeck->clear();
        for (int player = 1; player <= 3; ++player)
            cmbTestDeck->addItem(Q(fmt::sprintf(
                LangText("Speler %d", "Lecteur %d", "Player %d", "Player %d"), player)));
    }
    // On the first fill the index is -1 and becomes 0, player 1. A choice of row 2 stays 2, as
    // there are three rows again.
    if (index < 0 || index >= cmbTestDeck->count())
        index = 0;
    cmbTestDeck->setCurrentIndex(index);
}

void TfrmMain::SetTabOrder() {
    // The test rows as they read, row by row and left to right: where the logging
    // switch stands depends on the window's width (see FormResize). Then the log
    // and the minimise button.
    if (lvLog == nullptr || btnMinimize == nullptr)
        return;
    // This order only decides between controls that compare equal; the positions do the rest.
    std::vector<QWidget*> row{btnTestDeck1, btnTestDeck2, btnTestDeck3, FBtnRecord, cmbTestDeck,
                              btnLivePlay,  btnLiveStop,  btnLivePause, btnLiveCue, chkUseLog};
    // FBtnRecord is null until CreateRecordButton has run. Nulls must go before the sort, which
    // reads the geometry of each entry.
    row.erase(std::remove(row.begin(), row.end(), nullptr), row.end());
    // Splits the 88-high panel into two bands. Unscaled, half is 44: a deck button's centre at 21
    // gives row 0, a live button's at 59 gives row 1. Centres are used because tops differ within
    // one row: 8 for the deck buttons, 13 for chkUseLog when it stands beside them.
    const int half = Scaled(88, this) / 2;
    std::stable_sort(row.begin(), row.end(), [half](const QWidget* A, const QWidget* B) {
        const int rowA = A->geometry().center().y() / half;
        const int rowB = B->geometry().center().y() / half;
        return rowA != rowB ? rowA < rowB : A->x() < B->x();
    });
    row.push_back(lvLog);
    row.push_back(btnMinimize);
    // Each call puts one control right after the previous one, so the pairs have to be linked from
    // first to last.
    for (size_t i = 1; i < row.size(); ++i)
        setTabOrder(row[i - 1], row[i]);
}

// Needs BuildTestRow first, for the panel and the third deck button. A second call leaves the
// existing button as it is.
void TfrmMain::CreateRecordButton() {
    if (FBtnRecord != nullptr)
        return;
    FBtnRecord = new QPushButton(pnlTest);
    FBtnRecord->setObjectName(QStringLiteral("btnRecord"));
    // This geometry is already scaled, so nothing here goes through Scaled again. With a width of
    // 120 the button starts at 362 + 120 + 6 = 488 and is 180 wide, ending at 668, just before
    // chkUseLog at 672.
    const QRect deck3 = btnTestDeck3->geometry();
    const int w = deck3.width();
    FBtnRecord->setGeometry(deck3.x() + w + w / 20, deck3.y(),
                            static_cast<int>(std::lround(w * 180.0 / 120.0)), deck3.height());
    connect(FBtnRecord, &QPushButton::clicked, this, [this] { RecordButtonClick(); });
}

// Brings caption, enabled state and tooltip in line with the filter, the settings and the
// language. It can be called at any time, also before the button exists.
void TfrmMain::UpdateRecordButton() {
    if (FBtnRecord == nullptr)
        return;
    const bool recording = SocketFilter && SocketFilter->Recording();
    const QString caption =
        QString::fromUtf8(recording ? LangText("Opname stoppen", "Arrêter l'enregistrement",
                                               "Stop recording", "Aufnahme stoppen")
                                    : LangText("Socket opname", "Enregistrement socket",
                                               "Socket recording", "Socket-Aufnahme"));
    // The button's text may carry a mnemonic mark that the plain caption lacks. Compared without
    // it, an unchanged caption is left alone and the letters are not handed out anew on each call.
    if (StripMnemonic(FBtnRecord->text()) != caption) {
        FBtnRecord->setText(caption);
        // The new caption takes a letter no other control of the window has.
        if (mnuProgram != nullptr && !mnuProgram->title().isEmpty())
            AssignMnemonics(this);
    }
    // Without settings, console type 0 decides. The button also stays disabled while there is no
    // filter, whatever the type.
    const int32_t consoleType = AppSettings ? AppSettings->ConsoleType : 0;
    FBtnRecord->setEnabled(SocketFilter && ConsoleLinkInfo(consoleType).UsesSocketFilter);
    FBtnRecord->setToolTip(QString::fromUtf8(LangText(
        "Neem op terwijl er niets gebeurt op de mengtafel: alles wat dan binnenkomt, wordt "
        "daarna genegeerd",
        "Enregistrez pendant que rien ne se passe sur la console : tout ce qui arrive alors sera "
        "ensuite ignoré",
        "Record while nothing happens on the console: everything that comes in is ignored "
        "afterwards",
        "Nehmen Sie auf, während am Mischpult nichts geschieht: Alles, was dann hereinkommt, "
        "wird danach ignoriert")));
}

void TfrmMain::RecordButtonClick() {
    if (!SocketFilter)
        return;
    // The filter's own state decides between stop and start, not the caption on the button.
    if (SocketFilter->Recording()) {
        // The recording is stopped before the error, total and file name are read. An empty error
        // means it was saved. Only exactly 1 takes the singular text; 0 reads as "0 new messages".
        const int32_t added = SocketFilter->StopRecording();
        const std::string error = SocketFilter->SaveError();
        if (!error.empty())
            AddLog(
                fmt::sprintf(LangText("Socketopname gestopt, maar %s kan niet bewaard worden: %s",
                                      "Enregistrement socket arrêté, mais %s ne peut pas être "
                                      "enregistré : %s",
                                      "Socket recording stopped, but %s cannot be saved: %s",
                                      "Socket-Aufnahme beendet, aber %s kann nicht gespeichert "
                                      "werden: %s"),
                             SocketFilter->FileName(), error),
                true);
        else
            AddLog(fmt::sprintf(added == 1
                                    ? LangText("Socketopname gestopt: %d nieuw bericht, %d in "
                                               "totaal. Bewaard in %s",
                                               "Enregistrement socket arrêté : %d nouveau "
                                               "message, %d au total. Enregistré dans %s",
                                               "Socket recording stopped: %d new message, %d in "
                                               "total. Saved in %s",
                                               "Socket-Aufnahme beendet: %d neue Meldung, %d "
                                               "insgesamt. Gespeichert in %s")
                                    : LangText("Socketopname gestopt: %d nieuwe berichten, %d in "
                                               "totaal. Bewaard in %s",
                                               "Enregistrement socket arrêté : %d nouveaux "
                                               "messages, %d au total. Enregistré dans %s",
                                               "Socket recording stopped: %d new messages, %d in "
                                               "total. Saved in %s",
                                               "Socket-Aufnahme beendet: %d neue Meldungen, %d "
                                               "insgesamt. Gespeichert in %s"),
                                added, SocketFilter->Count(), SocketFilter->FileName()),
                   true);
    } else {
        SocketFilter->StartRecording();
        AddLog(
            LangText("Socketopname gestart: raak de mengtafel nu niet aan. Alles wat binnenkomt, "
                     "wordt achtergrondruis.",
                     "Enregistrement socket démarré : ne touchez pas à la console. Tout ce qui "
                     "arrive devient du bruit de fond.",
                     "Socket recording started: do not touch the console now. Everything that "
                     "comes in becomes background noise.",
                     "Socket-Aufnahme gestartet: Mischpult jetzt nicht berühren. Alles, was "
                     "hereinkommt, wird Hintergrundrauschen."),
            true);
    }
    // Runs after both branches, because the caption follows Recording(), which has just changed.
    UpdateRecordButton();
}

} // namespace kivo
