#include "uTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPainter>
#include <QProxyStyle>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>
#include <optional>

// The style files are compiled into this static library; without an explicit
// reference the linker would drop them from the program.
static void InitStyleResources() {
    Q_INIT_RESOURCE(styles);
}

namespace kivo {

namespace {

const char* const SystemStyleName = "Windows";
const char* const DefaultStyleName = "Carbon";

struct TRoleName {
    const char* Name;
    QPalette::ColorRole Role;
};

const TRoleName RoleNames[] = {
    {"Window", QPalette::Window},
    {"WindowText", QPalette::WindowText},
    {"Base", QPalette::Base},
    {"AlternateBase", QPalette::AlternateBase},
    {"Text", QPalette::Text},
    {"PlaceholderText", QPalette::PlaceholderText},
    {"Button", QPalette::Button},
    {"ButtonText", QPalette::ButtonText},
    {"Highlight", QPalette::Highlight},
    {"HighlightedText", QPalette::HighlightedText},
    {"ToolTipBase", QPalette::ToolTipBase},
    {"ToolTipText", QPalette::ToolTipText},
    {"BrightText", QPalette::BrightText},
    {"Link", QPalette::Link},
    {"LinkVisited", QPalette::LinkVisited},
    {"Light", QPalette::Light},
    {"Midlight", QPalette::Midlight},
    {"Mid", QPalette::Mid},
    {"Dark", QPalette::Dark},
    {"Shadow", QPalette::Shadow},
};

// Without these a palette is not a style anyone can read.
const QPalette::ColorRole RequiredRoles[] = {
    QPalette::Window, QPalette::WindowText, QPalette::Base,      QPalette::Text,
    QPalette::Button, QPalette::ButtonText, QPalette::Highlight, QPalette::HighlightedText,
};

std::optional<QPalette::ColorRole> RoleFromName(const QString& AName) {
    for (const auto& r : RoleNames)
        if (AName.compare(QLatin1String(r.Name), Qt::CaseInsensitive) == 0)
            return r.Role;
    return std::nullopt;
}

const char* RoleName(QPalette::ColorRole ARole) {
    for (const auto& r : RoleNames)
        if (r.Role == ARole)
            return r.Name;
    return "?";
}

// Only "#rrggbb": a style file is ours, so anything else is a typo worth refusing.
std::optional<QColor> ColorFromText(const QString& AText) {
    if (AText.size() != 7 || AText[0] != QLatin1Char('#'))
        return std::nullopt;
    bool ok = false;
    uint value = AText.mid(1).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor(QRgb(value));
}

QColor Mix(const QColor& A, const QColor& B, double AToB) {
    auto ch = [AToB](int a, int b) { return int(a + (b - a) * AToB + 0.5); };
    return QColor(ch(A.red(), B.red()), ch(A.green(), B.green()), ch(A.blue(), B.blue()));
}

std::string OneLine(QString AText) {
    AText.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return AText.trimmed().toStdString();
}

struct TStyleEngine {
    std::vector<TStyleFile> Styles;
    std::string Active = SystemStyleName;
    bool SystemCaptured = false;
    QString SystemStyleKey;
    QPalette SystemPalette;
};

TStyleEngine& Engine() {
    static TStyleEngine engine;
    return engine;
}

bool HaveWidgetApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The platform's own look is whatever the application had before we changed it.
void CaptureSystemStyle() {
    TStyleEngine& e = Engine();
    if (e.SystemCaptured || !HaveWidgetApplication())
        return;
    e.SystemCaptured = true;
    e.SystemStyleKey = QApplication::style() ? QApplication::style()->name() : QString();
    e.SystemPalette = QApplication::palette();
}

bool RegisterStyle(const char* AResourceName) {
    QFile file(QStringLiteral(":/styles/") + QLatin1String(AResourceName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    TStyleFile style;
    std::string error;
    if (!ParseStyleFile(file.readAll(), style, error))
        return false;
    TStyleEngine& e = Engine();
    QString name = QString::fromStdString(style.Name);
    if (name.compare(QLatin1String(SystemStyleName), Qt::CaseInsensitive) == 0)
        return false;
    for (const auto& s : e.Styles)
        if (QString::fromStdString(s.Name).compare(name, Qt::CaseInsensitive) == 0)
            return false;
    e.Styles.push_back(std::move(style));
    return true;
}

QColor FusionTabPane(const QPalette& APalette);
void MakeReadable(QPalette& APalette);

// The colour of a focus mark drawn on AFace: the accent where it stands out at
// 3:1 from the face and from the window around the control, else the face's text.
QColor FocusMarkColor(const QPalette& APalette, const QColor& AFace, QPalette::ColorRole AText) {
    // Fusion shades the face a little either way, and the control may stand on
    // the window or on a tab page.
    // The ring lies just inside the control's border, which must not swallow it.
    const QColor grounds[] = {AFace,
                              AFace.lighter(115),
                              AFace.darker(110),
                              APalette.color(QPalette::Window),
                              TabPaneColor(APalette),
                              ButtonBorderColor(APalette)};
    auto standsOut = [&grounds](const QColor& AColor) {
        for (const QColor& ground : grounds)
            if (ContrastRatio(AColor, ground) < 3.2)
                return false;
        return true;
    };
    for (const QColor& candidate : {APalette.color(QPalette::Highlight), APalette.color(AText),
                                    APalette.color(QPalette::WindowText)})
        if (standsOut(candidate))
            return candidate;
    // Nothing of the palette reaches 3:1 on all of them: black or white will.
    double darkest = 1.0;
    for (const QColor& ground : grounds)
        darkest = std::min(darkest, static_cast<double>(ground.lightnessF()));
    return darkest < 0.45 ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

void DrawFocusRing(QPainter* APainter, const QRect& ARect, const QColor& AColor, int AWidth) {
    APainter->save();
    APainter->setRenderHint(QPainter::Antialiasing, false);
    APainter->setBrush(Qt::NoBrush);
    QPen pen(AColor, AWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    APainter->setPen(pen);
    // A pen of width w draws half of it outside the path: the rectangle is moved in.
    const qreal half = AWidth / 2.0;
    APainter->drawRect(QRectF(ARect).adjusted(half, half, -half, -half));
    APainter->restore();
}

// A focus that the user can see: Fusion marks it with a tint of the accent
// that, on many styles, can hardly be told from the control or from a default
// button, and only after a Tab. Every control with the focus gets a ring of its own.
bool HasFocus(const QStyleOption* AOption) {
    return AOption != nullptr && AOption->state.testFlag(QStyle::State_HasFocus);
}

int RingWidth(const QWidget* AWidget) {
    const int dpi = AWidget != nullptr ? AWidget->logicalDpiX() : 96;
    return std::max(2, static_cast<int>(std::lround(2.0 * dpi / 96.0)));
}

// Fusion outlines check boxes and radio buttons in a shade of the window colour,
// which vanishes on dark styles (a dark box on a dark ground): every indicator
// gets an outline that stands out from both the window and the box.
class TIndicatorStyle : public QProxyStyle {
public:
    explicit TIndicatorStyle(QStyle* AStyle) : QProxyStyle(AStyle) {}

    void drawControl(ControlElement AElement, const QStyleOption* AOption, QPainter* APainter,
                     const QWidget* AWidget) const override {
        QProxyStyle::drawControl(AElement, AOption, APainter, AWidget);
        if (!HasFocus(AOption))
            return;
        const QPalette& pal = AOption->palette;
        if (AElement == CE_PushButton) {
            // Inside the bevel, clear of the default button's outline.
            const int ring = RingWidth(AWidget);
            DrawFocusRing(
                APainter, AOption->rect.adjusted(ring + 1, ring + 1, -ring - 1, -ring - 1),
                FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::ButtonText), ring);
        } else if (AElement == CE_TabBarTab) {
            const int ring = RingWidth(AWidget);
            DrawFocusRing(APainter, AOption->rect.adjusted(ring, ring, -ring, -ring),
                          FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::WindowText),
                          ring);
        } else if (AElement == CE_ShapedFrame &&
                   qobject_cast<const QAbstractItemView*>(AWidget) != nullptr) {
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Base), QPalette::Text),
                          RingWidth(AWidget));
        }
    }

