#pragma once
// Between the main window and the status page's server: the window reports
// what it shows, the glue turns it into snapshots (coalesced) and log lines on
// the board, and owns the server. Main thread only.
#include "uHub.h"
#include "uStatusBoard.h"
#include "uStatusServer.h"

#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

class TfrmMain;

class TStatusGlue {
public:
    static constexpr int DefaultCoalesceMs = 100;

    explicit TStatusGlue(TfrmMain& AWindow, int ACoalesceMs = DefaultCoalesceMs);
    ~TStatusGlue();
    TStatusGlue(const TStatusGlue&) = delete;
    TStatusGlue& operator=(const TStatusGlue&) = delete;

    // (Re)starts the server from the settings; a port that cannot be opened is
    // logged once per start and the program goes on without the page.
    void Restart();
    void Stop();
    // Once a second: a port that could not be opened is tried again every RetryMs.
    void RetryTick(uint64_t ANowMs);
    static constexpr uint64_t RetryMs = 5000;
    // The port served, 0 when off or failed.
    int32_t Port() const { return FServer.Port(); }

    // What the window reports: the cards as drawn, and with them the links as the
    // cards read them, so the page, the JSON and the metrics show that one moment.
    void CardsShown(const std::array<TStatusCard, 4>& ACards);
    void LogAdded(const std::string& ATime, const std::string& AText, TLogCategory ACategory);
    void TriggerArrived(int AAction, int APlayer, const std::string& ASource);
    // The event log's line of the trigger that arrived last, for the page.
    void TriggerDescribed(const std::string& AWords);
    // A DECK line for KIVO-Live; AFromTrigger when a console action caused it.
    // ASendSeconds, when not negative, is how long the send took from the action on
    // (measured where it was sent, off the main thread).
    void DeckCommand(const std::string& ACommand, bool ASent, bool AFromTrigger,
                     double ASendSeconds = -1);
    // What the peer's system said of a DECK or NEXTLIVE line (see TKivoHub::OnDelivery).
    void Delivered(const THubDelivery& ADelivery);

    // Counters kept elsewhere (the hub's refused connections, the log writer's
    // lost lines). Called on the main thread once a second while set.
    void SetCounterSources(std::function<uint64_t()> AHubRefused,
                           std::function<uint64_t()> ALogLinesDropped);
    // When the console last sent anything (Unix ms, 0: not known), read once a second:
    // it changes with every read of the console, so it is asked, not told.
    void SetLastHeardSource(std::function<int64_t()> ALastHeard);

    // The trigger trail the page shows (it outlives the glue), and its change up to
    // AVersion (a record added or acknowledged).
    void SetTrail(const TTrail* ATrail) { FBoard.SetTrail(ATrail); }
    void TrailChanged(uint64_t AVersion) { FBoard.TrailChanged(AVersion); }

    const TStatusBoard& Board() const { return FBoard; }

private:
    void Changed();
    void PublishNow();
    void PollCounters();

    TfrmMain& FWindow;
    TStatusBoard FBoard;
    TStatusServer FServer;
    QTimer FCoalesce;
    QTimer FCounterPoll;
    std::string FVersion;
    std::string FCommit;
    std::vector<std::string> FHiddenFolders; // never named on the page
    std::array<TStatusCard, 4> FCards;
    std::vector<TStatusLink> LinksNow() const;
    std::vector<TStatusLink> FLinksShown; // taken with the cards
    TStatusCounters FCounters;
    uint64_t FTriggersTotal = 0;
    std::optional<TStatusTrigger> FLastTrigger;
    std::optional<TStatusDelivery> FLastDelivery;
    bool FAwaitingWords = false;
    std::optional<std::chrono::steady_clock::time_point> FPendingTrigger;
    std::function<uint64_t()> FHubRefused;
    std::function<uint64_t()> FLogLinesDropped;
    std::function<int64_t()> FLastHeard;
    bool FRetry = false; // the port could not be opened: tried again
    uint64_t FRetryAt = 0;
    void Started(bool AOk, const std::string& AReason);
};

} // namespace kivo
