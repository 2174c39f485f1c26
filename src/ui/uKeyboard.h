#pragma once
// What a keyboard user needs of a window: an Alt+letter for every menu, button,
// check box and labelled field, no two alike where they can be seen together, and
// Alt+letters that match nothing never typed into a field.
#include <QChar>
#include <QString>

class QMenu;
class QWidget;

namespace kivo {

// The text without its mnemonic marks ("&&" stays one "&").
QString StripMnemonic(const QString& AText);
// The lower-case letter after a single "&", or a null character.
QChar MnemonicOf(const QString& AText);

// Gives every visible-together control of AWindow that takes a mnemonic (menu bar
// titles, buttons, check boxes, labels with a buddy, tab titles) one that no other
// control of its group has. Marks already in a text are kept when free; the
// others get the first free letter that begins a word, else any free letter.
// Groups: the window's controls that are shown together (a hidden page or panel is
// its own group, checked with what is always shown); each menu's items apart.
// Controls marked with the property "kivoNoMnemonic" are left alone: those whose
// text repeats in a row of equal buttons (Tab reaches them right after their field)
// and a dialog's default button, which Enter presses.
// Safe to call again after texts change.
void AssignMnemonics(QWidget* AWindow);

// The same for the items of one menu (a tray menu, a pop-up).
void AssignMenuMnemonics(QMenu* AMenu);

// Keeps an Alt+letter that no mnemonic took from being typed into the line edits
// and combo boxes of AWindow (AltGr, which types characters, is not Alt).
void GuardAltKeys(QWidget* AWindow);

} // namespace kivo