    void drawComplexControl(ComplexControl AControl, const QStyleOptionComplex* AOption,
                            QPainter* APainter, const QWidget* AWidget) const override {
        QProxyStyle::drawComplexControl(AControl, AOption, APainter, AWidget);
        if (AControl != CC_ComboBox || AOption == nullptr ||
            !AOption->state.testFlag(State_HasFocus))
            return;
        const QPalette& pal = AOption->palette;
        DrawFocusRing(APainter, AOption->rect,
                      FocusMarkColor(pal, pal.color(QPalette::Button), QPalette::ButtonText),
                      RingWidth(AWidget));
    }

    void drawPrimitive(PrimitiveElement AElement, const QStyleOption* AOption, QPainter* APainter,
                       const QWidget* AWidget) const override {
        if (AElement == PE_FrameFocusRect && AOption != nullptr) {
            // Around the text of a check box, a tab, the current row of a list.
            const QPalette& pal = AOption->palette;
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Window), QPalette::WindowText),
                          std::max(1, RingWidth(AWidget) / 2));
            return;
        }
        QProxyStyle::drawPrimitive(AElement, AOption, APainter, AWidget);
        if (AElement == PE_PanelLineEdit && AOption != nullptr &&
            AOption->state.testFlag(State_HasFocus) &&
            qobject_cast<const QComboBox*>(AWidget != nullptr ? AWidget->parentWidget()
                                                              : nullptr) == nullptr) {
            // An edit with the keyboard shows its cursor, but a ring says where it is.
            const QPalette& pal = AOption->palette;
            DrawFocusRing(APainter, AOption->rect,
                          FocusMarkColor(pal, pal.color(QPalette::Base), QPalette::Text),
                          RingWidth(AWidget));
        }
        if (AElement == PE_FrameTabWidget) {
            // Fusion lightens the pane of a tab page; where the window text no
            // longer reads on it, the page keeps the window colour the text was made for.
            const QPalette& pal = AOption->palette;
            if (ContrastRatio(pal.color(QPalette::WindowText), FusionTabPane(pal)) < 4.5)
                APainter->fillRect(AOption->rect.adjusted(1, 1, -2, -2),
                                   pal.color(QPalette::Window));
            return;
        }
        if (AElement != PE_IndicatorCheckBox && AElement != PE_IndicatorRadioButton)
            return;
        const QPalette& pal = AOption->palette;
        const QColor window = pal.color(QPalette::Window);
        const QColor base = pal.color(QPalette::Base);
        const QColor pane = TabPaneColor(pal);
        const QColor text = pal.color(QPalette::WindowText);
        QColor outline = text;
        for (double t = 0.45; t < 1.0; t += 0.05) {
            const QColor candidate = Mix(window, text, t);
            if (ContrastRatio(candidate, window) >= 3.3 && ContrastRatio(candidate, base) >= 3.3 &&
                ContrastRatio(candidate, pane) >= 3.3) {
                outline = candidate;
                break;
            }
        }
        APainter->save();
        APainter->setRenderHint(QPainter::Antialiasing, AElement == PE_IndicatorRadioButton);
        APainter->setBrush(Qt::NoBrush);
        APainter->setPen(QPen(outline, 1));
        const QRectF box = QRectF(AOption->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (AElement == PE_IndicatorRadioButton)
            APainter->drawEllipse(box.adjusted(1, 1, -1, -1));
        else
            APainter->drawRect(box);
        APainter->restore();
    }
};

