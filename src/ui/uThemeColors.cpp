// Colour measures and fixes of the styles: the contrast of two colours, the
// colour of a tab page, of a lost link's text, of a button's border, and the
// push of faint text towards a readable contrast.
#include "uTheme.h"
#include "uThemeDetail.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace theme {

QColor Mix(const QColor& A, const QColor& B, double AToB) {
    auto ch = [AToB](int a, int b) { return int(a + (b - a) * AToB + 0.5); };
    return QColor(ch(A.red(), B.red()), ch(A.green(), B.green()), ch(A.blue(), B.blue()));
}

} // namespace theme

using theme::FusionTabPane;
using theme::Mix;

double ContrastRatio(const QColor& A, const QColor& B) {
    auto luminance = [](const QColor& AColor) {
        auto channel = [](double AValue) {
            return AValue <= 0.04045 ? AValue / 12.92 : std::pow((AValue + 0.055) / 1.055, 2.4);
        };
        const QColor c = AColor.toRgb();
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double a = luminance(A);
    const double b = luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

namespace theme {

QColor FusionTabPane(const QPalette& APalette) {
    // Fusion's own shade: the button colour lightened by its greyness, a
    // quarter less saturated, then lightened a little more.
    QColor button = APalette.color(QPalette::Button);
    const int gray = (button.red() * 11 + button.green() * 16 + button.blue() * 5) / 32;
    button = button.lighter(100 + std::max(1, (180 - gray) / 6));
    button.setHsv(button.hue(), static_cast<int>(button.saturation() * 0.75), button.value());
    return button.lighter(104);
}

} // namespace theme

QColor TabPaneColor(const QPalette& APalette) {
    const QColor pane = FusionTabPane(APalette);
    // The pane falls back to the window colour where the text would not read on it.
    return ContrastRatio(APalette.color(QPalette::WindowText), pane) < 4.5
               ? APalette.color(QPalette::Window)
               : pane;
}

QColor LostTextColor(const QPalette& APalette, const QColor& ACard) {
    QColor color = APalette.color(QPalette::BrightText);
    // The system's own palette may give white or grey there: a loss is red.
    const int hue = color.hsvHue();
    if (color.hsvSaturationF() < 0.4 || (hue > 20 && hue < 340))
        color = QColor(0xd0, 0x00, 0x00);
    const bool darkCard = ACard.lightnessF() < 0.5;
    // A little above 4.5: antialiased edges are paler than the stroke.
    for (int step = 0; step < 40 && ContrastRatio(color, ACard) < 4.7; ++step)
        color =
            darkCard ? Mix(color, QColor(255, 255, 255), 0.08) : Mix(color, QColor(0, 0, 0), 0.08);
    return color;
}

QColor ButtonBorderColor(const QPalette& APalette) {
    // Fusion outlines buttons, fields and tabs in a darker shade of the window.
    return APalette.color(QPalette::Window).darker(140);
}

QColor ReadableOn(const QColor& AColor, std::initializer_list<QColor> ABackgrounds,
                  const QColor& AFallback, double AMinimum) {
    for (const QColor& background : ABackgrounds)
        if (ContrastRatio(AColor, background) < AMinimum)
            return AFallback;
    return AColor;
}

namespace theme {

// What a palette gives may still be too faint where Fusion draws it: button
// text on Fusion's lighter shade of the button, a placeholder on the field. Such
// text is pushed away from its ground until it reads at 4.5:1.
void MakeReadable(QPalette& APalette) {
    auto readable = [&APalette](QPalette::ColorRole ARole, std::initializer_list<QColor> AGrounds) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            QColor color = APalette.color(group, ARole);
            double darkest = 1.0;
            for (const QColor& ground : AGrounds)
                darkest = std::min(darkest, static_cast<double>(ground.lightnessF()));
            const QColor target = darkest < 0.5 ? QColor(255, 255, 255) : QColor(0, 0, 0);
            for (int step = 0; step < 20; ++step) {
                bool ok = true;
                for (const QColor& ground : AGrounds)
                    ok = ok && ContrastRatio(color, ground) >= 4.6;
                if (ok)
                    break;
                color = Mix(color, target, 0.1);
            }
            APalette.setColor(group, ARole, color);
        }
    };
    // A see-through placeholder (the platform's own palette has one) is drawn
    // blended into the field: it is made solid first, then measured.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        if (APalette.color(group, QPalette::PlaceholderText).alpha() < 255)
            APalette.setColor(group, QPalette::PlaceholderText,
                              Mix(APalette.color(group, QPalette::Text),
                                  APalette.color(group, QPalette::Base), 0.45));
    const QColor face = APalette.color(QPalette::Button);
    const QColor shade = FusionTabPane(APalette);
    // The default button is tinted with the accent.
    const QColor tinted = Mix(shade, APalette.color(QPalette::Highlight).lighter(130), 0.1);
    readable(QPalette::ButtonText,
             {face, shade, shade.lighter(120), face.darker(110), tinted, tinted.lighter(120)});
    readable(QPalette::PlaceholderText, {APalette.color(QPalette::Base)});
}

} // namespace theme

} // namespace kivo
