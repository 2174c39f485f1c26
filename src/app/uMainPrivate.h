#pragma once
// Shared by the main window's source files; not for other modules.
#include "uMain.h"

#include "uConsole.h"
#include "uHub.h"
#include "uLinkHealth.h"
#include "uLogger.h"
#include "uRouter.h"
#include "uStatusGlue.h"
#include "uTrail.h"
#include "uTrailWindow.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QTimer;

namespace kivo {

// Milliseconds of a steady clock (the card redraws' interval, the health clock).
qint64 SteadyMs();

// Now, as the event log writes its times (the user's separators).
QString LogStampNow();

// A menu item named AName (what the tests and the keyboard letters find it by) that
// runs AClick when chosen, for as long as AContext lives. Its text comes later.
QAction* AddMenuItem(QMenu* AMenu, const char* AName, QObject* AContext,
                     std::function<void()> AClick);

// UTF-8 to and from Qt's strings, at the window edge.
QString Q(const std::string& AText);
std::string S(const QString& AText);

// The program's log stamp ("dd/mm/yyyy hh:nn:ss" with the locale's separators) of a
// moment: the one date format the window, the log and the page show.
QString LogStampText(const QDateTime& AWhen);
// The time separator of that stamp.
QString LogTimeSeparator();

struct TfrmMain::TRouting {
    TLinkHealth Health; // made first, so its start time is the program's
    std::unique_ptr<TKivoHub> Hub;
    std::shared_ptr<TRouter> Router; // also held by the engine and the reports it posted
    std::unique_ptr<TConsoleEngine> Console;
    TTrail Trail; // the trigger trail: the window, the page and the log file show it
    QPointer<TfrmTrail> TrailWindow; // open while shown
    bool TrailRefreshDue = false;    // a redraw of it is on its way
    // Deliveries that came before their send's report (kept a little, then dropped).
    std::deque<THubDelivery> EarlyDeliveries;
    std::unique_ptr<TStatusGlue> Status; // made on first use, freed first
    // What outside traffic may put into the event log and the log file per second,
    // all connections together: the hub's texts, the console link's state lines, and
    // the fader lines, which have a budget of their own so no flood uses up theirs.
    TLogBudget LogBudgets[3] = {{50, 8 * 1024}, {50, 8 * 1024}, {20, 4 * 1024}};
    QTimer* LogBudgetTimer = nullptr; // reports what a budget held once its second is over
    // False once the window is gone: what the log writer posted does nothing then.
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

// The log writer's failures reach the event log of AWindow, once per series
// (uMainStatus.cpp); StopWatchingLogWriter before the window goes.
void WatchLogWriter(TfrmMain& AWindow, TMainQueue& AQueue, std::shared_ptr<bool> AAlive);
void StopWatchingLogWriter(const std::shared_ptr<bool>& AAlive);

} // namespace kivo
