// The main window as a window: menus and their texts, styles and languages,
// the tray, the start-up countdown and the socket-recording button.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uFrameClick.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uSocketFilter.h"
#include "uTheme.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <fmt/printf.h>

#include <cmath>
#include <functional>

namespace kivo {

namespace {

bool SameTextNoCase(const QString& A, const QString& B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Hands every native event of the application to a function; it never consumes one.
class TNativeWatcher : public QAbstractNativeEventFilter {
public:
    explicit TNativeWatcher(std::function<void(const QByteArray&, void*)> AOnEvent)
        : FOnEvent(std::move(AOnEvent)) {}
    bool nativeEventFilter(const QByteArray& AType, void* AMessage, qintptr*) override {
        FOnEvent(AType, AMessage);
        return false;
    }

private:
    std::function<void(const QByteArray&, void*)> FOnEvent;
};

} // namespace

// ---------------------------------------------------------------------------
// Menus

void TfrmMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    mnuProgram = bar->addMenu(QString());
    mnuProgram->setObjectName(QStringLiteral("mnuProgram"));
    mnuExit = mnuProgram->addAction(QString());
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    connect(mnuExit, &QAction::triggered, this, [this] { mnuExitClick(); });

    mnuSettings = bar->addMenu(QString());
    mnuSettings->setObjectName(QStringLiteral("mnuSettings"));
    mnuConfig = mnuSettings->addAction(QString());
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    connect(mnuConfig, &QAction::triggered, this, [this] { mnuConfigClick(); });
    mnuSettings->addSeparator()->setObjectName(QStringLiteral("mnuSep1"));
    mnuTheme = mnuSettings->addMenu(QString());
    mnuTheme->setObjectName(QStringLiteral("mnuTheme"));
    // Forty-two style names cannot have a letter each: the arrows pick one.
    mnuTheme->setProperty("kivoNoMnemonic", true);
    mnuLanguage = mnuSettings->addMenu(QString());
    mnuLanguage->setObjectName(QStringLiteral("mnuLanguage"));

    mnuHelp = bar->addMenu(QString());
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = mnuHelp->addAction(QString());
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuAbout, &QAction::triggered, this, [this] { mnuAboutClick(); });

    popTray = new QMenu(this);
    popTray->setObjectName(QStringLiteral("popTray"));
    popOpen = popTray->addAction(QString());
    popOpen->setObjectName(QStringLiteral("popOpen"));
    connect(popOpen, &QAction::triggered, this, [this] { RestoreFromTray(); });
    popExit = popTray->addAction(QString());
    popExit->setObjectName(QStringLiteral("popExit"));
    connect(popExit, &QAction::triggered, this, [this] { mnuExitClick(); });

    FTray = new QSystemTrayIcon(this);
    FTray->setObjectName(QStringLiteral("tray"));
    FTray->setContextMenu(popTray);
    // Desktops differ in what a click on a tray icon reports: a double click
    // or a plain activation both bring the window back.
    connect(FTray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason AReason) {
                if (AReason == QSystemTrayIcon::DoubleClick || AReason == QSystemTrayIcon::Trigger)
                    RestoreFromTray();
            });
}

void TfrmMain::BuildThemeMenu() {
    mnuTheme->clear();
    if (FThemeGroup != nullptr)
        FThemeGroup->deleteLater();
    FThemeGroup = new QActionGroup(mnuTheme);
    FThemeGroup->setExclusive(true);
    const QString active = AppSettings ? Q(AppSettings->StyleName) : QString();
    for (const std::string& name : TThemeManager::AvailableStyles()) {
        QAction* item = mnuTheme->addAction(Q(name));
        item->setToolTip(Q(name));
        item->setStatusTip(Q(name));
        item->setCheckable(true);
        item->setActionGroup(FThemeGroup);
        item->setChecked(SameTextNoCase(Q(name), active));
        connect(item, &QAction::triggered, this, [this, item] { ThemeItemClick(item); });
    }
}

void TfrmMain::ThemeItemClick(QAction* AItem) {
    const std::string name = S(AItem->statusTip());
    // Restyling the whole application from inside the menu's own click is asking
    // for trouble: it runs once the click has been handled.
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            const std::string applied = TThemeManager::Apply(name);
            if (AppSettings) {
                AppSettings->StyleName = applied;
                SaveSettings();
            }
            for (QAction* item : mnuTheme->actions())
                item->setChecked(SameTextNoCase(item->statusTip(), Q(applied)));
            update();
        },
        Qt::QueuedConnection);
}

