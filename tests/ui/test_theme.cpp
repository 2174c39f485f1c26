// The built-in styles: registration, listing, activation and its fallbacks.
#include "uAppSettings.h"
#include "uTheme.h"

#include <QApplication>
#include <QFile>
#include <QProxyStyle>
#include <QStyle>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace kivo;

namespace {

// Expected display names in table order, the reference the tests check the registered styles
// against. Resource names are derived from these strings and the listing is compared element by
// element, so spelling, spaces and order all count: "Windows10 SlateGray" stands before "Windows
// Modern". Adding a style means changing this table, its size and the count of 41 used in the
// resource test.
const char* const TableNames[41] = {"Amakrits",
                                    "Amethyst Kamri",
                                    "Aqua Graphite",
                                    "Aqua Light Slate",
                                    "Auric",
                                    "Carbon",
                                    "Charcoal Dark Slate",
                                    "Cobalt XEMedia",
                                    "Cyan Dusk",
                                    "Cyan Night",
                                    "Emerald Light Slate",
                                    "Glossy",
                                    "Glow",
                                    "Golden Graphite",
                                    "Iceberg Classico",
                                    "Lavender Classico",
                                    "Light",
                                    "Luna",
                                    "Obsidian",
                                    "Onyx Blue",
                                    "Ruby Graphite",
                                    "Sapphire Kamri",
                                    "Silver",
                                    "Sky",
                                    "Slate Classico",
                                    "Smokey Quartz Kamri",
                                    "Tablet Dark",
                                    "Tablet Light",
                                    "Turquoise Gray",
                                    "Windows10",
                                    "Windows10 Blue",
                                    "Windows10 Dark",
                                    "Windows10 Green",
                                    "Windows10 Purple",
                                    "Windows10 SlateGray",
                                    "Windows Modern",
                                    "Windows Modern Blue",
                                    "Windows Modern Dark",
                                    "Windows Modern Green",
                                    "Windows Modern Purple",
                                    "Windows Modern SlateGray"};

// Taken once in the environment's SetUp, before a test can switch styles; it is what "Windows" has
// to bring back.
QString InitialStyleKey;

// The key of the style under the indicator proxy the program puts on top.
QString StyleKey() {
    const QStyle* style = QApplication::style();
    // Only one proxy layer is taken off. A style that is not a proxy fails the cast and is named
    // directly.
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style != nullptr ? style->name() : QString();
}
// Filled together with InitialStyleKey, since a later copy could already hold the colours of an
// applied style.
QPalette InitialPalette;

// One widget application for the whole executable, created before any test.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication picks its platform plugin while it is constructed, so the variable has to
        // be set before that. A value from outside wins, which lets the tests run on a real
        // display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        InitialStyleKey = StyleKey();
        InitialPalette = QApplication::palette();
    }
    // Destroys the application while main is still running, not during static destruction.
    void TearDown() override { FApp.reset(); }

private:
    // QApplication keeps references to argc and argv for its whole life. These members are
    // declared before FApp and are therefore destroyed after it.
    int FArgc = 1;
    char FName[16] = "test_theme";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApp;
};

// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const QtEnv = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// Relative luminance as WCAG defines it, from 0 for black to 1 for white: each sRGB channel is
// made linear first, then weighted. For #202020 each channel is 32 / 255 = 0.125, which becomes
// about 0.014, and as the weights add up to 1 the result is 0.014 too.
double Luminance(const QColor& AColor) {
    auto ch = [](int v) {
        double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(AColor.red()) + 0.7152 * ch(AColor.green()) + 0.0722 * ch(AColor.blue());
}

// WCAG contrast ratio, from 1 for equal colours to 21 for black on white (1.05 / 0.05). The
// lighter colour always goes on top, so the argument order does not matter. #f0f0f0 on #202020
// gives about 0.921 / 0.064 = 14.3.
double Contrast(const QColor& A, const QColor& B) {
    double a = Luminance(A), b = Luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Parses the resource directly, without TThemeManager, so its result can serve as an independent
// reference for what the manager applies. The checks are not fatal: after a failure the test goes
// on with whatever the style holds by then.
TStyleFile ReadResource(const char* AResourceName) {
    QFile file(QStringLiteral(":/styles/") + QLatin1String(AResourceName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AResourceName;
    TStyleFile style;
    std::string error;
    EXPECT_TRUE(ParseStyleFile(file.readAll(), style, error)) << AResourceName << ": " << error;
    return style;
}

// LoadStyles runs before each test of this fixture, so many times in one process. The active style
// is not reset in between; a test that depends on it has to call Apply itself.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { TThemeManager::LoadStyles(); }
};

} // namespace

TEST_F(ThemeTest, EveryResourceParsesAndCarriesTheNameItIsStoredUnder) {
    // Fatal on purpose: the loop below indexes both arrays up to 40.
    ASSERT_EQ(TThemeManager::StyleResourceNames.size(), 41u);
    for (size_t i = 0; i < 41; ++i) {
        // "Aqua Light Slate" becomes "STYLE_AQUALIGHTSLATE", while the name inside the file keeps
        // its spaces and letter case.
        std::string expected =
            "STYLE_" +
            QString::fromLatin1(TableNames[i]).remove(QLatin1Char(' ')).toUpper().toStdString();
        EXPECT_EQ(TThemeManager::StyleResourceNames[i], expected);
        EXPECT_EQ(ReadResource(TThemeManager::StyleResourceNames[i]).Name, TableNames[i]);
    }
}

TEST_F(ThemeTest, ListsWindowsFirstThenEveryStyleOnceInTableOrder) {
    TThemeManager::LoadStyles(); // a second call registers nothing twice
    // "Windows" is the platform look and has no resource, hence it is not in TableNames. Comparing
    // the whole vectors also catches a duplicate or a missing entry.
    std::vector<std::string> expected{"Windows"};
    expected.insert(expected.end(), std::begin(TableNames), std::end(TableNames));
    EXPECT_EQ(TThemeManager::AvailableStyles(), expected);
}

TEST_F(ThemeTest, ApplyMatchesWithoutLetterCaseAndFallsBackToCarbon) {
    // Stored is what a settings file might hold, Active the listed spelling that Apply must
    // return. The case " Carbon" gives Carbon whether the blank is ignored or the name counts as
    // unknown, so it does not tell the two apart.
    struct {
        const char* Stored;
        const char* Active;
    } cases[] = {
        {"Carbon", "Carbon"},  {"CARBON", "Carbon"},   {"windows10 dark", "Windows10 Dark"},
        {"Sky", "Sky"},        {"", "Carbon"},         {"Not A Style", "Carbon"},
        {" Carbon", "Carbon"}, {"Windows", "Windows"}, {"WINDOWS", "Windows"},
    };
    for (const auto& c : cases) {
        TThemeManager::Apply("Luna"); // start elsewhere so every case really switches
        EXPECT_EQ(TThemeManager::Apply(c.Stored), c.Active) << "stored '" << c.Stored << "'";
    }
}

TEST_F(ThemeTest, ActiveStyleDrawsItsPaletteOnFusionAndWindowsRestoresThePlatformLook) {
    // Read from the file, so the checks compare the application's palette with the stored colours
    // and not with the manager's own copy.
    const TStyleFile carbon = ReadResource("STYLE_CARBON");
    ASSERT_EQ(TThemeManager::Apply("Carbon"), "Carbon");
    EXPECT_EQ(StyleKey().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              carbon.Palette.color(QPalette::Window));
    // The disabled group is checked separately, because a palette set for the active group alone
    // would pass the check above.
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text),
              carbon.Palette.color(QPalette::Disabled, QPalette::Text));
    // The default style is a dark grey one.
    EXPECT_LT(Luminance(QApplication::palette().color(QPalette::Window)), 0.1);

    // Has to follow the Carbon part: only after another style was active does this show that the
    // platform look is restored.
    ASSERT_EQ(TThemeManager::Apply("Windows"), "Windows");
    EXPECT_EQ(StyleKey(), InitialStyleKey);
    for (auto role : {QPalette::Window, QPalette::Text, QPalette::Highlight})
        EXPECT_EQ(QApplication::palette().color(role), InitialPalette.color(role));
}

TEST_F(ThemeTest, EveryStyleIsReadableAndItsDisabledTextStandsBack) {
    // Works on the parsed palettes alone; no style is applied here.
    for (const char* resource : TThemeManager::StyleResourceNames) {
        const QPalette p = ReadResource(resource).Palette;
        struct {
            QPalette::ColorRole Fore, Back;
        } pairs[] = {{QPalette::WindowText, QPalette::Window},
                     {QPalette::Text, QPalette::Base},
                     {QPalette::ButtonText, QPalette::Button},
                     {QPalette::HighlightedText, QPalette::Highlight},
                     {QPalette::ToolTipText, QPalette::ToolTipBase}};
        // 4.5 is the WCAG AA minimum for text of normal size.
        for (const auto& pr : pairs)
            EXPECT_GE(Contrast(p.color(pr.Fore), p.color(pr.Back)), 4.5)
                << resource << " role " << pr.Fore;
        const double enabled = Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window));
        const double grey = Contrast(p.color(QPalette::Disabled, QPalette::WindowText),
                                     p.color(QPalette::Disabled, QPalette::Window));
        // Disabled text must have less contrast than enabled text, yet stay visible, which the
        // lower bound of 1.8 ensures.
        EXPECT_LT(grey, enabled) << resource;
        EXPECT_GE(grey, 1.8) << resource;
    }
}

