// The main window: building it (layout, FormCreate and FormDestroy) and the event
// log. The other parts of the window each have a file of their own: uMainCards.cpp
// (status cards), uMainTestRow.cpp (test row), uMainMenus.cpp (menus and texts),
// uMainTray.cpp (tray), uMainWindow.cpp (placement and the start-up countdown),
// uMainSettings.cpp (the settings file), uMainRouting.cpp (hub, router and engine).
#include "uMain.h"
#include "uLogModel.h"
#include "uMainPrivate.h"

#include "uAbout.h"
#include "uAppSettings.h"
#include "uLanguage.h"
#include "uLogger.h"
#include "uMainQueue.h"
#include "uProgramFolder.h"
#include "uSocketFilter.h"

#include <QAbstractNativeEventFilter>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <fmt/printf.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

// The built-in icon sits in a static library: its resources must be pulled in by hand.
static void InitMainResources() {
    Q_INIT_RESOURCE(kivo);
}

namespace kivo {

namespace {

constexpr int MaxLogLines = 2000;

// The first separator character of a Qt date or time format ("dd.MM.yy" gives
// "."), or AFallback when the format has none.
QString SeparatorOf(const QString& AFormat, const QString& AFallback) {
    for (const QChar c : AFormat) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('\'') && !c.isSpace())
            return QString(c);
    }
    return AFallback;
}

// "dd/mm/yyyy hh:nn:ss" with the date and time separators of the user's locale.
const QString& LogStampFormat() {
    static const QString format = [] {
        const QLocale locale = QLocale::system();
        const QString ds =
            SeparatorOf(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
        const QString ts =
            SeparatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
        auto quoted = [](const QString& s) {
            return s == QLatin1String("'") ? QStringLiteral("''")
                                           : QLatin1Char('\'') + s + QLatin1Char('\'');
        };
        return QStringLiteral("dd") + quoted(ds) + QStringLiteral("MM") + quoted(ds) +
               QStringLiteral("yyyy hh") + quoted(ts) + QStringLiteral("mm") + quoted(ts) +
               QStringLiteral("ss");
    }();
    return format;
}

} // namespace

QString LogStampNow() {
    return QDateTime::currentDateTime().toString(LogStampFormat());
}

QString LogStampText(const QDateTime& AWhen) {
    return AWhen.toString(LogStampFormat());
}

