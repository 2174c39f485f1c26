#include "uLogModel.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDataStream>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <cstdio>

namespace kivo {

bool TLogModel::Append(QString AStamp, QString AText) {
    while (static_cast<int>(FLines.size()) >= FCapacity) {
        FLines.pop_front();
        // A row the view knows now shows another line; the count it knows stays
        // valid because the list only shrinks to refill at once.
        ++FShifted;
    }
    TLogLine& line = FLines.emplace_back();
    line.first = std::move(AStamp);
    line.second = std::move(AText);
    line.Serial = ++FSerial;
    const bool first = !FUnpublished;
    FUnpublished = true;
    return first;
}

void TLogModel::Publish() {
    if (!FUnpublished)
        return;
    FUnpublished = false;
    const int known = FPublished;
    const int count = Count();
    if (FShifted > 0 && known > 0) {
        if (FShowShift)
            FShowShift(std::min(FShifted, known));
        int first = 0;
        int last = known - 1;
        if (FVisibleRows) {
            const auto rows = FVisibleRows();
            first = rows.first;
            last = std::min(rows.second, known - 1);
        }
        if (first >= 0 && last >= first)
            emit dataChanged(index(first, 0), index(last, 1), {Qt::DisplayRole});
    }
    FShifted = 0;
    if (count > known) {
        beginInsertRows(QModelIndex(), known, count - 1);
        FPublished = count;
        endInsertRows();
    }
}

} // namespace kivo

