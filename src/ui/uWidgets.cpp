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

void TEllipsisLabel::SetFullText(const QString& AText, int AKeepTail) {
    const int keep = std::clamp(AKeepTail, 0, static_cast<int>(AText.size()));
    // Redrawing the cards sets every text again: one that did not change costs nothing.
    if (AText == FFullText && keep == FKeepTail && !FShared && !FStale)
        return;
    FFullText = AText;
    FKeepTail = keep;
    FShared = false;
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

void TEllipsisLabel::showEvent(QShowEvent* AEvent) {
    QLabel::showEvent(AEvent);
    if (FStale)
        UpdateShownText();
}

void TEllipsisLabel::SetShrinkToFit(bool AValue) {
    FShrinkToFit = AValue;
    FBaseFont = font();
    UpdateShownText();
}

QFont TEllipsisLabel::FittingFont() const {
    if (!FShrinkToFit)
        return font();
    // The stand-in for the designed font runs wider: a text that does not fit is
    // first set condensed, then a little smaller, and only then cut.
    QFont shownFont = FBaseFont;
    if (QFontMetrics(shownFont).horizontalAdvance(FFullText) > width()) {
        shownFont.setStretch(QFont::SemiCondensed);
        const int smallest = std::max(1, FBaseFont.pixelSize() * 7 / 10);
        while (QFontMetrics(shownFont).horizontalAdvance(FFullText) > width() &&
               shownFont.pixelSize() > smallest)
            shownFont.setPixelSize(shownFont.pixelSize() - 1);
    }
    return shownFont;
}

void TEllipsisLabel::FitAlike(std::initializer_list<TEllipsisLabel*> ALabels) {
    // A font with no stretch set is drawn at full width.
    auto stretch = [](const QFont& AFont) {
        return AFont.stretch() == QFont::AnyStretch ? 100 : AFont.stretch();
    };
    QFont shared;
    bool first = true;
    for (TEllipsisLabel* label : ALabels) {
        label->FShared = false;
        const QFont f = label->FittingFont();
        if (first || f.pixelSize() < shared.pixelSize() ||
            (f.pixelSize() == shared.pixelSize() && stretch(f) < stretch(shared)))
            shared = f;
        first = false;
    }
    for (TEllipsisLabel* label : ALabels) {
        label->FShared = true;
        label->FSharedFont = shared;
        label->UpdateShownText();
    }
}

void TEllipsisLabel::UpdateShownText() {
    // Measuring a text is the costly part: a label nobody sees (the window is in
    // the tray) does it once it is shown again, for the text it has then.
    FStale = !isVisible();
    if (FStale)
        return;
    QFont shownFont = font();
    if (FShrinkToFit) {
        shownFont = FShared ? FSharedFont : FittingFont();
        if (shownFont != font()) {
            FAdjusting = true;
            setFont(shownFont);
            FAdjusting = false;
        }
    }
    const QFontMetrics metrics(shownFont);
    QString shown;
    // elidedText cuts a text that fits exactly; only what does not fit is shortened.
    if (metrics.horizontalAdvance(FFullText) <= width()) {
        shown = FFullText;
    } else if (FKeepTail > 0) {
        // The head gives way first; the tail is cut only when it alone is too long.
        const QString tail = FFullText.right(FKeepTail);
        const int room = width() - metrics.horizontalAdvance(tail);
        const QString head = FFullText.left(FFullText.size() - FKeepTail);
        shown = room > metrics.horizontalAdvance(QStringLiteral("\u2026"))
                    ? metrics.elidedText(head, Qt::ElideRight, room) + tail
                    : metrics.elidedText(FFullText, Qt::ElideRight, width());
    } else {
        shown = metrics.elidedText(FFullText, Qt::ElideRight, width());
    }
    if (shown != text())
        setText(shown);
}

} // namespace kivo