QString LogTimeSeparator() {
    return SeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QString Q(const std::string& AText) {
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

std::string S(const QString& AText) {
    return AText.toUtf8().toStdString();
}

// ---------------------------------------------------------------------------
// Building the window

void TfrmMain::BuildLayout() {
    setObjectName(QStringLiteral("frmMain"));
    QFont font(QStringList{QStringLiteral("Segoe UI"), QFont().defaultFamily()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(Scaled(12, this));
    setFont(font);
    QFont titleFont = font;
    titleFont.setPixelSize(Scaled(14, this));
    titleFont.setBold(true);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlClient"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnlStatus = new QWidget(central);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFixedHeight(Scaled(92, this));
    pnlStatus->installEventFilter(this);
    column->addWidget(pnlStatus);

    auto makeCard = [&](const char* AName, const char* AShape, const char* ATitle,
                        const char* AInfo, TStatusDot*& AShapeOut, TEllipsisLabel*& ATitleOut,
                        TEllipsisLabel*& AInfoOut) {
        auto* card = new QFrame(pnlStatus);
        card->setObjectName(QLatin1String(AName));
        card->setFrameShape(QFrame::Panel);
        card->setFrameShadow(QFrame::Sunken);
        AShapeOut = new TStatusDot(card);
        AShapeOut->setObjectName(QLatin1String(AShape));
        AShapeOut->setGeometry(Scaled(14, this), Scaled(14, this), Scaled(14, this),
                               Scaled(14, this));
        ATitleOut = new TEllipsisLabel(card);
        ATitleOut->SetFullText(QStringLiteral("TITEL"));
        ATitleOut->setObjectName(QLatin1String(ATitle));
        ATitleOut->setFont(titleFont);
        ATitleOut->SetShrinkToFit(true);
        ATitleOut->setGeometry(Scaled(38, this), Scaled(11, this), Scaled(150, this),
                               Scaled(19, this));
        AInfoOut = new TEllipsisLabel(card);
        AInfoOut->setObjectName(QLatin1String(AInfo));
        AInfoOut->SetFullText(QStringLiteral("-"));
        AInfoOut->setGeometry(Scaled(14, this), Scaled(42, this), Scaled(176, this),
                              Scaled(17, this));
        return card;
    };
    TEllipsisLabel* info = nullptr;
    pnlCardServer = makeCard("pnlCardServer", "shpServer", "lblServerTitle", "lblServerInfo",
                             shpServer, lblServerTitle, info);
    lblServerInfo = info;
    pnlCardLive = makeCard("pnlCardLive", "shpLive", "lblLiveTitle", "lblLiveInfo", shpLive,
                           lblLiveTitle, info);
    lblLiveInfo = info;
    pnlCardConsole = makeCard("pnlCardConsole", "shpConsole", "lblConsoleTitle", "lblConsoleInfo",
                              shpConsole, lblConsoleTitle, info);
    lblConsoleInfo = info;
    pnlCardNext = makeCard("pnlCardNext", "shpNext", "lblNextTitle", "lblNextInfo", shpNext,
                           lblNextTitle, info);
    lblNextInfo = info;

    pnlTest = new QWidget(central);
    pnlTest->setObjectName(QStringLiteral("pnlTest"));
    pnlTest->setFixedHeight(Scaled(88, this));
    pnlTest->installEventFilter(this);
    column->addWidget(pnlTest);

    auto place = [this](QWidget* AWidget, const char* AName, int ALeft, int ATop, int AWidth,
                        int AHeight) {
        AWidget->setObjectName(QLatin1String(AName));
        AWidget->setGeometry(Scaled(ALeft, this), Scaled(ATop, this), Scaled(AWidth, this),
                             Scaled(AHeight, this));
    };
    lblTest = new TEllipsisLabel(pnlTest);
    place(lblTest, "lblTest", 16, 14, 88, 15);
    lblTest->SetShrinkToFit(true);
    lblTestLive = new TEllipsisLabel(pnlTest);
    place(lblTestLive, "lblTestLive", 16, 52, 88, 15);
    lblTestLive->SetShrinkToFit(true);

    btnTestDeck1 = new QPushButton(pnlTest);
    place(btnTestDeck1, "btnTestDeck1", 110, 8, 120, 28);
    btnTestDeck2 = new QPushButton(pnlTest);
    place(btnTestDeck2, "btnTestDeck2", 236, 8, 120, 28);
    btnTestDeck3 = new QPushButton(pnlTest);
    place(btnTestDeck3, "btnTestDeck3", 362, 8, 120, 28);
    cmbTestDeck = new QComboBox(pnlTest);
    cmbTestDeck->setEditable(false);
    place(cmbTestDeck, "cmbTestDeck", 110, 46, 120, 23);
    // Qt's combo box wants a little more height than the designed 23 for its text.
    cmbTestDeck->setGeometry(cmbTestDeck->x(), cmbTestDeck->y() - Scaled(1, this),
                             cmbTestDeck->width(), Scaled(26, this));
    btnLivePlay = new QPushButton(pnlTest);
    place(btnLivePlay, "btnLivePlay", 236, 46, 90, 28);
    btnLiveStop = new QPushButton(pnlTest);
    place(btnLiveStop, "btnLiveStop", 332, 46, 90, 28);
    btnLivePause = new QPushButton(pnlTest);
    place(btnLivePause, "btnLivePause", 428, 46, 90, 28);
    btnLiveCue = new QPushButton(pnlTest);
    place(btnLiveCue, "btnLiveCue", 524, 46, 90, 28);
    chkUseLog = new QCheckBox(pnlTest);
    place(chkUseLog, "chkUseLog", 672, 13, 196, 19);

    lvLog = new TLogView(central);
    lvLog->setObjectName(QStringLiteral("lvLog"));
    FLogModel = new TLogModel(MaxLogLines, lvLog);
    lvLog->setModel(FLogModel);
    FLogModel->FVisibleRows = [this] {
        const QRect area = lvLog->viewport()->rect();
        const QModelIndex first = lvLog->indexAt(area.topLeft());
        QModelIndex last = lvLog->indexAt(QPoint(area.left(), area.bottom()));
        if (!first.isValid())
            return std::pair<int, int>(-1, -1);
        return std::pair<int, int>(first.row(),
                                   last.isValid() ? last.row() : FLogModel->rowCount() - 1);
    };
    FLogModel->FShowShift = [this](int ARows) { return lvLog->ShowShift(ARows); };
    lvLog->setRootIsDecorated(false);
    lvLog->setItemsExpandable(false);
    lvLog->setUniformRowHeights(true);
    lvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvLog->setSelectionMode(QAbstractItemView::SingleSelection);
    lvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvLog->setAllColumnsShowFocus(true);
    // The event column takes the width the window gives it; a line it still cuts
    // shows whole as tooltip.
    lvLog->header()->setStretchLastSection(true);
    lvLog->setColumnWidth(0, Scaled(150, this));
    lvLog->setColumnWidth(1, Scaled(690, this));
    // Painting a new line must not cost the layout of every row shown, nor the
    // style's painting of scroll bars that did not change.
    lvLog->setItemDelegate(new TLogDelegate(*FLogModel, lvLog));
    lvLog->setVerticalScrollBar(new TLogScrollBar(Qt::Vertical, lvLog));
    lvLog->setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal, lvLog));
    column->addWidget(lvLog, 1);

    btnMinimize = new QPushButton(central);
    btnMinimize->setObjectName(QStringLiteral("btnMinimize"));
    btnMinimize->setFixedHeight(Scaled(45, this));
    column->addWidget(btnMinimize);

    connect(btnTestDeck1, &QPushButton::clicked, this, [this] { btnTestDeckClick(1); });
    connect(btnTestDeck2, &QPushButton::clicked, this, [this] { btnTestDeckClick(2); });
    connect(btnTestDeck3, &QPushButton::clicked, this, [this] { btnTestDeckClick(3); });
    connect(btnLivePlay, &QPushButton::clicked, this, [this] { btnTestLiveClick(1); });
    connect(btnLiveStop, &QPushButton::clicked, this, [this] { btnTestLiveClick(2); });
    connect(btnLivePause, &QPushButton::clicked, this, [this] { btnTestLiveClick(3); });
    connect(btnLiveCue, &QPushButton::clicked, this, [this] { btnTestLiveClick(4); });
    connect(chkUseLog, &QCheckBox::clicked, this, [this] { chkUseLogClick(); });
    connect(btnMinimize, &QPushButton::clicked, this, [this] { MinimizeToTray(); });

    // Smallest outer size 760 x 400 (what is left of it once the window frame
    // is taken off).
    setMinimumSize(Scaled(744, this), Scaled(361, this));
}

TfrmMain::TfrmMain(TMainQueue& AQueue, QWidget* AParent, TMainQueue* AConsoleQueue)
    : QMainWindow(AParent), FQueue(AQueue),
      FConsoleQueue(AConsoleQueue != nullptr ? *AConsoleQueue : AQueue),
      FRouting(std::make_unique<TRouting>()) {
    InitMainResources();
    setWindowTitle(QStringLiteral("KIVO-IO"));
    // A zero timer fires once the events waiting now are handled: the lines of
    // a burst reach the view together, after the peer line of a trigger has left.
    FLogViewTimer = new QTimer(this);
    FLogViewTimer->setSingleShot(true);
    FLogViewTimer->setInterval(0);
    connect(FLogViewTimer, &QTimer::timeout, this, [this] { ShowLogLines(); });
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setSingleShot(true);
    connect(FRefreshTimer, &QTimer::timeout, this, [this] { RefreshStatus(); });
    BuildLayout();
    BuildMenus();

    // 1-2. The icon: a KIVO-IO.ico beside the program replaces the built-in one.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/kivo/kivo.png"));
    const QIcon fileIcon = ReadIconFile(PathJoin(ProgramFolder(), "KIVO-IO.ico"));
    if (!fileIcon.isNull()) {
        icon = fileIcon;
        QApplication::setWindowIcon(icon);
    }
    setWindowIcon(icon);
    FTray->setIcon(icon);
    FTrayBaseIcon = icon;
    ShowTrayIcon();
    UpdateTray();

    // 3. The logging switch, and the log writer's failures shown here.
    chkUseLog->setChecked(AppSettings ? AppSettings->Logging : false);
    // What the log file of one day may grow to: then only errors go in.
    SetLogDailyCap(static_cast<uint64_t>(AppSettings ? AppSettings->LogLimitMB : 64) * 1024u *
                   1024u);
    WatchLogWriter(*this, FQueue, FRouting->Alive);
    // 4. The socket filter's file.
    if (SocketFilter)
        SocketFilter->Load();
    // 5-7. Recording button, theme and language menus, texts.
    CreateRecordButton();
    BuildThemeMenu();
    BuildLanguageMenu();
    ApplyTexts();
    SetTabOrder();
    PlaceOnScreen();
    // 8. Minimising goes to the tray: see changeEvent.
    // Settings that could not be read say so first, and each refused save once.
    if (AppSettings) {
        if (AppSettings->LoadFailed())
            AddErrorLog(LangText("FOUT: ", "ERREUR : ", "ERROR: ", "FEHLER: ") +
                            AppSettings->LoadFailureText(),
                        true); // the start already put it in the log file
        AppSettings->OnSaveRefused = [this](const std::string& AReason) {
            AddErrorLog(fmt::sprintf(LangText("FOUT: instellingen niet bewaard: %s",
                                              "ERREUR : paramètres non enregistrés : %s",
                                              "ERROR: settings not saved: %s",
                                              "FEHLER: Einstellungen nicht gespeichert: %s"),
                                     AReason));
        };
    }
    // 9-11. Hub and engine, wired before they start.
    CreateHubAndEngine();
    StartHub();
    StartConsole();
    RefreshStatus();
    RestartStatusServer();
    // 12-14. The countdown to the tray; a mouse press anywhere in the program stops it.
    FStartupMinimizeSeconds = 5;
    FStartupMinimizeTimer = new QTimer(this);
    FStartupMinimizeTimer->setObjectName(QStringLiteral("FStartupMinimizeTimer"));
    FStartupMinimizeTimer->setInterval(1000);
    connect(FStartupMinimizeTimer, &QTimer::timeout, this, [this] { StartupMinimizeTick(); });
    qApp->installEventFilter(this);
    WatchFrameClicks();
    // Focus moving from one control to another is the user's doing (the first
    // focus of a window being shown comes from nowhere).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* AOld, QWidget* ANow) {
        if (AOld != nullptr && ANow != nullptr && AOld->window() == ANow->window())
            CountdownKeyboard();
    });
    LogCountdown();
    FStartupMinimizeTimer->start();
    FormResize();
}