namespace kivo {

namespace {

constexpr auto HighlightStates =
    QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus;

QPalette::ColorGroup CellGroup(const QStyleOptionViewItem& AOption) {
    if (!(AOption.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (AOption.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

// The model's colour (an error line is red) as the style would use it: on every row
// but a selected one.
QColor CellPen(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex,
               QPalette::ColorGroup AGroup) {
    if (AOption.state & QStyle::State_Selected)
        return AOption.palette.color(AGroup, QPalette::HighlightedText);
    const QVariant foreground = AIndex.data(Qt::ForegroundRole);
    if (foreground.canConvert<QColor>())
        return foreground.value<QColor>();
    return AOption.palette.color(AGroup, QPalette::Text);
}

QStaticText LaidOut(const QString& AText, const QStyleOptionViewItem& AOption, int AWidth) {
    // Laid out whole first: a line that fits (most do) is shaped once, not measured
    // for cutting and then laid out again.
    QStaticText laidOut;
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setText(AText);
    laidOut.prepare(QTransform(), AOption.font);
    // Near the edge the cut is the font metrics' decision, as the tooltip's.
    if (laidOut.size().width() > AWidth - 1) {
        laidOut.setText(AOption.fontMetrics.elidedText(AText, Qt::ElideRight, AWidth));
        laidOut.prepare(QTransform(), AOption.font);
    }
    return laidOut;
}

} // namespace

TLogLine::TShown& TLogDelegate::Shaped(const TLogLine& ALine, int AColumn,
                                       const QStyleOptionViewItem& AOption,
                                       const QRect& AArea) const {
    TLogLine::TShown& shown = ALine.Shown[AColumn];
    if (shown.Width == AArea.width() && shown.Generation == FGeneration)
        return shown;
    const QString& text = AColumn == 0 ? ALine.first : ALine.second;
    TShapedTexts& shaped = FShaped[AColumn];
    if (shaped.Width != AArea.width() || shaped.Generation != FGeneration ||
        shaped.Texts.size() >= 256) {
        shaped.Texts.clear();
        shaped.Width = AArea.width();
        shaped.Generation = FGeneration;
    }
    auto known = shaped.Texts.find(text);
    if (known == shaped.Texts.end()) {
        TShaped entry;
        entry.Text = LaidOut(text, AOption, AArea.width());
        known = shaped.Texts.insert(text, entry);
    }
    shown.Text = known->Text;
    shown.Width = AArea.width();
    shown.Generation = FGeneration;
    // A text another line showed already is worth a picture, and may have one.
    shown.PaintedOnce = known->Painted;
    known->Painted = true;
    shown.Picture = known->Picture;
    return shown;
}

void TLogDelegate::PaintPicture(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                const TLogLine& ALine, int AColumn, const QRect& AArea, qreal ATop,
                                const QColor& APen, QPalette::ColorGroup AGroup) const {
    TLogLine::TShown& shown = ALine.Shown[AColumn];
    const qreal ratio = APainter->device()->devicePixelRatioF();
    // On the list's own plain ground the picture is opaque: a copy, not a blend.
    const QBrush& ground = AOption.palette.brush(AGroup, QPalette::Base);
    const bool plainGround = ground.style() == Qt::SolidPattern && ground.isOpaque();
    const QRgb groundRgb = plainGround ? ground.color().rgba() : 0;
    QPixmap picture;
    if (!shown.Picture.Fits(AOption.rect.size(), APen.rgba(), groundRgb, ratio) ||
        !QPixmapCache::find(shown.Picture.Key, &picture)) {
        picture = QPixmap(AOption.rect.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(plainGround ? ground.color() : QColor(Qt::transparent));
        QPainter painter(&picture);
        painter.setFont(AOption.font);
        painter.setPen(APen);
        painter.drawStaticText(
            QPointF(AArea.left() - AOption.rect.left(), ATop - AOption.rect.top()), shown.Text);
        painter.end();
        shown.Picture = {QPixmapCache::insert(picture), AOption.rect.size(), APen.rgba(), groundRgb,
                         ratio};
        const qint64 bytes = qint64(picture.width()) * picture.height() * picture.depth() / 8;
        FPictures.emplace_back(shown.Picture.Key, bytes);
        FPictureBytes += bytes;
        while (FPictureBytes > MaxPictureBytes && FPictures.size() > 1) {
            // A cell that still names it finds it gone and paints a new one.
            QPixmapCache::remove(FPictures.front().first);
            FPictureBytes -= FPictures.front().second;
            FPictures.pop_front();
        }
        // The next line with the same text uses it too.
        TShapedTexts& shaped = FShaped[AColumn];
        const auto known = shaped.Texts.find(AColumn == 0 ? ALine.first : ALine.second);
        if (known != shaped.Texts.end() && shaped.Width == shown.Width &&
            shaped.Generation == shown.Generation)
            known->Picture = shown.Picture;
    }
    APainter->drawPixmap(AOption.rect.topLeft(), picture);
}

void TLogDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                         const QModelIndex& AIndex) const {
    const TLogLine* line = FModel.Line(AIndex.row());
    const int column = AIndex.column();
    if (line == nullptr || column < 0 || column > 1) {
        TCutTextDelegate::paint(APainter, AOption, AIndex);
        return;
    }
    const QWidget* widget = AOption.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    QStyleOptionViewItem option = AOption;
    option.features |= QStyleOptionViewItem::HasDisplay;
    // The panel: selection, hover and focus as the style draws them (a plain row has
    // none: the list's ground is already there).
    if ((option.state & HighlightStates) || option.backgroundBrush.style() != Qt::NoBrush)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, APainter, widget);
    if (option.font != FFont) {
        FFont = option.font;
        ++FGeneration;
    }
    // The same margins as the style keeps, so the tooltip shows where the text is cut.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    if (area.width() <= 0)
        return;
    TLogLine::TShown& shown = Shaped(*line, column, option, area);
    const QPalette::ColorGroup group = CellGroup(option);
    const QColor pen = CellPen(option, AIndex, group);
    const qreal top = area.top() + (area.height() - shown.Text.size().height()) / 2;
    // A cell that is neither selected, hovered nor current is painted from its
    // picture; the others (one row at most) as they come.
    const bool again = shown.PaintedOnce;
    shown.PaintedOnce = true;
    if (again && !(option.state & HighlightStates)) {
        PaintPicture(APainter, option, *line, column, area, top, pen, group);
        return;
    }
    APainter->save();
    APainter->setFont(option.font);
    APainter->setPen(pen);
    APainter->setClipRect(option.rect);
    APainter->drawStaticText(QPointF(area.left(), top), shown.Text);
    APainter->restore();
}

QSize TLogDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
    if (FRowHeight < 0 || AOption.font != FHintFont) {
        FHintFont = AOption.font;
        FRowHeight = TCutTextDelegate::sizeHint(AOption, AIndex).height();
    }
    const TLogLine* line = FModel.Line(AIndex.row());
    const int column = AIndex.column();
    if (line == nullptr || column < 0 || column > 1)
        return TCutTextDelegate::sizeHint(AOption, AIndex);
    if (AOption.font != FFont) {
        FFont = AOption.font;
        ++FGeneration;
    }
    // Each line is measured once per font, however often the list is laid out.
    TLogLine::TShown& shown = line->Shown[column];
    if (shown.Advance < 0 || shown.AdvanceGeneration != FGeneration) {
        shown.Advance =
            AOption.fontMetrics.horizontalAdvance(column == 0 ? line->first : line->second);
        shown.AdvanceGeneration = FGeneration;
    }
    const QWidget* widget = AOption.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return {shown.Advance + 2 * margin, FRowHeight};
}

namespace {

// Keeps update() of a widget from marking anything while it lives, without the
// whole repaint that setUpdatesEnabled(true) asks for at its end.
class TQuiet {
public:
    explicit TQuiet(QWidget* AWidget)
        : FWidget(AWidget), FWasOff(AWidget->testAttribute(Qt::WA_UpdatesDisabled)) {
        FWidget->setAttribute(Qt::WA_UpdatesDisabled, true);
    }
    ~TQuiet() { FWidget->setAttribute(Qt::WA_UpdatesDisabled, FWasOff); }
    TQuiet(const TQuiet&) = delete;
    TQuiet& operator=(const TQuiet&) = delete;

private:
    QWidget* FWidget;
    bool FWasOff;
};

} // namespace

TLogView::TLogView(QWidget* AParent) : QTreeView(AParent) {
    setHeader(new TLogHeader(Qt::Horizontal, this));
}

QSize TLogHeader::sizeHint() const {
    QStringList texts;
    if (const QAbstractItemModel* m = model())
        for (int section = 0; section < count(); ++section)
            texts << m->headerData(section, orientation(), Qt::DisplayRole).toString();
    const qreal ratio = devicePixelRatioF();
    if (!FHint.isValid() || font() != FHintFont || style() != FHintStyle || texts != FHintTexts ||
        ratio != FHintRatio || isHidden() != FHintHidden) {
        FHint = QHeaderView::sizeHint();
        FHintFont = font();
        FHintStyle = style();
        FHintTexts = texts;
        FHintRatio = ratio;
        FHintHidden = isHidden();
    }
    return FHint;
}

void TLogHeader::doItemsLayout() {
    const QAbstractItemModel* columns = model();
    if (columns != nullptr && count() > 0 && count() == columns->columnCount(rootIndex()))
        return;
    QHeaderView::doItemsLayout();
}

void TLogView::ShowAppended(int AFirstNew) {
    if (!isVisible()) {
        // Nothing is painted: the scroll waits for the list to be shown.
        FBehind = true;
        return;
    }
    const int rows = model()->rowCount();
    if (AFirstNew <= 0 || AFirstNew >= rows) {
        // The first rows, or nothing new: the view's own layout and repaint.
        scrollToBottom();
        return;
    }
    {
        // The rows are laid out now, not at the next turn, and repaint nothing
        // that they did not change: the rows above, the header and its texts
        // look as they did.
        TQuiet quietList(viewport());
        TQuiet quietHeader(header());
        TQuiet quietHeaderArea(header()->viewport());
        doItemsLayout();
    }
    // Scrolling moves the rows shown as pixels and repaints what it brings in.
    scrollToBottom();
    QRect fresh = visualRect(model()->index(AFirstNew, 0));
    fresh = fresh.united(visualRect(model()->index(rows - 1, 0)));
    if (fresh.isValid())
        viewport()->update(QRect(0, fresh.top(), viewport()->width(), fresh.height()));
}

void TLogView::showEvent(QShowEvent* AEvent) {
    QTreeView::showEvent(AEvent);
    CatchUp();
}

bool TLogView::OnScreen() const {
    const QWidget* top = window();
    return isVisible() && (top == nullptr || !top->isMinimized());
}

void TLogView::ShowNew() {
    auto* lines = dynamic_cast<TLogModel*>(model());
    if (lines == nullptr || !lines->Unpublished())
        return;
    if (!OnScreen()) {
        FBehind = true;
        // A minimised window tells only itself when it is restored.
        if (QWidget* top = window(); top != this && top != FWatched) {
            if (FWatched != nullptr)
                FWatched->removeEventFilter(this);
            FWatched = top;
            FWatched->installEventFilter(this);
        }
        return;
    }
    const int known = lines->rowCount();
    lines->Publish();
    ShowAppended(known);
}

void TLogView::CatchUp() {
    if (!FBehind || !OnScreen())
        return;
    FBehind = false;
    ShowNew();
    scrollToBottom();
}

bool TLogView::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FWatched && AEvent->type() == QEvent::WindowStateChange && FBehind)
        // After the change: the window is laid out and shown as it now is.
        QTimer::singleShot(0, this, [this] { CatchUp(); });
    return QTreeView::eventFilter(AWatched, AEvent);
}

void TLogView::dataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight,
                           const QList<int>& ARoles) {
    if (!FShiftShown) {
        QTreeView::dataChanged(ATopLeft, ABottomRight, ARoles);
        return;
    }
    // The rows were moved as pixels already. The list has no editors and rows of one
    // height, so what is left of the tree view's work is telling a screen reader.
    FShiftShown = false;
    if (!QAccessible::isActive())
        return;
    TQuiet quiet(viewport());
    QTreeView::dataChanged(ATopLeft, ABottomRight, ARoles);
}

