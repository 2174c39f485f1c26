#pragma once
// The built-in visual styles: each one is a name and a palette, drawn on Qt's
// Fusion style. "Windows" is the platform's own style with its own palette.
#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace kivo {

// One style file as read from the resources.
struct TStyleFile {
    std::string Name;
    QPalette Palette;
};

// Reads one style file (UTF-8, INI-like: [Style] Name=..., [Colors] and
// [Disabled] with Role=#rrggbb). Roles that a file leaves out are derived from
// the ones it gives. False with a one-line reason on anything it cannot read.
bool ParseStyleFile(const QByteArray& AText, TStyleFile& AStyle, std::string& AError);

// Styles live for the whole process and are changed on the main thread only,
// after the QApplication exists.
class TThemeManager {
public:
    TThemeManager() = delete;

    // The resources holding the built-in styles, in menu order.
    static constexpr std::array<const char*, 41> StyleResourceNames = {
        "STYLE_AMAKRITS",
        "STYLE_AMETHYSTKAMRI",
        "STYLE_AQUAGRAPHITE",
        "STYLE_AQUALIGHTSLATE",
        "STYLE_AURIC",
        "STYLE_CARBON",
        "STYLE_CHARCOALDARKSLATE",
        "STYLE_COBALTXEMEDIA",
        "STYLE_CYANDUSK",
        "STYLE_CYANNIGHT",
        "STYLE_EMERALDLIGHTSLATE",
        "STYLE_GLOSSY",
        "STYLE_GLOW",
        "STYLE_GOLDENGRAPHITE",
        "STYLE_ICEBERGCLASSICO",
        "STYLE_LAVENDERCLASSICO",
        "STYLE_LIGHT",
        "STYLE_LUNA",
        "STYLE_OBSIDIAN",
        "STYLE_ONYXBLUE",
        "STYLE_RUBYGRAPHITE",
        "STYLE_SAPPHIREKAMRI",
        "STYLE_SILVER",
        "STYLE_SKY",
        "STYLE_SLATECLASSICO",
        "STYLE_SMOKEYQUARTZKAMRI",
        "STYLE_TABLETDARK",
        "STYLE_TABLETLIGHT",
        "STYLE_TURQUOISEGRAY",
        "STYLE_WINDOWS10",
        "STYLE_WINDOWS10BLUE",
        "STYLE_WINDOWS10DARK",
        "STYLE_WINDOWS10GREEN",
        "STYLE_WINDOWS10PURPLE",
        "STYLE_WINDOWS10SLATEGRAY",
        "STYLE_WINDOWSMODERN",
        "STYLE_WINDOWSMODERNBLUE",
        "STYLE_WINDOWSMODERNDARK",
        "STYLE_WINDOWSMODERNGREEN",
        "STYLE_WINDOWSMODERNPURPLE",
        "STYLE_WINDOWSMODERNSLATEGRAY"};

    // Registers every listed style once; a resource that is missing, unreadable
    // or whose name is already registered is skipped silently.
    static void LoadStyles();
    // "Windows" first, then the registered styles in the order they were registered.
    static std::vector<std::string> AvailableStyles();
    // Activates the named style (letter case ignored), else "Carbon", else
    // "Windows"; returns the name of the style active afterwards, written as
    // listed, which callers store back into the settings.
    static std::string Apply(const std::string& AStyleName);

private:
    static std::string FindStyleName(const std::string& AName);
};

// The contrast ratio of two colours as the accessibility guidelines define it
// (1 to 21; text wants at least 4.5, indicators at least 3).
double ContrastRatio(const QColor& A, const QColor& B);
// The colour a tab page of the active style is drawn on.
QColor TabPaneColor(const QPalette& APalette);
// The colour of a lost link's text on ACard: the style's own error colour
// (BrightText), darkened on a light card or lightened on a dark one until it
// reads at 4.5:1 there.
QColor LostTextColor(const QPalette& APalette, const QColor& ACard);
// The border Fusion draws around a push button of APalette.
QColor ButtonBorderColor(const QPalette& APalette);
// AColor when it reaches AMinimum against every colour of ABackgrounds, else AFallback.
QColor ReadableOn(const QColor& AColor, std::initializer_list<QColor> ABackgrounds,
                  const QColor& AFallback, double AMinimum = 4.5);

} // namespace kivo
