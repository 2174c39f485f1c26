// The main window's hub, router and console engine: making and freeing them, their
// events, and what the window shows of the lines that console actions and test
// buttons sent. The router sends (on the console worker's thread for a fader); the
// window only logs and paints the outcome it is handed.
#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uClock.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"
#include "uLogger.h"
#include "uSocketFilter.h"

#include <QCheckBox>
#include <QTimer>

#include <fmt/printf.h>

namespace kivo {

namespace {

// The budgets of TRouting::LogBudgets.
enum : int { LogFromHub = 0, LogFromConsole = 1, LogFromFaders = 2 };

// ASource picks the wording: the hub and the console have their own, and whatever else comes in
// gets the fader text. A new budget therefore needs its own branch here, or its held lines would
// be reported as fader lines.
std::string HeldLogText(int ASource, uint64_t ACount) {
    const char* text;
    if (ASource == LogFromHub)
        text = LangText("%d regels van de hub niet getoond: meer dan alle verbindingen samen per "
                        "seconde mogen loggen",
                        "%d lignes du hub non affichées : plus que toutes les connexions "
                        "ensemble ne peuvent journaliser par seconde",
                        "%d lines from the hub not shown: more than all connections together "
                        "may log per second",
                        "%d Zeilen des Hubs nicht angezeigt: mehr, als alle Verbindungen "
                        "zusammen pro Sekunde protokollieren dürfen");
    else if (ASource == LogFromConsole)
        text = LangText("%d regels van de mengtafel niet getoond: meer dan per seconde gelogd "
                        "mag worden",
                        "%d lignes de la console non affichées : plus que ce qui peut être "
                        "journalisé par seconde",
                        "%d lines from the mixing console not shown: more than may be logged "
                        "per second",
                        "%d Zeilen des Mischpults nicht angezeigt: mehr, als pro Sekunde "
                        "protokolliert werden darf");
    else
        text = LangText("%d faderregels niet getoond: meer dan per seconde gelogd mag worden",
                        "%d lignes de fader non affichées : plus que ce qui peut être "
                        "journalisé par seconde",
                        "%d fader lines not shown: more than may be logged per second",
                        "%d Faderzeilen nicht angezeigt: mehr, als pro Sekunde protokolliert "
                        "werden darf");
    // fmt goes by the type of the argument and not by a length in the format, so plain %d prints
    // the 64-bit count whole.
    return fmt::sprintf(text, static_cast<unsigned long long>(ACount));
}

} // namespace

// The way into the event log for lines that outside traffic can cause. A line is dropped when
// logging is off and AAlways is false; otherwise it asks the budget of its source for room and
// goes on to AddLog, or is only counted. The text of a refused line is not kept: later there is
// just one line with the number held back, written here before the source's next line or by
// ReportHeldLogs when the timer fires.
void TfrmMain::AddBudgetLog(int ASource, const std::string& AText, bool AAlways,
                            TLogCategory ACategory) {
    // A line that would be neither shown nor written takes nothing from the budget.
    if (!AAlways && (chkUseLog == nullptr || !chkUseLog->isChecked()))
        return;
    // ASource is used as an index without a check, so it must be one of the three LogFrom values,
    // which follow the order of TRouting::LogBudgets.
    TLogBudget& budget = FRouting->LogBudgets[ASource];
    // One reading of the clock serves all the calls below, so that they judge the line by the same
    // moment.
    const uint64_t now = TickCount64();
    // What the last second held back is told before the first line of the next.
    if (const uint64_t held = budget.TakeHeld(now))
        AddLog(HeldLogText(ASource, held), true);
    // The size is in bytes of UTF-8, not in letters: an accented letter such as é takes two.
    if (budget.Take(now, AText.size())) {
        AddLog(AText, AAlways, ACategory);
        return;
    }
    // From here on the line is lost to both the window and the log file.
    CountLogLinesDropped(1);
    // The three budgets share this one timer. While it runs it is left alone, since starting it
    // again would put off a report that is already due sooner; ReportHeldLogs looks at every
    // budget when it fires and sets it again for what remains. Without it, the count of a burst
    // that simply ends would wait until the same source logged again.
    if (FRouting->LogBudgetTimer != nullptr && !FRouting->LogBudgetTimer->isActive())
        FRouting->LogBudgetTimer->start(static_cast<int>(budget.MsUntilReport(now)));
}

// Runs when LogBudgetTimer fires: tells for each source what its budget held back, then sets the
// timer for the soonest report still to come. The reports go straight to AddLog and always show,
// so they take nothing from a budget and cannot be held back themselves.
void TfrmMain::ReportHeldLogs() {
    const uint64_t now = TickCount64();
    // Zero stands for no report waiting.
    uint64_t next = 0;
    for (int source = LogFromHub; source <= LogFromFaders; ++source) {
        TLogBudget& budget = FRouting->LogBudgets[source];
        if (const uint64_t held = budget.TakeHeld(now))
            AddLog(HeldLogText(source, held), true);
        const uint64_t due = budget.MsUntilReport(now);
        // Keeps the smallest wait that is not zero. With 0, 400 and 250 ms for the three sources,
        // the first is passed over, next becomes 400 and then 250, and the timer runs for 250 ms.
        if (due > 0 && (next == 0 || due < next))
            next = due;
    }
    // The timer is single-shot, so it has to be started again by hand; with nothing waiting it
    // stays idle until AddBudgetLog refuses another line.
    if (next > 0 && FRouting->LogBudgetTimer != nullptr)
        FRouting->LogBudgetTimer->start(static_cast<int>(next));
}

// Makes the three parts in the order they need each other: the router is built on the hub, and the
// console engine is given the router. The handlers capture this window, so each one set here or in
// WireHealth has to be cleared in DestroyHubAndEngine; add a new one in both places.
void TfrmMain::CreateHubAndEngine() {
    if (FRouting->LogBudgetTimer == nullptr) {
        // Made once and owned by the window: DestroyHubAndEngine leaves it, and a later call here
        // finds it again.
        FRouting->LogBudgetTimer = new QTimer(this);
        FRouting->LogBudgetTimer->setSingleShot(true);
        connect(FRouting->LogBudgetTimer, &QTimer::timeout, this, [this] { ReportHeldLogs(); });
    }
    FRouting->Hub = std::make_unique<TKivoHub>(FQueue);
    // Everything the hub's peers cause shares one budget, however many they are.
    FRouting->Hub->OnLog = [this](TKivoHub*, const std::string& AText, TLogCategory ACategory) {
        // Hub lines show even with the logging switch off, which leaves the budget as their only
        // limit here.
        AddBudgetLog(LogFromHub, AText, true, ACategory);
    };
    // Peers coming and going in a burst cost one redraw per interval, not one each.
    FRouting->Hub->OnChange = [this](TKivoHub*) { ScheduleRefresh(); };
    // Whether the peer's system acknowledged a fader line; the hub logs the ones it did not.
    FRouting->Hub->OnDelivery = [this, told = false](TKivoHub*,
                                                     const THubDelivery& ADelivery) mutable {
        // The flag lives inside the handler, which is why the lambda is mutable: the notice comes
        // at most once for each hub made, however many deliveries go unmeasured.
        if (!ADelivery.Measured && !told) {
            told = true;
            AddLog(LangText("Of KIVO-Live of KIVO-Server een regel ontving kan dit systeem niet "
                            "meten",
                            "Ce système ne peut pas mesurer si KIVO-Live ou KIVO-Server a reçu "
                            "une ligne",
                            "This system cannot measure whether KIVO-Live or KIVO-Server "
                            "received a line",
                            "Dieses System kann nicht messen, ob KIVO-Live oder KIVO-Server eine "
                            "Zeile erhalten hat"),
                   true);
        }
        // Unmeasured deliveries are passed on as well; the check above decides only about the
        // notice.
        StatusGlue().Delivered(ADelivery);
        NoteDelivery(ADelivery);
    };

    FRouting->Router = std::make_shared<TRouter>(*FRouting->Hub);
    // Results of lines the engine sent through the router come in here, while ConsoleTrigger hands
    // over the result of its own Send. Both end in Routed, so a trigger is shown and recorded the
    // same way whichever road it took.
    FRouting->Router->OnRouted = [this](TRouter*, const TRouteResult& AResult) { Routed(AResult); };

    FRouting->Console = std::make_unique<TConsoleEngine>(FConsoleQueue);
    TConsoleEngine& console = *FRouting->Console;
    // A fader's line leaves from the worker's thread; the window is told afterwards.
    console.SetRoute(FRouting->Router);
    // The console's protocol traffic is chatty: it is shown only while logging is on.
    // The link's own few lines (connecting, lost) are not held to the budget of
    // what the console sends.
    console.OnLog = [this](TConsoleEngine*, const std::string& AText, TLogCategory ACategory,
                           bool AProtocol) {
        if (AProtocol)
            AddBudgetLog(LogFromConsole, AText, false, ACategory);
        else
            AddLog(AText, true, ACategory);
    };
    console.OnConnectedChange = [this](TConsoleEngine*) { ScheduleRefresh(); };
    // Raised only by whoever calls it directly: with the route set, the engine's own
    // triggers go through the router on its worker.
    console.OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                               const std::string& ASource) {
        ConsoleTrigger(static_cast<int>(AAction), ADeck, ASource);
    };
    console.OnDhdCode = [this](TConsoleEngine*, const std::string& ACode) {
        // The codes draw on the same budget as the console's protocol lines, so a burst of one can
        // hold back the other. Like those, they show only while logging is on.
        AddBudgetLog(LogFromConsole,
                     LangText("DHD-code: ", "Code DHD : ", "DHD code: ", "DHD-Code: ") + ACode,
                     false, TLogCategory::ConsoleDhd);
    };
    // Comes last because it attaches its handlers only to a hub and a console that already exist;
    // called earlier, it would leave OnPeerLeft and OnHealth unset without a word.
    WireHealth();
}

