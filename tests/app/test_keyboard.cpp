// What a keyboard user meets: an Alt+letter on every menu, button, check box and
// field label, no two alike among what shows at once, in every window and language;
// the tab order; cut texts that show whole as tooltip; the close button's log line.
#include "test_main_support.h"

#include "uAbout.h"
#include "uKeyboard.h"
#include "uLanguageDialog.h"
#include "uSettingsDlg.h"
#include "uWidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <map>

namespace kivo::test {
namespace {

class Keyboard : public MainWindowTest {
protected:
    // Every control of AWindow that shows now and takes a mnemonic: its text.
    static std::vector<QString> Shown(QWidget& AWindow) {
        std::vector<QString> texts;
        for (QWidget* w : AWindow.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&AWindow) || w->window() != &AWindow ||
                w->property("kivoNoMnemonic").toBool())
                continue;
            if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty())
                texts.push_back(b->text());
            else if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && l->buddy() != nullptr)
                texts.push_back(l->text());
            else if (auto* t = qobject_cast<QTabBar*>(w))
                for (int i = 0; i < t->count(); ++i)
                    texts.push_back(t->tabText(i));
            else if (auto* m = qobject_cast<QMenuBar*>(w))
                for (QAction* a : m->actions())
                    texts.push_back(a->text());
        }
        return texts;
    }
    static std::vector<QString> Items(QMenu* AMenu) {
        std::vector<QString> texts;
        for (QAction* a : AMenu->actions())
            if (!a->isSeparator())
                texts.push_back(a->text());
        return texts;
    }
    // Each text has one mark and no two have the same.
    static void ExpectUnique(const std::vector<QString>& ATexts, const std::string& AWhere) {
        std::map<QChar, QString> seen;
        for (const QString& text : ATexts) {
            const QChar mark = MnemonicOf(text);
            EXPECT_FALSE(mark.isNull()) << AWhere << ": no mnemonic in " << text.toStdString();
            if (mark.isNull())
                continue;
            const auto [it, fresh] = seen.emplace(mark, text);
            EXPECT_TRUE(fresh) << AWhere << ": " << text.toStdString() << " and "
                               << it->second.toStdString();
        }
    }
};

TEST_F(Keyboard, MnemonicsAreThereAndUniqueInEveryWindowAndLanguage) {
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        AppSettings->ConsoleType = ConsoleTypeDhd52SX;
        Open();
        ExpectUnique(Shown(*FWindow), "main window");
        for (const char* menu : {"mnuProgram", "mnuSettings", "mnuHelp", "mnuLanguage", "popTray"})
            ExpectUnique(Items(Find<QMenu>(menu)), menu);
        EXPECT_EQ(MnemonicOf(Find<QMenu>("mnuSettings")->title()),
                  QString::fromUtf8(LangText("i", "m", "s", "e")).at(0));

        for (const int32_t type : {ConsoleTypeNone, ConsoleTypeDhd52SX, ConsoleTypeAxiaIQ,
                                   ConsoleTypeArduino, ConsoleTypeAirence}) {
            AppSettings->ConsoleType = type;
            TfrmSettings dialog(FWindow.get(), nullptr);
            dialog.show();
            ExpectUnique(Shown(dialog), "settings, type " + std::to_string(type));
            if (type == ConsoleTypeAirence) {
                dialog.AirenceScanButton()->click(); // its other caption
                ExpectUnique(Shown(dialog), "settings while scanning");
            }
            dialog.Pages()->setCurrentWidget(dialog.TabNetwork());
            ExpectUnique(Shown(dialog), "settings, network page");
        }
        {
            TfrmAbout about(FWindow.get());
            about.show();
            ExpectUnique(Shown(about), "About");
            TLanguageDialog first(nullptr);
            first.show();
            ExpectUnique(Shown(first), "language dialog");
        }
        FWindow.reset();
    }
    CurrentLanguage = 2;
}