void TfrmMain::BuildLanguageMenu() {
    mnuLanguage->clear();
    if (FLanguageGroup != nullptr)
        FLanguageGroup->deleteLater();
    FLanguageGroup = new QActionGroup(mnuLanguage);
    FLanguageGroup->setExclusive(true);
    for (int index = 0; index <= 3; ++index) {
        QAction* item = mnuLanguage->addAction(Q(LangDisplayName(static_cast<uint8_t>(index))));
        item->setData(index);
        item->setCheckable(true);
        item->setActionGroup(FLanguageGroup);
        item->setChecked(index == CurrentLanguage.load());
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
    }
}

void TfrmMain::LanguageItemClick(QAction* AItem) {
    const int index = AItem->data().toInt();
    if (index < 0 || index > 3)
        return;
    CurrentLanguage = static_cast<uint8_t>(index);
    if (AppSettings) {
        AppSettings->LanguageCode = LangCode(static_cast<uint8_t>(index));
        SaveSettings();
    }
    for (QAction* item : mnuLanguage->actions())
        item->setChecked(item->data().toInt() == CurrentLanguage.load());
    ApplyTexts();
    RefreshStatus();
}

void TfrmMain::ApplyTexts() {
    auto T = [](const char* ANl, const char* AFr, const char* AEn, const char* ADe) {
        return QString::fromUtf8(LangText(ANl, AFr, AEn, ADe));
    };
    setWindowTitle(QStringLiteral("KIVO-IO"));
    mnuProgram->setTitle(T("&Programma", "&Programme", "&Program", "&Programm"));
    mnuExit->setText(T("Afsluiten", "Quitter", "Exit", "Beenden"));
    mnuSettings->setTitle(T("&Instellingen", "Para&mètres", "&Settings", "&Einstellungen"));
    mnuConfig->setText(T("Mengtafel en netwerk...", "Console et réseau...",
                         "Mixing console and network...", "Mischpult und Netzwerk..."));
    mnuTheme->setTitle(T("Thema", "Thème", "Theme", "Design"));
    mnuLanguage->setTitle(T("Taal", "Langue", "Language", "Sprache"));
    mnuHelp->setTitle(QStringLiteral("&?"));
    mnuAbout->setText(T("Omtrent...", "À propos...", "About...", "Über..."));

    lblServerTitle->SetFullText(QStringLiteral("KIVO-SERVER"));
    lblLiveTitle->SetFullText(QStringLiteral("KIVO-LIVE"));
    lblConsoleTitle->SetFullText(T("MENGTAFEL", "CONSOLE", "MIXING CONSOLE", "MISCHPULT"));
    lblNextTitle->SetFullText(T("STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"));
    // The titles keep one size whatever the language: each fits its longest translation.
    lblConsoleTitle->SetFitTexts({QStringLiteral("MENGTAFEL"), QStringLiteral("CONSOLE"),
                                  QStringLiteral("MIXING CONSOLE"), QStringLiteral("MISCHPULT")});
    lblNextTitle->SetFitTexts({QStringLiteral("STRAKS LIVE"),
                               QString::fromUtf8("BIENTÔT EN DIRECT"), QStringLiteral("LIVE NEXT"),
                               QStringLiteral("GLEICH LIVE")});
    TEllipsisLabel::FitAlike({lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle});

    lblTest->SetFullText(
        T("Test mengtafel:", "Test console :", "Test console:", "Test Mischpult:"));
    btnTestDeck1->setText(T("Start speler 1", "Lecteur 1", "Start player 1", "Start Player 1"));
    btnTestDeck2->setText(T("Start speler 2", "Lecteur 2", "Start player 2", "Start Player 2"));
    btnTestDeck3->setText(T("Start speler 3", "Lecteur 3", "Start player 3", "Start Player 3"));
    lblTestLive->SetFullText(
        T("Test KIVO-Live:", "Test KIVO-Live :", "Test KIVO-Live:", "Test KIVO-Live:"));
    // The two labels of the test rows are read as one column: one font size.
    TEllipsisLabel::FitAlike({lblTest, lblTestLive});
    btnLivePlay->setText(QStringLiteral("PLAY"));
    btnLiveStop->setText(QStringLiteral("STOP"));
    btnLivePause->setText(QStringLiteral("PAUSE"));
    btnLiveCue->setText(QStringLiteral("CUE"));
    FillTestDeckList();
    UpdateRecordButton();

    chkUseLog->setText(
        T("Logging ingeschakeld", "Journal activé", "Logging enabled", "Protokoll aktiviert"));
    // At the smallest width the logging switch sits beside the live test buttons:
    // the window never gets so narrow that its text is cut.
    setMinimumWidth(std::max(Scaled(744, this), btnLiveCue->geometry().right() + Scaled(8, this) +
                                                    chkUseLog->sizeHint().width() +
                                                    Scaled(8, this)));
    // ... but never wider than the screen can show (a long caption at 144 dpi).
    if (const QScreen* screen = this->screen()) {
        const QMargins frame = ExpectedFrame(this);
        setMinimumWidth(std::min(minimumWidth(), screen->availableGeometry().width() -
                                                     frame.left() - frame.right()));
    }
    btnMinimize->setText(T("Minimaliseren", "Réduire", "Minimize", "Minimieren"));
    popOpen->setText(T("Openen", "Ouvrir", "Open", "Öffnen"));
    popExit->setText(mnuExit->text());
    SetLogHeaders(T("Tijdstip", "Heure", "Time", "Zeitpunkt"),
                  T("Gebeurtenis", "Événement", "Event", "Ereignis"));
    UpdateTray();
    AssignMnemonics(this);
    AssignMenuMnemonics(popTray);
}

