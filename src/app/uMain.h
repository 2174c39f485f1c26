#pragma once
// The main window: owns the hub, the router and the console engine, logs what the
// router made of each console action (the router sends it on the worker's thread),
// shows the four status cards, the test row and the event log, and is hidden in
// the tray between uses.
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QRect>
#include <QWidget>

#include "uLinkHealth.h"
#include "uLogCategory.h"
#include "uWidgets.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractNativeEventFilter;
class QAction;
class QActionGroup;
class QCheckBox;
class QFont;
class QComboBox;
class QMenu;
class QMoveEvent;
class QResizeEvent;
class QShowEvent;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeView;

namespace kivo {

class TMainQueue;
class TKivoHub;
class TConsoleEngine;
struct THubClientInfo;
struct THubDelivery;
struct THubSummary;
struct TRouteResult;
class TTrail;

class TLogModel;   // the lines of the event log (uLogModel.h)
class TLogView;    // the event log's list (uLogModel.h)
class TStatusGlue; // the status page's side of the window (uStatusGlue.h)

class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window, creates and starts hub and engine and starts the
    // countdown to the tray. AQueue must outlive the window. The
    // console engine posts through AConsoleQueue when given (a queue the main
    // thread serves before AQueue, so a trigger never waits behind hub texts).
    explicit TfrmMain(TMainQueue& AQueue, QWidget* AParent = nullptr,
                      TMainQueue* AConsoleQueue = nullptr);
    // Frees the engine, then the hub, stores the logging switch and saves the
    // settings.
    ~TfrmMain() override;

    TConsoleEngine* Console() const;
    TKivoHub* Hub() const;
    TMainQueue& Queue() const { return FQueue; }
    // Error text of the last failed hub start; empty after a successful one.
    const std::string& HubError() const { return FHubError; }

    // One line into the event log; AAlways false marks a verbose line, shown
    // (and written to the log file) only while logging is switched on. ACategory
    // says where the line comes from (its tag in the file, the page's filter).
    void AddLog(const std::string& AText, bool AAlways, TLogCategory ACategory = TLogCategory::App);
    // A shown line that reports an error: while logging is on it reaches the log
    // file as an ERROR entry (without the window's "ERROR:" in front), unless
    // AInFile says the caller wrote one already.
    void AddErrorLog(const std::string& AText, bool AInFile = false,
                     TLogCategory ACategory = TLogCategory::App);
    // Redraws the four status cards (and the recording button).
    void RefreshStatus();
    // Asks for a redraw of the cards: at once when none ran in the last
    // RefreshIntervalMs, otherwise once when that interval is over.
    void ScheduleRefresh();
    static constexpr int RefreshIntervalMs = 100;
    // Number of card redraws so far (what a burst of notices costs).
    int RefreshCount() const { return FRefreshCount; }
    // Shows the event log lines added so far: one layout, scroll and repaint.
    void ShowLogLines();
    // (Re)starts the hub on the configured listen port and logs the outcome.
    void StartHub();
    // Restarts the console engine from the settings and logs what it connects.
    void StartConsole();
    // Saves the settings file; a failure is shown in the event log. True when saved.
    bool SaveSettings();

    // The names of the clients of ARole in the order given, joined by ", ".
    static std::string RoleNames(const std::vector<THubClientInfo>& AClients,
                                 const std::string& ARole);

    // Called after Apply or OK in the settings dialog changed StatusPort or
    // StatusAddress (the status server restarts from it).
    std::function<void()> OnStatusSettingsChanged;

    // Menu handlers that live in their own files (the About box, the settings dialog).
    void mnuAboutClick();
    void mnuConfigClick();

    // The status page (uMainStatus.cpp): (re)started from the settings; its port, 0 when off.
    void RestartStatusServer();
    int32_t StatusPort() const;

    void MinimizeToTray();
    void RestoreFromTray();
    void mnuExitClick();
    // One second of the start-up countdown; public so a test can step it.
    void StartupMinimizeTick();
    QTimer* StartupMinimizeTimer() const { return FStartupMinimizeTimer; }
    int StartupMinimizeSeconds() const { return FStartupMinimizeSeconds; }
    QSystemTrayIcon* Tray() const { return FTray; }
    // Whether minimising hides the window in the tray (false: task bar).
    bool UsesTray() const;
    // Overrides what the desktop reports about its tray (tests, desktops that
    // report a tray they do not show).
    void SetUsesTray(bool AUse) {
        FTrayOverride = AUse ? 1 : 0;
        ShowTrayIcon();
    }
    // True once the countdown treats a move or resize of the window as the user's doing.
    bool CountdownWatchesGeometry() const { return FGeometryWatched; }
    bool InTray() const { return FInTray; }

