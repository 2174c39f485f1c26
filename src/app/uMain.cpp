// The main window: building it (layout, FormCreate and FormDestroy), the status
// cards and the event log. Routing is in uMainRouting.cpp, menus, tray and the
// countdown in uMainWindow.cpp.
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

// Status colours of the dots.
const QColor clGreen(0, 176, 80);
const QColor clGrey(128, 128, 128);
const QColor clRed(255, 0, 0);
const QColor clAmber(255, 215, 0);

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

void TfrmMain::PlaceOnScreen() {
    // Client area 880 x 600 below the menu, which only has its height once its
    // items carry their texts.
    resize(Scaled(880, this), Scaled(600, this) + menuBar()->sizeHint().height());
    // On a small or high-dpi screen the designed size may not fit: the window
    // takes what the screen has, title bar and menus inside it.
    FitWindowToScreen(this);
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

void TfrmMain::SetTabOrder() {
    // The test rows as they read, row by row and left to right: where the logging
    // switch stands depends on the window's width (see FormResize). Then the log
    // and the minimise button.
    if (lvLog == nullptr || btnMinimize == nullptr)
        return;
    std::vector<QWidget*> row{btnTestDeck1, btnTestDeck2, btnTestDeck3, FBtnRecord, cmbTestDeck,
                              btnLivePlay,  btnLiveStop,  btnLivePause, btnLiveCue, chkUseLog};
    row.erase(std::remove(row.begin(), row.end(), nullptr), row.end());
    const int half = Scaled(88, this) / 2;
    std::stable_sort(row.begin(), row.end(), [half](const QWidget* A, const QWidget* B) {
        const int rowA = A->geometry().center().y() / half;
        const int rowB = B->geometry().center().y() / half;
        return rowA != rowB ? rowA < rowB : A->x() < B->x();
    });
    row.push_back(lvLog);
    row.push_back(btnMinimize);
    for (size_t i = 1; i < row.size(); ++i)
        setTabOrder(row[i - 1], row[i]);
}

bool TfrmMain::SaveSettings() {
    if (!AppSettings)
        return false;
    std::string error;
    if (AppSettings->Save(error))
        return true;
    if (AppSettings->SaveRefused())
        return false; // OnSaveRefused has said it, once
    AddErrorLog(
        fmt::sprintf(LangText("FOUT: instellingen kunnen niet bewaard worden: %s",
                              "ERREUR : les paramètres ne peuvent pas être enregistrés : %s",
                              "ERROR: settings cannot be saved: %s",
                              "FEHLER: Einstellungen können nicht gespeichert werden: %s"),
                     error));
    return false;
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    if (type == QEvent::Resize && (AWatched == pnlStatus || AWatched == pnlTest))
        FormResize();
    else
        WatchCountdownInput(AWatched, AEvent);
    return QMainWindow::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------
// Status cards

void TfrmMain::FormResize() {
    if (pnlStatus == nullptr)
        return;
    const int pad = Scaled(8, this);
    const int margin = Scaled(4, this);
    const int inner = pnlStatus->width() - 2 * pad;
    const int cardWidth = inner / 4;
    const int top = pad;
    const int height = pnlStatus->height() - 2 * pad;
    int x = pad;
    for (QWidget* card : {pnlCardServer, pnlCardLive, pnlCardConsole}) {
        card->setGeometry(x + margin, top, cardWidth, height);
        x += cardWidth + 2 * margin;
    }
    pnlCardNext->setGeometry(x + margin, top,
                             std::max(1, pnlStatus->width() - pad - margin - x - margin), height);
    // The info line is anchored left and right: it keeps its designed right gap.
    const int infoLeft = Scaled(14, this);
    const int infoRightGap = Scaled(10, this);
    for (QLabel* infoLabel : {lblServerInfo, lblLiveInfo, lblConsoleInfo, lblNextInfo}) {
        QWidget* card = infoLabel->parentWidget();
        infoLabel->setGeometry(infoLeft, infoLabel->y(),
                               std::max(1, card->width() - infoLeft - infoRightGap),
                               infoLabel->height());
    }
    // Titles keep their designed width, but never reach past their card; the
    // four share one font size.
    for (QLabel* title : {lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle}) {
        QWidget* card = title->parentWidget();
        title->resize(
            std::max(1, std::min(Scaled(150, this), card->width() - title->x() - Scaled(4, this))),
            title->height());
    }
    TEllipsisLabel::FitAlike({lblServerTitle, lblLiveTitle, lblConsoleTitle, lblNextTitle});

    // The logging switch is anchored to the top right. Where the window is too
    // narrow for it beside the recording button, it moves down beside the live
    // test buttons, so it never covers another control.
    if (pnlTest != nullptr && chkUseLog != nullptr) {
        const int width = Scaled(196, this);
        const int right = pnlTest->width() - Scaled(12, this);
        const int firstRowEnd = (FBtnRecord != nullptr ? FBtnRecord->geometry().right()
                                                       : btnTestDeck3->geometry().right()) +
                                Scaled(4, this);
        if (right - width >= firstRowEnd) {
            chkUseLog->setGeometry(right - width, Scaled(13, this), width, Scaled(19, this));
        } else {
            const int left =
                std::max(btnLiveCue->geometry().right() + Scaled(8, this), right - width);
            chkUseLog->setGeometry(left, Scaled(50, this),
                                   std::max(1, pnlTest->width() - left - Scaled(4, this)),
                                   Scaled(19, this));
        }
        SetTabOrder();
    }
}

namespace {
const char* NotConnectedText();
} // namespace

void TfrmMain::SetCard(TStatusDot* AShape, QLabel* AInfo, const QColor& AColor,
                       const std::string& AText, const std::string& AKeptTail) {
    AShape->SetColor(AColor);
    // A name or a type name before the state may be cut; "Not connected" before
    // "lost since" is a state itself: whole, or left out where there is no room.
    if (auto* label = dynamic_cast<TEllipsisLabel*>(AInfo))
        label->SetFullText(Q(AText + AKeptTail), static_cast<int>(Q(AKeptTail).size()),
                           AText == NotConnectedText());
    else
        AInfo->setText(Q(AText + AKeptTail));
}

namespace {

std::string JoinNames(const std::vector<std::string>& ANames, std::size_t ATotal) {
    std::string result;
    for (const std::string& name : ANames) {
        if (!result.empty())
            result += ", ";
        result += name;
    }
    // The summary holds the first names only; the card says how many more there are.
    if (ATotal > ANames.size())
        result += fmt::sprintf(" (+%d)", static_cast<int>(ATotal - ANames.size()));
    return result;
}

// A steady clock for the redraw interval.
qint64 NowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

const char* NotConnectedText() {
    return LangText("Niet verbonden", "Non connecté", "Not connected", "Nicht verbunden");
}

} // namespace

void TfrmMain::ScheduleRefresh() {
    if (FRefreshTimer->isActive())
        return;
    const qint64 since = FLastRefreshMs < 0 ? RefreshIntervalMs : NowMs() - FLastRefreshMs;
    if (since >= RefreshIntervalMs) {
        RefreshStatus();
        return;
    }
    FRefreshTimer->start(static_cast<int>(RefreshIntervalMs - since));
}

std::string TfrmMain::RoleNames(const std::vector<THubClientInfo>& AClients,
                                const std::string& ARole) {
    std::string result;
    for (const THubClientInfo& client : AClients) {
        if (client.Role != ARole)
            continue;
        if (!result.empty())
            result += ", ";
        result += client.Name;
    }
    return result;
}

void TfrmMain::ShowServerCard(const THubSummary& ASummary) {
    if (!ASummary.Active) {
        ShowLostCard(lkHub, shpServer, lblServerInfo, std::string());
        SetCard(shpServer, lblServerInfo, clRed,
                LangText("Hub niet actief", "Hub inactif", "Hub not active", "Hub nicht aktiv"));
        return;
    }
    if (ShowLostCard(lkServer, shpServer, lblServerInfo, NotConnectedText()))
        return;
    const std::string names = JoinNames(ASummary.ServerNames, ASummary.ServerCount);
    if (names.empty()) {
        SetCard(shpServer, lblServerInfo, clGrey, NotConnectedText());
        return;
    }
    // A long name is cut, never the mode after it.
    const std::string& mode = ASummary.ServerMode;
    std::string modeText;
    if (mode == "LIVE")
        modeText = "  -  LIVE";
    else if (mode == "AUTO")
        modeText =
            std::string("  -  ") + LangText("AUTOMAAT", "AUTOMATE", "AUTOMATIC", "AUTOMATIK");
    SetCard(shpServer, lblServerInfo, clGreen, names, modeText);
}

void TfrmMain::ShowLiveCard(const THubSummary& ASummary) {
    if (ShowLostCard(lkLive, shpLive, lblLiveInfo, NotConnectedText()))
        return;
    const std::string names = JoinNames(ASummary.LiveNames, ASummary.LiveCount);
    if (names.empty())
        SetCard(shpLive, lblLiveInfo, clGrey, NotConnectedText());
    else
        SetCard(shpLive, lblLiveInfo, clGreen, names);
}

void TfrmMain::ShowConsoleCard() {
    const int32_t consoleType = AppSettings ? AppSettings->ConsoleType : 0;
    if (consoleType == 0) {
        SetCard(shpConsole, lblConsoleInfo, clGrey, LangText("Geen", "Aucune", "None", "Keines"));
        return;
    }
    const std::string typeName = TAppSettings::ConsoleTypeName(consoleType);
    if (ShowLostCard(lkConsole, shpConsole, lblConsoleInfo, typeName))
        return;
    const TLinkInfo& link = LinkHealth().Info(lkConsole);
    if (link.State == TLinkState::Connected && !link.Detail.empty())
        // Open but not answering as it should ("connected, no answer to PING"): said, in amber.
        SetCard(shpConsole, lblConsoleInfo, clAmber, typeName, " - " + link.Detail);
    else if (link.State == TLinkState::Connected)
        SetCard(shpConsole, lblConsoleInfo, clGreen, typeName);
    else
        // The state word stays whole; a long type name gives way first.
        SetCard(shpConsole, lblConsoleInfo, clGrey, typeName,
                std::string(" - ") +
                    LangText("verbinden...", "connexion...", "connecting...", "verbinden..."));
}

void TfrmMain::ShowNextLiveCard(const THubSummary& ASummary) {
    if (ASummary.ServerCount == 0)
        SetCard(shpNext, lblNextInfo, clGrey, "-");
    else if (ASummary.NextLivePending)
        SetCard(shpNext, lblNextInfo, clAmber,
                LangText("Volgende overname", "Prochaine reprise", "Next takeover",
                         "Nächste Übernahme"));
    else
        SetCard(shpNext, lblNextInfo, clGrey,
                LangText("Niet aangevraagd", "Non demandé", "Not requested", "Nicht angefordert"));
}

void TfrmMain::RefreshStatus() {
    FRefreshTimer->stop();
    FLastRefreshMs = NowMs();
    ++FRefreshCount;
    // Names are shown up to what a card can hold; the summary copies no more.
    const THubSummary summary = FRouting->Hub ? FRouting->Hub->Summary() : THubSummary{};
    SyncPeerLinks(summary);
    ShowServerCard(summary);
    ShowLiveCard(summary);
    ShowConsoleCard();
    UpdateRecordButton();
    ShowNextLiveCard(summary);
    StatusCardsShown();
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