// ---------------------------------------------------------------------------
// Tray

bool TfrmMain::UsesTray() const {
    if (FTrayOverride >= 0)
        return FTrayOverride == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmMain::ShowTrayIcon() {
    // The icon stays for as long as the program runs: it is the one way back
    // whatever became of the window (a dialog open, a window manager that hid it).
    if (UsesTray())
        FTray->show();
    else
        FTray->hide();
}

TLinkState TfrmMain::TrayState() const {
    // Red where the studio is off the air for fader starts: the hub cannot listen
    // (it never came up, it keeps trying with a reason) or the console is lost.
    // Amber where something is missing or still coming: a KIVO peer that is not
    // there, a link not yet up, the status page.
    const TLinkHealth& health = FRouting->Health;
    const TLinkInfo& hub = health.Info(lkHub);
    if (hub.State == TLinkState::Lost ||
        (hub.State == TLinkState::Connecting && !hub.Reason.empty()) ||
        health.Info(lkConsole).State == TLinkState::Lost)
        return TLinkState::Lost;
    for (int32_t i = 0; i < LinkCount; ++i) {
        const TLinkState state = health.Info(static_cast<TLinkId>(i)).State;
        if (state == TLinkState::Lost || state == TLinkState::Connecting)
            return TLinkState::Connecting;
    }
    return TLinkState::Connected;
}

void TfrmMain::NoticeLostOnGoingToTray() {
    // The cards said it while the window was there; from the tray, one notice says
    // which links are down, so going away does not hide it.
    std::string text;
    for (int32_t i = 0; i < LinkCount; ++i) {
        const auto link = static_cast<TLinkId>(i);
        const TLinkInfo& info = FRouting->Health.Info(link);
        const bool cannotListen = (link == lkHub || link == lkStatus) &&
                                  info.State == TLinkState::Connecting && !info.Reason.empty();
        if (info.State != TLinkState::Lost && !cannotListen)
            continue;
        if (info.State == TLinkState::Lost)
            FTrayToldSince[static_cast<size_t>(link)] = info.SinceMs;
        if (!text.empty())
            text += "\n";
        text += LinkTitle(link) + ": " +
                (info.State == TLinkState::Lost ? FRouting->Health.LostSinceText(link)
                                                : LinkStateText(info.State));
        if (!info.Reason.empty())
            text += " (" + info.Reason + ")";
    }
    if (text.empty())
        return;
    const std::string title = "KIVO-IO";
    if (FTrayNotices.size() >= 100)
        FTrayNotices.erase(FTrayNotices.begin());
    FTrayNotices.push_back(title + ": " + text);
    if (FTray != nullptr && FTray->isVisible() && QSystemTrayIcon::supportsMessages())
        FTray->showMessage(Q(title), Q(text), QSystemTrayIcon::Warning, 10000);
}

bool TfrmMain::TrayToldOfLoss(TLinkId ALink) const {
    const TLinkInfo& info = FRouting->Health.Info(ALink);
    return info.State == TLinkState::Lost &&
           FTrayToldSince[static_cast<size_t>(ALink)] == info.SinceMs;
}

void TfrmMain::MinimizeToTray() {
    ShowTrayIcon();
    // A dialog that is open would vanish with the window and its modal loop
    // would end: while one is up the window is minimised with it, and the tray
    // icon's Open brings both back.
    if (UsesTray() && QApplication::activeModalWidget() == nullptr) {
        const bool wasShown = !FInTray;
        FInTray = true;
        hide();
        if (wasShown)
            NoticeLostOnGoingToTray();
        return;
    }
    // Without a tray a hidden window could never be found again: it goes to the
    // task bar instead.
    FInTray = false;
    if (!isMinimized())
        showMinimized();
}

void TfrmMain::RestoreFromTray() {
    FInTray = false;
    ShowTrayIcon();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
    // An open dialog comes back on top of the window, with the keyboard.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        if (modal->isMinimized())
            modal->showNormal();
        modal->show();
        modal->raise();
        modal->activateWindow();
    }
}

