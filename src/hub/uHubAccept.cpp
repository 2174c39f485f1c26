// THubNet's accepting: who is let in (the connection limit, the allow list, one
// address's share), what a refusal logs, and the retry after a failed accept.
#include "uHubNet.h"

#include "uClock.h"
#include "uLanguage.h"
#include "uResourceLimits.h"
#include "uTcpDelivery.h"
#include "uText.h"

#include <fmt/printf.h>

#include <algorithm>

namespace kivo {

namespace {

// One refused address is logged at most once in this time.
constexpr uint64_t kRefusedLogMs = 60000;
// Addresses remembered for that; past it the oldest memories are dropped.
constexpr std::size_t kRefusedMemory = 4096;

// Keeps the memory of refused addresses bounded: what is older than the log
// interval goes, and when that is not enough, everything.
void ForgetRefused(std::unordered_map<std::string, uint64_t>& ALogged, uint64_t ANow) {
    for (auto it = ALogged.begin(); it != ALogged.end();)
        it = ANow - it->second >= kRefusedLogMs ? ALogged.erase(it) : std::next(it);
    if (ALogged.size() > kRefusedMemory)
        ALogged.clear();
}

} // namespace

void THubNet::Accept() {
    FAcceptArmed = true;
    FAcceptor.async_accept([this](const asio::error_code& AError, asio::ip::tcp::socket ASocket) {
        FAcceptArmed = false;
        if (FStopping)
            return; // a socket accepted just before Stop is closed by its destructor
        if (AError == asio::error::operation_aborted)
            return;
        if (AError) {
            RetryAccept();
            return;
        }
        Fault("accept");
        Connected(std::move(ASocket));
        Accept();
    });
}

// Out of descriptors or the like: the pending peer stays in the backlog, so retrying
// at once would spin. Wait a little and go on.
void THubNet::RetryAccept() {
    FAcceptFailures.fetch_add(1, std::memory_order_relaxed);
    FAcceptRetry.expires_after(std::chrono::milliseconds(FLimits.AcceptRetryMs));
    FAcceptArmed = true;
    FAcceptRetry.async_wait([this](const asio::error_code& AWaitError) {
        FAcceptArmed = false;
        if (!AWaitError && !FStopping)
            Accept();
    });
}

void THubNet::Connected(asio::ip::tcp::socket ASocket) {
    asio::error_code ec;
    ASocket.set_option(asio::ip::tcp::no_delay(true), ec);
    ASocket.set_option(asio::socket_base::send_buffer_size(TKivoHub::SocketBufferBytes), ec);
    ASocket.set_option(asio::socket_base::receive_buffer_size(TKivoHub::SocketBufferBytes), ec);
    // Output the peer never acknowledges (its cable pulled, its computer gone) ends
    // the connection after this long, instead of waiting for the idle limit.
    if (FLimits.UserTimeoutMs > 0)
        SetTcpUserTimeout(ASocket.native_handle(), FLimits.UserTimeoutMs);
    ASocket.non_blocking(true, ec);
    if (ec)
        return;
    auto c = std::make_shared<THubConnection>(std::move(ASocket));
    c->Id = FNextId++;
    c->LastActivity = TickCount64();
    auto remote = c->Socket.remote_endpoint(ec);
    if (!ec)
        c->Info.Address = remote.address().to_string();
    const TAdmit admit = Admit(c);
    if (admit == TAdmit::Yes) {
        FRefusingFull = false;
        ++FPerAddress[c->Info.Address];
        Read(c);
        return;
    }
    // Accepted only to be closed at once, so the backlog never fills. Counted
    // first: whoever sees the close sees the count.
    FRefused.fetch_add(1);
    c->Closed = true;
    c->Socket.close(ec);
    LogRefusal(admit, c->Info.Address);
}

// One address holds at most a quarter of the connections, so a single host
// can never lock the others out.
std::size_t THubNet::AddressShare() const {
    return std::max<std::size_t>(1, (FLimit.load() + 3) / 4);
}

THubNet::TAdmit THubNet::Admit(const THubConnectionPtr& AConnection) {
    const auto held = FPerAddress.find(AConnection->Info.Address);
    if (held != FPerAddress.end() && held->second >= AddressShare())
        return TAdmit::OverShare;
    std::lock_guard<std::mutex> guard(FOut.Lock());
    if (!FAllowed.Allows(AConnection->Info.Address))
        return TAdmit::NotAllowed;
    if (FClients.size() >= FLimit.load())
        return TAdmit::Full;
    FClients.emplace(AConnection->Id, AConnection);
    return TAdmit::Yes;
}

void THubNet::LogRefusal(TAdmit AAdmit, const std::string& AAddress) {
    if (AAdmit == TAdmit::Full) {
        // A series of refusals over the limit is logged once.
        if (FRefusingFull)
            return;
        FRefusingFull = true;
        FEvents.Log(
            fmt::sprintf(
                LangText("Hub vol (%d verbindingen): nieuwe verbindingen worden gesloten",
                         "Hub plein (%d connexions) : les nouvelles connexions sont fermées",
                         "Hub full (%d connections): new connections are closed",
                         "Hub voll (%d Verbindungen): neue Verbindungen werden geschlossen"),
                FLimit.load()),
            TLogCategory::HubPeer);
        return;
    }
    if (!RefusalLogDue(AAddress))
        return;
    if (AAdmit == TAdmit::OverShare)
        FEvents.Log(
            fmt::sprintf(
                LangText("Verbinding van %s geweigerd: dat adres heeft al %d verbindingen",
                         "Connexion de %s refusée : cette adresse a déjà %d connexions",
                         "Connection from %s refused: that address already holds %d connections",
                         "Verbindung von %s abgelehnt: diese Adresse hat schon %d Verbindungen"),
                EscapeControls(AAddress), AddressShare()),
            TLogCategory::HubPeer);
    else
        FEvents.Log(fmt::sprintf(LangText("Verbinding van %s geweigerd: adres niet toegestaan",
                                          "Connexion de %s refusée : adresse non autorisée",
                                          "Connection from %s refused: address not allowed",
                                          "Verbindung von %s abgelehnt: Adresse nicht erlaubt"),
                                 EscapeControls(AAddress)),
                    TLogCategory::HubPeer);
}

// An address that is refused is logged once a minute, whatever the reason.
bool THubNet::RefusalLogDue(const std::string& AAddress) {
    const uint64_t now = TickCount64();
    auto [it, fresh] = FRefusedLogged.try_emplace(AAddress, now);
    if (!fresh) {
        if (now - it->second < kRefusedLogMs)
            return false;
        it->second = now;
    }
    if (FRefusedLogged.size() > kRefusedMemory)
        ForgetRefused(FRefusedLogged, now);
    return true;
}
// ---- the limits ----

std::size_t THubNet::ConnectionLimit() const {
    const uint64_t descriptors = DescriptorLimit();
    const uint64_t reserve = TKivoHub::DescriptorReserve;
    const uint64_t available = descriptors > reserve ? descriptors - reserve : 0;
    return static_cast<std::size_t>(std::min<uint64_t>(FLimits.MaxConnections, available));
}

void THubNet::SetAllowed(TAddressFilter AFilter) {
    std::lock_guard<std::mutex> guard(FOut.Lock());
    FAllowed = std::move(AFilter);
}

} // namespace kivo