// Makes the style of exactly this name the active one; false for a name the
// engine does not know or when there is no widget application to style.
bool Activate(const std::string& AName) {
    if (!HaveWidgetApplication())
        return false;
    CaptureSystemStyle();
    TStyleEngine& e = Engine();
    if (AName == SystemStyleName) {
        QStyle* style =
            e.SystemStyleKey.isEmpty() ? nullptr : QStyleFactory::create(e.SystemStyleKey);
        if (!style)
            return false;
        QApplication::setStyle(new TIndicatorStyle(style));
        QPalette system = e.SystemPalette;
        MakeReadable(system);
        QApplication::setPalette(system);
        e.Active = AName;
        return true;
    }
    for (const auto& s : e.Styles) {
        if (s.Name != AName)
            continue;
        QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (!style)
            return false;
        QApplication::setStyle(new TIndicatorStyle(style));
        QApplication::setPalette(s.Palette);
        e.Active = AName;
        return true;
    }
    return false;
}

} // namespace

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

namespace {

QColor FusionTabPane(const QPalette& APalette) {
    // Fusion's own shade: the button colour lightened by its greyness, a
    // quarter less saturated, then lightened a little more.
    QColor button = APalette.color(QPalette::Button);
    const int gray = (button.red() * 11 + button.green() * 16 + button.blue() * 5) / 32;
    button = button.lighter(100 + std::max(1, (180 - gray) / 6));
    button.setHsv(button.hue(), static_cast<int>(button.saturation() * 0.75), button.value());
    return button.lighter(104);
}

} // namespace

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