void TfrmMain::changeEvent(QEvent* AEvent) {
    QMainWindow::changeEvent(AEvent);
    if (AEvent->type() == QEvent::WindowStateChange && isMinimized() && UsesTray() && !FInTray) {
        // Hiding from inside the state change confuses some window managers.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized() && !FInTray)
                    MinimizeToTray();
            },
            Qt::QueuedConnection);
    }
}

void TfrmMain::mnuExitClick() {
    FTray->hide();
    close();
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
    // The title bar's close button, Exit in either menu and the end of the
    // session all end the program the same way, with one line saying so.
    if (!FClosing) {
        FClosing = true;
        AddLog(LangText("KIVO-IO wordt afgesloten", "KIVO-IO se ferme", "KIVO-IO is closing",
                        "KIVO-IO wird beendet"),
               true);
    }
    FTray->hide();
    AEvent->accept();
    // A window that closes while it sits hidden in the tray is no "last visible
    // window", so the program is ended explicitly.
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Countdown

void TfrmMain::LogCountdown() {
    AddLog(fmt::sprintf(LangText("Aftellen tot automatisch minimaliseren: %d",
                                 "Compte à rebours avant réduction automatique : %d",
                                 "Countdown to automatic minimize: %d",
                                 "Countdown bis zum automatischen Minimieren: %d"),
                        FStartupMinimizeSeconds),
           true);
}

void TfrmMain::StartupMinimizeTick() {
    if (FStartupMinimizeTimer == nullptr || !FStartupMinimizeTimer->isActive())
        return;
    --FStartupMinimizeSeconds;
    if (FStartupMinimizeSeconds > 0) {
        LogCountdown();
        return;
    }
    // A dialog the user opened in some way not seen as it opened is theirs: it stays.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        CountdownDialogOpened();
        return;
    }
    FStartupMinimizeTimer->stop();
    AddLog(LangText("Geen muisklik ontvangen: KIVO-IO wordt geminimaliseerd",
                    "Aucun clic reçu : KIVO-IO va être réduit",
                    "No mouse click received: KIVO-IO will be minimized",
                    "Kein Mausklick erkannt: KIVO-IO wird minimiert"),
           true);
    MinimizeToTray();
}

void TfrmMain::showEvent(QShowEvent* AEvent) {
    QMainWindow::showEvent(AEvent);
    if (FGeometryWatched || FStartupMinimizeTimer == nullptr)
        return;
    // The window manager places and frames the window just after it is shown:
    // once its frame is known the window is fitted into the screen again, and
    // only what changes after that is the user's doing.
    QTimer::singleShot(100, this, [this] {
        FitOnScreen();
        QTimer::singleShot(300, this, [this] {
            if (FStartupMinimizeTimer == nullptr || !FStartupMinimizeTimer->isActive())
                return;
            FCountdownGeometry = geometry();
            FGeometryWatched = true;
        });
    });
}

void TfrmMain::FitOnScreen() {
    if (!isVisible() || isMinimized() || isMaximized())
        return;
    const QScreen* screen = this->screen();
    if (screen != nullptr && !screen->availableGeometry().contains(frameGeometry()))
        FitWindowToScreen(this);
}

void TfrmMain::moveEvent(QMoveEvent* AEvent) {
    QMainWindow::moveEvent(AEvent);
    if (AEvent->spontaneous())
        GeometryChangedDuringCountdown();
}

void TfrmMain::resizeEvent(QResizeEvent* AEvent) {
    QMainWindow::resizeEvent(AEvent);
    if (AEvent->spontaneous())
        GeometryChangedDuringCountdown();
}

void TfrmMain::GeometryChangedDuringCountdown() {
    // On X11 the title bar belongs to the window manager: a drag there sends no
    // mouse press, only the moves and resizes that follow.
    if (!FGeometryWatched || FStartupMinimizeTimer == nullptr ||
        !FStartupMinimizeTimer->isActive() || geometry() == FCountdownGeometry)
        return;
    FStartupMinimizeTimer->stop();
    AddLog(LangText("Automatisch minimaliseren geannuleerd: venster verplaatst",
                    "Réduction automatique annulée : fenêtre déplacée",
                    "Automatic minimize cancelled: window moved",
                    "Automatisches Minimieren abgebrochen: Fenster verschoben"),
           true);
}

