#include "uHubNet.h"

#include "uClock.h"
#include "uLanguage.h"
#include "uResourceLimits.h"
#include "uSocketQueue.h"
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

// The end of a connection as the system reports it: the peer's own close (or its
// reset, which is how Windows often says it) or anything else.
THubCloseReason ClosedBy(const asio::error_code& AError) {
    if (AError == asio::error::timed_out)
        return THubCloseReason::NoAck;
    return AError == asio::error::eof || AError == asio::error::connection_reset ||
                   AError == asio::error::connection_aborted
               ? THubCloseReason::PeerClosed
               : THubCloseReason::NetworkError;
}

} // namespace

std::string HubErrorLine(std::string AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (AText[i] == '\n') {
            out += ' ';
        } else {
            out += AText[i];
        }
    }
    return TrimBlanks(out);
}

THubNet::THubNet(const THubLimits& ALimits, IHubNetEvents& AEvents,
                 const std::function<void(const char* AWhere)>& AFaultHook)
    : FLimits(ALimits), FEvents(AEvents), FFaultHook(AFaultHook), FScratch(ReadSlice) {
    FLimit = ConnectionLimit();
}

THubNet::~THubNet() {
    Stop();
}

// ---- the network thread and its chains ----

asio::error_code THubNet::Start(const asio::ip::tcp::endpoint& AEndpoint) {
    asio::error_code ec;
    FAcceptor.open(AEndpoint.protocol(), ec);
    // The option lets a restarted hub bind while old connections wait out TIME_WAIT; where
    // it would let another socket share the port instead (Windows), the hub binds plainly.
    if (!ec && ListenerReusesAddress())
        FAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        FAcceptor.bind(AEndpoint, ec);
    if (!ec)
        FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        FAcceptor.close(ignored);
        return ec;
    }
    FStopping = false;
    FFaultLogged = false;
    FRefusingFull = false;
    FLimit = ConnectionLimit();
    Accept();
    ArmSweep();
    FListening = true;
    FThread = std::thread([this] { Run(); });
    return ec;
}

void THubNet::Stop() {
    // Without FLock: the disconnects of the closing connections need it.
    if (FThread.joinable()) {
        asio::post(FIo, [this] { Shutdown(); });
        FThread.join();
        FIo.restart();
    }
    FListening = false;
    FPerAddress.clear();
}

void THubNet::Forget() {
    FClients.clear();
    FOut.Forget();
}

void THubNet::Run() {
    // Nothing ends the network thread but Stop: after a handler threw, the chain
    // it belonged to is armed again and the loop goes on.
    for (;;) {
        try {
            FIo.run();
            return;
        } catch (const std::exception& e) {
            Recover(e.what());
        } catch (...) {
            Recover("?");
        }
    }
}

void THubNet::Recover(const char* AWhat) {
    try {
        if (FStopping)
            return;
        if (!FAcceptArmed && FAcceptor.is_open())
            Accept();
        if (!FSweepArmed)
            ArmSweep();
        if (FFaultLogged)
            return;
        FFaultLogged = true;
        FEvents.Log(fmt::sprintf(
            LangText("Hub: interne fout (%s); de hub neemt weer verbindingen aan",
                     "Hub : erreur interne (%s) ; le hub accepte de nouveau les connexions",
                     "Hub: internal error (%s); the hub accepts connections again",
                     "Hub: interner Fehler (%s); der Hub nimmt wieder Verbindungen an"),
            HubErrorLine(AWhat)));
    } catch (...) {
        // Out of memory even here: the next turn of Run tries again.
    }
}

void THubNet::Fault(const char* AWhere) {
    if (FFaultHook)
        FFaultHook(AWhere);
}

void THubNet::Shutdown() {
    FStopping = true;
    asio::error_code ec;
    FAcceptor.close(ec);
    FSweep.cancel();
    FAcceptRetry.cancel();
    FEvents.Stopping();
    std::vector<THubConnectionPtr> all;
    {
        std::lock_guard<std::mutex> guard(FOut.Lock());
        for (auto& [id, c] : FClients)
            all.push_back(c);
    }
    for (auto& c : all)
        Disconnect(c, THubCloseReason::Stopped);
    // Every wait is cancelled now; FIo.run() returns once their handlers have run.
}