// Takes the parts down in the reverse of the order they were made: console, router, hub. Each step
// copes with a part that is not there, so a second call does nothing.
void TfrmMain::DestroyHubAndEngine() {
    // The engine first: its worker may still be reporting triggers for the hub.
    std::unique_ptr<TConsoleEngine> console = std::move(FRouting->Console);
    // The move has already emptied FRouting->Console, so Console() and ConsoleConnected() report
    // no engine while this one is being freed. The handlers go before the engine does, so nothing
    // it raises on its way out reaches the window.
    if (console) {
        console->OnLog = nullptr;
        console->OnConnectedChange = nullptr;
        console->OnTrigger = nullptr;
        console->OnDhdCode = nullptr;
        console->OnHealth = nullptr;
        console.reset();
    }
    // Reports still in the queue find no handler; each holds the router, which is
    // freed with the last of them.
    if (FRouting->Router) {
        // The reset below gives up only the window's own share. The router may live on in a queued
        // report, so its handler has to be cleared and not just left to go with it.
        FRouting->Router->OnRouted = nullptr;
        FRouting->Router.reset();
    }
    // Last, because the router was built on this hub. OnPeerLeft, cleared below, was set in
    // WireHealth.
    std::unique_ptr<TKivoHub> hub = std::move(FRouting->Hub);
    if (hub) {
        hub->OnLog = nullptr;
        hub->OnChange = nullptr;
        hub->OnPeerLeft = nullptr;
        hub->OnDelivery = nullptr;
        hub.reset();
    }
}

