#include "uHub.h"

#include "uClock.h"
#include "uHubAcks.h"
#include "uHubCommands.h"
#include "uHubNet.h"
#include "uHubRoles.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"

#include <fmt/printf.h>

#include <algorithm>

namespace kivo {

namespace {

// What the hub has handed to the main queue. Held by every posted call, so it
// outlives the hub while calls still wait.
struct THubPosts {
    // The hub they come from, used by a call only while the hub's token is alive. Kept
    // here rather than in each log text's call, so that call stays small: a burst of
    // HELLOs queues a thousand of them.
    TKivoHub* Hub = nullptr;
    std::atomic<bool> ChangePending{false}; // one change notice waits: later ones join it
    std::atomic<std::size_t> LogsQueued{0}; // log texts posted and not yet run
    // Log texts over the cap since the last report, by category (HubPeer, HubIn, HubOut),
    // so that each is counted where a filter on its category shows it.
    std::atomic<uint64_t> LogsDropped[3]{};
};

std::shared_ptr<THubPosts> MakePosts(TKivoHub* AHub) {
    auto posts = std::make_shared<THubPosts>();
    posts->Hub = AHub;
    return posts;
}

constexpr TLogCategory kHubCategories[3] = {TLogCategory::HubPeer, TLogCategory::HubIn,
                                            TLogCategory::HubOut};

std::size_t HubCategoryIndex(TLogCategory ACategory) {
    return ACategory == TLogCategory::HubIn ? 1 : ACategory == TLogCategory::HubOut ? 2 : 0;
}

// Milliseconds as seconds for a text: "5", "0.25".
std::string Seconds(uint32_t AMs) {
    return AMs % 1000 == 0 ? std::to_string(AMs / 1000) : fmt::format("{:g}", AMs / 1000.0);
}

std::string CloseReasonText(THubCloseReason AReason, uint32_t AUserTimeoutMs) {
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
    case THubCloseReason::NoAck:
        return fmt::sprintf(
            LangText("%s s geen ontvangstbevestiging", "aucun accusé de réception depuis %s s",
                     "no acknowledgement for %s s", "%s s keine Empfangsbestätigung"),
            Seconds(AUserTimeoutMs));
    case THubCloseReason::Stopped:
        return LangText("hub gestopt", "hub arrêté", "hub stopped", "Hub gestoppt");
    case THubCloseReason::Fault:
        return LangText("interne fout", "erreur interne", "internal error", "interner Fehler");
    }
    return std::string();
}

// A DECK or NEXTLIVE line: the fader lines whose delivery is looked after.
bool IsFaderLine(const std::string& ALine) {
    return ALine.rfind("DECK ", 0) == 0 || ALine.rfind("NEXTLIVE ", 0) == 0;
}

} // namespace

// The hub's classes, and what they hand to the main thread: log texts (capped), change
// notices (coalesced) and the peers that left. The hand-off runs on the network thread.
struct TKivoHub::TCore final : IHubNetEvents, IHubReports {
    TCore(TKivoHub& AHub, const THubLimits& ALimits)
        : Hub(AHub), Net(ALimits, *this, AHub.FFaultHook), Roles(Net),
          Commands(Net, Roles, *this, ALimits),
          Acks(Net.Io(), ALimits.AckLimitMs, [this](const THubDelivery& A) { Delivered(A); }) {}

    TKivoHub& Hub;
    THubNet Net;
    THubRoles Roles;
    THubCommands Commands;
    THubAcks Acks;
    // Counted up at each stop: a watch posted before a stop is not kept past it.
    std::atomic<uint64_t> Generation{0};
    std::atomic<uint64_t> Sends{0}; // fader lines sent and watched so far
    std::shared_ptr<THubPosts> Posts = MakePosts(&Hub);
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
    void Log(const std::string& AText, TLogCategory ACategory) override;
    void Stopping() override {
        Generation.fetch_add(1);
        Acks.Stop();
        ChangeDue.cancel();
        ChangeArmed = false;
        ChangeHeld = false;
    }
    void Change(bool AAtOnce) override;
    void PostChange();
    void PeerLeft(const std::string& ARole, std::string AText);
    void Delivered(const THubDelivery& ADelivery);
};

