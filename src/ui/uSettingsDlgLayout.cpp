// How the settings dialog fits: texts shrunk a little where the system's font
// runs wider than the one the layout was made for, the dialog made to fit a small
// screen (its pages then scroll), and the keyboard's order through the fields.
#include "uSettingsDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "uKeyboard.h"
#include "uSettingsDlgTexts.h"
#include "uWidgets.h"

namespace kivo {

namespace {

// The width of the field left of the arrow where a combo box draws its choice, a
// pixel in from each side.
int ComboFieldWidth(const QComboBox* ACombo) {
    QStyleOptionComboBox option;
    option.initFrom(ACombo);
    option.editable = ACombo->isEditable();
    option.frame = ACombo->hasFrame();
    return ACombo->style()
               ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, ACombo)
               .width() -
           2;
}

// Whether each of ATexts fits ARoom in AFont: on one line, or wrapped to its width.
bool TextsFit(const QFont& AFont, const QStringList& ATexts, const QSize& ARoom, bool AWrap) {
    const QFontMetrics metrics(AFont);
    for (const QString& text : ATexts) {
        if (AWrap) {
            const QRect need = metrics.boundingRect(QRect(0, 0, ARoom.width(), 100000),
                                                    Qt::TextWordWrap | Qt::AlignLeft, text);
            if (need.height() > ARoom.height())
                return false;
        } else if (metrics.horizontalAdvance(text) > ARoom.width() ||
                   metrics.height() > ARoom.height()) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- texts ------------------------------------------------------------------

QSize TfrmSettings::TextRoom(const QWidget* AControl) const {
    int width = AControl->width();
    if (const auto* combo = qobject_cast<const QComboBox*>(AControl)) {
        width = ComboFieldWidth(combo);
    } else if (qobject_cast<const QLabel*>(AControl) == nullptr) {
        const QStyle* style = AControl->style();
        // The caption may use the button's margin, but not touch its frame.
        width -=
            2 * (style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AControl) + Scaled(2));
    }
    int height = AControl->height();
    // A panel clips what reaches beyond its lower edge.
    if (const QWidget* parent = AControl->parentWidget();
        parent == FDhdPanel || parent == FAxiaPanel || parent == FIoPanel ||
        parent == FAirencePanel)
        height = std::min(height, parent->height() - AControl->y());
    return {width, height};
}

void TfrmSettings::FitFont(QWidget* AControl, const QStringList& ATexts) const {
    const auto* label = qobject_cast<const QLabel*>(AControl);
    const bool wrap = label != nullptr && label->wordWrap();
    const QSize room = TextRoom(AControl);
    QFont font = AControl->font();
    const int smallest = Scaled(9);
    while (!TextsFit(font, ATexts, room, wrap) && font.pixelSize() > smallest)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != AControl->font())
        AControl->setFont(font);
}

void TfrmSettings::FitTexts() {
    for (QLabel* label : findChildren<QLabel*>())
        if (label != FLearnLabel && label != FHostLabel &&
            label != FNetStatus) // their texts change while open
            FitFont(label, {label->text()});
    FitFont(FHostLabel, {SettingsText(txLiveWireHost), SettingsText(txDhdCore)});
    for (const TLearnTarget& target : FTargets)
        FitFont(target.Button, {LearnCaption(), WaitingCaption()});
    FitFont(FAirenceScanButton, {ScanCaption(false), ScanCaption(true)});
    for (QPushButton* button : {FApplyButton, FOkButton, FCancelButton})
        FitFont(button, {button->text()});
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The port list holds what the system names: one long device name must
        // not shrink every port. Its list opens as wide as its widest item, and
        // the box cuts only the choice that does not fit.
        if (combo == FIoPort) {
            const QFontMetrics metrics(combo->font());
            int widest = 0;
            for (const QString& item : items)
                widest = std::max(widest, metrics.horizontalAdvance(item));
            const int field = ComboFieldWidth(combo);
            const int room = combo->parentWidget()->width() - combo->x() - Scaled(8);
            combo->resize(std::min(room, combo->width() + std::max(0, widest - field)),
                          combo->height());
            combo->view()->setMinimumWidth(widest + Scaled(32));
            continue;
        }
        FitFont(combo, items);
    }
}

// --- screen and keyboard ----------------------------------------------------

void TfrmSettings::FitScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    const QSize designed = size();
    QSize room = designed;
    if (screen != nullptr) {
        const QMargins frame = ExpectedFrame(this);
        room = screen->availableGeometry().size() -
               QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    // Lower than its pages, the dialog scrolls them up and down; it is then made
    // wider by the scroll bar where the screen allows, so that nothing needs a
    // scroll bar across.
    QSize shown = designed;
    if (designed.height() > room.height()) {
        shown.setHeight(room.height());
        const QScrollBar* bar = FPageScroll->verticalScrollBar();
        const int barWidth =
            std::max(bar->sizeHint().width(),
                     bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar));
        // A pixel or two more: the style the dialog ends up with may draw it wider.
        shown.setWidth(designed.width() + barWidth + Scaled(2));
    }
    shown = shown.boundedTo(room);
    // Never narrower than the pages were laid out for unless the screen is; as low
    // as a few rows, which then scroll.
    setMinimumSize(std::min(shown.width(), designed.width()),
                   std::min(shown.height(), Scaled(300)));
    resize(shown);
}

bool TfrmSettings::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::Resize && FPageScroll != nullptr &&
        AWatched == FPageScroll->widget()) {
        // What the pages gained over their designed width goes to the texts that run
        // across them.
        const QWidget* body = FPageScroll->widget();
        const int grown = std::max(0, body->width() - body->minimumWidth());
        for (QLabel* label : {FLearnLabel, FHint, FNetInfo, FNetStatus})
            if (label != nullptr)
                label->resize(Scaled(740) + grown, label->height());
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmSettings::resizeEvent(QResizeEvent* AEvent) {
    QDialog::resizeEvent(AEvent);
    if (FButtonBar == nullptr || FPageScroll == nullptr)
        return;
    const int bar = Scaled(48);
    FPageScroll->setGeometry(0, 0, width(), height() - bar);
    FButtonBar->setGeometry(0, height() - bar, width(), bar);
    // The buttons keep their designed distance from the right edge.
    const int designed = Scaled(780);
    const struct {
        QPushButton* Button;
        int Left;
    } buttons[] = {{FApplyButton, 444}, {FOkButton, 556}, {FCancelButton, 668}};
    for (const auto& b : buttons)
        if (b.Button != nullptr)
            b.Button->move(std::max(Scaled(4), width() - (designed - Scaled(b.Left))),
                           b.Button->y());
}

void TfrmSettings::SetTabOrder() {
    // The tabs, then every field of the pages from top to bottom as they were
    // built, then OK, Cancel and Apply.
    std::vector<QWidget*> order{FPages->tabBar()};
    for (QWidget* page : {FTabConsole, FTabNetwork})
        for (QWidget* widget : page->findChildren<QWidget*>())
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr &&
                widget->window() == this && !widget->parentWidget()->inherits("QComboBox"))
                order.push_back(widget);
    order.insert(order.end(), {FOkButton, FCancelButton, FApplyButton});
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    FType->setFocus(Qt::OtherFocusReason);
}

void TfrmSettings::UpdateMnemonics() {
    if (FBuilt)
        AssignMnemonics(this);
}

void TfrmSettings::showEvent(QShowEvent* AEvent) {
    QDialog::showEvent(AEvent);
    // Centred over its owner, but never reaching past the screen.
    FitWindowToScreen(this);
}

} // namespace kivo
