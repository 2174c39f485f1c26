// The main window in the tray: the icon, what it says when the window goes there,
// going there and coming back, and closing the program.
#include "uMainPrivate.h"

#include "uAbout.h"
#include "uLanguage.h"
#include "uProgramFolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kivo {

namespace {

// A link's line in the notice of going to the tray: "name: state (reason)" for a
// link that is lost or a listener (the hub, the page) that cannot listen; empty for
// any other.
std::string DownLine(const TLinkHealth& AHealth, TLinkId ALink) {
    const TLinkInfo& info = AHealth.Info(ALink);
    const bool lost = info.State == TLinkState::Lost;
    const bool cannotListen = (ALink == lkHub || ALink == lkStatus) &&
                              info.State == TLinkState::Connecting && !info.Reason.empty();
    if (!lost && !cannotListen)
        return std::string();
    std::string line =
        LinkTitle(ALink) + ": " + (lost ? AHealth.LostSinceText(ALink) : LinkStateText(info.State));
    if (!info.Reason.empty())
        line += " (" + info.Reason + ")";
    return line;
}

} // namespace

void TfrmMain::BuildTray() {
    popTray = new QMenu(this);
    popTray->setObjectName(QStringLiteral("popTray"));
    popOpen = AddMenuItem(popTray, "popOpen", this, [this] { RestoreFromTray(); });
    popExit = AddMenuItem(popTray, "popExit", this, [this] { mnuExitClick(); });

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

void TfrmMain::SetProgramIcon() {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/kivo/kivo.png"));
    const QIcon fileIcon = ReadIconFile(PathJoin(ProgramFolder(), "KIVO-IO.ico"));
    if (!fileIcon.isNull()) {
        icon = fileIcon;
        QApplication::setWindowIcon(icon);
    }
    setWindowIcon(icon);
    FTray->setIcon(icon);
    FTrayBaseIcon = icon;
    ShowTrayIcon();
    UpdateTray();
}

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
        const std::string line = DownLine(FRouting->Health, link);
        if (line.empty())
            continue;
        const TLinkInfo& info = FRouting->Health.Info(link);
        if (info.State == TLinkState::Lost)
            FTrayToldSince[static_cast<size_t>(link)] = info.SinceMs;
        text += (text.empty() ? "" : "\n") + line;
    }
    if (!text.empty())
        ShowTrayNotice("KIVO-IO", text, true);
}

void TfrmMain::ShowTrayNotice(const std::string& ATitle, const std::string& AText, bool AWarning) {
    // The last ones only: a link that flaps for months must not grow this.
    if (FTrayNotices.size() >= 100)
        FTrayNotices.erase(FTrayNotices.begin());
    FTrayNotices.push_back(ATitle + ": " + AText);
    // A notice needs the icon on screen; in the window the cards say it.
    if (FTray != nullptr && FTray->isVisible() && QSystemTrayIcon::supportsMessages())
        FTray->showMessage(Q(ATitle), Q(AText),
                           AWarning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                           10000);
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

} // namespace kivo
