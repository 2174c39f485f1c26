#include "uHub.h"

#include "uClock.h"
#include "uHubCommands.h"
#include "uHubNet.h"
#include "uHubRoles.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"

#include <fmt/printf.h>

namespace kivo {

namespace {

// What the hub has handed to the main queue. Held by every posted call, so it
// outlives the hub while calls still wait.
struct THubPosts {
    std::atomic<bool> ChangePending{false}; // one change notice waits: later ones join it
    std::atomic<std::size_t> LogsQueued{0}; // log texts posted and not yet run
    std::atomic<uint64_t> LogsDropped{0};   // log texts over the cap since the last report
};

std::string CloseReasonText(THubCloseReason AReason) {
    switch (AReason) {
    case THubCloseReason::PeerClosed:
        return LangText("door de andere kant gesloten", "connexion fermée par le pair",
                        "closed by the peer", "von der Gegenseite geschlossen");
    case THubCloseReason::Idle:
        return LangText("te lang geen regel", "aucune ligne depuis trop longtemps",
                        "no line for too long", "zu lange keine Zeile");
    case THubCloseReason::LineTooLong:
        return LangText("regel te lang", "ligne trop longue", "line too long", "Zeile zu lang");
    case THubCloseReason::NotReading:
        return LangText("leest zijn uitvoer niet", "ne lit pas ses données",
                        "not reading its output", "liest seine Ausgabe nicht");
    case THubCloseReason::NetworkError:
        return LangText("netwerkfout", "erreur réseau", "network error", "Netzwerkfehler");
    case THubCloseReason::Stopped:
        return LangText("hub gestopt", "hub arrêté", "hub stopped", "Hub gestoppt");
    case THubCloseReason::Fault:
        return LangText("interne fout", "erreur interne", "internal error", "interner Fehler");
    }
    return std::string();
}

} // namespace

// The three rooms, and what they hand to the main thread: log texts (capped), change
// notices (coalesced) and the peers that left. The hand-off runs on the network thread.
struct TKivoHub::TCore final : IHubNetEvents, IHubReports {
    TCore(TKivoHub& AHub, const THubNetLimits& ALimits)
        : Hub(AHub), Net(ALimits, *this, AHub.FFaultHook), Roles(Net),
          Commands(Net, Roles, *this, AHub.FLogLinesPerSecond) {}

    TKivoHub& Hub;
    THubNet Net;
    THubRoles Roles;
    THubCommands Commands;
    std::shared_ptr<THubPosts> Posts = std::make_shared<THubPosts>();
    // Network thread only (and the main thread while the network thread is not running).
    asio::steady_timer ChangeDue{Net.Io()}; // a change notice held back by the interval
    bool ChangeArmed = false;               // ChangeDue waits
    bool ChangeHeld = false;                // a state change not posted yet
    uint64_t LastChangePost = 0;            // tick of the last change notice posted (or joined)