TfrmMain::~TfrmMain() {
    StopWatchingLogWriter(FRouting->Alive);
    qApp->removeEventFilter(this);
    if (FFrameClicks)
        qApp->removeNativeEventFilter(FFrameClicks.get());
    if (FStartupMinimizeTimer != nullptr)
        FStartupMinimizeTimer->stop();
    DestroyHubAndEngine();
    if (AppSettings) {
        AppSettings->OnSaveRefused = nullptr; // the event log goes with the window
        AppSettings->Logging = chkUseLog->isChecked();
        std::string error;
        // The event log goes with the window, and the log file may be what fails:
        // a failure is said on standard error as well.
        if (!AppSettings->Save(error)) {
            LogError("Settings save", error);
            std::fprintf(
                stderr, "KIVO-IO: %s\n",
                fmt::sprintf(LangText("instellingen niet bewaard: %s",
                                      "paramètres non enregistrés : %s", "settings not saved: %s",
                                      "Einstellungen nicht gespeichert: %s"),
                             error)
                    .c_str());
        }
    }
    if (FTray != nullptr)
        FTray->hide();
}

// ---------------------------------------------------------------------------
// Event log

bool TfrmMain::ShowLine(const std::string& AText, bool AAlways, TLogCategory ACategory) {
    const bool logging = chkUseLog != nullptr && chkUseLog->isChecked();
    if (!AAlways && !logging)
        return false;
    // The local time and its text are worked out once a second, not once a line.
    static qint64 stampSecond = -1;
    static QString stamp;
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != stampSecond) {
        stampSecond = second;
        stamp = QDateTime::currentDateTime().toString(LogStampFormat());
    }
    // Only data here: the view lays out, scrolls and paints once per event-loop
    // turn, after whatever the caller still has to send.
    if (FLogModel->Append(stamp, Q(AText)))
        FLogViewTimer->start();
    StatusGlue().LogAdded(S(stamp), AText, ACategory);
    return logging;
}