// The engine stays owned by FRouting: the pointer is null before CreateHubAndEngine and from the
// start of DestroyHubAndEngine, so callers must test it and not keep it.
TConsoleEngine* TfrmMain::Console() const {
    return FRouting->Console.get();
}
// Null under the same conditions as Console(); mnuConfigClick takes a null hub as a reason to call
// StartHub.
TKivoHub* TfrmMain::Hub() const {
    return FRouting->Hub.get();
}

// Without a hub every role counts as offline. The role names are the hub's own, such as SERVER and
// LIVE.
bool TfrmMain::HubRoleOnline(const std::string& ARole) const {
    return FRouting->Hub && FRouting->Hub->RoleOnline(ARole);
}
bool TfrmMain::ConsoleConnected() const {
    return FRouting->Console && FRouting->Console->Connected();
}

// Applies the listen address and the allowed hosts, then opens the port. It ends in one of three
// ways: listening, closed because the list cannot be read, or closed because the port does not
// open. Only the last is tried again by itself. Besides a first start it serves mnuConfigClick,
// which calls it when a save changed the port, the address or the list, or when the hub is not
// active.
void TfrmMain::StartHub() {
    if (!FRouting->Hub)
        return;
    // The text of an earlier failure must not outlive a start that succeeds.
    FHubError.clear();
    // RetryHub falls back on the same port when there are no settings; change both together.
    const int32_t port = AppSettings ? AppSettings->ListenPort : 5300;
    FRouting->Hub->SetListenAddress(AppSettings ? AppSettings->ListenAddress : std::string());
    // A list that cannot be read keeps the hub closed rather than open to every
    // address the user meant to keep out.
    if (!FRouting->Hub->SetAllowedHosts(AppSettings ? AppSettings->AllowedHosts : std::string(),
                                        FHubError)) {
        // The hub may still be listening from an earlier start, so it is stopped here and does not
        // carry on while the new list is refused.
        FRouting->Hub->Stop();
        LogError("Hub start", FHubError);
        AddErrorLog(
            fmt::sprintf(LangText("FOUT: de hub start niet, lijst van toegestane adressen: %s",
                                  "ERREUR : le hub ne démarre pas, liste des adresses "
                                  "autorisées : %s",
                                  "ERROR: the hub does not start, allowed addresses: %s",
                                  "FEHLER: der Hub startet nicht, erlaubte Adressen: %s"),
                         FHubError),
            true);
        // The last argument rules out a retry: HealthTick leaves the hub alone until StartHub is
        // called again, for instance after the list was changed in the settings.
        HubStarted(false, FHubError, false);
        ScheduleRefresh();
        return;
    }
    if (FRouting->Hub->Start(port, FHubError)) {
        AddLog(
            fmt::sprintf(LangText("KIVO-IO luistert op poort %d", "KIVO-IO écoute sur le port %d",
                                  "KIVO-IO is listening on port %d", "KIVO-IO lauscht auf Port %d"),
                         port),
            true);
        HubStarted(true, std::string(), false);
        return;
    }
    // In our own words where we know them: who holds the port, or why it is refused.
    const TListenTrouble trouble = ListenTrouble(
        port, AppSettings ? AppSettings->ListenAddress : std::string(), FHubError);
    // ListenTrouble has to see the raw error first, as it is overwritten here. The short wording
    // goes into log lines that already name the port; the link's health below gets the other one,
    // which must stand on its own.
    FHubError = trouble.Short;
    // This failure may pass, for instance when another program lets go of the port, so HealthTick
    // calls RetryHub each time HubRetryMs has gone by. Those tries log nothing until one succeeds.
    HubStarted(false, trouble.Reason, true);
    LogError(fmt::sprintf("Hub start on port %d", port), FHubError);
    AddErrorLog(fmt::sprintf(LangText("FOUT: poort %d kan niet geopend worden: %s",
                                      "ERREUR : le port %d ne peut pas être ouvert : %s",
                                      "ERROR: port %d cannot be opened: %s",
                                      "FEHLER: Port %d kann nicht geöffnet werden: %s"),
                             port, FHubError),
                true);
}