TEST(ThemeParse, DerivesWhatAMinimalFileLeavesOut) {
    // Packs the tolerated variations into one text: a byte order mark, a comment, mixed line ends,
    // blanks around "=", section and kind in lower case, and hex digits in either case. It gives
    // only the eight basic colours, with no disabled or alternate ones.
    const QByteArray text = "\xEF\xBB\xBF; comment\r\n[Style]\r\nName = Test Dark\r\nKind=dark\r\n"
                            "[colors]\nWindow=#202020\nWindowText=#f0f0f0\nBase=#101010\n"
                            "Text=#eeeeee\nButton=#303030\nButtonText=#f0f0f0\n"
                            "Highlight=#3060c0\nHighlightedText=#FFFFFF\n";
    TStyleFile style;
    std::string error;
    ASSERT_TRUE(ParseStyleFile(text, style, error)) << error;
    EXPECT_EQ(style.Name, "Test Dark");
    const QPalette& p = style.Palette;
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(0x10, 0x10, 0x10));
    // The file names no colour group, so a colour has to reach the inactive group as well as the
    // active one.
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), QColor(0x30, 0x60, 0xc0));
    EXPECT_EQ(p.color(QPalette::HighlightedText), QColor(Qt::white));
    // Not in the file: 0x18 lies halfway between Base 0x10 and Window 0x20.
    EXPECT_EQ(p.color(QPalette::AlternateBase), QColor(0x18, 0x18, 0x18));
    EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text),
              p.color(QPalette::Active, QPalette::Text));
}

TEST(ThemeParse, RefusesWhatItCannotRead) {
    // A complete colour section, so that a case built on it is refused for the flaw it adds and
    // not for a missing colour.
    const std::string colours = "[Colors]\nWindow=#202020\nWindowText=#f0f0f0\nBase=#101010\n"
                                "Text=#eeeeee\nButton=#303030\nButtonText=#f0f0f0\n"
                                "Highlight=#3060c0\nHighlightedText=#ffffff\n";
    // Reason is a fragment looked up in the message, so the wording around it may change. Some
    // texts break more than one rule: "[Style" without its bracket also leaves Name outside a
    // section, but the message must speak of the unclosed header.
    struct {
        std::string Text;
        const char* Reason;
    } cases[] = {
        {colours, "no name"},
        {"[Style]\nName=\n" + colours, "no name"},
        {"Name=X\n" + colours, "outside a section"},
        {"[Style]\nName=X\n[Fonts]\n" + colours, "unknown section"},
        {"[Style]\nName=X\n" + colours + "Glow=#ffffff\n", "unknown colour role"},
        {"[Style]\nName=X\n" + colours + "Link=red\n", "#rrggbb"},
        {"[Style]\nName=X\n" + colours + "Link=#12345g\n", "#rrggbb"},
        {"[Style]\nName=X\n" + colours + "[Disabled]\nText=#1234\n", "#rrggbb"},
        {"[Style]\nName=X\n[Colors]\nWindow=#202020\n", "colour missing"},
        {"[Style]\nName=X\nKind=Purple\n" + colours, "Dark or Light"},
        {"[Style\nName=X\n" + colours, "unclosed"},
        {"[Style]\nName=X\njust words\n" + colours, "key=value"},
    };
    for (const auto& c : cases) {
        TStyleFile style;
        std::string error;
        EXPECT_FALSE(ParseStyleFile(QByteArray::fromStdString(c.Text), style, error)) << c.Text;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        // The message has to stay on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Without any registered style, even "Carbon" falls back to the platform style.
// Runs in a fresh copy of this executable, where nothing has been loaded.
TEST(ThemeDeathTest, WithoutRegisteredStylesEverythingLeadsToWindows) {
    // The "threadsafe" style starts the executable again for the child, whereas a plain fork would
    // inherit styles loaded by earlier tests. For the same reason this is a TEST without the
    // fixture, whose SetUp would load them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed expectations in the child would not reach the parent, so the result travels as the
    // exit code. StyleKey is compared last, after both Apply calls have run.
    EXPECT_EXIT(
        {
            bool ok = TThemeManager::AvailableStyles() == std::vector<std::string>{"Windows"} &&
                      TThemeManager::Apply("Carbon") == "Windows" &&
                      TThemeManager::Apply("") == "Windows" && StyleKey() == InitialStyleKey;
            std::_Exit(ok ? 0 : 1); // skip static destructors while Qt is still up
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ThemeTest, SettingsKeepTheNameAsListedAndTheDefaultIsABuiltInStyle) {
    TAppSettings settings("unused.ini");
    // Holds only if the default is spelled exactly as listed, because Apply returns the listed
    // spelling.
    EXPECT_EQ(TThemeManager::Apply(settings.StyleName), settings.StyleName);
    for (const char* stored : {"windows10 dark", "gone since the last update"}) {
        settings.StyleName = stored;
        // Writing the result back replaces the stored text: other letter case becomes the listed
        // name, and an unknown name is lost in favour of Carbon.
        settings.StyleName = TThemeManager::Apply(settings.StyleName);
        EXPECT_EQ(settings.StyleName,
                  std::string(stored) == "windows10 dark" ? "Windows10 Dark" : "Carbon");
    }
}