    void LineReceived(THubConnection& AConnection, const std::string& ALine) override {
        Commands.Handle(AConnection, ALine);
    }
    void Leaving(THubConnection& AConnection) override { Roles.Leave(AConnection); }
    void Closed(THubConnection& AConnection, const THubClientInfo& AInfo,
                THubCloseReason AReason) override;
    void HeldLogsDue(THubConnection& AConnection) override { Commands.ReportHeldLogs(AConnection); }
    void Log(const std::string& AText) override;
    void Stopping() override {
        ChangeDue.cancel();
        ChangeArmed = false;
        ChangeHeld = false;
    }
    void Change(bool AAtOnce) override;
    void PostChange();
    void PeerLeft(const std::string& ARole, std::string AText);
};

void TKivoHub::TCore::Closed(THubConnection& AConnection, const THubClientInfo& AInfo,
                             THubCloseReason AReason) {
    Commands.ReportHeldLogs(AConnection);
    if (AInfo.Role.empty())
        return;
    Change(true);
    std::string text =
        fmt::sprintf(LangText("%s verbroken (%s, %s): %s", "%s déconnecté (%s, %s) : %s",
                              "%s disconnected (%s, %s): %s", "%s getrennt (%s, %s): %s"),
                     RoleDisplayName(AInfo.Role), EscapeControls(AInfo.Name),
                     EscapeControls(AInfo.Address), CloseReasonText(AReason));
    Log(text);
    PeerLeft(AInfo.Role, std::move(text));
}

// Network thread. Log texts waiting for the main thread are capped; the excess is
// counted and shown as one line once the queue has drained.
void TKivoHub::TCore::Log(const std::string& AText) {
    if (Posts->LogsQueued.load() >= Hub.FMaxQueuedLogs) {
        Posts->LogsDropped.fetch_add(1);
        return;
    }
    Posts->LogsQueued.fetch_add(1);
    Hub.FQueue.Post([hub = &Hub, token = Hub.FToken, posts = Posts, text = AText] {
        const bool last = posts->LogsQueued.fetch_sub(1) == 1;
        if (!token->GetAlive() || !hub->OnLog)
            return;
        hub->OnLog(hub, text);
        const uint64_t dropped = last ? posts->LogsDropped.exchange(0) : 0;
        if (dropped > 0)
            hub->OnLog(hub, fmt::sprintf(LangText("%d meldingen van de hub niet getoond",
                                                  "%d messages du hub non affichés",
                                                  "%d hub messages not shown",
                                                  "%d Meldungen des Hubs nicht angezeigt"),
                                         dropped));
    });
}

// Network thread. A change of who is connected is posted at once; the server's
// state lines (ten a second, or a flood) wake the main thread at most once per
// change interval, the last of them always within one interval.
void TKivoHub::TCore::Change(bool AAtOnce) {
    if (AAtOnce) {
        PostChange();
        return;
    }
    ChangeHeld = true;
    if (ChangeArmed)
        return; // the wait that is on will post it
    const uint64_t since = TickCount64() - LastChangePost;
    if (since >= Hub.FChangeIntervalMs) {
        PostChange();
        return;
    }
    ChangeArmed = true;
    ChangeDue.expires_after(std::chrono::milliseconds(Hub.FChangeIntervalMs - since));
    ChangeDue.async_wait([this](const asio::error_code& AError) {
        ChangeArmed = false;
        // A peer's notice in between may have taken it along, or moved the interval.
        if (!AError && !Net.ShuttingDown() && ChangeHeld)
            Change(false);
    });
}

// At most one change notice waits in the queue: the cards read the hub's state
// when it runs, so later changes are shown by it as well.
void TKivoHub::TCore::PostChange() {
    ChangeHeld = false;
    LastChangePost = TickCount64();
    if (Posts->ChangePending.exchange(true))
        return;
    Hub.FQueue.Post([hub = &Hub, token = Hub.FToken, posts = Posts] {
        posts->ChangePending = false;
        if (!token->GetAlive())
            return;
        if (hub->OnChange)
            hub->OnChange(hub);
    });
}

// Network thread. The link-health model keeps how the last peer of a role went.
void TKivoHub::TCore::PeerLeft(const std::string& ARole, std::string AText) {
    Hub.FQueue.Post([hub = &Hub, token = Hub.FToken, role = ARole, text = std::move(AText)] {
        if (token->GetAlive() && hub->OnPeerLeft)
            hub->OnPeerLeft(hub, role, text);
    });
}

// ---- the front door ----

TKivoHub::TKivoHub(TMainQueue& AQueue, uint32_t AIdleLimitMs, uint32_t AIdleSliceMs,
                   std::size_t AMaxLineLength, std::size_t AMaxOutputBytes, uint32_t AAcceptRetryMs,
                   std::string AListenAddress, std::size_t AMaxConnections,
                   std::size_t AReadPauseBytes, uint32_t ALogLinesPerSecond,
                   std::size_t AMaxQueuedLogs, uint32_t AChangeIntervalMs)
    : FQueue(AQueue), FIdleLimitMs(AIdleLimitMs), FIdleSliceMs(AIdleSliceMs ? AIdleSliceMs : 1),
      FMaxLineLength(AMaxLineLength), FMaxOutputBytes(AMaxOutputBytes),
      FAcceptRetryMs(AAcceptRetryMs ? AAcceptRetryMs : 1),
      FListenAddress(std::move(AListenAddress)), FMaxConnections(AMaxConnections),
      FReadPauseBytes(AReadPauseBytes), FLogLinesPerSecond(ALogLinesPerSecond),
      FMaxQueuedLogs(AMaxQueuedLogs), FChangeIntervalMs(AChangeIntervalMs),
      FToken(std::make_shared<THubToken>()) {
    FCore = std::make_unique<TCore>(*this, THubNetLimits{FIdleLimitMs, FIdleSliceMs, FMaxLineLength,
                                                         FMaxOutputBytes, FAcceptRetryMs,
                                                         FMaxConnections, FReadPauseBytes});
}

TKivoHub::~TKivoHub() {
    FToken->Kill();
    Stop();
}

bool TKivoHub::Start(int32_t APort, std::string& AError) {
    AError.clear();
    Stop();
    FPort = APort;
    const auto port = static_cast<uint16_t>(static_cast<uint32_t>(APort) & 0xFFFFu);
    if (port == 0) {
        // Port 0 would make the system pick one that no peer knows.
        AError = fmt::sprintf(LangText("Poort %d is geen geldige luisterpoort",
                                       "Le port %d n'est pas un port d'écoute valide",
                                       "Port %d is not a valid listen port",
                                       "Port %d ist kein gültiger Empfangsport"),
                              APort);
        return false;
    }
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(FListenAddress, ec);
    const bool badAddress = static_cast<bool>(ec);
    if (!ec)
        ec = FCore->Net.Start(asio::ip::tcp::endpoint(address, port));
    if (!ec)
        return true;
    // The system's own reason, and the address when one was set: the caller's
    // text already names the port.
    const std::string shown = EscapeControls(SanitizeUtf8(FListenAddress));
    if (badAddress)
        AError = fmt::sprintf(LangText("%s is geen IPv4-adres", "%s n'est pas une adresse IPv4",
                                       "%s is not an IPv4 address", "%s ist keine IPv4-Adresse"),
                              shown);
    else if (FListenAddress != "0.0.0.0")
        AError = fmt::sprintf(
            LangText("adres %s: %s", "adresse %s : %s", "address %s: %s", "Adresse %s: %s"), shown,
            HubErrorLine(ec.message()));
    else
        AError = HubErrorLine(ec.message());
    return false;
}

void TKivoHub::Stop() {
    FCore->Net.Stop();
    std::lock_guard<std::mutex> guard(FCore->Net.Lock());
    FCore->Roles.Clear();
    FCore->Net.Forget();
}

std::size_t TKivoHub::ConnectionLimit() const {
    return FCore->Net.ConnectionLimit();
}

uint64_t TKivoHub::ConnectionsRefused() const {
    return FCore->Net.Refused();
}

bool TKivoHub::Active() const {
    return FCore->Net.Listening();
}

uint64_t TKivoHub::AcceptFailures() const {
    return FCore->Net.AcceptFailures();
}

std::size_t TKivoHub::SendToRole(const std::string& ARole, const std::string& ALine) {
    const int role = THubRoles::Index(ARole);
    if (role < 0)
        return 0;
    const std::unique_lock<std::mutex> lock = FCore->Net.LockAsSender();
    // Each peer's own output goes out here and now; what the network thread has
    // queued for other peers stays its business (their marks stay for its flush).
    return FCore->Roles.SendNow(role, ALine);
}

bool TKivoHub::RoleOnline(const std::string& ARole) const {
    std::lock_guard<std::mutex> guard(FCore->Net.Lock());
    return FCore->Roles.Has(ARole);
}

std::vector<THubClientInfo> TKivoHub::Clients() const {
    std::lock_guard<std::mutex> guard(FCore->Net.Lock());
    return FCore->Roles.Clients();
}

std::string TKivoHub::ServerMode() const {
    std::lock_guard<std::mutex> guard(FCore->Net.Lock());
    return FCore->Roles.ServerMode();
}

bool TKivoHub::NextLivePending() const {
    return FCore->Roles.NextLivePending();
}

THubSummary TKivoHub::Summary(std::size_t AMaxNames) const {
    const bool active = Active();
    std::lock_guard<std::mutex> guard(FCore->Net.Lock());
    THubSummary summary = FCore->Roles.Summary(AMaxNames);
    summary.Active = active;
    return summary;
}

std::shared_ptr<const THubPeerList> TKivoHub::PeerList() const {
    return FCore->Roles.PeerList();
}

uint64_t TKivoHub::PeersVersion() const {
    return FCore->Roles.PeersVersion();
}

void TKivoHub::SetListenAddress(const std::string& AAddress) {
    const std::string address = TrimBlanks(AAddress);
    FListenAddress = address.empty() ? "0.0.0.0" : address;
}

bool TKivoHub::SetAllowedHosts(const std::string& AList, std::string& AError) {
    TAddressFilter filter;
    if (!filter.Parse(AList, AError))
        return false;
    FCore->Net.SetAllowed(std::move(filter));
    return true;
}

} // namespace kivo
