/*
 * Asks for the interface language with a fixed-size modal dialog of four buttons, one per language
 * index. A click stores that index's code and ends the dialog as accepted. ChooseLanguage runs the
 * dialog, then copies the code out and makes it current, or changes nothing when no code was
 * chosen.
 */
#include "uLanguageDialog.h"
#include "uKeyboard.h"

#include "uLanguage.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace kivo {

TLanguageDialog::TLanguageDialog(QWidget* AOwner)
    // A title but no system menu and no close box: the only way out is a language.
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("KIVO-IO - Language / Taal / Langue / Sprache"));
    setFixedSize(440, 260);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    setFont(font);

    auto* prompt1 = new QLabel(QStringLiteral("Kies uw taal  /  Choisissez votre langue"), this);
    prompt1->setGeometry(24, 22, 392, 30);
    prompt1->setAlignment(Qt::AlignCenter);
    QFont promptFont = font;
    promptFont.setPixelSize(20);
    promptFont.setBold(true);
    // Where Segoe UI is missing a wider sans stands in; shrink rather than clip.
    while (promptFont.pixelSize() > 10 &&
           QFontMetrics(promptFont).horizontalAdvance(prompt1->text()) > prompt1->width())
        promptFont.setPixelSize(promptFont.pixelSize() - 1);
    prompt1->setFont(promptFont);

    // The two escapes are the UTF-8 bytes of "ä"; the second ends at "h", which is no hex digit.
    auto* prompt2 = new QLabel(
        QString::fromUtf8("Choose your language  /  W\xC3\xA4hlen Sie Ihre Sprache"), this);
    prompt2->setGeometry(24, 55, 392, 24);
    prompt2->setAlignment(Qt::AlignCenter);

    // Two columns, two rows: index 3 lands at x = 70 + 155 = 225, y = 98 + 58 = 156.
    for (int i = 0; i < 4; ++i) {
        auto* button =
            new QPushButton(QString::fromStdString(LangDisplayName(static_cast<uint8_t>(i))), this);
        button->setGeometry(70 + 155 * (i % 2), 98 + 58 * (i / 2), 145, 42);
        button->setProperty("tag", i);
        connect(button, &QPushButton::clicked, this, [this, i] { LanguageButtonClick(i); });
        FButtons[i] = button;
    }
    for (int i = 0; i < 4; ++i) {
        if (LangCode(static_cast<uint8_t>(i)) == "nl") {
            FButtons[i]->setDefault(true);
            FButtons[i]->setFocus();
        }
    }

    // Needs the buttons and their texts in place, since the marks are written into those texts.
    AssignMnemonics(this);

    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

QPushButton* TLanguageDialog::LanguageButton(int AIndex) const {
    return AIndex >= 0 && AIndex < 4 ? FButtons[AIndex] : nullptr;
}

void TLanguageDialog::LanguageButtonClick(int ATag) {
    // Stored before done(), because ChooseLanguage reads it as soon as exec() returns.
    FCode = LangCode(static_cast<uint8_t>(ATag));
    done(QDialog::Accepted);
}

bool ChooseLanguage(std::string& ACode) {
    auto dialog = std::make_unique<TLanguageDialog>();
    // Escape rejects a QDialog even without a close box, so acceptance is checked too.
    const bool chosen = dialog->exec() == QDialog::Accepted && !dialog->Code().empty();
    if (!chosen)
        return false;
    ACode = dialog->Code();
    SetLangFromCode(ACode);
    return true;
}

} // namespace kivo
