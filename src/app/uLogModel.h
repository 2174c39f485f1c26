#pragma once
// The event log's model: the lines the main window's list shows, and the
// delegate and scroll bar that paint them cheaply.
#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QPixmap>
#include <QPixmapCache>
#include <QRect>
#include <QScrollBar>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include "uWidgets.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace kivo {

// One line of the event log: its time and text, and for each of the two columns
// the text as last painted (cut to the width it had then), so that painting a
// row again does not lay its text out again.
// A cell's text painted once into Qt's pixmap cache, and what it was painted for:
// its size, pen, ground and pixel ratio; another of these needs a new picture.
struct TCellPicture {
    QPixmapCache::Key Key;
    QSize Size;
    QRgb Pen = 0;
    QRgb Ground = 0;
    qreal Ratio = 0;
    bool Fits(QSize ASize, QRgb APen, QRgb AGround, qreal ARatio) const {
        return Size == ASize && Pen == APen && Ground == AGround && Ratio == ARatio;
    }
};

struct TLogLine {
    QString first;      // the time
    QString second;     // the event
    quint64 Serial = 0; // tells the line apart from every other, for painted cells
    struct TShown {
        QStaticText Text;
        int Width = -1;
        unsigned Generation = 0;
        int Advance = -1; // the whole text's width in the font of AdvanceGeneration
        unsigned AdvanceGeneration = 0;
        // The cell's picture in Qt's pixmap cache, and what it was painted for.
        TCellPicture Picture;
        // Painted at least once as it is: a cell painted a second time gets a
        // picture; a new line's cells, mostly painted once, do not.
        bool PaintedOnce = false;
    };
    mutable TShown Shown[2];
};

// The event log's lines, oldest first. Append is a data operation only: the
// view hears of new lines when Publish runs (once per event-loop turn), so many
// lines cost one layout and one repaint. Once the list is full, a new line drops
// the oldest by moving every line up one row: the rows stay where they are, so
// the view repaints instead of laying out 2000 rows again.
class TLogModel : public QAbstractTableModel {
public:
    TLogModel(int ACapacity, QObject* AParent)
        : QAbstractTableModel(AParent), FCapacity(ACapacity) {}

    // The rows the view has been told of; Count() is every line held.
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override {
        return AParent.isValid() ? 0 : FPublished;
    }
    int Count() const { return static_cast<int>(FLines.size()); }
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override {
        return AParent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& AIndex, int ARole) const override {
        if ((ARole != Qt::DisplayRole && ARole != Qt::ForegroundRole) || !AIndex.isValid() ||
            AIndex.row() >= rowCount())
            return {};
        const TLogLine& line = FLines[static_cast<size_t>(AIndex.row())];
        if (ARole == Qt::ForegroundRole)
            return IsErrorLine(line.second) ? QVariant(QColor(255, 0, 0)) : QVariant();
        return AIndex.column() == 0 ? line.first : line.second;
    }
    // An error line, in any of the four languages, is shown in red.
    static bool IsErrorLine(const QString& AText) {
        for (const char* mark : {"FOUT: ", "ERREUR : ", "ERROR: ", "FEHLER: "})
            if (AText.startsWith(QLatin1String(mark)))
                return true;
        return false;
    }
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
        if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
            ASection > 1)
            return {};
        return FHeaders[ASection];
    }
    void SetHeaders(const QString& ATime, const QString& AEvent) {
        FHeaders[0] = ATime;
        FHeaders[1] = AEvent;
        emit headerDataChanged(Qt::Horizontal, 0, 1);
    }
    // Drops the oldest lines while the list is full, then appends. True when
    // the view has not been told of a change yet (the first line since Publish).
    bool Append(QString AStamp, QString AText);
    // Tells the view of every line appended since the last call, as one change.
    void Publish();
    bool Unpublished() const { return FUnpublished; }
    // The rows the one view of this model shows, first and last: after a shift
    // only those are told, since a tree view measures every row it is told of.
    std::function<std::pair<int, int>()> FVisibleRows;
    // Told first after a shift, with how many rows the lines moved up (before the
    // rows shown are reported changed), so that the view can move their picture.
    std::function<bool(int)> FShowShift;
    const TLogLine* Line(int ARow) const {
        return ARow >= 0 && ARow < Count() ? &FLines[static_cast<size_t>(ARow)] : nullptr;
    }

private:
    const int FCapacity;
    std::deque<TLogLine> FLines;
    quint64 FSerial = 0;
    int FPublished = 0;        // rows the view knows, never more than FLines holds
    int FShifted = 0;          // rows the lines moved up since the last Publish
    bool FUnpublished = false; // anything appended since the last Publish
    QString FHeaders[2];
};