bool TLogView::ShowShift(int ARows) {
    FShiftShown = MoveShifted(ARows);
    return FShiftShown;
}

bool TLogView::MoveShifted(int ARows) {
    if (!isVisible()) {
        FBehind = true; // painted anew when shown
        return true;
    }
    // The rows' one height, as laid out: asking the delegate would measure row 0's
    // text, a new line in a full list each time.
    const int height = rowHeight(model()->index(0, 0));
    if (height <= 0 || ARows * height >= viewport()->height()) {
        viewport()->update();
        return true;
    }
    viewport()->scroll(0, -ARows * height);
    // A selected, current or hovered row looks so because of its row, not its
    // line: its look moved up with the pixels, so it and the rows it moved over
    // are painted again.
    const int width = viewport()->width();
    auto again = [&](int ARow) {
        const QRect to = visualRect(model()->index(std::max(0, ARow - ARows), 0));
        const QRect from = visualRect(model()->index(ARow, 0));
        if (to.isValid() || from.isValid())
            viewport()->update(QRect(0, (to.isValid() ? to : from).top(), width,
                                     (from.isValid() ? from : to).bottom() -
                                         (to.isValid() ? to : from).top() + 1));
    };
    if (const QItemSelectionModel* selection = selectionModel()) {
        if (selection->currentIndex().isValid())
            again(selection->currentIndex().row());
        for (const QItemSelectionRange& range : selection->selection())
            for (int row = range.top(); row <= range.bottom(); ++row)
                again(row);
    }
    if (viewport()->underMouse()) {
        const QModelIndex hovered = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
        if (hovered.isValid())
            again(hovered.row());
    }
    return true;
}

