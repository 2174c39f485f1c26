/*
 * Builds the splash at 144 dpi and checks it against written-out pixel values, 1.5 times those at
 * 96 dpi, with only the text heights measured from the fonts.
 */
#include "TestShellQt.h"
#include "uSplash.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

// At 144 dpi every length grows by half and the text heights grow with the fonts.
TEST(Splash, LayoutAt144Dpi) {
    test::ShellApp(144);
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 144.0);
    TfrmSplash splash;
    EXPECT_EQ(splash.width(), 660);
    EXPECT_GE(splash.height(), 270);

    const int hT = TextLineHeight(splash.TitleLabel()->font(), 144);
    const int hV = TextLineHeight(splash.VersionLabel()->font(), 144);
    const int hI = TextLineHeight(splash.InfoLabel()->font(), 144);
    const int hC = TextLineHeight(splash.CopyrightLabel()->font(), 144);
    for (QLabel* label : {splash.TitleLabel(), splash.VersionLabel(), splash.InfoLabel(),
                          splash.CopyrightLabel()}) {
        const int at96 = TextLineHeight(label->font(), 96);
        // Line heights are whole pixels at both scales, so they need not match 1.5 times exactly.
        EXPECT_NEAR(label->height(), at96 * 1.5, 2.0) << label->text().toStdString();
    }
    // The gaps of 6 and 16 become 9 and 24.
    const int block = hT + 9 + hV + 24 + hI;
    // 270 is 180 * 1.5 and 72 is two margins of 36, which also leaves 660 - 72 = 588 for the
    // labels.
    EXPECT_EQ(splash.height(), std::max(270, 72 + block + 24 + hC));
    EXPECT_EQ(splash.CopyrightLabel()->geometry(), QRect(36, splash.height() - 36 - hC, 588, hC));
    const int top = std::max((splash.CopyrightLabel()->y() - block) / 2, 36);
    EXPECT_EQ(splash.TitleLabel()->geometry(), QRect(36, top, 588, hT));
    EXPECT_EQ(splash.VersionLabel()->y(), top + hT + 9);
    EXPECT_EQ(splash.InfoLabel()->y(), top + hT + 9 + hV + 24);
}

} // namespace
} // namespace kivo
