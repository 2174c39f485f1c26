// The list of built-in styles and the one that is active: reading them from the
// resources once, and putting one on the application.
#include "uTheme.h"
#include "uThemeDetail.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

// The style files are compiled into this static library; without an explicit
// reference the linker would drop them from the program.
static void InitStyleResources() {
    Q_INIT_RESOURCE(styles);
}

namespace kivo {

namespace {

const char* const SystemStyleName = "Windows";
const char* const DefaultStyleName = "Carbon";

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

// Makes the style of exactly this name the active one; false for a name the
// engine does not know or when there is no widget application to style.
bool Activate(const std::string& AName) {
    if (!HaveWidgetApplication())
        return false;
    CaptureSystemStyle();
    TStyleEngine& e = Engine();
    // The platform's own style with its own palette, or one of ours on Fusion.
    QString key;
    QPalette palette;
    if (AName == SystemStyleName) {
        key = e.SystemStyleKey;
        palette = e.SystemPalette;
        theme::MakeReadable(palette);
    } else {
        const auto found = std::find_if(e.Styles.begin(), e.Styles.end(),
                                        [&AName](const TStyleFile& s) { return s.Name == AName; });
        if (found == e.Styles.end())
            return false;
        key = QStringLiteral("Fusion");
        palette = found->Palette;
    }
    QStyle* style = key.isEmpty() ? nullptr : QStyleFactory::create(key);
    if (!style)
        return false;
    QApplication::setStyle(theme::NewIndicatorStyle(style));
    QApplication::setPalette(palette);
    e.Active = AName;
    return true;
}

} // namespace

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
