#pragma once
// The first-run question for the interface language.
#include <QDialog>

#include <string>

class QPushButton;

namespace kivo {

class TLanguageDialog : public QDialog {
    Q_OBJECT

public:
    explicit TLanguageDialog(QWidget* AOwner = nullptr);

    // The chosen language's code; empty until a language button is pressed.
    const std::string& Code() const { return FCode; }
    // The button of language index 0..3 (nl, fr, en, de).
    QPushButton* LanguageButton(int AIndex) const;

private:
    void LanguageButtonClick(int ATag);

    std::string FCode;
    QPushButton* FButtons[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Asks for the language. On a choice: ACode gets its code, the language becomes
// current and the result is true. Any other way of closing leaves ACode alone.
bool ChooseLanguage(std::string& ACode);

} // namespace kivo