namespace {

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

enum class TStyleSection { None, Style, Colors, Disabled };

using TRoleColors = std::vector<std::pair<QPalette::ColorRole, QColor>>;

// What the lines of a style file give, before a palette is made of it.
struct TStyleLines {
    QString Name;
    TRoleColors Colors, Disabled;
};

bool SameWord(const QString& AText, const char* AWord) {
    return AText.compare(QLatin1String(AWord), Qt::CaseInsensitive) == 0;
}

// The reasons below are empty when the line is taken.

// A "[...]" line: the section it opens.
QString ReadSectionLine(const QString& ALine, TStyleSection& ASection) {
    if (!ALine.endsWith(QLatin1Char(']')))
        return QStringLiteral("unclosed section");
    const QString s = ALine.mid(1, ALine.size() - 2).trimmed();
    if (SameWord(s, "Style"))
        ASection = TStyleSection::Style;
    else if (SameWord(s, "Colors"))
        ASection = TStyleSection::Colors;
    else if (SameWord(s, "Disabled"))
        ASection = TStyleSection::Disabled;
    else
        return QStringLiteral("unknown section ") + s;
    return {};
}

// A key of [Style]: the name, or the kind (which the palette itself tells).
QString ReadStyleEntry(const QString& AKey, const QString& AValue, TStyleLines& ALines) {
    if (SameWord(AKey, "Name")) {
        ALines.Name = AValue;
        return {};
    }
    if (!SameWord(AKey, "Kind"))
        return QStringLiteral("unknown key ") + AKey;
    if (!SameWord(AValue, "Dark") && !SameWord(AValue, "Light"))
        return QStringLiteral("kind must be Dark or Light");
    return {};
}

// A role=#rrggbb of [Colors] or [Disabled].
QString ReadColorEntry(const QString& AKey, const QString& AValue, TRoleColors& AColors) {
    auto role = RoleFromName(AKey);
    if (!role)
        return QStringLiteral("unknown colour role ") + AKey;
    auto color = ColorFromText(AValue);
    if (!color)
        return QStringLiteral("colour must be #rrggbb: ") + AValue;
    AColors.emplace_back(*role, *color);
    return {};
}

// One trimmed line of the file in the section that ASection names.
QString ReadStyleLine(const QString& ALine, TStyleSection& ASection, TStyleLines& ALines) {
    if (ALine.isEmpty() || ALine.startsWith(QLatin1Char(';')))
        return {};
    if (ALine.startsWith(QLatin1Char('[')))
        return ReadSectionLine(ALine, ASection);
    const qsizetype eq = ALine.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return QStringLiteral("expected key=value");
    const QString key = ALine.left(eq).trimmed();
    const QString value = ALine.mid(eq + 1).trimmed();
    switch (ASection) {
    case TStyleSection::None:
        return QStringLiteral("entry outside a section");
    case TStyleSection::Style:
        return ReadStyleEntry(key, value, ALines);
    case TStyleSection::Colors:
        return ReadColorEntry(key, value, ALines.Colors);
    case TStyleSection::Disabled:
        return ReadColorEntry(key, value, ALines.Disabled);
    }
    return {};
}

// The last colour AColors gives ARole.
std::optional<QColor> GivenColor(const TRoleColors& AColors, QPalette::ColorRole ARole) {
    std::optional<QColor> found;
    for (const auto& [role, color] : AColors)
        if (role == ARole)
            found = color;
    return found;
}

// The palette of a style whose lines give every required role.
QPalette PaletteOf(const TStyleLines& ALines) {
    const auto given = [&ALines](QPalette::ColorRole ARole) {
        return *GivenColor(ALines.Colors, ARole);
    };
    const QColor window = given(QPalette::Window), base = given(QPalette::Base);
    const QColor text = given(QPalette::Text), button = given(QPalette::Button);
    const QColor buttonText = given(QPalette::ButtonText);
    const QColor highlight = given(QPalette::Highlight);
    const QColor highlightedText = given(QPalette::HighlightedText);

    // Light, mid, dark and shadow come from the button colour; the rest of what
    // a file leaves out is a blend of what it gives.
    QPalette pal(button, window);
    pal.setColor(QPalette::AlternateBase, Mix(base, window, 0.5));
    pal.setColor(QPalette::PlaceholderText, Mix(text, base, 0.45));
    pal.setColor(QPalette::ToolTipBase, button);
    pal.setColor(QPalette::ToolTipText, buttonText);
    pal.setColor(QPalette::BrightText, QColor(0xff, 0x50, 0x50));
    pal.setColor(QPalette::Link, highlight);
    pal.setColor(QPalette::LinkVisited, Mix(highlight, QColor(0xb0, 0x70, 0xd0), 0.5));
    for (const auto& [role, color] : ALines.Colors)
        pal.setColor(role, color);

    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 Mix(given(QPalette::WindowText), window, 0.55));
    pal.setColor(QPalette::Disabled, QPalette::Text, Mix(text, window, 0.55));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Mix(buttonText, button, 0.55));
    pal.setColor(QPalette::Disabled, QPalette::Base, window);
    pal.setColor(QPalette::Disabled, QPalette::Highlight, Mix(highlight, window, 0.6));
    pal.setColor(QPalette::Disabled, QPalette::HighlightedText, Mix(highlightedText, window, 0.5));
    pal.setColor(QPalette::Disabled, QPalette::PlaceholderText, Mix(text, window, 0.7));
    for (const auto& [role, color] : ALines.Disabled)
        pal.setColor(QPalette::Disabled, role, color);

    MakeReadable(pal);
    return pal;
}

} // namespace

