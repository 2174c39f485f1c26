#include "uWidgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
const QColor clGrey(128, 128, 128);
} // namespace

int Scaled(int AValue, const QWidget* AWidget) {
    const QScreen* screen =
        AWidget != nullptr ? AWidget->screen() : QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(AValue * dpi / 96.0));
}

TStatusDot::TStatusDot(QWidget* AParent) : QWidget(AParent), FColor(clGrey) {}

void TStatusDot::SetColor(const QColor& AColor) {
    if (FColor == AColor)
        return;
    FColor = AColor;
    update();
}

void TStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(FColor, 1));
    painter.setBrush(FColor);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

TEllipsisLabel::TEllipsisLabel(QWidget* AParent) : QLabel(AParent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(1);
}

void TEllipsisLabel::SetFullText(const QString& AText) {
    FFullText = AText;
    UpdateShownText();
}

void TEllipsisLabel::resizeEvent(QResizeEvent* AEvent) {
    QLabel::resizeEvent(AEvent);
    UpdateShownText();
}

void TEllipsisLabel::changeEvent(QEvent* AEvent) {
    QLabel::changeEvent(AEvent);
    if (AEvent->type() == QEvent::FontChange && !FAdjusting)
        UpdateShownText();
}

void TEllipsisLabel::SetShrinkToFit(bool AValue) {
    FShrinkToFit = AValue;
    FBaseFont = font();
    UpdateShownText();
}

void TEllipsisLabel::UpdateShownText() {
    QFont shownFont = font();
    if (FShrinkToFit) {
        // The stand-in for the designed font runs wider: a text that does not fit is
        // first set condensed, then a little smaller, and only then cut.
        const QFont& base = FBaseFont;
        shownFont = base;
        if (QFontMetrics(shownFont).horizontalAdvance(FFullText) > width()) {
            shownFont.setStretch(QFont::SemiCondensed);
            const int smallest = std::max(1, base.pixelSize() * 7 / 10);
            while (QFontMetrics(shownFont).horizontalAdvance(FFullText) > width() &&
                   shownFont.pixelSize() > smallest)
                shownFont.setPixelSize(shownFont.pixelSize() - 1);
        }
        if (shownFont != font()) {
            FAdjusting = true;
            setFont(shownFont);
            FAdjusting = false;
        }
    }
    const QString shown = QFontMetrics(shownFont).elidedText(FFullText, Qt::ElideRight, width());
    if (shown != text())
        setText(shown);
}

} // namespace kivo