void TKivoHub::TCore::Closed(THubConnection& AConnection, const THubClientInfo& AInfo,
                             THubCloseReason AReason) {
    Commands.ReportHeldLogs(AConnection);
    if (AInfo.Role.empty())
        return;
    Change(true);
    std::string text = fmt::sprintf(
        LangText("%s verbroken (%s, %s): %s", "%s déconnecté (%s, %s) : %s",
                 "%s disconnected (%s, %s): %s", "%s getrennt (%s, %s): %s"),
        RoleDisplayName(AInfo.Role), EscapeControls(AInfo.Name), EscapeControls(AInfo.Address),
        CloseReasonText(AReason, Hub.FLimits.UserTimeoutMs));
    Log(text, TLogCategory::HubPeer);
    PeerLeft(AInfo.Role, std::move(text));
}

// Network thread. Log texts waiting for the main thread are capped; the excess is
// counted by category and shown, one line for each, once the queue has drained.
void TKivoHub::TCore::Log(const std::string& AText, TLogCategory ACategory) {
    if (Posts->LogsQueued.load() >= Hub.FLimits.MaxQueuedLogs) {
        Posts->LogsDropped[HubCategoryIndex(ACategory)].fetch_add(1);
        return;
    }
    Posts->LogsQueued.fetch_add(1);
    Hub.FQueue.Post([token = Hub.FToken, posts = Posts, text = AText, category = ACategory] {
        const bool last = posts->LogsQueued.fetch_sub(1) == 1;
        TKivoHub* hub = posts->Hub;
        if (!token->GetAlive() || !hub->OnLog)
            return;
        hub->OnLog(hub, text, category);
        if (!last)
            return;
        for (std::size_t i = 0; i < 3; ++i)
            if (const uint64_t dropped = posts->LogsDropped[i].exchange(0))
                hub->OnLog(hub,
                           fmt::sprintf(LangText("%d meldingen van de hub niet getoond",
                                                 "%d messages du hub non affichés",
                                                 "%d hub messages not shown",
                                                 "%d Meldungen des Hubs nicht angezeigt"),
                                        dropped),
                           kHubCategories[i]);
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
    if (since >= Hub.FLimits.ChangeIntervalMs) {
        PostChange();
        return;
    }
    ChangeArmed = true;
    ChangeDue.expires_after(std::chrono::milliseconds(Hub.FLimits.ChangeIntervalMs - since));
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
    bool online;
    {
        std::lock_guard<std::mutex> guard(Net.Lock());
        online = Roles.Has(ARole);
    }
    Hub.FQueue.Post(
        [hub = &Hub, token = Hub.FToken, role = ARole, text = std::move(AText), online] {
            if (token->GetAlive() && hub->OnPeerLeft)
                hub->OnPeerLeft(hub, role, text, online);
        });
}

// Network thread. A line the peer's system did not acknowledge in time is logged
// once; every outcome goes to the main thread for the counters and the page (which
// also says when the system cannot tell).
void TKivoHub::TCore::Delivered(const THubDelivery& ADelivery) {
    if (ADelivery.Measured && !ADelivery.Acked) {
        Log(DeliveryText(ADelivery), TLogCategory::HubOut);
    }
    Hub.FQueue.Post([hub = &Hub, token = Hub.FToken, delivery = ADelivery] {
        if (token->GetAlive() && hub->OnDelivery)
            hub->OnDelivery(hub, delivery);
    });
}

std::string DeliveryText(const THubDelivery& ADelivery) {
    return fmt::sprintf(LangText("%s niet bevestigd door %s (%s) na %s s",
                                 "%s non confirmé par %s (%s) après %s s",
                                 "%s not acknowledged by %s (%s) after %s s",
                                 "%s nicht bestätigt von %s (%s) nach %s s"),
                        EscapeControls(ADelivery.Line), RoleDisplayName(ADelivery.Role),
                        EscapeControls(ADelivery.Name), Seconds(ADelivery.LimitMs));
}

// ---- the public interface ----

// A slice or a retry pause of 0 would spin the network thread.
static THubLimits Checked(THubLimits ALimits) {
    ALimits.IdleSliceMs = std::max<uint32_t>(ALimits.IdleSliceMs, 1);
    ALimits.AcceptRetryMs = std::max<uint32_t>(ALimits.AcceptRetryMs, 1);
    return ALimits;
}

TKivoHub::TKivoHub(TMainQueue& AQueue, THubLimits ALimits)
    : FQueue(AQueue), FLimits(Checked(std::move(ALimits))), FToken(std::make_shared<THubToken>()) {
    FCore = std::make_unique<TCore>(*this, FLimits);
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
    const auto address = asio::ip::make_address_v4(FLimits.ListenAddress, ec);
    const bool badAddress = static_cast<bool>(ec);
    if (!ec)
        ec = FCore->Net.Start(asio::ip::tcp::endpoint(address, port));
    if (!ec)
        return true;
    // The system's own reason, and the address when one was set: the caller's
    // text already names the port.
    const std::string shown = EscapeControls(SanitizeUtf8(FLimits.ListenAddress));
    if (badAddress)
        AError = fmt::sprintf(LangText("%s is geen IPv4-adres", "%s n'est pas une adresse IPv4",
                                       "%s is not an IPv4 address", "%s ist keine IPv4-Adresse"),
                              shown);
    else if (FLimits.ListenAddress != "0.0.0.0")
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

std::size_t TKivoHub::SendToRole(const std::string& ARole, const std::string& ALine,
                                 THubSend* AInfo) {
    if (AInfo != nullptr)
        *AInfo = THubSend{};
    const int role = THubRoles::Index(ARole);
    if (role < 0)
        return 0;
    const bool watched = IsFaderLine(ALine);
    std::vector<THubAckWatch> watches;
    std::size_t reached = 0;
    {
        const std::unique_lock<std::mutex> lock = FCore->Net.LockAsSender();
        // Each peer's own output goes out here and now; what the network thread has
        // queued for other peers stays its business (their marks stay for its flush).
        reached = FCore->Roles.SendNow(role, ALine, watched ? &watches : nullptr);
        if (AInfo != nullptr)
            AInfo->Peers = FCore->Roles.Count(role);
    }
    if (watches.empty())
        return reached;
    // After the line is out: the network thread looks after its acknowledgement.
    const auto sent = std::chrono::steady_clock::now();
    const uint64_t id = FCore->Sends.fetch_add(1) + 1;
    if (AInfo != nullptr)
        AInfo->Id = id;
    for (THubAckWatch& w : watches) {
        w.Sent = sent;
        w.Delivery.Send = id;
        // Whom it reached, for the trigger trail: copied after the lock, from the watch.
        if (AInfo != nullptr)
            AInfo->Reached.push_back(THubClientInfo{ARole, w.Delivery.Name, w.Delivery.Address});
    }
    try {
        asio::post(FCore->Net.Io(), [core = FCore.get(), generation = FCore->Generation.load(),
                                     watches = std::move(watches)]() mutable {
            if (!core->Net.ShuttingDown() && core->Generation.load() == generation)
                core->Acks.Watch(std::move(watches));
        });
    } catch (...) {
        // Out of memory: the line went out, only its acknowledgement is not looked at.
    }
    return reached;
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
    FLimits.ListenAddress = address.empty() ? "0.0.0.0" : address;
}

bool TKivoHub::SetAllowedHosts(const std::string& AList, std::string& AError) {
    TAddressFilter filter;
    if (!filter.Parse(AList, AError))
        return false;
    FCore->Net.SetAllowed(std::move(filter));
    return true;
}

} // namespace kivo
