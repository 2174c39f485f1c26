#include "uMain.h"

#include "uMainQueue.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cmath>

namespace kivo {

int Scaled(int AValue, const QWidget* AWidget) {
    const QScreen* screen = AWidget != nullptr ? AWidget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(AValue * dpi / 96.0));
}

TStatusDot::TStatusDot(QWidget* AParent) : QWidget(AParent), FColor(128, 128, 128) {}

void TStatusDot::SetColor(const QColor& AColor) {
    if (FColor == AColor)
        return;
    FColor = AColor;
    update();
}

void TStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(FColor);
    painter.setBrush(FColor);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

struct TfrmMain::TRouting {};

TfrmMain::TfrmMain(TMainQueue& AQueue, QWidget* AParent)
    : QMainWindow(AParent), FQueue(AQueue), FRouting(std::make_unique<TRouting>()) {}

TfrmMain::~TfrmMain() = default;

TConsoleEngine* TfrmMain::Console() const { return nullptr; }
TKivoHub* TfrmMain::Hub() const { return nullptr; }
void TfrmMain::AddLog(const std::string&, bool) {}
void TfrmMain::RefreshStatus() {}
void TfrmMain::StartHub() {}
void TfrmMain::StartConsole() {}
bool TfrmMain::SaveSettings() { return true; }
std::string TfrmMain::RoleNames(const std::vector<THubClientInfo>&, const std::string&) {
    return {};
}
void TfrmMain::MinimizeToTray() {}
void TfrmMain::RestoreFromTray() {}
void TfrmMain::StartupMinimizeTick() {}
bool TfrmMain::UsesTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }
void TfrmMain::changeEvent(QEvent* AEvent) { QMainWindow::changeEvent(AEvent); }
void TfrmMain::closeEvent(QCloseEvent* AEvent) { QMainWindow::closeEvent(AEvent); }
bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
    return QMainWindow::eventFilter(AWatched, AEvent);
}

} // namespace kivo
