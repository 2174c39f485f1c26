// Reading a style file: its sections, the table of colour role names, and the
// palette made of the colours it gives.
#include "uTheme.h"
#include "uThemeDetail.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kivo {

namespace {

using theme::MakeReadable;
using theme::Mix;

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

std::string OneLine(QString AText) {
    AText.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return AText.trimmed().toStdString();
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

} // namespace kivo