// Starts the engine with the current settings, also after the settings dialog was saved, and tells
// the log what to expect. Console type 0, which is also taken when there are no settings, means no
// console: its link is then configured as not in use, and the log says that none is set up.
void TfrmMain::StartConsole() {
    if (FRouting->Console)
        FRouting->Console->Start();
    const int32_t consoleType = AppSettings ? AppSettings->ConsoleType : 0;
    // A restart with other settings starts afresh: connecting until it answers.
    FRouting->Health.Configure(lkConsole, consoleType != 0);
    if (consoleType != 0)
        AddLog(
            fmt::sprintf(LangText("Mengtafel %s wordt verbonden...", "Connexion à la console %s...",
                                  "Connecting to console %s...", "Mischpult %s wird verbunden..."),
                         TAppSettings::ConsoleTypeName(consoleType)),
            true);
    else
        AddLog(LangText("Geen mengtafel ingesteld", "Aucune console configurée",
                        "No mixing console configured", "Kein Mischpult eingestellt"),
               true);
    // Said only for a console type that uses the filter, and only when the filter holds something.
    // The count also picks the grammar: 1 gives "1 message is ignored", 3 gives "3 messages are
    // ignored".
    if (ConsoleLinkInfo(consoleType).UsesSocketFilter && SocketFilter && SocketFilter->Count() > 0)
        AddLog(fmt::sprintf(SocketFilter->Count() == 1
                                ? LangText("Socketfilter: %d bericht wordt genegeerd",
                                           "Filtre socket : %d message est ignoré",
                                           "Socket filter: %d message is ignored",
                                           "Socket-Filter: %d Meldung wird ignoriert")
                                : LangText("Socketfilter: %d berichten worden genegeerd",
                                           "Filtre socket : %d messages sont ignorés",
                                           "Socket filter: %d messages are ignored",
                                           "Socket-Filter: %d Meldungen werden ignoriert"),
                            SocketFilter->Count()),
               true);
    RefreshStatus();
}

