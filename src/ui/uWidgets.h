#pragma once
// Small widgets of the main window and its dialogs: the round status dot, the
// label that cuts its text, and lengths at 96 dpi.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <initializer_list>

namespace kivo {

// A length given at 96 dots per inch, converted to the screen of AWidget (the
// primary screen when null), rounded to the nearest integer.
int Scaled(int AValue, const QWidget* AWidget = nullptr);

// The round status dot of a card: brush and pen in one colour.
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
    // AKeepTail: that many characters at the end are never cut (a state word);
    // the text before them is shortened first.
    void SetFullText(const QString& AText, int AKeepTail = 0);
    const QString& FullText() const { return FFullText; }
    // Condense and shrink the font a little before cutting the text.
    void SetShrinkToFit(bool AValue);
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
    bool FStale = false; // the shown text waits for the label to be visible
    QString FFullText;
    int FKeepTail = 0;
    bool FShrinkToFit = false;
    bool FShared = false; // the font was chosen for the row (FitAlike)
    QFont FSharedFont;
    QFont FBaseFont;
    bool FAdjusting = false;
};

} // namespace kivo
