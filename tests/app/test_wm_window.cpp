// The main window and the settings dialog under a real window manager (openbox on
// Xvfb, see run-with-wm): the frame fits the screen at any scale, keys, focus and
// dialogs stop the countdown, a move stops it, Alt+letters reach their fields, and
// the tray icon brings back the window with its dialog on top.
#include "test_main_support.h"

#include "uKeyboard.h"
#include "uSettingsDlg.h"
#include "uTheme.h"
#include "uWidgets.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kivo::test {
namespace {

class WindowUnderWm : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server with a window manager (run-with-wm)";
    }

    // Shown by the window manager; with AActive also holding the
    // keyboard (asked for again now and then: a window manager may refuse once).
    bool Settled(QWidget* AWindow, bool AActive = true) {
        int polls = 0;
        return WaitUntil([&] {
            if (AActive && QApplication::activeWindow() != AWindow && ++polls % 50 == 0) {
                // As a task bar would ask: openbox may refuse a program's own request.
                AWindow->activateWindow();
                const std::string command =
                    "xdotool windowactivate " +
                    std::to_string(static_cast<unsigned long long>(AWindow->winId())) +
                    " 2>/dev/null";
                [[maybe_unused]] const int rc = std::system(command.c_str());
            }
            return AWindow->isVisible() && (!AActive || QApplication::activeWindow() == AWindow);
        });
    }

    TfrmMain& OpenActive() {
        Open();
        FWindow->activateWindow();
        EXPECT_TRUE(Settled(FWindow.get()));
        return *FWindow;
    }

    static std::string Rect(const QRect& ARect) {
        char text[80];
        std::snprintf(text, sizeof text, "%dx%d%+d%+d", ARect.width(), ARect.height(), ARect.x(),
                      ARect.y());
        return text;
    }

    int Count(const std::string& ALine) const {
        int count = 0;
        for (const std::string& line : Log())
            count += line == ALine ? 1 : 0;
        return count;
    }
};

// At 96 dpi and at 144 (QT_FONT_DPI or QT_SCALE_FACTOR, see CMakeLists) on 1280 x 800.
TEST_F(WindowUnderWm, WindowAndSettingsDialogFitTheScreen) {
    OpenActive();
    // Qt hears of the frame a moment after the window shows (not asserted: what
    // follows then checks the window alone).
    WaitUntil([&] { return FWindow->frameGeometry() != FWindow->geometry(); }, 3000);
    const QRect area = FWindow->screen()->availableGeometry();
    std::printf("screen %s, %.0f dpi, scale %.2f\n", Rect(area).c_str(),
                FWindow->screen()->logicalDotsPerInch(), FWindow->devicePixelRatioF());
    // It is fitted once its frame is known.
    EXPECT_TRUE(WaitUntil([&] { return area.contains(FWindow->frameGeometry()); }))
        << "frame " << Rect(FWindow->frameGeometry()) << " on " << Rect(area);
    const QRect menu(FWindow->menuBar()->mapToGlobal(QPoint(0, 0)), FWindow->menuBar()->size());
    EXPECT_TRUE(area.contains(menu)) << Rect(menu);
    std::printf("main window frame %s\n", Rect(FWindow->frameGeometry()).c_str());
    // Tab runs through the test rows row by row, left to right, at this scale too.
    {
        auto* panel = Find<QWidget>("pnlTest");
        std::vector<QWidget*> order;
        QWidget* w = Find<QWidget>("btnTestDeck1");
        while (w->parentWidget() == panel && order.size() < 50) {
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr)
                order.push_back(w);
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(order.size(), 10u);
        for (size_t i = 1; i < order.size(); ++i) {
            const QRect a = order[i - 1]->geometry(), b = order[i]->geometry();
            const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
            EXPECT_TRUE(sameRow ? a.x() < b.x() : a.bottom() <= b.top())
                << order[i - 1]->objectName().toStdString() << " before "
                << order[i]->objectName().toStdString();
        }
    }

    TfrmSettings dialog(FWindow.get(), nullptr);
    dialog.show();
    ASSERT_TRUE(Settled(&dialog, false));
    WaitUntil([&] { return dialog.frameGeometry() != dialog.geometry(); }, 3000);
    EXPECT_TRUE(WaitUntil([&] { return area.contains(dialog.frameGeometry()); }))
        << "frame " << Rect(dialog.frameGeometry()) << " on " << Rect(area);
    for (const QPushButton* button :
         {dialog.OkButton(), dialog.CancelButton(), dialog.ApplyButton()}) {
        const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog))
            << StripMnemonic(button->text()).toStdString();
    }
    std::printf("settings dialog frame %s\n", Rect(dialog.frameGeometry()).c_str());
    // Nothing reaches past its right edge, whatever the scale: no scroll bar across.
    for (const QScrollBar* bar : dialog.findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->orientation() == Qt::Horizontal && bar->isVisible())
            << "a horizontal scroll bar in the settings dialog";
    // It can be made larger, and its pages grow with it.
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
    const QSize pages = dialog.Pages()->size();
    const QSize larger = dialog.size() + QSize(Scaled(60, &dialog), 0);
    dialog.resize(larger.boundedTo(area.size()));
    EXPECT_TRUE(WaitUntil([&] { return dialog.Pages()->width() > pages.width(); }))
        << dialog.Pages()->width() << " " << pages.width();
    for (const QPushButton* button :
         {dialog.OkButton(), dialog.CancelButton(), dialog.ApplyButton()}) {
        const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog))
            << StripMnemonic(button->text()).toStdString();
    }
}

