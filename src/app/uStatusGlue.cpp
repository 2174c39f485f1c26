/*
 * Gathers what the window, the hub and the link health know into snapshots for the status page,
 * and keeps the page's server listening. Events such as CardsShown, TriggerArrived and Delivered
 * store their state and call Changed, whose timer leads to PublishNow, which puts a complete new
 * snapshot on FBoard; log lines go to the board directly. Restart opens the server from the
 * settings and, if that fails, arms RetryTick, which has to be called regularly to try again.
 * Figures that nobody reports are fetched by PollCounters once a second while a source for them is
 * set.
 */
#include "uStatusGlue.h"

#include "uMainPrivate.h"

#include "uAppSettings.h"
#include "uLanguage.h"
#include "uProgramFolder.h"
#include "uStatusHost.h"
#include "uTrailFormat.h"
#include "uVersion.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>

#include <fmt/printf.h>

#include <cstdlib>
#include <map>

namespace kivo {

namespace {

// Gives "#rrggbb" without alpha: QColor(27, 29, 33) becomes "#1b1d21".
std::string Hex(const QColor& AColor) {
    return S(AColor.name(QColor::HexRgb));
}

// These names are keys of FCounters.Triggers, are seeded in the constructor and are compared in
// LineOf, so a changed name must change there too.
const char* ActionName(int AAction) {
    switch (static_cast<TConsoleAction>(AAction)) {
    case TConsoleAction::caDeckStart:
        return "deck_start";
    case TConsoleAction::caDeckStop:
        return "deck_stop";
    case TConsoleAction::caNextLive:
        return "next_live";
    }
    return "other";
}

// The page's limits. KIVO_IO_STATUS_KEEPALIVE_MS shortens the keep-alive of its event
// stream (200 to 15000 ms), so a test of a program that stops answering need not
// wait half a minute; nothing else reads it.
TStatusServerLimits PageLimits() {
    TStatusServerLimits limits;
    if (const char* value = std::getenv("KIVO_IO_STATUS_KEEPALIVE_MS")) {
        const long ms = std::strtol(value, nullptr, 10);
        // The upper bound is the default itself, so the variable can only shorten the interval.
        // Text that is no number reads as 0 and leaves the default.
        if (ms >= 200 && ms <= static_cast<long>(limits.StreamPingMs))
            limits.StreamPingMs = static_cast<uint32_t>(ms);
    }
    return limits;
}

// The program's time text of an instant. Qt reads the time zone afresh at every
// conversion (a stat of the zone file), and a fader start asks for the same second
// several times: the texts of the last few seconds are kept.
std::string ProgramTime(int64_t AUnixMs) {
    static std::map<int64_t, std::string> kept;
    // All instants within one second share a text: 5000 and 5999 both give second 5. The map has
    // no lock, so the callers must stay on one thread.
    const int64_t second = AUnixMs / 1000;
    if (const auto found = kept.find(second); found != kept.end())
        return found->second;
    // Everything goes at once when 16 texts are kept; the ones still in use are simply made again.
    if (kept.size() >= 16)
        kept.clear();
    return kept[second] = S(LogStampText(QDateTime::fromMSecsSinceEpoch(second * 1000)));
}

} // namespace

TStatusGlue::TStatusGlue(TfrmMain& AWindow, int ACoalesceMs)
    : FWindow(AWindow), FServer(FBoard, PageLimits()), FVersion(VersionText()),
      FCommit(CommitText()) {
    // The window names files with their folder; the page, which others may see,
    // does not say where the program or the user keeps them.
    FHiddenFolders.push_back(ProgramFolder());
    // Which of the two names the user's folder depends on the platform; one that is not set is
    // skipped.
    for (const char* variable : {"HOME", "USERPROFILE"})
        if (const char* value = std::getenv(variable))
            FHiddenFolders.emplace_back(value);
    FCoalesce.setSingleShot(true);
    FCoalesce.setInterval(ACoalesceMs);
    QObject::connect(&FCoalesce, &QTimer::timeout, [this] { PublishNow(); });
    // Only prepared here: the poll starts when SetCounterSources or SetLastHeardSource is given a
    // source.
    FCounterPoll.setInterval(1000);
    QObject::connect(&FCounterPoll, &QTimer::timeout, [this] { PollCounters(); });
    // The figures a scraper expects from the first scrape on, zero until they happen.
    for (const char* command : {"PLAY", "STOP", "PAUSE", "CUE"})
        FCounters.DeckCommands[command] = 0;
    for (int player = 1; player <= 3; ++player) {
        FCounters.Triggers[{"deck_start", player}] = 0;
        FCounters.Triggers[{"deck_stop", player}] = 0;
    }
}

// Both timers call into this object, so they are stopped first and nothing is published while the
// server goes down.
TStatusGlue::~TStatusGlue() {
    FCoalesce.stop();
    FCounterPoll.stop();
    FServer.Stop();
}

void TStatusGlue::Restart() {
    FServer.Stop();
    FRetry = false;
    const int32_t port = AppSettings ? AppSettings->StatusPort : 5380;
    FWindow.LinkHealth().Configure(lkStatus, port != 0, true);
    if (port == 0)
        return;
    const std::string address = AppSettings ? AppSettings->StatusAddress : "127.0.0.1";
    const std::string allowed = AppSettings ? AppSettings->AllowedHosts : std::string();
    // Published directly, not through the delay of Changed, so the board holds a snapshot before
    // the server can take its first request.
    PublishNow();
    std::string error;
    const bool ok = FServer.Start(address, port, allowed, error);
    // The trouble has two texts: Reason goes to the link's health, Short into the log line below.
    const TListenTrouble trouble = ok ? TListenTrouble{} : ListenTrouble(port, address, error);
    Started(ok, trouble.Reason);
    if (ok)
        return;
    error = trouble.Short;
    FWindow.AddErrorLog(
        fmt::sprintf(LangText("FOUT: statuspagina op poort %d kan niet geopend worden: %s",
                              "ERREUR : la page d'état sur le port %d ne peut pas être "
                              "ouverte : %s",
                              "ERROR: status page on port %d cannot be opened: %s",
                              "FEHLER: Statusseite auf Port %d kann nicht geöffnet "
                              "werden: %s"),
                     port, error),
        false, TLogCategory::Status);
}

void TStatusGlue::Stop() {
    FServer.Stop();
    // Without this the next RetryTick could open the page again after it was stopped.
    FRetry = false;
}

// Passes the outcome of a start to the link health; a failure also arms RetryTick.
void TStatusGlue::Started(bool AOk, const std::string& AReason) {
    TLinkHealth& health = FWindow.LinkHealth();
    if (AOk) {
        FRetry = false;
        health.Up(lkStatus);
        return;
    }
    health.Down(lkStatus, AReason);
    // A port another program holds is freed some day, and an address the PC does not
    // have yet comes with its network: tried again, quietly.
    FRetry = true;
    FRetryAt = 0; // the next tick sets the time of the next try
}

// Tries a failed start again every RetryMs. Were RetryMs 10000, a first tick at 50000 would set
// the next try to 60000, ticks before that would return, and the one at 60000 would try and set
// 70000.
void TStatusGlue::RetryTick(uint64_t ANowMs) {
    if (!FRetry)
        return;
    // The second condition catches a clock that went back: with 10000 for RetryMs and a try set
    // for 70000, a tick at 20000 pulls it in to 30000 instead of waiting out the difference.
    if (FRetryAt == 0 || FRetryAt > ANowMs + RetryMs)
        FRetryAt = ANowMs + RetryMs;
    if (ANowMs < FRetryAt)
        return;
    // Set before the attempt, so a failing one also waits its full turn.
    FRetryAt = ANowMs + RetryMs;
    // The settings are read again at each try, so a port set to 0 meanwhile ends the retries.
    const int32_t port = AppSettings ? AppSettings->StatusPort : 5380;
    if (port == 0) {
        FRetry = false;
        return;
    }
    std::string error;
    // Quiet while it fails: the first failure was logged.
    if (!FServer.Start(AppSettings ? AppSettings->StatusAddress : "127.0.0.1", port,
                       AppSettings ? AppSettings->AllowedHosts : std::string(), error))
        return;
    FRetry = false;
    FWindow.LinkHealth().Up(lkStatus);
    FWindow.AddLog(fmt::sprintf(LangText("Statuspagina op poort %d", "Page d'état sur le port %d",
                                         "Status page on port %d", "Statusseite auf Port %d"),
                                port),
                   true, TLogCategory::Status);
}

// The links are taken at the moment the cards are drawn and kept, so a snapshot published later
// shows the same states as the cards beside them.
void TStatusGlue::CardsShown(const std::array<TStatusCard, 4>& ACards) {
    FCards = ACards;
    FLinksShown = LinksNow();
    Changed();
}

// Makes one entry per link in the order of TLinkId. PollCounters and PublishNow index the result
// with lkConsole, so no link may be left out or moved.
std::vector<TStatusLink> TStatusGlue::LinksNow() const {
    const TLinkHealth& health = FWindow.LinkHealth();
    std::vector<TStatusLink> links;
    for (int32_t i = 0; i < LinkCount; ++i) {
        const auto id = static_cast<TLinkId>(i);
        const TLinkInfo& info = health.Info(id);
        // Filled by position: the order here must follow the fields of TStatusLink. A connected
        // link gets no reason, even if its health still holds one.
        TStatusLink link{LinkKey(id),
                         LinkTitle(id),
                         LinkStateKey(info.State),
                         LinkStateText(id, info.State),
                         info.SinceMs,
                         IsoLocalTime(info.SinceMs),
                         ProgramTime(info.SinceMs),
                         info.State == TLinkState::Connected ? std::string() : info.Reason,
                         info.Losses};
        // Retry is given only for a lost link and Detail only for a connected one, so a text from
        // an earlier state does not linger.
        link.Retry = info.State == TLinkState::Lost ? info.Retry : std::string();
        link.Detail = info.State == TLinkState::Connected ? info.Detail : std::string();
        link.LastLossMs = info.LastLossMs;
        // Zero means the link was not lost so far; the loss texts then stay empty. LastHeardMs
        // below works the same way.
        if (info.LastLossMs != 0) {
            link.LastLoss = IsoLocalTime(info.LastLossMs);
            link.LastLossReason = info.LastLossReason;
            link.LastLossText = health.LastLossText(id);
        }
        link.RetryText = health.RetryText(id);
        link.LastHeardMs = info.LastHeardMs;
        if (info.LastHeardMs != 0) {
            link.LastHeard = IsoLocalTime(info.LastHeardMs);
            link.LastHeardText =
                fmt::sprintf(LangText("laatst gehoord %s", "entendu la dernière fois à %s",
                                      "last heard %s", "zuletzt gehört %s"),
                             LocalClockText(info.LastHeardMs));
        }
        links.push_back(std::move(link));
    }
    return links;
}

void TStatusGlue::LogAdded(const std::string& ATime, const std::string& AText,
                           TLogCategory ACategory) {
    // Needs no Changed, since the line does not travel in the snapshot.
    FBoard.AddLog(ATime, WithoutFolders(AText, FHiddenFolders), ACategory);
}

void TStatusGlue::TriggerArrived(int AAction, int APlayer, const std::string& ASource) {
    // Starts the measurement that DeckCommand ends. A newer trigger overwrites a start still
    // pending, so the time counts from the latest one.
    FPendingTrigger = std::chrono::steady_clock::now();
    ++FTriggersTotal;
    const std::string action = ActionName(AAction);
    ++FCounters.Triggers[{action, APlayer}];
    const int64_t now = UnixTimeMs();
    FLastTrigger = TStatusTrigger{IsoLocalTime(now), ProgramTime(now), action,
                                  APlayer,           ASource,          std::string()};
    // The words come separately through TriggerDescribed. This flag lets one description in per
    // trigger, so a later text cannot replace it.
    FAwaitingWords = true;
    Changed();
}

void TStatusGlue::TriggerDescribed(const std::string& AWords) {
    if (!FAwaitingWords || !FLastTrigger)
        return;
    FAwaitingWords = false;
    FLastTrigger->Words = AWords;
    Changed();
}

// Counts a deck command and, for the first one sent after a trigger, the time from trigger to
// wire. A negative ASendSeconds means the caller has no measured time; it is then taken from
// FPendingTrigger up to now.
void TStatusGlue::DeckCommand(const std::string& ACommand, bool ASent, bool AFromTrigger,
                              double ASendSeconds) {
    if (ASent) {
        ++FCounters.DeckCommands[ACommand];
        if (AFromTrigger && FPendingTrigger) {
            const double seconds = ASendSeconds >= 0
                                       ? ASendSeconds
                                       : std::chrono::duration<double>(
                                             std::chrono::steady_clock::now() - *FPendingTrigger)
                                             .count();
            // A time counts in the first bucket that holds it, which needs ascending bounds. Were
            // they 0.01, 0.05 and 0.1, then 0.03 s would count in the second alone and 0.2 s in
            // none, only in WireCount and WireSum.
            for (std::size_t i = 0; i < TriggerToWireBuckets.size(); ++i)
                if (seconds <= TriggerToWireBuckets[i]) {
                    ++FCounters.WireBuckets[i];
                    break;
                }
            ++FCounters.WireCount;
            FCounters.WireSum += seconds;
        }
    } else {
        ++FCounters.DeckCommandsUnsent;
    }
    // Cleared for an unsent command too, or a later one would be timed from this old trigger.
    if (AFromTrigger)
        FPendingTrigger.reset();
    Changed();
}

// Whether ALine is what the trigger AAction of APlayer sends.
static bool LineOf(const TStatusTrigger& ATrigger, const std::string& ALine) {
    // Tests only the start of the line; the player plays no part for this action.
    if (ATrigger.Action == "next_live")
        return ALine.rfind("NEXTLIVE ", 0) == 0;
    // The closing space keeps player 1 from matching "DECK 10 PLAY".
    const std::string deck = "DECK " + std::to_string(ATrigger.Player) + " ";
    if (ALine.rfind(deck, 0) != 0)
        return false;
    // The rest must match whole: for a deck_stop of player 2, "DECK 2 PAUSE" leaves "PAUSE" and
    // fits, while "DECK 2 PLAY" does not.
    const std::string command = ALine.substr(deck.size());
    return ATrigger.Action == "deck_start" ? command == "PLAY"
                                           : command == "STOP" || command == "PAUSE";
}

void TStatusGlue::Delivered(const THubDelivery& ADelivery) {
    FLastDelivery = TStatusDelivery{ADelivery.Line, ADelivery.Name, ADelivery.Measured,
                                    ADelivery.Acked, ADelivery.AckMs};
    // A delivery that was not measured says nothing about confirmation, so it does not count as
    // unacknowledged.
    if (ADelivery.Measured && !ADelivery.Acked) {
        ++FCounters.DeckCommandsUnacknowledged;
        // The page's last action says so when it was this line that stayed unconfirmed.
        if (FLastTrigger && LineOf(*FLastTrigger, ADelivery.Line))
            FLastTrigger->Words += " - " + DeliveryText(ADelivery);
    }
    Changed();
}

void TStatusGlue::SetCounterSources(std::function<uint64_t()> AHubRefused,
                                    std::function<uint64_t()> ALogLinesDropped) {
    FHubRefused = std::move(AHubRefused);
    FLogLinesDropped = std::move(ALogLinesDropped);
    // FLastHeard shares this timer, so clearing both counter sources must not stop the poll while
    // it is set.
    if (FHubRefused || FLogLinesDropped || FLastHeard)
        FCounterPoll.start();
    else
        FCounterPoll.stop();
    PollCounters();
}

void TStatusGlue::SetLastHeardSource(std::function<int64_t()> ALastHeard) {
    FLastHeard = std::move(ALastHeard);
    // An empty function leaves the timer as it is, because the counter sources may still need it.
    if (FLastHeard)
        FCounterPoll.start();
    PollCounters();
}

void TStatusGlue::PollCounters() {
    if (FLastHeard) {
        // A time, not a state: it goes into the links as last drawn, so the page, the JSON
        // and the metrics keep agreeing on the console's state meanwhile.
        const int64_t heard = FLastHeard();
        TLinkHealth& health = FWindow.LinkHealth();
        if (heard != health.Info(lkConsole).LastHeardMs) {
            health.Heard(lkConsole, heard);
            // Before the first CardsShown the list is empty and PublishNow takes the links fresh,
            // so there is nothing to patch.
            if (FLinksShown.size() > lkConsole) {
                const std::vector<TStatusLink> now = LinksNow();
                TStatusLink& shown = FLinksShown[lkConsole];
                shown.LastHeardMs = now[lkConsole].LastHeardMs;
                shown.LastHeard = now[lkConsole].LastHeard;
                shown.LastHeardText = now[lkConsole].LastHeardText;
            }
            Changed();
        }
    }
    const uint64_t refused = FHubRefused ? FHubRefused() : 0;
    const uint64_t dropped = FLogLinesDropped ? FLogLinesDropped() : 0;
    // Unchanged figures end here, so an idle program does not publish every second. A missing
    // source counts as 0.
    if (refused == FCounters.ConnectionsRefused && dropped == FCounters.LogLinesDropped)
        return;
    FCounters.ConnectionsRefused = refused;
    FCounters.LogLinesDropped = dropped;
    Changed();
}

// A running timer is not restarted, so steady changes cannot put off publishing. With a delay of
// 100 ms, changes at 0, 30 and 90 ms lead to one snapshot at about 100.
void TStatusGlue::Changed() {
    if (!FCoalesce.isActive())
        FCoalesce.start();
}

// Builds the snapshot anew each time from the stored state, the hub, the settings and the current
// language and palette, so a change in any of them shows with the next publishing.
void TStatusGlue::PublishNow() {
    TStatusSnapshot s;
    s.Version = FVersion;
    s.Commit = FCommit;
    s.Language = LangCode(CurrentLanguage.load());
    if (AppSettings)
        s.SettingsError = WithoutFolders(AppSettings->LoadFailureText(), FHiddenFolders);
    s.Cards = FCards;
    // Without a hub these fields keep their defaults. The call of Changed further down works even
    // when the coalescing timer led here: a single-shot timer is no longer active while its
    // timeout runs.
    if (const TKivoHub* hub = FWindow.Hub()) {
        s.HubListening = hub->Active();
        s.HubPort = hub->Port();
        // The list the hub made on its own thread: a fader's send never waits for the
        // hub's lock while a crowd of peers is copied here.
        const std::shared_ptr<const THubPeerList> peers = hub->PeerList();
        s.Peers.reserve(peers->Peers.size());
        for (const THubClientInfo& client : peers->Peers)
            s.Peers.push_back(TStatusPeer{client.Role, client.Name, client.Address});
        // A list still on its way is published once it is there.
        if (peers->Version != hub->PeersVersion())
            Changed();
        s.ServerMode = hub->ServerMode();
        s.NextLivePending = hub->NextLivePending();
    }
    const int32_t consoleType = AppSettings ? AppSettings->ConsoleType : 0;
    s.ConsoleType = consoleType != 0 ? TAppSettings::ConsoleTypeName(consoleType) : std::string();
    // The links as the cards were drawn from them; before the first drawing, as they are.
    s.Links = FLinksShown.empty() ? LinksNow() : FLinksShown;
    // Relies on LinksNow placing each link at the index of its id.
    const TStatusLink& console = s.Links[lkConsole];
    s.ConsoleConnected = console.State == LinkStateKey(TLinkState::Connected);
    // Must precede the copy of FCounters into the snapshot below, or the page would show the
    // losses of the previous publishing.
    FCounters.ConsoleLosses = console.Losses;
    s.TriggersTotal = FTriggersTotal;
    s.HasLastTrigger = FLastTrigger.has_value();
    if (FLastTrigger)
        s.LastTrigger = *FLastTrigger;
    s.HasLastDelivery = FLastDelivery.has_value();
    if (FLastDelivery)
        s.LastDelivery = *FLastDelivery;
    // The "%s" in some of these texts is passed on unfilled.
    s.Texts = {
        {"peers", LangText("Verbonden programma's", "Programmes connectés", "Connected programs",
                           "Verbundene Programme")},
        {"role", LangText("Rol", "Rôle", "Role", "Rolle")},
        {"name", LangText("Naam", "Nom", "Name", "Name")},
        {"address", LangText("Adres", "Adresse", "Address", "Adresse")},
        {"console", LangText("MENGTAFEL", "CONSOLE", "MIXING CONSOLE", "MISCHPULT")},
        {"trigger", LangText("Laatste actie", "Dernière action", "Last action", "Letzte Aktion")},
        {"log", LangText("Gebeurtenissen", "Événements", "Events", "Ereignisse")},
        {"time", LangText("Tijdstip", "Heure", "Time", "Zeitpunkt")},
        {"event", LangText("Gebeurtenis", "Événement", "Event", "Ereignis")},
        {"since", LangText("actief sinds", "actif depuis", "running since", "aktiv seit")},
        {"unknown", LangText("onbekend", "inconnu", "unknown", "unbekannt")},
        {"lost", LangText("Geen verbinding met KIVO-IO", "Pas de connexion avec KIVO-IO",
                          "No connection with KIVO-IO", "Keine Verbindung mit KIVO-IO")},
        {"stale", LangText("KIVO-IO antwoordt niet sinds %s", "KIVO-IO ne répond plus depuis %s",
                           "KIVO-IO is not answering since %s", "KIVO-IO antwortet nicht seit %s")},
        {"links", LangText("Verbindingen", "Liaisons", "Links", "Verbindungen")},
        {"as_of", LangText("per %s", "au %s", "as of %s", "Stand %s")},
        {"uptime", LangText("looptijd", "durée", "uptime", "Laufzeit")},
        {"time_sep", S(LogTimeSeparator())},
    };
    // Merging adds only keys that are not there yet, so a text above wins over one with the same
    // key.
    s.Texts.merge(TrailPageTexts());
    s.Texts.merge(LogPageTexts());
    const QPalette palette = QApplication::palette();
    s.Palette = {{"window", Hex(palette.color(QPalette::Window))},
                 {"base", Hex(palette.color(QPalette::Base))},
                 {"text", Hex(palette.color(QPalette::WindowText))},
                 {"button", Hex(palette.color(QPalette::Button))},
                 {"highlight", Hex(palette.color(QPalette::Highlight))}};
    s.Counters = FCounters;
    const TLinkHealth& health = FWindow.LinkHealth();
    s.StartedMs = health.StartedMs();
    s.Started = IsoLocalTime(s.StartedMs);
    s.StartedText = ProgramTime(s.StartedMs);
    FBoard.Publish(std::move(s));
}

} // namespace kivo