// ---- accepting ----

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
        FEvents.Log(fmt::sprintf(
            LangText("Hub vol (%d verbindingen): nieuwe verbindingen worden gesloten",
                     "Hub plein (%d connexions) : les nouvelles connexions sont fermées",
                     "Hub full (%d connections): new connections are closed",
                     "Hub voll (%d Verbindungen): neue Verbindungen werden geschlossen"),
            FLimit.load()));
        return;
    }
    if (!RefusalLogDue(AAddress))
        return;
    if (AAdmit == TAdmit::OverShare)
        FEvents.Log(fmt::sprintf(
            LangText("Verbinding van %s geweigerd: dat adres heeft al %d verbindingen",
                     "Connexion de %s refusée : cette adresse a déjà %d connexions",
                     "Connection from %s refused: that address already holds %d connections",
                     "Verbindung von %s abgelehnt: diese Adresse hat schon %d Verbindungen"),
            EscapeControls(AAddress), AddressShare()));
    else
        FEvents.Log(fmt::sprintf(LangText("Verbinding van %s geweigerd: adres niet toegestaan",
                                          "Connexion de %s refusée : adresse non autorisée",
                                          "Connection from %s refused: address not allowed",
                                          "Verbindung von %s abgelehnt: Adresse nicht erlaubt"),
                                 EscapeControls(AAddress)));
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

// ---- reading ----

void THubNet::Read(const THubConnectionPtr& AConnection) {
    AConnection->Socket.async_wait(asio::socket_base::wait_read,
                                   [this, c = AConnection](const asio::error_code& AError) {
                                       if (c->Closed)
                                           return;
                                       if (AError)
                                           Disconnect(c, ClosedBy(AError));
                                       else
                                           ReadNow(c);
                                   });
}

void THubNet::ReadNow(const THubConnectionPtr& AConnection) {
    asio::error_code ec;
    const std::size_t n = AConnection->Socket.read_some(asio::buffer(FScratch), ec);
    if (HubWouldBlock(ec)) {
        Read(AConnection);
        return;
    }
    if (ec) { // end of stream or a network error
        Disconnect(AConnection, ClosedBy(ec));
        return;
    }
    try {
        HandleData(AConnection, n);
    } catch (...) {
        // Its reads end here: closed now, with the reason, rather than by the idle
        // check long after. The loop logs the fault and goes on.
        Disconnect(AConnection, THubCloseReason::Fault);
        throw;
    }
    if (!AConnection->Closed)
        Continue(AConnection);
}

// Reads on unless the connection is being closed or has too much output waiting;
// then it rests until FlushWrites sees the output drain.
void THubNet::Continue(const THubConnectionPtr& AConnection) {
    {
        std::lock_guard<std::mutex> guard(FOut.Lock());
        if (AConnection->Closed || AConnection->Dead)
            return;
        // What the system still holds unsent counts too: a peer that stops
        // reading is paused before its answers pile up in the program.
        if (AConnection->Pending() + SocketUnsentBytes(AConnection->Socket.native_handle()) >
            FLimits.ReadPauseBytes) {
            AConnection->ReadPaused = true;
            return;
        }
    }
    Read(AConnection);
}

void THubNet::HandleData(const THubConnectionPtr& AConnection, std::size_t ASize) {
    Fault("read");
    THubConnection& c = *AConnection;
    c.In.append(FScratch.data(), ASize);
    std::size_t start = 0;
    if (!TakeLines(AConnection, start))
        return;
    {
        // The answers to every line of this read leave in one write.
        std::unique_lock<std::mutex> guard(FOut.Lock());
        FOut.FlushWrites(&guard);
    }
    c.In.erase(0, start);
    // A partial line may hold one byte more than the limit only when that byte is
    // the CR of its line end.
    const std::size_t max = FLimits.MaxLineLength;
    if (c.In.size() > max + 1 || (c.In.size() == max + 1 && c.In.back() != '\r')) {
        Disconnect(AConnection, THubCloseReason::LineTooLong);
        return;
    }
    if (c.In.empty() && c.In.capacity() > 4096)
        std::string().swap(c.In);
}

