#pragma once
// Small widgets of the main window and its dialogs: the round status dot, the
// label that cuts its text, and lengths at 96 dpi.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QRect>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <initializer_list>

class QFontMetrics;

namespace kivo {

// A length given at 96 dots per inch, converted to the screen of AWidget (the
// primary screen when null), rounded to the nearest integer.
int Scaled(int AValue, const QWidget* AWidget = nullptr);

// Where a window of AFrameSize (its outer size, title bar and borders included)
// can stand on an area: its size no larger than the area, centred on ACentre,
// and moved in as far as needed so that every edge lies inside.
QRect FitFrameInto(const QRect& AArea, const QSize& AFrameSize, const QPoint& ACentre);
// The frame the window manager will put around AWindow: the real one once shown,
// else a usual title bar and border (none on a platform without a window manager).
QMargins ExpectedFrame(const QWidget* AWindow);
// Shrinks AWindow (never below what fits) and moves it so that its frame lies
// inside the available area of its screen; the frame is estimated when the window
// has not been shown yet. Once shown, call again: the frame is then known.
void FitWindowToScreen(QWidget* AWindow);

// A list whose cells cut their text: a cell that does not show its whole text
// shows it as tooltip; one that shows everything has none.
class TCutTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent* AEvent, QAbstractItemView* AView,
                   const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) override;
    // Whether the cell at AIndex, drawn with AOption, cuts its text.
    bool IsCut(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const;
};

// The round status dot of a card: brush and pen in one colour. Where that colour
// stands out too little from the card (under 3:1), a darker ring of it does.
class TStatusDot : public QWidget {
public:
    explicit TStatusDot(QWidget* AParent = nullptr);
    void SetColor(const QColor& AColor);
    QColor Color() const { return FColor; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    QColor FColor;
};

// A label that cuts its text with an ellipsis at the end when it is too long.
class TEllipsisLabel : public QLabel {
public:
    explicit TEllipsisLabel(QWidget* AParent = nullptr);
    // AKeepTail: that many characters at the end are never cut (the state words);
    // the text before them (a name, an address) is shortened first, and left out
    // when not even its first letters fit. AHeadWhole: the text before is a state
    // of its own, shown whole or not at all.
    void SetFullText(const QString& AText, int AKeepTail = 0, bool AHeadWhole = false);
    const QString& FullText() const { return FFullText; }
    // A line the tooltip always carries (why a link is down), below the full text when
    // that is cut; empty for none.
    void SetToolTipNote(const QString& ANote);
    // Whether what shows is less than the full text.
    bool IsCut() const { return text() != FFullText; }
    // Condense and shrink the font a little before cutting the text.
    void SetShrinkToFit(bool AValue);
    // Texts the label may also show (its text in the other languages): shrinking to
    // fit chooses a font in which all of them fit, so the size does not change with
    // the language.
    void SetFitTexts(const QStringList& ATexts);
    // The font shrinking to fit would choose for the current text and width.
    QFont FittingFont() const;
    // Labels of one row: every one takes the smallest font that any of them needs.
    static void FitAlike(std::initializer_list<TEllipsisLabel*> ALabels);

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void UpdateShownText();
    // The full text cut to AMetrics (of AFont) with its last FKeepTail characters
    // kept whole; a tail too long on its own is set in a smaller font.
    QString ShownWithTail(const QFontMetrics& AMetrics, const QFont& AFont);
    // A font the label sets itself, not one its owner chose.
    void SetOwnFont(const QFont& AFont);
    // A cut text can still be read whole: as tooltip.
    void UpdateCutToolTip();
    bool FStale = false; // the shown text waits for the label to be visible
    QString FFullText;
    QString FToolTipNote;
    QStringList FFitTexts;
    int FKeepTail = 0;
    bool FHeadWhole = false;
    bool FTailShrunk = false; // a state too long for the label is set smaller
    QFont FUnshrunkFont;
    bool FShrinkToFit = false;
    bool FShared = false; // the font was chosen for the row (FitAlike)
    QFont FSharedFont;
    QFont FBaseFont;
    bool FAdjusting = false;
};

} // namespace kivo
