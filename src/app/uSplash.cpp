/*
 * Shows a small frameless dialog with four centred labels and lets a timer close it. Execute
 * builds it on the stack, starts the timer and blocks in the modal loop until TimerTick ends the
 * dialog. The constructor lays everything out by hand from measured text heights and leaves the
 * timer stopped, so code that builds the window itself has to start the timer as well.
 */
#include "uSplash.h"

#include "uLanguage.h"
#include "uMain.h"
#include "uVersion.h"

#include <fmt/printf.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Falls back to 96 dpi when there is no screen, so the layout still gets usable heights.
double ScreenDpi(const QWidget* AWidget) {
    const QScreen* screen =
        AWidget != nullptr ? AWidget->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
}

// Takes the parent's font and changes only size and weight, so the parent's font must be set
// first. The parent owns the label.
QLabel* MakeLabel(QWidget* AParent, const QString& AText, int APointSize, const QColor& AColor,
                  bool ABold) {
    auto* label = new QLabel(AText, AParent);
    QFont font = AParent->font();
    font.setPointSize(APointSize);
    font.setBold(ABold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AColor);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    return label;
}

} // namespace

// Measuring on an image instead of the widget ties the height to ADpi alone. Image resolution is
// in dots per metre: 96 / 0.0254 rounds to 3780.
int TextLineHeight(const QFont& AFont, double ADpi) {
    QImage scratch(1, 1, QImage::Format_ARGB32);
    const int dotsPerMeter = static_cast<int>(std::lround(ADpi / 0.0254));
    scratch.setDotsPerMeterX(dotsPerMeter);
    scratch.setDotsPerMeterY(dotsPerMeter);
    return QFontMetrics(AFont, &scratch).size(Qt::TextSingleLine, QStringLiteral("Ag")).height();
}

TfrmSplash::TfrmSplash(QWidget* AOwner, int AIntervalMs)
    : QDialog(AOwner, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("KIVO-IO"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(27, 29, 33));
    setPalette(palette);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(10);
    setFont(font);

    FTitleLabel = MakeLabel(this, QStringLiteral("KIVO-IO"), 20, QColor(227, 229, 232), true);
    FVersionLabel = MakeLabel(
        this,
        QString::fromStdString(fmt::sprintf(
            LangText("Versie %s", "Version %s", "Version %s", "Version %s"), VersionText())),
        9, QColor(170, 177, 185), false);
    FInfoLabel = MakeLabel(this,
                           QString::fromUtf8(LangText("Starten...", "D\xC3\xA9marrage...",
                                                      "Starting...", "Starten...")),
                           10, QColor(170, 177, 185), false);
    FCopyrightLabel =
        MakeLabel(this, QString::fromStdString(CopyrightText()), 9, QColor(130, 139, 148), false);

    const double dpi = ScreenDpi(this);
    const int margin = Scaled(24, this);
    const int gap = Scaled(16, this);
    const int smallGap = Scaled(6, this);
    const int hT = TextLineHeight(FTitleLabel->font(), dpi);
    const int hV = TextLineHeight(FVersionLabel->font(), dpi);
    const int hI = TextLineHeight(FInfoLabel->font(), dpi);
    const int hC = TextLineHeight(FCopyrightLabel->font(), dpi);
    const int block = hT + smallGap + hV + gap + hI;

    const int width = Scaled(440, this);
    // The height grows when large fonts need more than the designed 180.
    const int height = std::max(Scaled(180, this), 2 * margin + block + gap + hC);
    setFixedSize(width, height);

    const int labelWidth = width - 2 * margin;
    const int copyrightTop = height - margin - hC;
    FCopyrightLabel->setGeometry(margin, copyrightTop, labelWidth, hC);
    const int top = std::max((copyrightTop - block) / 2, margin);
    FTitleLabel->setGeometry(margin, top, labelWidth, hT);
    FVersionLabel->setGeometry(margin, top + hT + smallGap, labelWidth, hV);
    FInfoLabel->setGeometry(margin, FVersionLabel->y() + hV + gap, labelWidth, hI);

    // An available area of 1920 x 1040 at 0,0 has its centre at 959,519 and a 440 x 180 window at
    // 219,89, so the window goes to 740,430.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    FTimer = new QTimer(this);
    FTimer->setInterval(AIntervalMs);
    FTimer->setSingleShot(false);
    FTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may close it 5 % early
    connect(FTimer, &QTimer::timeout, this, &TfrmSplash::TimerTick);
}

void TfrmSplash::TimerTick() {
    // The timer repeats, so it is stopped before the dialog ends.
    FTimer->stop();
    done(QDialog::Accepted);
}

int TfrmSplash::Execute(QWidget* AOwner, int AIntervalMs) {
    TfrmSplash splash(AOwner, AIntervalMs);
    // Started before exec, but its timeout is delivered by the event loop that exec runs.
    splash.FTimer->start();
    return splash.exec();
}

} // namespace kivo