// Alt+S, Enter opens the settings dialog during the countdown: it stops, and when
// its seconds would have run out both windows stay.
TEST_F(WindowUnderWm, AltSEnterOpensSettingsAndStopsTheCountdown) {
    OpenActive();
    ASSERT_TRUE(FWindow->StartupMinimizeTimer()->isActive());
    bool dialogSeen = false;
    bool bothStayed = false;
    QTimer::singleShot(0, [&] {
        // The keys go to the window with the keyboard, as a user's would; asked
        // again while the window manager has not handed it over yet.
        QWidget* popup = nullptr;
        for (int attempt = 0; attempt < 5 && popup == nullptr; ++attempt) {
            FWindow->activateWindow();
            QTest::keyClick(FWindow.get(), Qt::Key_S, Qt::AltModifier);
            WaitUntil([&] { return (popup = QApplication::activePopupWidget()) != nullptr; }, 2000);
        }
        if (popup != nullptr)
            QTest::keyClick(popup, Qt::Key_Return);
    });
    QTimer* probe = new QTimer(FWindow.get());
    probe->setInterval(20);
    QObject::connect(probe, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        probe->stop();
        dialogSeen = true;
        for (int i = 0; i < 5; ++i)
            FWindow->StartupMinimizeTick();
        Pump();
        bothStayed = dialog->isVisible() && FWindow->isVisible() && !FWindow->isMinimized();
        dialog->reject();
    });
    probe->start();
    ASSERT_TRUE(WaitUntil([&] { return dialogSeen; }));
    EXPECT_TRUE(bothStayed);
    EXPECT_FALSE(FWindow->StartupMinimizeTimer()->isActive());
    EXPECT_EQ(Count("Automatic minimize cancelled by the keyboard"), 1);
    EXPECT_EQ(Count("No mouse click received: KIVO-IO will be minimized"), 0);
}

// Each sign of a keyboard user stops the countdown, logged once.
TEST_F(WindowUnderWm, KeyFocusOrDialogStopsTheCountdownOnce) {
    const struct {
        const char* What;
        std::function<void(TfrmMain&)> Do;
        const char* Line;
    } cases[] = {
        {"a key", [](TfrmMain& AWindow) { QTest::keyClick(AWindow.focusWidget(), Qt::Key_Shift); },
         "Automatic minimize cancelled by the keyboard"},
        {"focus moved",
         [](TfrmMain& AWindow) {
             AWindow.focusWidget()->nextInFocusChain()->setFocus(Qt::TabFocusReason);
         },
         "Automatic minimize cancelled by the keyboard"},
        {"a dialog",
         [](TfrmMain& AWindow) {
             auto* dialog = new QDialog(&AWindow);
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->show();
         },
         "Automatic minimize cancelled: dialog opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        OpenActive();
        ASSERT_NE(FWindow->focusWidget(), nullptr);
        ASSERT_TRUE(FWindow->StartupMinimizeTimer()->isActive());
        c.Do(*FWindow);
        Pump();
        EXPECT_FALSE(FWindow->StartupMinimizeTimer()->isActive());
        EXPECT_EQ(Count(c.Line), 1);
        QTest::keyClick(FWindow->focusWidget(), Qt::Key_Shift);
        EXPECT_EQ(Count(c.Line), 1);
        FWindow.reset();
    }
}

// A drag on the title bar reaches the window only as moves and resizes: during
// the countdown they stop it as a click does, logged once.
TEST_F(WindowUnderWm, AMoveOrResizeDuringTheCountdownCancelsItOnce) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "resize");
        OpenActive();
        ASSERT_TRUE(WaitUntil([&] { return FWindow->CountdownWatchesGeometry(); }));
        ASSERT_TRUE(FWindow->StartupMinimizeTimer()->isActive());
        // As a drag would: asked of the X server from outside the program.
        const QRect start = FWindow->geometry();
        const auto id = static_cast<unsigned long long>(FWindow->winId());
        for (int step = 1; step <= 3; ++step) {
            char command[160];
            if (move)
                std::snprintf(command, sizeof command, "xdotool windowmove %llu %d %d", id,
                              start.x() - 20 * step, start.y() - 10 * step);
            else
                std::snprintf(command, sizeof command, "xdotool windowsize %llu %d %d", id,
                              start.width() - 20 * step, start.height() - 10 * step);
            ASSERT_EQ(std::system(command), 0) << command;
            Pump();
        }
        EXPECT_TRUE(WaitUntil([&] { return !FWindow->StartupMinimizeTimer()->isActive(); }));
        EXPECT_EQ(Count("Automatic minimize cancelled: window moved"), 1);
        FWindow.reset();
    }
}

