/*
 * Checks the splash screen's layout, colours, texts and self-closing at 96 dpi. ExpectLayout works
 * out the expected geometry from the dpi and the measured line heights of the four labels, so it
 * holds whatever font the machine has. Each test sets up the application before building a splash,
 * and the language before the texts are read from it.
 */
#include "TestShellQt.h"
#include "uLanguage.h"
#include "uSplash.h"
#include "uTheme.h"
#include "uVersion.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace kivo {
namespace {

// Every length of the layout against the screen's dpi.
void ExpectLayout(const TfrmSplash& ASplash, double ADpi) {
    // Lengths are given at 96 dpi and rounded after scaling: 24 stays 24 at 96 dpi and becomes 36
    // at 144.
    auto s = [&](int AValue) { return static_cast<int>(std::lround(AValue * ADpi / 96.0)); };
    const int margin = s(24), gap = s(16), smallGap = s(6);
    const int hT = TextLineHeight(ASplash.TitleLabel()->font(), ADpi);
    const int hV = TextLineHeight(ASplash.VersionLabel()->font(), ADpi);
    const int hI = TextLineHeight(ASplash.InfoLabel()->font(), ADpi);
    const int hC = TextLineHeight(ASplash.CopyrightLabel()->font(), ADpi);
    const int block = hT + smallGap + hV + gap + hI;
    // At 96 dpi the fixed parts take 2 * 24 + 16 = 64, so the window grows past 180 once block and
    // hC together exceed 116.
    const int height = std::max(s(180), 2 * margin + block + gap + hC);

    EXPECT_EQ(ASplash.width(), s(440));
    EXPECT_EQ(ASplash.height(), height);
    const int width = s(440) - 2 * margin;
    EXPECT_EQ(ASplash.CopyrightLabel()->geometry(), QRect(margin, height - margin - hC, width, hC));
    const int top = std::max((height - margin - hC - block) / 2, margin);
    EXPECT_EQ(ASplash.TitleLabel()->geometry(), QRect(margin, top, width, hT));
    EXPECT_EQ(ASplash.VersionLabel()->geometry(), QRect(margin, top + hT + smallGap, width, hV));
    EXPECT_EQ(ASplash.InfoLabel()->geometry(),
              QRect(margin, top + hT + smallGap + hV + gap, width, hI));
}

TEST(Splash, LayoutAt96Dpi) {
    test::ShellApp(96);
    // Stops here if the platform did not take the dpi, as every later number would be off.
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
    TfrmSplash splash;
    ExpectLayout(splash, 96.0);
    EXPECT_EQ(splash.width(), 440);
    EXPECT_GE(splash.height(), 180);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.windowTitle(), "KIVO-IO");
    EXPECT_EQ(splash.palette().color(QPalette::Window), QColor(27, 29, 33));
    EXPECT_EQ(splash.TitleLabel()->font().pointSize(), 20);
    EXPECT_TRUE(splash.TitleLabel()->font().bold());
    EXPECT_EQ(splash.VersionLabel()->font().pointSize(), 9);
    EXPECT_EQ(splash.InfoLabel()->font().pointSize(), 10);
    EXPECT_EQ(splash.CopyrightLabel()->font().pointSize(), 9);
    EXPECT_EQ(splash.TitleLabel()->palette().color(QPalette::WindowText), QColor(227, 229, 232));
    // Every line of the splash reads at 4.5:1 on its ground.
    for (const QLabel* label :
         {splash.TitleLabel(), splash.VersionLabel(), splash.InfoLabel(), splash.CopyrightLabel()})
        EXPECT_GE(ContrastRatio(label->palette().color(QPalette::WindowText), QColor(27, 29, 33)),
                  4.5)
            << label->text().toStdString();
    EXPECT_EQ(splash.TitleLabel()->alignment(), Qt::AlignCenter);
}

TEST(Splash, TextsFollowTheLanguage) {
    test::ShellApp(96);
    const struct {
        uint8_t Lang;
        const char* Version;
        const char* Info;
    } cases[] = {
        {0, "Versie " KIVO_PROJECT_VERSION, "Starten..."},
        {1, "Version " KIVO_PROJECT_VERSION, "D\xC3\xA9marrage..."},
        {2, "Version " KIVO_PROJECT_VERSION, "Starting..."},
        {3, "Version " KIVO_PROJECT_VERSION, "Starten..."},
    };
    for (const auto& c : cases) {
        CurrentLanguage = c.Lang;
        TfrmSplash splash;
        EXPECT_EQ(splash.TitleLabel()->text(), "KIVO-IO");
        EXPECT_EQ(splash.VersionLabel()->text(), QString::fromUtf8(c.Version));
        EXPECT_EQ(splash.InfoLabel()->text(), QString::fromUtf8(c.Info));
        EXPECT_EQ(splash.CopyrightLabel()->text(), QString::fromStdString(CopyrightText()));
    }
    // There is no fixture to restore the global language, so the test does it; failed EXPECTs
    // above do not skip this line.
    CurrentLanguage = 0;
}

TEST(Splash, ClosesItselfOnItsFirstTick) {
    test::ShellApp(96);
    // The temporary splash lives until the end of the full expression, so its timer is still valid
    // when it is asked.
    EXPECT_EQ(TfrmSplash().Timer()->interval(), 1000);
    EXPECT_FALSE(TfrmSplash().Timer()->isActive()); // only Execute starts it

    QElapsedTimer clock;
    clock.start();
    // Nothing here clicks or closes the splash, so Accepted comes from the splash itself.
    EXPECT_EQ(TfrmSplash::Execute(nullptr, 20), QDialog::Accepted);
    EXPECT_LT(clock.elapsed(), 30000); // ends by itself; the bound only catches a hang
}

} // namespace
} // namespace kivo
