// The main window on the screen: its place and size, the events of the window and
// its panels, and the start-up countdown to the tray with what stops it.
#include "uMainPrivate.h"

#include "uFrameClick.h"
#include "uLanguage.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <fmt/printf.h>

#include <functional>
#include <utility>

namespace kivo {

namespace {

// Hands every native event of the application to a function; it never consumes one.
class TNativeWatcher : public QAbstractNativeEventFilter {
public:
    explicit TNativeWatcher(std::function<void(const QByteArray&, void*)> AOnEvent)
        : FOnEvent(std::move(AOnEvent)) {}
    bool nativeEventFilter(const QByteArray& AType, void* AMessage, qintptr*) override;

private:
    std::function<void(const QByteArray&, void*)> FOnEvent;
};

bool TNativeWatcher::nativeEventFilter(const QByteArray& AType, void* AMessage, qintptr*) {
    FOnEvent(AType, AMessage);
    return false;
}

} // namespace

void TfrmMain::PlaceOnScreen() {
    // Client area 880 x 600 below the menu, which only has its height once its
    // items carry their texts.
    resize(Scaled(880, this), Scaled(600, this) + menuBar()->sizeHint().height());
    // On a small or high-dpi screen the designed size may not fit: the window
    // takes what the screen has, title bar and menus inside it.
    FitWindowToScreen(this);
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    if (type == QEvent::Resize && (AWatched == pnlStatus || AWatched == pnlTest))
        FormResize();
    else
        WatchCountdownInput(AWatched, AEvent);
    return QMainWindow::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------
// Countdown

void TfrmMain::StartCountdown() {
    FStartupMinimizeSeconds = 5;
    FStartupMinimizeTimer = new QTimer(this);
    FStartupMinimizeTimer->setObjectName(QStringLiteral("FStartupMinimizeTimer"));
    FStartupMinimizeTimer->setInterval(1000);
    connect(FStartupMinimizeTimer, &QTimer::timeout, this, [this] { StartupMinimizeTick(); });
    qApp->installEventFilter(this);
    WatchFrameClicks();
    // Focus moving from one control to another is the user's doing (the first
    // focus of a window being shown comes from nowhere).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* AOld, QWidget* ANow) {
        if (AOld != nullptr && ANow != nullptr && AOld->window() == ANow->window())
            CancelCountdown(TCountdownStop::Keyboard);
    });
    LogCountdown();
    FStartupMinimizeTimer->start();
}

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
    // A dialog that opened without the countdown seeing it is the user's: the window
    // stays with it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        CancelCountdown(TCountdownStop::Dialog);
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
    if (FGeometryWatched && geometry() != FCountdownGeometry)
        CancelCountdown(TCountdownStop::Moved);
}

bool TfrmMain::CountdownRunning() const {
    return FStartupMinimizeTimer != nullptr && FStartupMinimizeTimer->isActive();
}

void TfrmMain::CancelCountdown(TCountdownStop ACause) {
    if (!CountdownRunning())
        return;
    FStartupMinimizeTimer->stop();
    const char* text = nullptr;
    switch (ACause) {
    case TCountdownStop::MouseClick:
        text = LangText("Automatisch minimaliseren geannuleerd door muisklik",
                        "Réduction automatique annulée par un clic de souris",
                        "Automatic minimize cancelled by mouse click",
                        "Automatisches Minimieren durch Mausklick abgebrochen");
        break;
    case TCountdownStop::Keyboard:
        text = LangText("Automatisch minimaliseren geannuleerd door het toetsenbord",
                        "Réduction automatique annulée par le clavier",
                        "Automatic minimize cancelled by the keyboard",
                        "Automatisches Minimieren durch die Tastatur abgebrochen");
        break;
    case TCountdownStop::Dialog:
        text = LangText("Automatisch minimaliseren geannuleerd: dialoogvenster geopend",
                        "Réduction automatique annulée : boîte de dialogue ouverte",
                        "Automatic minimize cancelled: dialog opened",
                        "Automatisches Minimieren abgebrochen: Dialog geöffnet");
        break;
    case TCountdownStop::Moved:
        text = LangText("Automatisch minimaliseren geannuleerd: venster verplaatst",
                        "Réduction automatique annulée : fenêtre déplacée",
                        "Automatic minimize cancelled: window moved",
                        "Automatisches Minimieren abgebrochen: Fenster verschoben");
        break;
    }
    AddLog(text, true);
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
                CancelCountdown(TCountdownStop::MouseClick);
        });
    qApp->installNativeEventFilter(FFrameClicks.get());
}

void TfrmMain::WatchCountdownInput(QObject* AWatched, QEvent* AEvent) {
    if (!CountdownRunning())
        return;
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        CancelCountdown(TCountdownStop::MouseClick);
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        // The Alt of Alt+S reaches the window as a key press before any menu opens.
        CancelCountdown(TCountdownStop::Keyboard);
        break;
    case QEvent::Show:
        if (AWatched != this && AWatched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(AWatched);
            if (widget->isWindow() &&
                (qobject_cast<const QDialog*>(widget) != nullptr || widget->isModal()))
                CancelCountdown(TCountdownStop::Dialog);
        }
        break;
    default:
        break;
    }
}

} // namespace kivo