// Every Alt+letter the dialog shows does what the control showing it says, the
// button bar included: a label's letter moves the keyboard to its field, a tab's
// opens its page, a button's presses that button and no other. OK is Enter and
// shows none, so Alt+O is the console list's where its label shows the O.
TEST_F(Keyboard, EveryAltLetterOfTheDialogReachesTheControlShowingIt) {
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        AppSettings->ConsoleType = ConsoleTypeDhd52SX;
        Open();
        {
            TfrmSettings dialog(FWindow.get(), nullptr);
            EXPECT_TRUE(MnemonicOf(dialog.OkButton()->text()).isNull());
            std::vector<QAbstractButton*> pressed;
            for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
                QObject::connect(b, &QAbstractButton::clicked, &dialog,
                                 [&pressed, b] { pressed.push_back(b); });
            // What shows a letter on the console page, and where the letter must lead.
            struct TTarget {
                QChar Letter;
                QWidget* Shows;
            };
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            Pump();
            std::vector<TTarget> targets;
            for (QWidget* w : dialog.findChildren<QWidget*>()) {
                if (!w->isVisibleTo(&dialog))
                    continue;
                if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && l->buddy() != nullptr)
                    targets.push_back({MnemonicOf(l->text()), l});
                else if (auto* b = qobject_cast<QAbstractButton*>(w))
                    targets.push_back({MnemonicOf(b->text()), b});
            }
            for (int i = 0; i < dialog.Pages()->count(); ++i)
                targets.push_back(
                    {MnemonicOf(dialog.Pages()->tabText(i)), dialog.Pages()->tabBar()});
            if (language == 2) { // English: the console label shows the O
                for (const QLabel* l : dialog.findChildren<QLabel*>()) {
                    if (l->buddy() == dialog.TypeList()) {
                        EXPECT_EQ(MnemonicOf(l->text()), QLatin1Char('o'))
                            << l->text().toStdString();
                    }
                }
            }
            for (const TTarget& t : targets) {
                if (t.Letter.isNull())
                    continue;
                SCOPED_TRACE(t.Letter.toLatin1());
                if (!dialog.isVisible()) {
                    dialog.show();
                    QApplication::setActiveWindow(&dialog);
                }
                dialog.Pages()->setCurrentWidget(dialog.TabConsole());
                dialog.TypeList()->setFocus();
                Pump();
                pressed.clear();
                QTest::keyClick(&dialog,
                                QKeySequence::mnemonic(QStringLiteral("&") + t.Letter)[0].key(),
                                Qt::AltModifier);
                Pump();
                if (auto* label = qobject_cast<QLabel*>(t.Shows)) {
                    EXPECT_TRUE(pressed.empty());
                    EXPECT_TRUE(dialog.isVisible());
                    EXPECT_EQ(QApplication::focusWidget(), label->buddy())
                        << label->text().toStdString();
                } else if (auto* button = qobject_cast<QAbstractButton*>(t.Shows)) {
                    // A mnemonic presses its button as a click would look (a short animation).
                    ASSERT_TRUE(WaitUntil([&] { return !pressed.empty(); }, 3000))
                        << button->text().toStdString();
                    ASSERT_EQ(pressed.size(), 1u) << button->text().toStdString();
                    EXPECT_EQ(pressed.front(), button);
                } else {
                    EXPECT_TRUE(pressed.empty());
                    EXPECT_TRUE(dialog.isVisible());
                }
            }
        }
        FWindow.reset();
    }
    CurrentLanguage = 2;
}

// The settings dialog opens on its first field and Tab runs down the page, then
// OK, Cancel, Apply; the main window's test buttons go in player order before
// the recording button.
TEST_F(Keyboard, TabOrderReadsTopToBottom) {
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    Open();
    TfrmSettings dialog(FWindow.get(), nullptr);
    dialog.show();
    EXPECT_EQ(dialog.focusWidget(), static_cast<QWidget*>(dialog.TypeList()));
    std::vector<QWidget*> chain;
    QWidget* w = dialog.TypeList();
    do {
        if (w->isVisibleTo(&dialog) && (w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() &&
            w->focusProxy() == nullptr)
            chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != dialog.TypeList() && chain.size() < 200);
    ASSERT_GE(chain.size(), 6u);
    EXPECT_EQ(chain[1], static_cast<QWidget*>(dialog.HostEdit()));
    EXPECT_EQ(chain[2], static_cast<QWidget*>(dialog.PortEdit()));
    const size_t n = chain.size();
    EXPECT_EQ(chain[n - 4], static_cast<QWidget*>(dialog.OkButton()));
    EXPECT_EQ(chain[n - 3], static_cast<QWidget*>(dialog.CancelButton()));
    EXPECT_EQ(chain[n - 2], static_cast<QWidget*>(dialog.ApplyButton()));
    EXPECT_EQ(chain[n - 1], static_cast<QWidget*>(dialog.Pages()->tabBar()));
    // Down the page: no field comes before one above it.
    int lastTop = -1;
    for (size_t i = 0; i + 4 < n; ++i) {
        const int top = chain[i]->mapTo(&dialog, QPoint(0, 0)).y();
        EXPECT_GE(top + 2, lastTop) << chain[i]->metaObject()->className();
        lastTop = std::max(lastTop, top);
    }

    QWidget* expected[] = {Find<QWidget>("btnTestDeck1"), Find<QWidget>("btnTestDeck2"),
                           Find<QWidget>("btnTestDeck3"), Find<QWidget>("btnRecord")};
    for (size_t i = 0; i + 1 < std::size(expected); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        while ((next->focusPolicy() & Qt::TabFocus) == 0)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i + 1]) << i;
    }

    // The main window's test rows read row by row, left to right, wherever the
    // logging switch stands (beside the recording button, or below it when narrow).
    for (const int width : {Scaled(880, FWindow.get()), FWindow->minimumWidth()}) {
        SCOPED_TRACE(width);
        FWindow->resize(width, FWindow->height());
        Pump();
        auto* panel = Find<QWidget>("pnlTest");
        std::vector<QWidget*> order;
        QWidget* w = Find<QWidget>("btnTestDeck1");
        while (w->parentWidget() == panel && order.size() < 50) {
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr)
                order.push_back(w);
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(order.size(), 10u);
        EXPECT_EQ(w, Find<QWidget>("lvLog"));
        for (size_t i = 1; i < order.size(); ++i) {
            const QRect a = order[i - 1]->geometry(), b = order[i]->geometry();
            const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
            EXPECT_TRUE(sameRow ? a.x() < b.x() : a.bottom() <= b.top())
                << order[i - 1]->objectName().toStdString() << " before "
                << order[i]->objectName().toStdString();
        }
    }
}