// Sends one action through the router on the calling thread and shows the result at once. Without
// a router, before creation or after teardown, the trigger is dropped with no line in the log or
// the trail.
void TfrmMain::ConsoleTrigger(int AAction, int APlayer, const std::string& ASource) {
    if (!FRouting->Router)
        return;
    const auto action = static_cast<TConsoleAction>(AAction);
    // Players outside 1..3 have no stop action of their own: they stop.
    const int32_t stopAction = AppSettings && APlayer >= 1 && APlayer <= TDeckTriggers::Count
                                   ? AppSettings->Decks[APlayer].StopAction
                                   : 0;
    // The range test above also guards the index into Decks: player 2 passes Decks[2].StopAction,
    // while player 5 never touches the array and passes 0.
    Routed(FRouting->Router->Send(action, APlayer, ASource, stopAction));
}

// The meeting point for every routed action: it picks how the window shows the result and then
// records it in the trail. It sends nothing itself; by now the line has gone out or failed.
void TfrmMain::Routed(const TRouteResult& AResult) {
    // A skipped action is shown and recorded, but is not announced to StatusGlue as a trigger that
    // arrived.
    if (AResult.Skipped()) {
        ShowSkipped(AResult);
        RecordTrail(AResult);
        return;
    }
    // TriggerArrived goes first because the Show methods then add the words for that same trigger
    // through TriggerDescribed. A test is no trigger from the console, so it is not announced as
    // one.
    switch (AResult.Kind) {
    case TRouteResult::TKind::Deck:
        StatusGlue().TriggerArrived(static_cast<int>(AResult.Action), AResult.Deck, AResult.Source);
        ShowDeckCommand(AResult);
        break;
    case TRouteResult::TKind::NextLive:
        StatusGlue().TriggerArrived(static_cast<int>(AResult.Action), AResult.Deck, AResult.Source);
        ShowNextLive(AResult);
        break;
    case TRouteResult::TKind::Test:
        ShowTestCommand(AResult);
        break;
    }
    RecordTrail(AResult);
}

// Logs a fader's deck command and passes its outcome to StatusGlue. Any command but PLAY and PAUSE
// is worded as a stop. The first line shows only while logging is on, but the reason for a failure
// always does: with logging off, a start that was sent leaves no line here and one that was not
// sent leaves one.
void TfrmMain::ShowDeckCommand(const TRouteResult& AResult) {
    const char* text;
    if (AResult.Command == "PLAY")
        text = LangText("Faderstart speler %d (%s)", "Démarrage fader lecteur %d (%s)",
                        "Fader start player %d (%s)", "Faderstart Player %d (%s)");
    else if (AResult.Command == "PAUSE")
        text = LangText("Fader dicht: speler %d pauze (%s)", "Fader fermé : pause lecteur %d (%s)",
                        "Fader closed: player %d pause (%s)", "Fader zu: Player %d Pause (%s)");
    else
        text = LangText("Fader dicht: speler %d stop (%s)", "Fader fermé : arrêt lecteur %d (%s)",
                        "Fader closed: player %d stop (%s)", "Fader zu: Player %d Stopp (%s)");
    // The action first, then what became of it, as it happened.
    const std::string words = fmt::sprintf(text, AResult.Deck, AResult.Source);
    // The log says what the trail says of it, in the same words.
    AddBudgetLog(LogFromFaders, words + ": " + TrailDecisionText(AResult.Trail.Decision), false);
    // The status side gets the words without the decision, since the outcome follows separately in
    // DeckCommand. Both are told whether or not the line was sent, and even if the budget held
    // back the log line.
    StatusGlue().TriggerDescribed(words);
    StatusGlue().DeckCommand(AResult.Command, AResult.Sent(), true, AResult.SendSeconds);
    if (AResult.Sent())
        return;
    // Not sent although a peer was there means its connection failed; with no peers there was
    // nobody to send to.
    if (AResult.Peers > 0)
        AddBudgetLog(LogFromFaders,
                     LangText("Verbinding met KIVO-Live mislukt: commando niet verstuurd",
                              "Connexion à KIVO-Live en échec : commande non envoyée",
                              "KIVO-Live's connection failed: command not sent",
                              "Verbindung zu KIVO-Live fehlgeschlagen: Befehl nicht gesendet"),
                     true);
    else
        AddBudgetLog(LogFromFaders,
                     LangText("KIVO-Live is niet verbonden: commando niet verstuurd",
                              "KIVO-Live n'est pas connecté : commande non envoyée",
                              "KIVO-Live is not connected: command not sent",
                              "KIVO-Live ist nicht verbunden: Befehl nicht gesendet"),
                     true);
}

