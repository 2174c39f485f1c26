#include "uWidgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

#include "uTheme.h"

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

QRect FitFrameInto(const QRect& AArea, const QSize& AFrameSize, const QPoint& ACentre) {
    QRect frame(QPoint(0, 0), AFrameSize.boundedTo(AArea.size()));
    frame.moveCenter(ACentre);
    if (frame.right() > AArea.right())
        frame.moveRight(AArea.right());
    if (frame.bottom() > AArea.bottom())
        frame.moveBottom(AArea.bottom());
    if (frame.left() < AArea.left())
        frame.moveLeft(AArea.left());
    if (frame.top() < AArea.top())
        frame.moveTop(AArea.top());
    return frame;
}

QMargins ExpectedFrame(const QWidget* AWindow) {
    if (AWindow->isVisible() && AWindow->frameGeometry() != AWindow->geometry()) {
        const QRect outer = AWindow->frameGeometry();
        const QRect inner = AWindow->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return QMargins();
    return QMargins(Scaled(4, AWindow), Scaled(30, AWindow), Scaled(4, AWindow),
                    Scaled(4, AWindow));
}

void FitWindowToScreen(QWidget* AWindow) {
    if (AWindow == nullptr)
        return;
    const QScreen* screen = AWindow->screen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = ExpectedFrame(AWindow);
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = area.size() - extra;
    // The smallest size is the designed one unless the screen is smaller still.
    // A window of fixed size (a dialog) fits itself; it is only placed here.
    const bool fixed = AWindow->minimumSize() == AWindow->maximumSize();
    const QSize minimum = fixed ? AWindow->minimumSize() : AWindow->minimumSize().boundedTo(room);
    if (minimum != AWindow->minimumSize())
        AWindow->setMinimumSize(minimum);
    const QSize client =
        fixed ? AWindow->size() : AWindow->size().boundedTo(room).expandedTo(minimum);
    if (client != AWindow->size())
        AWindow->resize(client);
    // A window not shown yet is centred; one that stands somewhere stays as
    // near there as the screen allows.
    const QPoint centre = AWindow->isVisible() ? AWindow->frameGeometry().center() : area.center();
    const QRect outer = FitFrameInto(area, client + extra, centre);
    AWindow->move(outer.topLeft());
}

bool TCutTextDelegate::IsCut(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
    QStyleOptionViewItem option = AOption;
    initStyleOption(&option, AIndex);
    if (option.text.isEmpty())
        return false;
    const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    const QRect textRect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
    // The style keeps a small margin on either side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    return option.fontMetrics.horizontalAdvance(option.text) > textRect.width() - 2 * margin;
}

bool TCutTextDelegate::helpEvent(QHelpEvent* AEvent, QAbstractItemView* AView,
                                 const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) {
    if (AEvent == nullptr || AView == nullptr || AEvent->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(AEvent, AView, AOption, AIndex);
    if (AIndex.isValid() && IsCut(AOption, AIndex)) {
        QToolTip::showText(AEvent->globalPos(), AIndex.data(Qt::DisplayRole).toString(), AView,
                           AOption.rect);
        return true;
    }
    QToolTip::hideText();
    AEvent->ignore();
    return true;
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
    // A colour close to the card's (green or amber on a light card, grey on a
    // grey one) hardly shows: its ring is darkened, or lightened on a dark card,
    // until it stands out at 3:1, the least a mark needs.
    const QColor ground = parentWidget() != nullptr
                              ? parentWidget()->palette().color(parentWidget()->backgroundRole())
                              : palette().color(QPalette::Window);
    QColor ring = FColor;
    const bool darkGround = ground.lightnessF() < 0.5;
    for (int step = 0; step < 20 && ContrastRatio(ring, ground) < 3.2; ++step)
        ring = darkGround ? ring.lighter(118) : ring.darker(118);
    const qreal penWidth = ring == FColor ? 1.0 : std::max(2.0, width() / 7.0);
    painter.setPen(QPen(ring, penWidth));
    painter.setBrush(FColor);
    const qreal inset = penWidth / 2.0;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

namespace {

// A tail shown without its head: the separator that joined them goes too.
QString StateAlone(const QString& ATail) {
    QString state = ATail.trimmed();
    while (state.startsWith(QLatin1Char('-')) || state.startsWith(QLatin1Char(' ')))
        state.remove(0, 1);
    return state;
}

} // namespace

TEllipsisLabel::TEllipsisLabel(QWidget* AParent) : QLabel(AParent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(1);
}

void TEllipsisLabel::SetFullText(const QString& AText, int AKeepTail, bool AHeadWhole) {
    const int keep = std::clamp(AKeepTail, 0, static_cast<int>(AText.size()));
    // Redrawing the cards sets every text again: one that did not change costs nothing.
    if (AText == FFullText && keep == FKeepTail && AHeadWhole == FHeadWhole && !FShared && !FStale)
        return;
    FFullText = AText;
    FKeepTail = keep;
    FHeadWhole = AHeadWhole;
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
    auto widest = [this](const QFont& AFont) {
        const QFontMetrics metrics(AFont);
        int most = metrics.horizontalAdvance(FFullText);
        for (const QString& text : FFitTexts)
            most = std::max(most, metrics.horizontalAdvance(text));
        return most;
    };
    QFont shownFont = FBaseFont;
    if (widest(shownFont) > width()) {
        shownFont.setStretch(QFont::SemiCondensed);
        const int smallest = std::max(1, FBaseFont.pixelSize() * 7 / 10);
        while (widest(shownFont) > width() && shownFont.pixelSize() > smallest)
            shownFont.setPixelSize(shownFont.pixelSize() - 1);
    }
    return shownFont;
}

void TEllipsisLabel::SetFitTexts(const QStringList& ATexts) {
    FFitTexts = ATexts;
    UpdateShownText();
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

void TEllipsisLabel::SetOwnFont(const QFont& AFont) {
    FAdjusting = true;
    setFont(AFont);
    FAdjusting = false;
}

QString TEllipsisLabel::ShownWithTail(const QFontMetrics& AMetrics, const QFont& AFont) {
    // The head gives way first: cut while a few of its letters still show, else
    // left out with the separator before the tail. The state words stay whole.
    const QString tail = FFullText.right(FKeepTail);
    const QString head = FFullText.left(FFullText.size() - FKeepTail);
    const int room = width() - AMetrics.horizontalAdvance(tail);
    const QString cutHead = AMetrics.elidedText(head, Qt::ElideRight, room);
    const int letters = static_cast<int>(cutHead.size()) - 1; // less the ellipsis
    QString shown;
    if (!FHeadWhole && room > 0 && letters >= std::min<int>(3, head.size()))
        shown = cutHead + tail;
    else
        shown = StateAlone(tail);
    // A state too long on its own is set condensed and a little smaller; only
    // what still does not fit then is cut, as the last way out.
    if (AMetrics.horizontalAdvance(shown) > width()) {
        QFont smaller = AFont;
        smaller.setStretch(QFont::SemiCondensed);
        const int smallest = std::max(1, AFont.pixelSize() * 3 / 4);
        while (QFontMetrics(smaller).horizontalAdvance(shown) > width() &&
               smaller.pixelSize() > smallest)
            smaller.setPixelSize(smaller.pixelSize() - 1);
        FUnshrunkFont = font();
        FTailShrunk = true;
        SetOwnFont(smaller);
        const QFontMetrics fitted(smaller);
        if (fitted.horizontalAdvance(shown) > width())
            shown = fitted.elidedText(shown, Qt::ElideRight, width());
    }
    return shown;
}

void TEllipsisLabel::UpdateShownText() {
    // Measuring a text is the costly part: a label nobody sees (the window is in
    // the tray) does it once it is shown again, for the text it has then.
    FStale = !isVisible();
    if (FStale)
        return;
    if (FTailShrunk) {
        FTailShrunk = false;
        SetOwnFont(FUnshrunkFont);
    }
    QFont shownFont = font();
    if (FShrinkToFit) {
        shownFont = FShared ? FSharedFont : FittingFont();
        if (shownFont != font())
            SetOwnFont(shownFont);
    }
    const QFontMetrics metrics(shownFont);
    QString shown;
    // elidedText cuts a text that fits exactly; only what does not fit is shortened.
    if (metrics.horizontalAdvance(FFullText) <= width())
        shown = FFullText;
    else if (FKeepTail > 0)
        shown = ShownWithTail(metrics, shownFont);
    else
        shown = metrics.elidedText(FFullText, Qt::ElideRight, width());
    if (shown != text())
        setText(shown);
    UpdateCutToolTip();
}

void TEllipsisLabel::SetToolTipNote(const QString& ANote) {
    FToolTipNote = ANote;
    UpdateCutToolTip();
}

void TEllipsisLabel::UpdateCutToolTip() {
    QString tip = IsCut() ? FFullText : QString();
    if (!FToolTipNote.isEmpty())
        tip = tip.isEmpty() ? FToolTipNote : tip + QLatin1Char('\n') + FToolTipNote;
    if (toolTip() != tip)
        setToolTip(tip);
}

} // namespace kivo