bool TfrmMain::CountdownRunning() const {
    return FStartupMinimizeTimer != nullptr && FStartupMinimizeTimer->isActive();
}

void TfrmMain::CancelCountdown(const char* AText) {
    if (!CountdownRunning())
        return;
    FStartupMinimizeTimer->stop();
    AddLog(AText, true);
}

void TfrmMain::ApplicationMessage() {
    CancelCountdown(LangText("Automatisch minimaliseren geannuleerd door muisklik",
                             "Réduction automatique annulée par un clic de souris",
                             "Automatic minimize cancelled by mouse click",
                             "Automatisches Minimieren durch Mausklick abgebrochen"));
}

void TfrmMain::CountdownKeyboard() {
    CancelCountdown(LangText("Automatisch minimaliseren geannuleerd door het toetsenbord",
                             "Réduction automatique annulée par le clavier",
                             "Automatic minimize cancelled by the keyboard",
                             "Automatisches Minimieren durch die Tastatur abgebrochen"));
}

void TfrmMain::CountdownDialogOpened() {
    CancelCountdown(LangText("Automatisch minimaliseren geannuleerd: dialoogvenster geopend",
                             "Réduction automatique annulée : boîte de dialogue ouverte",
                             "Automatic minimize cancelled: dialog opened",
                             "Automatisches Minimieren abgebrochen: Dialog geöffnet"));
}

void TfrmMain::WatchFrameClicks() {
    void* connection = nullptr;
#if QT_CONFIG(xcb)
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        connection = x11->connection();
#endif
    if (connection == nullptr)
        return; // Windows reports the title bar's presses itself; Wayland has no frames of ours
    FFrameClicks = std::make_unique<TNativeWatcher>(
        [this, connection](const QByteArray& AType, void* AMessage) {
            // A press on the title bar of the window that has the keyboard: the window
            // manager hands it the keyboard once more, with the pointer on the frame.
            // The first hand-over, as the window is shown, comes before it is active,
            // and one the program asked for itself finds the pointer elsewhere.
            if (!CountdownRunning() || !isActiveWindow())
                return;
            if (!IsWindowManagerTakeFocus(connection, AType.constData(), AMessage,
                                          static_cast<uint32_t>(winId())))
                return;
            const QPoint pointer = QCursor::pos();
            if (frameGeometry().contains(pointer) && !geometry().contains(pointer))
                ApplicationMessage();
        });
    qApp->installNativeEventFilter(FFrameClicks.get());
}

void TfrmMain::WatchCountdownInput(QObject* AWatched, QEvent* AEvent) {
    if (!CountdownRunning())
        return;
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        ApplicationMessage();
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        // The Alt of Alt+S reaches the window as a key press before any menu opens.
        CountdownKeyboard();
        break;
    case QEvent::Show:
        if (AWatched != this && AWatched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(AWatched);
            if (widget->isWindow() &&
                (qobject_cast<const QDialog*>(widget) != nullptr || widget->isModal()))
                CountdownDialogOpened();
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Socket recording

void TfrmMain::CreateRecordButton() {
    if (FBtnRecord != nullptr)
        return;
    FBtnRecord = new QPushButton(pnlTest);
    FBtnRecord->setObjectName(QStringLiteral("btnRecord"));
    const QRect deck3 = btnTestDeck3->geometry();
    const int w = deck3.width();
    FBtnRecord->setGeometry(deck3.x() + w + w / 20, deck3.y(),
                            static_cast<int>(std::lround(w * 180.0 / 120.0)), deck3.height());
    connect(FBtnRecord, &QPushButton::clicked, this, [this] { RecordButtonClick(); });
}

void TfrmMain::UpdateRecordButton() {
    if (FBtnRecord == nullptr)
        return;
    const bool recording = SocketFilter && SocketFilter->Recording();
    const QString caption =
        QString::fromUtf8(recording ? LangText("Opname stoppen", "Arrêter l'enregistrement",
                                               "Stop recording", "Aufnahme stoppen")
                                    : LangText("Socket opname", "Enregistrement socket",
                                               "Socket recording", "Socket-Aufnahme"));
    if (StripMnemonic(FBtnRecord->text()) != caption) {
        FBtnRecord->setText(caption);
        // The new caption takes a letter no other control of the window has.
        if (mnuProgram != nullptr && !mnuProgram->title().isEmpty())
            AssignMnemonics(this);
    }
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
    if (SocketFilter->Recording()) {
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
    UpdateRecordButton();
}

} // namespace kivo