bool ParseStyleFile(const QByteArray& AText, TStyleFile& AStyle, std::string& AError) {
    QString source = QString::fromUtf8(AText);
    if (source.startsWith(QChar(0xFEFF)))
        source.remove(0, 1);

    TStyleLines lines;
    TStyleSection section = TStyleSection::None;
    const QStringList text = source.split(QLatin1Char('\n'));
    for (int i = 0; i < text.size(); ++i) {
        const QString why = ReadStyleLine(text[i].trimmed(), section, lines);
        if (!why.isEmpty()) {
            AError = OneLine(QStringLiteral("line %1: %2").arg(i + 1).arg(why));
            return false;
        }
    }

    if (lines.Name.isEmpty()) {
        AError = "the style has no name";
        return false;
    }
    for (auto role : RequiredRoles)
        if (!GivenColor(lines.Colors, role)) {
            AError = std::string("colour missing: ") + RoleName(role);
            return false;
        }

    AStyle.Name = lines.Name.toStdString();
    AStyle.Palette = PaletteOf(lines);
    return true;
}

void TThemeManager::LoadStyles() {
    InitStyleResources();
    CaptureSystemStyle();
    for (const char* resource : StyleResourceNames) {
        try {
            RegisterStyle(resource);
        } catch (...) {
            // A broken style only goes missing from the menu.
        }
    }
}

std::vector<std::string> TThemeManager::AvailableStyles() {
    std::vector<std::string> names{SystemStyleName};
    for (const auto& s : Engine().Styles)
        names.push_back(s.Name);
    return names;
}

std::string TThemeManager::FindStyleName(const std::string& AName) {
    if (AName.empty())
        return {};
    const QString wanted = QString::fromStdString(AName);
    for (const auto& name : AvailableStyles())
        if (QString::fromStdString(name).compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    return {};
}

std::string TThemeManager::Apply(const std::string& AStyleName) {
    std::string candidate = FindStyleName(AStyleName);
    if (candidate.empty())
        candidate = FindStyleName(DefaultStyleName);
    if (candidate.empty())
        candidate = SystemStyleName;
    if (!Activate(candidate))
        Activate(SystemStyleName);
    return Engine().Active;
}

} // namespace kivo