    // The health of every link (uMainHealth.cpp): what the cards, the tray, the page and
    // the metrics show.
    TLinkHealth& LinkHealth() const;
    // One step of the health clock, once a second: the hub's port tried again, tray
    // notices. Public so a test can step it.
    void HealthTick();
    // The last tray notices shown (title and text), for tests.
    const std::vector<std::string>& TrayNoticesShown() const { return FTrayNotices; }
    // The mark over the tray icon: the worst state of the configured links.
    TLinkState TrayMark() const { return FTrayMark; }
    static constexpr int HubRetryMs = 5000;

    // The trigger trail (uMainTrail.cpp) and its window, opened by Program > Trigger trail.
    const TTrail& Trail() const;
    void mnuTrailClick();

    // The event log as shown: number of lines, the event and the time column of one.
    int LogCount() const;
    std::string LogLine(int AIndex) const;
    std::string LogStamp(int AIndex) const;

protected:
    void changeEvent(QEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TRouting;

    // uMainHealth.cpp
    void WireHealth();
    void LinkChanged(TLinkId ALink, const std::string& AText);
    void HubStarted(bool AOk, const std::string& AError, bool ARetry);
    void RetryHub();
    void SyncPeerLinks(const THubSummary& ASummary);
    void UpdateTray();
    TLinkState TrayState() const;
    void NoticeLostOnGoingToTray();
    bool TrayToldOfLoss(TLinkId ALink) const;
    // A card of a link that is lost: red, "lost since ..." and the reason as tooltip.
    // False (nothing drawn) when the link is not lost.
    bool ShowLostCard(TLinkId ALink, TStatusDot* AShape, TEllipsisLabel* AInfo,
                      const std::string& AHead);
    void SetCardTip(TEllipsisLabel* AInfo, TLinkId ALink);
    // The four cards as RefreshStatus draws them (uMainCards.cpp).
    void ShowServerCard(const THubSummary& ASummary);
    void ShowLiveCard(const THubSummary& ASummary);
    void ShowConsoleCard();
    void ShowNextLiveCard(const THubSummary& ASummary);

    // The line into the view (and the page); true when logging is on, so that
    // the caller writes it to the log file.
    bool ShowLine(const std::string& AText, bool AAlways, TLogCategory ACategory);
    // A line of outside traffic (ASource: one of the budgets in uMainRouting.cpp)
    // for the view and the log file, within what that source may log per second.
    void AddBudgetLog(int ASource, const std::string& AText, bool AAlways,
                      TLogCategory ACategory = TLogCategory::App);
    // One line per budget that held lines back in a second that is over.
    void ReportHeldLogs();
    void BuildLayout();
    // The panel of the four status cards (uMainCards.cpp) and the test row under it
    // (uMainTestRow.cpp), made as children of AParent.
    QWidget* BuildCards(QWidget* AParent, const QFont& ATitleFont);
    QWidget* BuildTestRow(QWidget* AParent);
    void PlaceOnScreen();
    // Once shown: a frame that reaches past the screen's available area is moved
    // and shrunk into it.
    void FitOnScreen();
    void BuildMenus();
    // The tray icon and its menu (uMainTray.cpp); the icon the window and the tray show.
    void BuildTray();
    void SetProgramIcon();
    // A tray notice, kept for the tests; shown where the tray can show one.
    void ShowTrayNotice(const std::string& ATitle, const std::string& AText, bool AWarning);
    // The settings file (uMainSettings.cpp): the logging switch and the log file's daily
    // cap from it, a file that could not be read or saved said in the event log, and
    // the last save as the window goes.
    void ApplyLogSettings();
    void WatchSettingsFile();
    void SaveSettingsOnClose();
    void BuildThemeMenu();
    void BuildLanguageMenu();
    void CreateHubAndEngine();
    void DestroyHubAndEngine();
    // The hub's and the engine's state; a missing object reads as absent.
    bool HubRoleOnline(const std::string& ARole) const;
    bool ConsoleConnected() const;
    void ConsoleTrigger(int AAction, int APlayer, const std::string& ASource);
    void ApplyTexts();
    void FillTestDeckList();
    void SetLogHeaders(const QString& ATime, const QString& AEvent);
    void FormResize();
    // AKeptTail follows AText and is never cut (a state word).
    void SetCard(TStatusDot* AShape, QLabel* AInfo, const QColor& AColor, const std::string& AText,
                 const std::string& AKeptTail = std::string());
    TStatusGlue& StatusGlue();
    void StatusCardsShown();
    void CreateRecordButton();
    void UpdateRecordButton();
    void RecordButtonClick();
    // The countdown to the tray (uMainWindow.cpp), started once the window is built.
    void StartCountdown();
    void LogCountdown();
    // The countdown stops for any sign of a user: a mouse press, a key or a focus
    // move, a dialog, the window moved by hand; the event log says which.
    enum class TCountdownStop { MouseClick, Keyboard, Dialog, Moved };
    bool CountdownRunning() const;
    void CancelCountdown(TCountdownStop ACause);
    void WatchCountdownInput(QObject* AWatched, QEvent* AEvent);
    void WatchFrameClicks();
    void ShowTrayIcon();
    // Keys move through the controls in the order a user reads them.
    void SetTabOrder();
    // A move or resize by the window system during the countdown stops it.
    void GeometryChangedDuringCountdown();
    void chkUseLogClick();
    void ThemeItemClick(QAction* AItem);
    void LanguageItemClick(QAction* AItem);
    void btnTestDeckClick(int ATag);
    void btnTestLiveClick(int ATag);
    void SendTestCommand(int APlayer, const std::string& ACommand);
    // What the router did with an action or a test press, logged and counted here.
    void Routed(const TRouteResult& AResult);
    void ShowDeckCommand(const TRouteResult& AResult);
    void ShowNextLive(const TRouteResult& AResult);
    void ShowTestCommand(const TRouteResult& AResult);
    // Keeps the result's trail record, writes its line to the log file and tells the
    // page and the trail window.
    void RecordTrail(const TRouteResult& AResult);
    void ShowSkipped(const TRouteResult& AResult);
    // A peer's system acknowledged a fader line (or not): its trail record is updated.
    void NoteDelivery(const THubDelivery& ADelivery);
    // The page and the trail window follow a change of the trail.
    void TrailChanged();

    TMainQueue& FQueue;
    TMainQueue& FConsoleQueue;
    std::unique_ptr<TRouting> FRouting; // hub and engine, and their wiring
    std::string FHubError;
    bool FInTray = false;
    bool FClosing = false;

    QTimer* FRefreshTimer = nullptr; // the deferred card redraw
    qint64 FLastRefreshMs = -1;      // when the cards were last drawn (steady clock)
    int FRefreshCount = 0;
    QTimer* FLogViewTimer = nullptr; // shows new log lines once per event-loop turn

    QTimer* FStartupMinimizeTimer = nullptr;
    int FStartupMinimizeSeconds = 5;
    bool FWatchingMouse = false;
    int FTrayOverride = -1; // -1: ask the desktop
    bool FGeometryWatched = false;
    QRect FCountdownGeometry;                                 // where the window settled once shown
    std::unique_ptr<QAbstractNativeEventFilter> FFrameClicks; // title-bar presses on X11
    QPushButton* FBtnRecord = nullptr;

    QWidget* pnlStatus = nullptr;
    QWidget* pnlCardServer = nullptr;
    QWidget* pnlCardLive = nullptr;
    QWidget* pnlCardConsole = nullptr;
    QWidget* pnlCardNext = nullptr;
    TStatusDot* shpServer = nullptr;
    TStatusDot* shpLive = nullptr;
    TStatusDot* shpConsole = nullptr;
    TStatusDot* shpNext = nullptr;
    TEllipsisLabel* lblServerTitle = nullptr;
    TEllipsisLabel* lblLiveTitle = nullptr;
    TEllipsisLabel* lblConsoleTitle = nullptr;
    TEllipsisLabel* lblNextTitle = nullptr;
    TEllipsisLabel* lblServerInfo = nullptr;
    TEllipsisLabel* lblLiveInfo = nullptr;
    TEllipsisLabel* lblConsoleInfo = nullptr;
    TEllipsisLabel* lblNextInfo = nullptr;
    QWidget* pnlTest = nullptr;
    TEllipsisLabel* lblTest = nullptr;
    TEllipsisLabel* lblTestLive = nullptr;
    QPushButton* btnTestDeck1 = nullptr;
    QPushButton* btnTestDeck2 = nullptr;
    QPushButton* btnTestDeck3 = nullptr;
    QComboBox* cmbTestDeck = nullptr;
    QPushButton* btnLivePlay = nullptr;
    QPushButton* btnLiveStop = nullptr;
    QPushButton* btnLivePause = nullptr;
    QPushButton* btnLiveCue = nullptr;
    QCheckBox* chkUseLog = nullptr;
    TLogView* lvLog = nullptr;
    TLogModel* FLogModel = nullptr; // owned by lvLog
    QPushButton* btnMinimize = nullptr;

    QMenu* mnuProgram = nullptr;
    QAction* mnuTrail = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuSettings = nullptr;
    QAction* mnuConfig = nullptr;
    QMenu* mnuTheme = nullptr;
    QMenu* mnuLanguage = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuAbout = nullptr;
    QActionGroup* FThemeGroup = nullptr;
    QActionGroup* FLanguageGroup = nullptr;

    QTimer* FHealthTimer = nullptr;
    QIcon FTrayBaseIcon;
    TLinkState FTrayMark = TLinkState::Connected;
    std::vector<std::string> FTrayNotices;
    std::array<int64_t, LinkCount> FTrayToldSince{}; // the loss a going-to-tray notice named
    bool FHubRetry = false; // the hub could not listen: its port is tried again
    qint64 FHubRetryAt = 0; // steady ms of the next try
    QSystemTrayIcon* FTray = nullptr;
    QMenu* popTray = nullptr;
    QAction* popOpen = nullptr;
    QAction* popExit = nullptr;
};

} // namespace kivo