// A press and release on the title bar, without moving, reaches the program only
// through the window manager: it stops the countdown as a click in the window does,
// logged once, and the window stays where it was.
TEST_F(WindowUnderWm, AClickOnTheTitleBarStopsTheCountdown) {
    OpenActive();
    ASSERT_TRUE(WaitUntil([&] { return FWindow->frameGeometry() != FWindow->geometry(); }));
    ASSERT_TRUE(FWindow->StartupMinimizeTimer()->isActive());
    const QRect frame = FWindow->frameGeometry();
    const QRect inner = FWindow->geometry();
    // The middle of the title bar, away from its buttons.
    const QPoint title(frame.left() + frame.width() / 3, (frame.top() + inner.top()) / 2);
    char command[160];
    std::snprintf(command, sizeof command, "xdotool mousemove %d %d click 1", title.x(), title.y());
    ASSERT_EQ(std::system(command), 0) << command;
    EXPECT_TRUE(WaitUntil([&] { return !FWindow->StartupMinimizeTimer()->isActive(); }))
        << "title bar at " << title.x() << "," << title.y() << " of " << Rect(frame);
    EXPECT_EQ(Count("Automatic minimize cancelled by mouse click"), 1);
    EXPECT_EQ(FWindow->frameGeometry().topLeft(), frame.topLeft());
    ASSERT_EQ(std::system(command), 0) << command;
    Pump();
    EXPECT_EQ(Count("Automatic minimize cancelled by mouse click"), 1);
}

// Alt and the letter of a field's label puts the keyboard in that field; an
// Alt+letter that belongs to nothing types nothing.
TEST_F(WindowUnderWm, AltLetterReachesTheFieldAndAnUnusedOneTypesNothing) {
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->DhdHost = "127.0.0.1";
    OpenActive();
    TfrmSettings dialog(FWindow.get(), nullptr);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(Settled(&dialog)) << dialog.isVisible() << " " << Rect(dialog.frameGeometry())
                                  << " " << Rect(dialog.geometry()) << " active "
                                  << (QApplication::activeWindow() != nullptr
                                          ? QApplication::activeWindow()->metaObject()->className()
                                          : "none");
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(dialog.TypeList())); // first field
    const QChar host = MnemonicOf(dialog.HostLabel()->text());
    ASSERT_FALSE(host.isNull());
    QTest::keyClick(QApplication::focusWidget(), host.toLatin1(), Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return dialog.HostEdit()->hasFocus(); }));
    // Alt+O is the console list's (its label shows the O), not OK's: the dialog stays.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return dialog.TypeList()->hasFocus(); }));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    dialog.HostEdit()->setFocus();
    // A letter no control of the console page has.
    QString taken;
    for (const QWidget* w : dialog.findChildren<QWidget*>())
        if (w->isVisible()) {
            if (auto* l = qobject_cast<const QLabel*>(w))
                taken += MnemonicOf(l->text());
            if (auto* b = qobject_cast<const QAbstractButton*>(w))
                taken += MnemonicOf(b->text());
        }
    for (int i = 0; i < dialog.Pages()->count(); ++i)
        taken += MnemonicOf(dialog.Pages()->tabText(i));
    char unused = 0;
    for (char c = 'a'; c <= 'z' && unused == 0; ++c)
        if (!taken.contains(QLatin1Char(c)))
            unused = c;
    ASSERT_NE(unused, 0);
    QTest::keyClick(dialog.HostEdit(), unused, Qt::AltModifier);
    Pump();
    EXPECT_EQ(dialog.HostEdit()->text().toStdString(), "127.0.0.1");
}