// A long server name gives way to its mode; what a card or a log line cuts shows
// whole as tooltip, what it shows whole has none; the event column grows with the window.
TEST_F(Keyboard, CutTextsShowWholeAsTooltip) {
    Open();
    const std::string name = "Studio1-Playout-Hoofdserver-Nachtprogramma-Reserve";
    auto server = Peer("SERVER", name);
    server->Send("STATE LIVE 0");
    auto* info = Find<TEllipsisLabel>("lblServerInfo");
    ASSERT_TRUE(WaitUntil([&] { return info->FullText().endsWith(QStringLiteral("  -  LIVE")); }));
    for (const int width : {FWindow->minimumWidth(), 880})
        for (const char* language : {"nl", "fr", "en", "de"}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
            FWindow->resize(width, FWindow->height());
            Pump();
            ASSERT_TRUE(info->IsCut());
            EXPECT_TRUE(info->text().endsWith(QStringLiteral("  -  LIVE")))
                << info->text().toStdString();
            EXPECT_EQ(info->toolTip().toStdString(), name + "  -  LIVE");
        }
    auto* live = Find<TEllipsisLabel>("lblLiveInfo");
    ASSERT_FALSE(live->IsCut());
    EXPECT_TRUE(live->toolTip().isEmpty());

    auto* log = Find<QTreeView>("lvLog");
    const int narrow = log->columnWidth(1);
    FWindow->resize(FWindow->width() + 300, FWindow->height());
    Pump();
    EXPECT_GE(log->columnWidth(1), narrow + 250);
    FWindow->AddLog("short", true);
    FWindow->AddLog(std::string(400, 'x'), true);
    Pump();
    auto* delegate = dynamic_cast<TCutTextDelegate*>(log->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    auto cut = [&](int ARow) {
        const QModelIndex index = log->model()->index(ARow, 1);
        QStyleOptionViewItem option;
        option.initFrom(log);
        option.rect = log->visualRect(index);
        option.font = log->font();
        option.fontMetrics = log->fontMetrics();
        option.widget = log;
        return delegate->IsCut(option, index);
    };
    const int rows = log->model()->rowCount();
    EXPECT_FALSE(cut(rows - 2));
    EXPECT_TRUE(cut(rows - 1));
}

// Where a card is too narrow, the name before the state gives way, never the state:
// a lost console of a long type name, a lost KIVO-Server (whose "Not connected" is a
// state too) and a console still connecting, at the smallest width, in every language.
TEST_F(Keyboard, ACutCardKeepsItsStateWhole) {
    AppSettings->ConsoleType = ConsoleTypeAirence;
    Open();
    FWindow->resize(FWindow->minimumWidth(), FWindow->height());
    auto* console = Find<TEllipsisLabel>("lblConsoleInfo");
    auto* server = Find<TEllipsisLabel>("lblServerInfo");
    for (const uint8_t language : {0, 1, 2, 3}) {
        SCOPED_TRACE(LangCode(language));
        CurrentLanguage = language;
        const std::string connecting =
            LangText("verbinden...", "connexion...", "connecting...", "verbinden...");
        const struct {
            TEllipsisLabel* Card;
            TLinkId Link;
            bool Lost;
        } cases[] = {
            {console, lkConsole, true}, {server, lkServer, true}, {console, lkConsole, false}};
        for (const auto& c : cases) {
            FWindow->LinkHealth().Configure(c.Link, true);
            if (c.Lost) {
                FWindow->LinkHealth().Up(c.Link);
                FWindow->LinkHealth().Down(c.Link, "closed by the peer");
            }
            FWindow->RefreshStatus();
            Pump();
            const std::string state =
                c.Lost ? FWindow->LinkHealth().LostSinceText(c.Link) : connecting;
            const std::string shown = c.Card->text().toStdString();
            const std::string full = c.Card->FullText().toStdString();
            SCOPED_TRACE(full);
            ASSERT_TRUE(c.Card->IsCut()) << shown;
            EXPECT_TRUE(shown.size() >= state.size() &&
                        shown.compare(shown.size() - state.size(), state.size(), state) == 0)
                << shown;
            EXPECT_NE(c.Card->toolTip().toStdString().find(full), std::string::npos);
        }
    }
    CurrentLanguage = 2;
}

// The title bar's close button ends the program as Exit does, with its line in
// the log file.
TEST_F(Keyboard, CloseButtonLogsTheEndLikeExit) {
    AppSettings->Logging = true;
    Open();
    EXPECT_TRUE(FWindow->close());
    EXPECT_EQ(Log().back(), "KIVO-IO is closing");
    FWindow.reset();
    EXPECT_NE(LogFile().find("KIVO-IO is closing"), std::string::npos);
}

} // namespace
} // namespace kivo::test
