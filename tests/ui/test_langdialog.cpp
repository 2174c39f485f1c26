/*
 * Checks the modal language dialog: its layout and captions, the code and language number each
 * button gives, and what Enter, Escape and closing do. ChooseLanguage blocks while the dialog is
 * open, so a test first queues its action with WhenShown and then makes the call; the action runs
 * inside the dialog's event loop. The fixture sets the shared CurrentLanguage to 2 before each
 * test and to 0 after it, so a test can tell a changed language from an untouched one.
 */
#include "TestShellQt.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uLanguageDialog.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace kivo {
namespace {

// Runs AAct on the language dialog once it is shown modally.
void WhenShown(std::function<void(TLanguageDialog&)> AAct) {
    // A zero timer fires only once an event loop runs, here the one that shows the dialog, so
    // WhenShown has to be called before ChooseLanguage. AAct is captured by copy because WhenShown
    // has returned by then.
    QTimer::singleShot(0, [AAct] {
        auto* dialog = qobject_cast<TLanguageDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        AAct(*dialog);
    });
}

class LanguageDialog : public ::testing::Test {
protected:
    void SetUp() override {
        test::ShellApp(96);
        // Starting at 2 lets the Enter test see a real change to 0 and the cancel test see that
        // nothing moved.
        CurrentLanguage = 2;
    }
    void TearDown() override { CurrentLanguage = 0; }
};

TEST_F(LanguageDialog, BuiltAsA2x2GridWithDutchAsDefault) {
    TLanguageDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "KIVO-IO - Language / Taal / Langue / Sprache");
    EXPECT_EQ(dialog.size(), QSize(440, 260));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog.Code().empty());

    const struct {
        const char* Caption;
        QRect Geometry;
    } buttons[] = {
        {"Nederlands", {70, 98, 145, 42}},
        {"Fran\xC3\xA7"
         "ais",
         {225, 98, 145, 42}},
        {"English", {70, 156, 145, 42}},
        {"Deutsch", {225, 156, 145, 42}},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(StripMnemonic(dialog.LanguageButton(i)->text()),
                  QString::fromUtf8(buttons[i].Caption));
        EXPECT_EQ(dialog.LanguageButton(i)->geometry(), buttons[i].Geometry);
        EXPECT_EQ(dialog.LanguageButton(i)->isDefault(), i == 0);
    }

    QStringList prompts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        prompts << label->text();
        // Whatever font stands in for Segoe UI, the prompts are never clipped.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    }
    EXPECT_TRUE(prompts.contains("Kies uw taal  /  Choisissez votre langue"));
    EXPECT_TRUE(prompts.contains(
        QString::fromUtf8("Choose your language  /  W\xC3\xA4hlen Sie Ihre Sprache")));
}

TEST_F(LanguageDialog, EachButtonChoosesItsLanguage) {
    const char* codes[] = {"nl", "fr", "en", "de"};
    // The index is both the button's position and the value CurrentLanguage ends up with: button 3
    // gives "de" and 3.
    for (int i = 0; i < 4; ++i) {
        std::string code = "xx";
        WhenShown([i](TLanguageDialog& ADialog) { ADialog.LanguageButton(i)->click(); });
        EXPECT_TRUE(ChooseLanguage(code));
        EXPECT_EQ(code, codes[i]);
        EXPECT_EQ(CurrentLanguage.load(), i);
    }
}

TEST_F(LanguageDialog, EnterWithoutTouchingChoosesDutch) {
    std::string code;
    WhenShown([](TLanguageDialog& ADialog) { QTest::keyClick(&ADialog, Qt::Key_Return); });
    EXPECT_TRUE(ChooseLanguage(code));
    EXPECT_EQ(code, "nl");
    EXPECT_EQ(CurrentLanguage.load(), 0);
}

TEST_F(LanguageDialog, EveryOtherCloseIsACancel) {
    const std::function<void(TLanguageDialog&)> closers[] = {
        [](TLanguageDialog& ADialog) { QTest::keyClick(&ADialog, Qt::Key_Escape); },
        [](TLanguageDialog& ADialog) { ADialog.close(); },
        [](TLanguageDialog& ADialog) { ADialog.reject(); },
    };
    for (const auto& closer : closers) {
        // The trailing space shows that a cancel leaves the caller's string exactly as it was,
        // without trimming or lower-casing it.
        std::string code = "EN ";
        WhenShown(closer);
        EXPECT_FALSE(ChooseLanguage(code));
        EXPECT_EQ(code, "EN ");
        EXPECT_EQ(CurrentLanguage.load(), 2);
    }
}

} // namespace
} // namespace kivo