void TfrmMain::AddLog(const std::string& AText, bool AAlways, TLogCategory ACategory) {
    if (ShowLine(AText, AAlways, ACategory))
        LogInfo(ACategory, AText);
}

void TfrmMain::AddErrorLog(const std::string& AText, bool AInFile, TLogCategory ACategory) {
    if (!ShowLine(AText, true, ACategory) || AInFile)
        return;
    // The entry's level says ERROR; the window's own word for it is not repeated.
    std::string text = AText;
    for (const char* mark : {"FOUT: ", "ERREUR : ", "ERROR: ", "FEHLER: "})
        if (text.rfind(mark, 0) == 0) {
            text.erase(0, std::char_traits<char>::length(mark));
            break;
        }
    LogError(ACategory, text);
}

void TfrmMain::ShowLogLines() {
    if (!FLogModel->Unpublished())
        return;
    const int known = FLogModel->rowCount();
    FLogModel->Publish();
    lvLog->ShowAppended(known);
}

void TfrmMain::chkUseLogClick() {
    if (AppSettings)
        AppSettings->Logging = chkUseLog->isChecked();
}

int TfrmMain::LogCount() const {
    return FLogModel->Count();
}

std::string TfrmMain::LogLine(int AIndex) const {
    const auto* line = FLogModel->Line(AIndex);
    return line != nullptr ? S(line->second) : std::string();
}

std::string TfrmMain::LogStamp(int AIndex) const {
    const auto* line = FLogModel->Line(AIndex);
    return line != nullptr ? S(line->first) : std::string();
}

void TfrmMain::SetLogHeaders(const QString& ATime, const QString& AEvent) {
    FLogModel->SetHeaders(ATime, AEvent);
}

} // namespace kivo
