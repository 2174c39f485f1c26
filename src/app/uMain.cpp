// The main window: building it (layout, constructor and destructor) and the event
// log. The other parts of the window each have a file of their own: uMainCards.cpp
// (status cards), uMainTestRow.cpp (test row), uMainMenus.cpp (menus and texts),
// uMainTray.cpp (tray), uMainWindow.cpp (placement and the start-up countdown),
// uMainSettings.cpp (the settings file), uMainRouting.cpp (hub, router and engine).
#include "uMain.h"
#include "uLogModel.h"
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uLogger.h"
#include "uSocketFilter.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <string>
#include <utility>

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

    column->addWidget(BuildCards(central, titleFont));
    column->addWidget(BuildTestRow(central));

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
    BuildTray();
    // The icon: a KIVO-IO.ico beside the program replaces the built-in one.
    SetProgramIcon();
    // The logging switch, and the log writer's failures shown here.
    ApplyLogSettings();
    WatchLogWriter(*this, FQueue, FRouting->Alive);
    // The socket filter's file.
    if (SocketFilter)
        SocketFilter->Load();
    // Recording button, theme and language menus, texts.
    CreateRecordButton();
    BuildThemeMenu();
    BuildLanguageMenu();
    ApplyTexts();
    SetTabOrder();
    PlaceOnScreen();
    // Minimising goes to the tray: see changeEvent.
    // Settings that could not be read say so first, and each refused save once.
    WatchSettingsFile();
    // Hub and engine, wired before they start.
    CreateHubAndEngine();
    StartHub();
    StartConsole();
    RefreshStatus();
    RestartStatusServer();
    // The countdown to the tray; a mouse press anywhere in the program stops it.
    StartCountdown();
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
    SaveSettingsOnClose();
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
    lvLog->ShowNew();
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
