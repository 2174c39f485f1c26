// The main window's menus and the texts of every control in the current language:
// the style and language menus apply and save what is picked.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uKeyboard.h"
#include "uLanguage.h"
#include "uTheme.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <functional>
#include <utility>

namespace kivo {

namespace {

bool SameTextNoCase(const QString& A, const QString& B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Empties a menu of choices of which one is ticked, with a new group for the choices
// to come (the old one goes once the events that may still use it are handled).
QActionGroup* RenewChoices(QMenu* AMenu, QActionGroup* AOld) {
    AMenu->clear();
    if (AOld != nullptr)
        AOld->deleteLater();
    auto* group = new QActionGroup(AMenu);
    group->setExclusive(true);
    return group;
}

// One choice of such a menu, ticked when AChecked.
QAction* AddChoice(QMenu* AMenu, QActionGroup* AGroup, const QString& AText, bool AChecked) {
    QAction* item = AMenu->addAction(AText);
    item->setCheckable(true);
    item->setActionGroup(AGroup);
    item->setChecked(AChecked);
    return item;
}

} // namespace

QAction* AddMenuItem(QMenu* AMenu, const char* AName, QObject* AContext,
                     std::function<void()> AClick) {
    QAction* item = AMenu->addAction(QString());
    item->setObjectName(QLatin1String(AName));
    QObject::connect(item, &QAction::triggered, AContext, std::move(AClick));
    return item;
}

void TfrmMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    mnuProgram = bar->addMenu(QString());
    mnuProgram->setObjectName(QStringLiteral("mnuProgram"));
    mnuTrail = AddMenuItem(mnuProgram, "mnuTrail", this, [this] { mnuTrailClick(); });
    mnuExit = AddMenuItem(mnuProgram, "mnuExit", this, [this] { mnuExitClick(); });

    mnuSettings = bar->addMenu(QString());
    mnuSettings->setObjectName(QStringLiteral("mnuSettings"));
    mnuConfig = AddMenuItem(mnuSettings, "mnuConfig", this, [this] { mnuConfigClick(); });
    mnuSettings->addSeparator()->setObjectName(QStringLiteral("mnuSep1"));
    mnuTheme = mnuSettings->addMenu(QString());
    mnuTheme->setObjectName(QStringLiteral("mnuTheme"));
    // Forty-two style names cannot have a letter each: the arrows pick one.
    mnuTheme->setProperty("kivoNoMnemonic", true);
    mnuLanguage = mnuSettings->addMenu(QString());
    mnuLanguage->setObjectName(QStringLiteral("mnuLanguage"));

    mnuHelp = bar->addMenu(QString());
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = AddMenuItem(mnuHelp, "mnuAbout", this, [this] { mnuAboutClick(); });
}

void TfrmMain::BuildThemeMenu() {
    FThemeGroup = RenewChoices(mnuTheme, FThemeGroup);
    const QString active = AppSettings ? Q(AppSettings->StyleName) : QString();
    for (const std::string& name : TThemeManager::AvailableStyles()) {
        QAction* item = AddChoice(mnuTheme, FThemeGroup, Q(name), SameTextNoCase(Q(name), active));
        item->setToolTip(Q(name));
        item->setStatusTip(Q(name));
        connect(item, &QAction::triggered, this, [this, item] { ThemeItemClick(item); });
    }
}

void TfrmMain::ThemeItemClick(QAction* AItem) {
    const std::string name = S(AItem->statusTip());
    // Restyling the whole application from inside the menu's own click is asking
    // for trouble: it runs once the click has been handled.
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            const std::string applied = TThemeManager::Apply(name);
            if (AppSettings) {
                AppSettings->StyleName = applied;
                SaveSettings();
            }
            for (QAction* item : mnuTheme->actions())
                item->setChecked(SameTextNoCase(item->statusTip(), Q(applied)));
            update();
        },
        Qt::QueuedConnection);
}

void TfrmMain::BuildLanguageMenu() {
    FLanguageGroup = RenewChoices(mnuLanguage, FLanguageGroup);
    for (int index = 0; index <= 3; ++index) {
        QAction* item =
            AddChoice(mnuLanguage, FLanguageGroup, Q(LangDisplayName(static_cast<uint8_t>(index))),
                      index == CurrentLanguage.load());
        item->setData(index);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
    }
}

void TfrmMain::LanguageItemClick(QAction* AItem) {
    const int index = AItem->data().toInt();
    if (index < 0 || index > 3)
        return;
    CurrentLanguage = static_cast<uint8_t>(index);
    if (AppSettings) {
        AppSettings->LanguageCode = LangCode(static_cast<uint8_t>(index));
        SaveSettings();
    }
    for (QAction* item : mnuLanguage->actions())
        item->setChecked(item->data().toInt() == CurrentLanguage.load());
    ApplyTexts();
    RefreshStatus();
}