void TLogScrollBar::paintEvent(QPaintEvent* AEvent) {
    if (underMouse() || isSliderDown() || QApplication::mouseButtons() != Qt::NoButton) {
        ++FStylePaints;
        FPaintedKey.clear();
        QScrollBar::paintEvent(AEvent);
        return;
    }
    // Everything the style reads to paint a bar that is neither hovered nor pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    // The handle's place, not the numbers behind it: in a long list a new line
    // changes the range and the value but no pixel of the bar.
    const QRect handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const int ends = (option.sliderValue == option.minimum ? 1 : 0) |
                     (option.sliderValue == option.maximum ? 2 : 0) |
                     (option.minimum == option.maximum ? 4 : 0);
    const qreal ratio = devicePixelRatioF();
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << option.rect << handle << ends << static_cast<quint32>(option.state)
        << static_cast<qint32>(option.orientation) << option.palette.cacheKey()
        << reinterpret_cast<quintptr>(style()) << ratio;
    if (key != FPaintedKey || FPainted.isNull()) {
        // Whole and unclipped: the style paints a bar in parts or bands (which would keep
        // its fills off Qt's thread pool) with other pixels.
        ++FStylePaints;
        FPainted = QPixmap(size() * ratio);
        FPainted.setDevicePixelRatio(ratio);
        FPainted.fill(Qt::transparent);
        QPainter painter(&FPainted);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        FPaintedKey = key;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, FPainted);
}

} // namespace kivo