// Gives each result exactly one line, shown even with logging off, unlike the first line of
// ShowDeckCommand.
void TfrmMain::ShowNextLive(const TRouteResult& AResult) {
    // The page's last action says what the log says.
    auto log = [this](const std::string& AText) {
        AddBudgetLog(LogFromFaders, AText, true);
        // Outside the budget on purpose of order: the status text follows even when the log line
        // was held back.
        StatusGlue().TriggerDescribed(AText);
    };
    // Both failures are dealt with first, so the command is looked at only once it was really
    // sent. OFF then reads as a cancellation, and any other command as a request.
    if (!AResult.Sent() && AResult.Peers > 0)
        log(LangText("Verbinding met KIVO-Server mislukt: STRAKS LIVE niet verstuurd",
                     "Connexion à KIVO-Server en échec : BIENTÔT EN DIRECT non envoyé",
                     "KIVO-Server's connection failed: LIVE NEXT not sent",
                     "Verbindung zu KIVO-Server fehlgeschlagen: GLEICH LIVE nicht gesendet"));
    else if (!AResult.Sent())
        log(LangText("KIVO-Server is niet verbonden: STRAKS LIVE niet verstuurd",
                     "KIVO-Server n'est pas connecté : BIENTÔT EN DIRECT non envoyé",
                     "KIVO-Server is not connected: LIVE NEXT not sent",
                     "KIVO-Server ist nicht verbunden: GLEICH LIVE nicht gesendet"));
    else if (AResult.Command == "OFF")
        log(fmt::sprintf(LangText("STRAKS LIVE geannuleerd (%s)", "BIENTÔT EN DIRECT annulé (%s)",
                                  "LIVE NEXT cancelled (%s)", "GLEICH LIVE abgebrochen (%s)"),
                         AResult.Source));
    else
        log(fmt::sprintf(LangText("STRAKS LIVE aangevraagd (%s)", "BIENTÔT EN DIRECT demandé (%s)",
                                  "LIVE NEXT requested (%s)", "GLEICH LIVE angefordert (%s)"),
                         AResult.Source));
}

// Shows the outcome of a test button. A result without a line shows nothing here, though Routed
// still records it in the trail.
void TfrmMain::ShowTestCommand(const TRouteResult& AResult) {
    if (AResult.Line.empty())
        return;
    // Test lines come from the user's own clicks and not from outside traffic, so they go straight
    // to AddLog without a budget. The false that ends the DeckCommand calls here, where
    // ShowDeckCommand passes true, tells a test from a fader.
    if (AResult.Sent()) {
        StatusGlue().DeckCommand(AResult.Command, true, false);
        AddLog(fmt::sprintf(LangText("Test naar KIVO-Live: %s", "Test vers KIVO-Live : %s",
                                     "Test to KIVO-Live: %s", "Test an KIVO-Live: %s"),
                            AResult.Line),
               true);
        return;
    }
    AddLog(fmt::sprintf(LangText("Test: KIVO-Live is niet verbonden, %s niet verstuurd",
                                 "Test : KIVO-Live n'est pas connecté, %s non envoyé",
                                 "Test: KIVO-Live is not connected, %s not sent",
                                 "Test: KIVO-Live ist nicht verbunden, %s nicht gesendet"),
                        AResult.Line),
           true);
    StatusGlue().DeckCommand(AResult.Command, false, false);
}

} // namespace kivo