void TfrmMain::ApplyTexts() {
    auto T = [](const char* ANl, const char* AFr, const char* AEn, const char* ADe) {
        return QString::fromUtf8(LangText(ANl, AFr, AEn, ADe));
    };
    setWindowTitle(QStringLiteral("KIVO-IO"));
    mnuProgram->setTitle(T("&Programma", "&Programme", "&Program", "&Programm"));
    mnuTrail->setText(T("&Triggerspoor...", "&Piste des déclenchements...", "&Trigger trail...",
                        "&Trigger-Verlauf..."));
    mnuExit->setText(T("Afsluiten", "Quitter", "Exit", "Beenden"));
    mnuSettings->setTitle(T("&Instellingen", "Para&mètres", "&Settings", "&Einstellungen"));
    mnuConfig->setText(T("Mengtafel en netwerk...", "Console et réseau...",
                         "Mixing console and network...", "Mischpult und Netzwerk..."));
    mnuTheme->setTitle(T("Thema", "Thème", "Theme", "Design"));
    mnuLanguage->setTitle(T("Taal", "Langue", "Language", "Sprache"));
    mnuHelp->setTitle(QStringLiteral("&?"));
    mnuAbout->setText(T("Omtrent...", "À propos...", "About...", "Über..."));

    lblServerTitle->SetFullText(QStringLiteral("KIVO-SERVER"));
    lblLiveTitle->SetFullText(QStringLiteral("KIVO-LIVE"));
    lblConsoleTitle->SetFullText(T("MENGTAFEL", "CONSOLE", "MIXING CONSOLE", "MISCHPULT"));
    lblNextTitle->SetFullText(T("STRAKS LIVE", "BIENTÔT EN DIRECT", "LIVE NEXT", "GLEICH LIVE"));
    // The titles keep one size whatever the language: each fits its longest translation.
    lblConsoleTitle->SetFitTexts({QStringLiteral("MENGTAFEL"), QStringLiteral("CONSOLE"),
                                  QStringLiteral("MIXING CONSOLE"), QStringLiteral("MISCHPULT")});
    lblNextTitle->SetFitTexts({QStringLiteral("STRAKS LIVE"),
                               QString::fromUtf8("BIENTÔT EN DIRECT"), QStringLiteral("LIVE NEXT"),
                               QStringLiteral("GLEICH LIVE")});
    TEllipsisLabel::FitAlike({lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle});

    lblTest->SetFullText(
        T("Test mengtafel:", "Test console :", "Test console:", "Test Mischpult:"));
    btnTestDeck1->setText(T("Start speler 1", "Lecteur 1", "Start player 1", "Start Player 1"));
    btnTestDeck2->setText(T("Start speler 2", "Lecteur 2", "Start player 2", "Start Player 2"));
    btnTestDeck3->setText(T("Start speler 3", "Lecteur 3", "Start player 3", "Start Player 3"));
    lblTestLive->SetFullText(
        T("Test KIVO-Live:", "Test KIVO-Live :", "Test KIVO-Live:", "Test KIVO-Live:"));
    // The two labels of the test rows are read as one column: one font size.
    TEllipsisLabel::FitAlike({lblTest, lblTestLive});
    btnLivePlay->setText(QStringLiteral("PLAY"));
    btnLiveStop->setText(QStringLiteral("STOP"));
    btnLivePause->setText(QStringLiteral("PAUSE"));
    btnLiveCue->setText(QStringLiteral("CUE"));
    FillTestDeckList();
    UpdateRecordButton();

    chkUseLog->setText(
        T("Logging ingeschakeld", "Journal activé", "Logging enabled", "Protokoll aktiviert"));
    // At the smallest width the logging switch sits beside the live test buttons:
    // the window never gets so narrow that its text is cut.
    setMinimumWidth(std::max(Scaled(744, this), btnLiveCue->geometry().right() + Scaled(8, this) +
                                                    chkUseLog->sizeHint().width() +
                                                    Scaled(8, this)));
    // ... but never wider than the screen can show (a long caption at 144 dpi).
    if (const QScreen* screen = this->screen()) {
        const QMargins frame = ExpectedFrame(this);
        setMinimumWidth(std::min(minimumWidth(), screen->availableGeometry().width() -
                                                     frame.left() - frame.right()));
    }
    btnMinimize->setText(T("Minimaliseren", "Réduire", "Minimize", "Minimieren"));
    popOpen->setText(T("Openen", "Ouvrir", "Open", "Öffnen"));
    popExit->setText(mnuExit->text());
    SetLogHeaders(T("Tijdstip", "Heure", "Time", "Zeitpunkt"),
                  T("Gebeurtenis", "Événement", "Event", "Ereignis"));
    UpdateTray();
    AssignMnemonics(this);
    AssignMenuMnemonics(popTray);
}

} // namespace kivo