// Paints a cell of the event log as the style would (its panel, the text cut
// with an ellipsis, a tooltip where it is cut), but keeps each cell's laid-out
// text with its line, and the picture of the cells last shown in Qt's pixmap
// cache: a new line costs the layout and painting of its own two texts, not of
// every row the view repaints.
class TLogDelegate : public TCutTextDelegate {
public:
    TLogDelegate(const TLogModel& AModel, QObject* AParent)
        : TCutTextDelegate(AParent), FModel(AModel) {}
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
    // Every row is as high as the first (the list has uniform rows): measured once
    // per font, not at every layout of the list.
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    // The pictures this delegate put into Qt's pixmap cache, oldest first, with their
    // bytes. Only the newest MaxPictureBytes stay: the cache's own limit (10 MB by
    // default, shared with the style) would otherwise fill up over a day of lines.
    static constexpr qint64 MaxPictureBytes = 2 * 1024 * 1024;
    qint64 PictureBytes() const { return FPictureBytes; }

private:
    const TLogModel& FModel;
    mutable QFont FHintFont;
    mutable int FRowHeight = -1;
    mutable QFont FFont;              // the font the kept texts were laid out in
    mutable unsigned FGeneration = 1; // raised when that font changes
    // The texts laid out last, per column, for the width and font they were laid out
    // in: a log repeats itself (the time of every line in the same second, "Fader
    // start player 1 ..."), and a text found here is not shaped again; from its second
    // line on, its cell is painted from one picture.
    struct TShaped {
        QStaticText Text;
        bool Painted = false; // in some line already
        TCellPicture Picture;
    };
    struct TShapedTexts {
        QHash<QString, TShaped> Texts;
        int Width = -1;
        unsigned Generation = 0;
    };
    mutable TShapedTexts FShaped[2];
    mutable std::deque<std::pair<QPixmapCache::Key, qint64>> FPictures;
    mutable qint64 FPictureBytes = 0;

    // The cell's text laid out (or found laid out) for the width of AArea.
    TLogLine::TShown& Shaped(const TLogLine& ALine, int AColumn,
                             const QStyleOptionViewItem& AOption, const QRect& AArea) const;
    // A cell painted before as it is now, from its picture (made when missing).
    void PaintPicture(QPainter* APainter, const QStyleOptionViewItem& AOption,
                      const TLogLine& ALine, int AColumn, const QRect& AArea, qreal ATop,
                      const QColor& APen, QPalette::ColorGroup AGroup) const;
};

// The event log's list. New lines at its end, and the lines of a full list moving
// up, repaint only the rows that show something new: the rest of the list is
// moved as pixels. A tree view would repaint every row shown (and its header) at
// each layout, which cost more than the new line itself.
class TLogView : public QTreeView {
public:
    explicit TLogView(QWidget* AParent = nullptr);
    // Shows the lines appended to its TLogModel since the last call: the model
    // publishes them as one change, the view shows them with ShowAppended. While the
    // window is not on screen (in the tray or minimised) nothing at all is done, not
    // even the model's change: nobody sees the list, and laying out, scrolling and
    // painting it cost more than the line itself. The lines are shown when the
    // window is back.
    void ShowNew();
    // The list can be seen: shown, in a window that is not minimised.
    bool OnScreen() const;
    // After the model published: lays out the rows it added (from AFirstNew on),
    // scrolls to the end and repaints the new rows only.
    void ShowAppended(int AFirstNew);
    // The lines of a full list moved up by ARows: moves the picture, repaints what
    // came in at the bottom. False when the view must repaint the rows instead (a
    // selected, current or hovered row, whose look belongs to its row, not its line).
    bool ShowShift(int ARows);

protected:
    // A change that ShowShift has shown already repaints nothing.
    void dataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight,
                     const QList<int>& ARoles = QList<int>()) override;
    // Lines that came while the list was hidden: shown from the end.
    void showEvent(QShowEvent* AEvent) override;
    // The window coming back from being minimised, for the same.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    bool MoveShifted(int ARows);
    // Shows what came while the list was not on screen, from the end.
    void CatchUp();
    bool FBehind = false;        // lines came while not on screen
    QObject* FWatched = nullptr; // the window whose state changes are watched
    bool FShiftShown = false;    // the next change was shown by moving the rows
};

// The event log's header measures its texts only when they, the font or the
// style change: a tree view asks for the header's size at every layout, and the
// header measures by laying its texts out again.
class TLogHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
    QSize sizeHint() const override;
    // The tree view lays its header out again at each layout of its rows, and the
    // header then repaints itself whole. The list's two columns never change with
    // its rows: only a header whose sections do not match the model is laid out.
    void doItemsLayout() override;

private:
    mutable QSize FHint;
    // What FHint was measured for.
    mutable QFont FHintFont;
    mutable const QStyle* FHintStyle = nullptr;
    mutable QStringList FHintTexts;
    mutable qreal FHintRatio = 0;
    mutable bool FHintHidden = false;
};

// The event log's scroll bars keep what they last painted and paint it again
// while nothing they show has changed. A new line makes the window repaint the
// whole list, scroll bars included, and the style paints a bar with gradients
// that it spreads over Qt's thread pool: that cost more than the new row. While
// the mouse is on a bar or a button is down, it paints as any scroll bar.
class TLogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    // How often the style painted it, for tests.
    int StylePaints() const { return FStylePaints; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    QPixmap FPainted;
    QByteArray FPaintedKey; // what FPainted shows
    int FStylePaints = 0;
};

} // namespace kivo