// Hands on every whole line from AStart on; false when the connection closed meanwhile.
bool THubNet::TakeLines(const THubConnectionPtr& AConnection, std::size_t& AStart) {
    THubConnection& c = *AConnection;
    for (;;) {
        const std::size_t lf = c.In.find('\n', AStart);
        if (lf == std::string::npos)
            return true;
        std::size_t end = lf;
        if (end > AStart && c.In[end - 1] == '\r')
            --end;
        if (end - AStart > FLimits.MaxLineLength) {
            Disconnect(AConnection, THubCloseReason::LineTooLong);
            return false;
        }
        c.LastActivity = TickCount64();
        // Everything that is relayed, stored, logged or shown must be valid UTF-8.
        std::string line = SanitizeUtf8(std::string_view(c.In).substr(AStart, end - AStart));
        AStart = lf + 1;
        if (!TrimBlanks(line).empty()) {
            FOut.LetSendersIn();
            FEvents.LineReceived(c, line);
        }
        if (c.Closed)
            return false;
    }
}

void THubNet::Disconnect(const THubConnectionPtr& AConnection, THubCloseReason AReason) {
    THubClientInfo info;
    {
        std::unique_lock<std::mutex> guard(FOut.Lock());
        THubConnection& c = *AConnection;
        if (c.Closed)
            return;
        c.Closed = true;
        c.Out.clear();
        c.OutPos = 0;
        // Closed under FLock, so no writer can ever use a descriptor number the
        // system has handed out again.
        asio::error_code ec;
        c.Socket.shutdown(asio::socket_base::shutdown_both, ec);
        c.Socket.close(ec);
        auto it = FClients.find(c.Id);
        if (it == FClients.end())
            return;
        info = c.Info;
        // The system reports a time-out once: to the write that met it, when that came
        // before the read, which then sees only the end.
        if (c.Broken && ClosedBy(c.WriteError) == THubCloseReason::NoAck)
            AReason = THubCloseReason::NoAck;
        FClients.erase(it);
        if (auto held = FPerAddress.find(c.Info.Address);
            held != FPerAddress.end() && --held->second == 0)
            FPerAddress.erase(held);
        FEvents.Leaving(c);
        // The last SERVER leaving tells every DISPLAY peer: a fader line waiting for
        // FLock goes out between two small batches of that.
        FOut.FlushWrites(&guard);
    }
    FEvents.Closed(*AConnection, info, AReason);
}

// ---- the idle sweep ----

void THubNet::ArmSweep() {
    FSweep.expires_after(std::chrono::milliseconds(FLimits.IdleSliceMs));
    FSweepArmed = true;
    FSweep.async_wait([this](const asio::error_code& AError) {
        FSweepArmed = false;
        if (AError || FStopping)
            return;
        Fault("sweep");
        Sweep();
        ArmSweep();
    });
}

void THubNet::Sweep() {
    const uint64_t now = TickCount64();
    std::vector<THubConnectionPtr> idle;
    std::vector<THubConnectionPtr> held;
    std::vector<THubConnectionPtr> paused;
    {
        std::lock_guard<std::mutex> guard(FOut.Lock());
        for (auto& [id, c] : FClients) {
            if (now - c->LastActivity > FLimits.IdleLimitMs) {
                idle.push_back(c);
                continue;
            }
            if (c->LogHeld > 0 && now - c->LogWindow >= 1000)
                held.push_back(c);
            // Paused for what only the system held: no write of ours will
            // tell when the peer has taken it, so it is looked at here.
            if (c->ReadPaused && c->Pending() == 0 && !c->Dead) {
                c->ReadPaused = false;
                paused.push_back(c);
            }
        }
    }
    for (auto& c : paused)
        Continue(c);
    // A connection that went quiet after its burst still gets its count shown.
    for (auto& c : held)
        FEvents.HeldLogsDue(*c);
    for (auto& c : idle)
        Disconnect(c, THubCloseReason::Idle);
}

// ---- table and limits ----

std::size_t THubNet::ConnectionLimit() const {
    const uint64_t descriptors = DescriptorLimit();
    const uint64_t reserve = TKivoHub::DescriptorReserve;
    const uint64_t room = descriptors > reserve ? descriptors - reserve : 0;
    return static_cast<std::size_t>(std::min<uint64_t>(FLimits.MaxConnections, room));
}

void THubNet::SetAllowed(TAddressFilter AFilter) {
    std::lock_guard<std::mutex> guard(FOut.Lock());
    FAllowed = std::move(AFilter);
}

bool THubNet::Holds(const THubConnection& AConnection) const {
    return FClients.find(AConnection.Id) != FClients.end();
}

} // namespace kivo