// With the settings dialog open the window is minimised with it; the tray icon
// stays, and its Open brings back both, the dialog on top with the keyboard.
TEST_F(WindowUnderWm, TrayOpenBringsBackTheWindowWithItsDialogOnTop) {
    OpenActive();
    FWindow->SetUsesTray(true);
    bool minimisedWithTray = false;
    bool back = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = nullptr;
        WaitUntil([&] {
            dialog = QApplication::activeModalWidget();
            return dialog != nullptr && dialog->isVisible();
        });
        if (dialog == nullptr)
            return;
        int polls = 0;
        minimisedWithTray = WaitUntil([&] {
                                if (polls++ % 100 == 0 && !FWindow->isMinimized())
                                    FWindow->showMinimized();
                                return FWindow->isMinimized();
                            }) &&
                            FWindow->Tray()->isVisible();
        Find<QAction>("popOpen")->trigger();
        back = WaitUntil([&] {
            return !FWindow->isMinimized() && FWindow->isVisible() && dialog->isVisible() &&
                   QApplication::activeWindow() == dialog;
        });
        static_cast<QDialog*>(dialog)->reject();
    });
    FWindow->mnuConfigClick();
    EXPECT_TRUE(minimisedWithTray);
    EXPECT_TRUE(back);
    EXPECT_TRUE(FWindow->Tray()->isVisible());
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Pictures for the record (KIVO_SCREENSHOT_DIR=folder; skipped without it): a lost
// console card in three styles, a cut card in French and the settings dialog, at the
// run's scale (run-with-wm with QT_FONT_DPI=144 gives the dialog at 144 dpi).
TEST_F(WindowUnderWm, Screenshots) {
    const char* folder = std::getenv("KIVO_SCREENSHOT_DIR");
    if (folder == nullptr)
        GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    const QString dir = QString::fromLocal8Bit(folder) + QLatin1Char('/');
    TThemeManager::LoadStyles();
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    OpenActive();
    // QT_FONT_DPI=144 reaches Qt 6 as a scale of 1.5 on a screen of 96 dpi.
    const int shownDpi = static_cast<int>(
        std::lround(FWindow->screen()->logicalDotsPerInch() * FWindow->devicePixelRatioF()));
    FWindow->LinkHealth().Up(lkConsole);
    FWindow->LinkHealth().Down(lkConsole, "closed by the console");
    for (const char* style : {"Sky", "Light", "Turquoise Gray"}) {
        TThemeManager::Apply(style);
        FWindow->RefreshStatus();
        Pump();
        QString name = QString::fromLatin1(style).remove(QLatin1Char(' '));
        EXPECT_TRUE(Find<QWidget>("pnlStatus")
                        ->grab()
                        .save(dir + QStringLiteral("lost-card-") + name + QStringLiteral(".png")));
    }
    TThemeManager::Apply("Carbon");
    auto language = [&](int AIndex) {
        for (QAction* item : Find<QMenu>("mnuLanguage")->actions())
            if (item->data().toInt() == AIndex)
                item->trigger();
    };
    language(1); // French, as the menu switches it
    FWindow->LinkHealth().Up(lkServer);
    FWindow->LinkHealth().Down(lkServer, "fermé par le pair");
    FWindow->resize(FWindow->minimumWidth(), FWindow->height());
    FWindow->RefreshStatus();
    Pump();
    EXPECT_TRUE(FWindow->grab().save(dir + QStringLiteral("cut-card-fr.png")));
    language(2);
    TfrmSettings dialog(FWindow.get(), nullptr);
    dialog.show();
    ASSERT_TRUE(Settled(&dialog, false));
    Pump();
    EXPECT_TRUE(dialog.grab().save(dir + QStringLiteral("settings-%1dpi.png").arg(shownDpi)));
    const std::string root = "import -window root " +
                             (dir + QStringLiteral("screen-%1dpi.png").arg(shownDpi)).toStdString();
    [[maybe_unused]] const int rc = std::system(root.c_str());
}

} // namespace
} // namespace kivo::test
