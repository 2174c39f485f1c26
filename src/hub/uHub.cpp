#include "uHub.h"

#include "uClock.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"
#include "uResourceLimits.h"
#include "uSocketQueue.h"

#include <asio.hpp>
#include <fmt/printf.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

namespace kivo {

namespace {

const char* const kRoles[] = {"SERVER", "LIVE", "DISPLAY"};

// Index into FMembers; -1 for anything but the three roles (compared exactly).
int RoleIndex(const std::string& ARole) {
    for (int i = 0; i < 3; ++i)
        if (ARole == kRoles[i])
            return i;
    return -1;
}

bool IsRole(const std::string& ARole) {
    return RoleIndex(ARole) >= 0;
}

// One refused address is logged at most once in this time.
constexpr uint64_t kRefusedLogMs = 60000;
// Addresses remembered for that; past it the oldest memories are dropped.
constexpr std::size_t kRefusedMemory = 4096;

// An error text is one line: CR LF and LF become one blank, then trim.
std::string OneLine(std::string AText) {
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

} // namespace

struct TKivoHub::TConnection : std::enable_shared_from_this<TConnection> {
    explicit TConnection(asio::ip::tcp::socket ASocket) : Socket(std::move(ASocket)) {}

    asio::ip::tcp::socket Socket;
    uint64_t Id = 0;
    // Network thread only.
    std::string In;            // received bytes after the last LF
    uint64_t LastActivity = 0; // tick of the last line
    uint64_t LogWindow = 0;    // tick at which the current second of log texts began
    uint32_t LogLines = 0;     // log texts in that second
    std::size_t LogBytes = 0;  // and their bytes
    uint32_t LogHeld = 0;      // log texts of that second over the limit, not posted
    // Under FLock.
    THubClientInfo Info;
    std::string Out; // unsent output from OutPos on
    std::size_t OutPos = 0;
    bool Dirty = false;        // listed in FDirty
    bool WaitingWrite = false; // the network thread waits for room to write
    bool Dead = false;         // output over the cap: dropped, close is on its way
    bool Closed = false;       // socket closed; set on the network thread only
    bool ReadPaused = false;   // not read while its output is over the read-pause bound

    std::size_t Pending() const { return Out.size() - OutPos; }
};

// What the hub has handed to the main queue. Held by every posted call, so it
// outlives the hub while calls still wait.
struct TKivoHub::TPosts {
    std::atomic<bool> ChangePending{false}; // one change notice waits: later ones join it
    std::atomic<std::size_t> LogsQueued{0}; // log texts posted and not yet run
    std::atomic<uint64_t> LogsDropped{0};   // log texts over the cap since the last report
};

struct TKivoHub::TNet {
    // One read takes at most ReadSlice bytes, so a peer that floods the hub with
    // junk gets the same small turn as everybody else and cannot hold up a
    // state line of KIVO-Server behind megabytes of its own.
    static constexpr std::size_t ReadSlice = 4096;
    explicit TNet(TKivoHub& AHub) : Hub(AHub), Scratch(ReadSlice) {}

    TKivoHub& Hub;
    asio::io_context Io{1};
    asio::ip::tcp::acceptor Acceptor{Io};
    asio::steady_timer Sweep{Io};
    asio::steady_timer AcceptRetry{Io};
    asio::steady_timer ChangeDue{Io}; // a change notice held back by the interval
    std::thread Thread;
    std::atomic<bool> Listening{false};
    std::atomic<uint64_t> AcceptFailures{0};
    std::atomic<uint64_t> Refused{0};
    std::atomic<std::size_t> Limit{0}; // connections at most, fixed at Start
    // Network thread only (and the main thread while the network thread is not running).
    bool RefusingFull = false; // in a series of refusals over the limit: logged once
    std::unordered_map<std::string, uint64_t> RefusedLogged; // address -> tick of its log line
    std::unordered_map<std::string, std::size_t> PerAddress; // open connections of each address

    // One address holds at most a quarter of the connections, so a single host
    // can never lock the others out.
    std::size_t AddressShare() const { return std::max<std::size_t>(1, (Limit.load() + 3) / 4); }
    // Network thread only (and the main thread while the network thread is not running).
    bool Stopping = false;
    bool ChangeArmed = false;    // ChangeDue waits
    bool ChangeHeld = false;     // a state change not posted yet
    uint64_t LastChangePost = 0; // tick of the last change notice posted (or joined)
    uint64_t NextId = 1;
    std::vector<char> Scratch; // one read buffer for all connections: idle ones cost nothing

    // Whether the accept and idle-check chains have a wait outstanding: a handler that
    // throws breaks its chain, and Run arms it again.
    bool AcceptArmed = false;
    bool SweepArmed = false;
    bool FaultLogged = false; // once per Start

    void Run() {
        // Nothing ends the network thread but Stop: after a handler threw, the chain
        // it belonged to is armed again and the loop goes on.
        for (;;) {
            try {
                Io.run();
                return;
            } catch (const std::exception& e) {
                Recover(e.what());
            } catch (...) {
                Recover("?");
            }
        }
    }

    void Recover(const char* AWhat) {
        try {
            if (Stopping)
                return;
            if (!AcceptArmed && Acceptor.is_open())
                Accept();
            if (!SweepArmed)
                ArmSweep();
            if (FaultLogged)
                return;
            FaultLogged = true;
            Hub.QueueLog(fmt::sprintf(
                LangText("Hub: interne fout (%s); de hub neemt weer verbindingen aan",
                         "Hub : erreur interne (%s) ; le hub accepte de nouveau les connexions",
                         "Hub: internal error (%s); the hub accepts connections again",
                         "Hub: interner Fehler (%s); der Hub nimmt wieder Verbindungen an"),
                OneLine(AWhat)));
        } catch (...) {
            // Out of memory even here: the next turn of Run tries again.
        }
    }

    void Fault(const char* AWhere) {
        if (Hub.FFaultHook)
            Hub.FFaultHook(AWhere);
    }

    void Accept() {
        AcceptArmed = true;
        Acceptor.async_accept(
            [this](const asio::error_code& AError, asio::ip::tcp::socket ASocket) {
                AcceptArmed = false;
                if (Stopping)
                    return; // a socket accepted just before Stop is closed by its destructor
                if (AError) {
                    if (AError == asio::error::operation_aborted)
                        return;
                    // Out of descriptors or the like: the pending peer stays in the backlog,
                    // so retrying at once would spin. Wait a little and go on.
                    AcceptFailures.fetch_add(1, std::memory_order_relaxed);
                    AcceptRetry.expires_after(std::chrono::milliseconds(Hub.FAcceptRetryMs));
                    AcceptArmed = true;
                    AcceptRetry.async_wait([this](const asio::error_code& AWaitError) {
                        AcceptArmed = false;
                        if (!AWaitError && !Stopping)
                            Accept();
                    });
                    return;
                }
                Fault("accept");
                Connected(std::move(ASocket));
                Accept();
            });
    }

    void Connected(asio::ip::tcp::socket ASocket) {
        asio::error_code ec;
        ASocket.set_option(asio::ip::tcp::no_delay(true), ec);
        ASocket.set_option(asio::socket_base::send_buffer_size(SocketBufferBytes), ec);
        ASocket.set_option(asio::socket_base::receive_buffer_size(SocketBufferBytes), ec);
        ASocket.non_blocking(true, ec);
        if (ec)
            return;
        auto c = std::make_shared<TConnection>(std::move(ASocket));
        c->Id = NextId++;
        c->LastActivity = TickCount64();
        auto remote = c->Socket.remote_endpoint(ec);
        if (!ec)
            c->Info.Address = remote.address().to_string();
        const auto held = PerAddress.find(c->Info.Address);
        const bool overShare = held != PerAddress.end() && held->second >= AddressShare();
        const TAdmit admit = overShare ? TAdmit::Full : Hub.HandleConnect(c);
        if (admit == TAdmit::Yes) {
            RefusingFull = false;
            ++PerAddress[c->Info.Address];
            Read(c);
            return;
        }
        // Accepted only to be closed at once, so the backlog never fills. Counted
        // first: whoever sees the close sees the count.
        Refused.fetch_add(1);
        c->Closed = true;
        c->Socket.close(ec);
        if (overShare) {
            RefusedShare(c->Info.Address);
            return;
        }
        if (admit == TAdmit::Full) {
            if (RefusingFull)
                return;
            RefusingFull = true;
            Hub.QueueLog(fmt::sprintf(
                LangText("Hub vol (%d verbindingen): nieuwe verbindingen worden gesloten",
                         "Hub plein (%d connexions) : les nouvelles connexions sont fermées",
                         "Hub full (%d connections): new connections are closed",
                         "Hub voll (%d Verbindungen): neue Verbindungen werden geschlossen"),
                Limit.load()));
            return;
        }
        const uint64_t now = TickCount64();
        auto [it, fresh] = RefusedLogged.try_emplace(c->Info.Address, now);
        if (!fresh) {
            if (now - it->second < kRefusedLogMs)
                return;
            it->second = now;
        }
        if (RefusedLogged.size() > kRefusedMemory)
            ForgetRefused(now);
        Hub.QueueLog(fmt::sprintf(LangText("Verbinding van %s geweigerd: adres niet toegestaan",
                                           "Connexion de %s refusée : adresse non autorisée",
                                           "Connection from %s refused: address not allowed",
                                           "Verbindung von %s abgelehnt: Adresse nicht erlaubt"),
                                  EscapeControls(c->Info.Address)));
    }

    // Logged once per address and minute, like an address that is not allowed.
    void RefusedShare(const std::string& AAddress) {
        const uint64_t now = TickCount64();
        auto [it, fresh] = RefusedLogged.try_emplace(AAddress, now);
        if (!fresh) {
            if (now - it->second < kRefusedLogMs)
                return;
            it->second = now;
        }
        if (RefusedLogged.size() > kRefusedMemory)
            ForgetRefused(now);
        Hub.QueueLog(fmt::sprintf(
            LangText("Verbinding van %s geweigerd: dat adres heeft al %d verbindingen",
                     "Connexion de %s refusée : cette adresse a déjà %d connexions",
                     "Connection from %s refused: that address already holds %d connections",
                     "Verbindung von %s abgelehnt: diese Adresse hat schon %d Verbindungen"),
            EscapeControls(AAddress), AddressShare()));
    }

    // Keeps the memory of refused addresses bounded: what is older than the log
    // interval goes, and when that is not enough, everything.
    void ForgetRefused(uint64_t ANow) {
        for (auto it = RefusedLogged.begin(); it != RefusedLogged.end();)
            it = ANow - it->second >= kRefusedLogMs ? RefusedLogged.erase(it) : std::next(it);
        if (RefusedLogged.size() > kRefusedMemory)
            RefusedLogged.clear();
    }

    // The end of a connection as the system reports it: the peer's own close (or its
    // reset, which is how Windows often says it) or anything else.
    static TCloseReason ClosedBy(const asio::error_code& AError) {
        return AError == asio::error::eof || AError == asio::error::connection_reset ||
                       AError == asio::error::connection_aborted
                   ? TCloseReason::PeerClosed
                   : TCloseReason::NetworkError;
    }

    void Read(const TConnectionPtr& AConnection) {
        AConnection->Socket.async_wait(
            asio::socket_base::wait_read, [this, c = AConnection](const asio::error_code& AError) {
                if (c->Closed)
                    return;
                if (AError) {
                    Hub.HandleDisconnect(c, ClosedBy(AError));
                    return;
                }
                asio::error_code ec;
                std::size_t n = c->Socket.read_some(asio::buffer(Scratch), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    Read(c);
                    return;
                }
                if (ec) { // end of stream or a network error
                    Hub.HandleDisconnect(c, ClosedBy(ec));
                    return;
                }
                Hub.HandleData(c, Scratch.data(), n);
                if (!c->Closed)
                    Continue(c);
            });
    }

    // Reads on unless the connection is being closed or has too much output waiting;
    // then it rests until FlushWrites sees the output drain.
    void Continue(const TConnectionPtr& AConnection) {
        {
            std::lock_guard<std::mutex> guard(Hub.FLock);
            if (AConnection->Closed || AConnection->Dead)
                return;
            // What the system still holds unsent counts too: a peer that stops
            // reading is paused before its answers pile up in the program.
            if (AConnection->Pending() + SocketUnsentBytes(AConnection->Socket.native_handle()) >
                Hub.FReadPauseBytes) {
                AConnection->ReadPaused = true;
                return;
            }
        }
        Read(AConnection);
    }

    // Caller holds FLock and is on the network thread.
    void WaitWritable(const TConnectionPtr& AConnection) {
        AConnection->Socket.async_wait(asio::socket_base::wait_write,
                                       [this, c = AConnection](const asio::error_code& AError) {
                                           std::lock_guard<std::mutex> guard(Hub.FLock);
                                           c->WaitingWrite = false;
                                           if (AError || c->Closed || c->Dead)
                                               return;
                                           Hub.FDirty.push_back(c.get());
                                           c->Dirty = true;
                                           Hub.FlushWrites();
                                       });
    }

    void ArmSweep() {
        Sweep.expires_after(std::chrono::milliseconds(Hub.FIdleSliceMs));
        SweepArmed = true;
        Sweep.async_wait([this](const asio::error_code& AError) {
            SweepArmed = false;
            if (AError || Stopping)
                return;
            Fault("sweep");
            const uint64_t now = TickCount64();
            std::vector<TConnectionPtr> idle;
            std::vector<TConnectionPtr> held;
            std::vector<TConnectionPtr> paused;
            {
                std::lock_guard<std::mutex> guard(Hub.FLock);
                for (auto& [id, c] : Hub.FClients) {
                    if (now - c->LastActivity > Hub.FIdleLimitMs) {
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
                Hub.ReportHeldLogs(*c);
            for (auto& c : idle)
                Hub.HandleDisconnect(c, TCloseReason::Idle);
            ArmSweep();
        });
    }

    void Shutdown() {
        Stopping = true;
        asio::error_code ec;
        Acceptor.close(ec);
        Sweep.cancel();
        AcceptRetry.cancel();
        ChangeDue.cancel();
        ChangeArmed = false;
        ChangeHeld = false;
        std::vector<TConnectionPtr> all;
        {
            std::lock_guard<std::mutex> guard(Hub.FLock);
            for (auto& [id, c] : Hub.FClients)
                all.push_back(c);
        }
        for (auto& c : all)
            Hub.HandleDisconnect(c, TCloseReason::Stopped);
        // Every wait is cancelled now; Io.run() returns once their handlers have run.
    }
};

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
      FServer(std::make_unique<TNet>(*this)), FToken(std::make_shared<THubToken>()),
      FPosts(std::make_shared<TPosts>()) {
    FServer->Limit = ConnectionLimit();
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
    TNet& net = *FServer;
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(FListenAddress, ec);
    const bool badAddress = static_cast<bool>(ec);
    asio::ip::tcp::endpoint endpoint(address, port);
    if (!ec)
        net.Acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        net.Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        net.Acceptor.bind(endpoint, ec);
    if (!ec)
        net.Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        net.Acceptor.close(ignored);
        // The system's own reason, and the address when one was set: the caller's
        // text already names the port.
        const std::string shown = EscapeControls(SanitizeUtf8(FListenAddress));
        if (badAddress)
            AError =
                fmt::sprintf(LangText("%s is geen IPv4-adres", "%s n'est pas une adresse IPv4",
                                      "%s is not an IPv4 address", "%s ist keine IPv4-Adresse"),
                             shown);
        else if (FListenAddress != "0.0.0.0")
            AError = fmt::sprintf(
                LangText("adres %s: %s", "adresse %s : %s", "address %s: %s", "Adresse %s: %s"),
                shown, OneLine(ec.message()));
        else
            AError = OneLine(ec.message());
        return false;
    }
    net.Stopping = false;
    net.FaultLogged = false;
    net.RefusingFull = false;
    net.Limit = ConnectionLimit();
    net.Accept();
    net.ArmSweep();
    net.Listening = true;
    net.Thread = std::thread([&net] { net.Run(); });
    return true;
}

void TKivoHub::Stop() {
    TNet& net = *FServer;
    // Without FLock: the disconnects of the closing connections need it.
    if (net.Thread.joinable()) {
        asio::post(net.Io, [&net] { net.Shutdown(); });
        net.Thread.join();
        net.Io.restart();
    }
    net.Listening = false;
    net.PerAddress.clear();
    std::lock_guard<std::mutex> guard(FLock);
    FClients.clear();
    for (auto& members : FMembers)
        members.clear();
    FDirty.clear();
    ClearServerLines();
}

std::size_t TKivoHub::ConnectionLimit() const {
    const uint64_t descriptors = DescriptorLimit();
    const uint64_t room = descriptors > DescriptorReserve ? descriptors - DescriptorReserve : 0;
    return static_cast<std::size_t>(std::min<uint64_t>(FMaxConnections, room));
}

uint64_t TKivoHub::ConnectionsRefused() const {
    return FServer->Refused.load();
}

bool TKivoHub::Active() const {
    return FServer->Listening;
}

uint64_t TKivoHub::AcceptFailures() const {
    return FServer->AcceptFailures.load();
}

std::size_t TKivoHub::SendToRole(const std::string& ARole, const std::string& ALine) {
    const int role = RoleIndex(ARole);
    if (role < 0)
        return 0;
    // Said before waiting: a network thread in the middle of a fan-out lets this
    // line in between two lines or two peers instead of after the last one.
    FSendersWaiting.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> guard(FLock);
    if (FSendersWaiting.fetch_sub(1, std::memory_order_acq_rel) == 1)
        FSendersWaiting.notify_all();
    // Each peer's own output goes out here and now; what the network thread has
    // queued for other peers stays its business (their marks in FDirty stay).
    std::size_t reached = 0;
    for (auto& [id, c] : FMembers[role]) {
        if (c->Closed || c->Dead)
            continue;
        c->Out += ALine;
        c->Out += "\r\n";
        FlushOne(*c);
        if (!c->Dead)
            ++reached;
    }
    return reached;
}

bool TKivoHub::RoleOnline(const std::string& ARole) const {
    std::lock_guard<std::mutex> guard(FLock);
    return HasRole(ARole);
}

std::vector<THubClientInfo> TKivoHub::Clients() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<THubClientInfo> result;
    for (const auto& [id, c] : FClients)
        if (!c->Info.Role.empty())
            result.push_back(c->Info);
    return result;
}

std::string TKivoHub::ServerMode() const {
    std::lock_guard<std::mutex> guard(FLock);
    return ParseMessage(FServerState).Arg(0, "");
}

bool TKivoHub::NextLivePending() const {
    return FNextLivePending.load(std::memory_order_acquire);
}

THubSummary TKivoHub::Summary(std::size_t AMaxNames) const {
    THubSummary summary;
    summary.Active = Active();
    std::lock_guard<std::mutex> guard(FLock);
    auto names = [AMaxNames](const std::map<uint64_t, TConnection*>& AMembers) {
        std::vector<std::string> result;
        result.reserve(std::min(AMaxNames, AMembers.size()));
        for (const auto& [id, c] : AMembers) {
            if (result.size() >= AMaxNames)
                break;
            result.push_back(c->Info.Name);
        }
        return result;
    };
    summary.ServerNames = names(FMembers[0]);
    summary.LiveNames = names(FMembers[1]);
    summary.ServerCount = FMembers[0].size();
    summary.LiveCount = FMembers[1].size();
    summary.DisplayCount = FMembers[2].size();
    const TKivoMessage state = ParseMessage(FServerState);
    summary.ServerMode = state.Arg(0, "");
    summary.NextLivePending = state.Arg(1, "") == "1";
    return summary;
}

void TKivoHub::SetListenAddress(const std::string& AAddress) {
    const std::string address = TrimBlanks(AAddress);
    FListenAddress = address.empty() ? "0.0.0.0" : address;
}

bool TKivoHub::SetAllowedHosts(const std::string& AList, std::string& AError) {
    TAddressFilter filter;
    if (!filter.Parse(AList, AError))
        return false;
    std::lock_guard<std::mutex> guard(FLock);
    FAllowed = std::move(filter);
    return true;
}

// ---- network thread ----

TKivoHub::TAdmit TKivoHub::HandleConnect(const TConnectionPtr& AConnection) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FAllowed.Allows(AConnection->Info.Address))
        return TAdmit::NotAllowed;
    if (FClients.size() >= FServer->Limit.load())
        return TAdmit::Full;
    FClients.emplace(AConnection->Id, AConnection);
    return TAdmit::Yes;
}

void TKivoHub::HandleData(const TConnectionPtr& AConnection, const char* AData, std::size_t ASize) {
    TConnection& c = *AConnection;
    c.In.append(AData, ASize);
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = c.In.find('\n', start);
        if (lf == std::string::npos)
            break;
        std::size_t end = lf;
        if (end > start && c.In[end - 1] == '\r')
            --end;
        if (end - start > FMaxLineLength) {
            HandleDisconnect(AConnection, TCloseReason::LineTooLong);
            return;
        }
        c.LastActivity = TickCount64();
        // Everything that is relayed, stored, logged or shown must be valid UTF-8.
        std::string line = SanitizeUtf8(std::string_view(c.In).substr(start, end - start));
        start = lf + 1;
        if (!TrimBlanks(line).empty()) {
            LetSendersIn();
            HandleLine(AConnection, line);
        }
        if (c.Closed)
            return;
    }
    {
        // The answers to every line of this read leave in one write.
        std::unique_lock<std::mutex> guard(FLock);
        FlushWrites(&guard);
    }
    c.In.erase(0, start);
    // A partial line may hold one byte more than the limit only when that byte is
    // the CR of its line end.
    if (c.In.size() > FMaxLineLength + 1 ||
        (c.In.size() == FMaxLineLength + 1 && c.In.back() != '\r')) {
        HandleDisconnect(AConnection, TCloseReason::LineTooLong);
        return;
    }
    if (c.In.empty() && c.In.capacity() > 4096)
        std::string().swap(c.In);
}

// One received line on its way through the message table. The handler runs under
// FLock and says what is to be logged and whether the cards may have changed.
struct TKivoHub::TLine {
    enum class TLog { None, Hello, NextOn, NextOff, Line };

    TConnection& C;
    const TKivoMessage& Msg;
    std::string Role; // the sender's role when the line came (the new one after HELLO)
    TLog Log = TLog::None;
    bool Change = false;
};

struct TKivoHub::TCommands {
    using THandler = void (*)(TKivoHub&, TLine&);

    static void Ping(TKivoHub& AHub, TLine& ALine) { AHub.SendLine(ALine.C, "PONG"); }

    static void Hello(TKivoHub& AHub, TLine& ALine) {
        TConnection& c = ALine.C;
        const std::string role = UpperAscii(ALine.Msg.Arg(0, ""));
        if (!IsRole(role)) {
            AHub.SendLine(c, "WELCOME 1");
            return;
        }
        // Leaving a role is like disconnecting from it, for the watchers of that role.
        if (c.Info.Role != role)
            AHub.LeaveRole(c);
        c.Info.Role = role;
        // A name is for the cards, the page and the log: kept short where it enters.
        c.Info.Name = CutText(ALine.Msg.Arg(1, c.Info.Address), MaxNameChars);
        AHub.FMembers[RoleIndex(role)].emplace(c.Id, &c);
        AHub.SendLine(c, "WELCOME 1");
        const std::string watched = role == "DISPLAY" ? "SERVER" : PeerRole(role);
        AHub.SendLine(c,
                      BuildLine("PEER", {watched, AHub.HasRole(watched) ? "ONLINE" : "OFFLINE"}));
        if (role != "SERVER")
            for (const std::string* stored :
                 {&AHub.FServerState, &AHub.FServerEndHour, &AHub.FServerOnAir,
                  &AHub.FServerAdReady, &AHub.FServerBlock})
                if (!stored->empty())
                    AHub.SendLine(c, *stored);
        AHub.NotifyPeers(role, "ONLINE");
        ALine.Role = role;
        ALine.Log = TLine::TLog::Hello;
        ALine.Change = true;
    }

    static void NextLive(TKivoHub& AHub, TLine& ALine) {
        const std::string value = UpperAscii(ALine.Msg.Arg(0, ""));
        if (ALine.Role == "LIVE" || ALine.Role == "DISPLAY") {
            if (value != "ON" && value != "OFF")
                return;
            AHub.WriteToRole("SERVER", BuildLine("NEXTLIVE", {value}));
        }
        // A value other than ON and OFF asks for nothing: the log shows the line as it came.
        ALine.Log = value == "ON"    ? TLine::TLog::NextOn
                    : value == "OFF" ? TLine::TLog::NextOff
                                     : TLine::TLog::Line;
    }

    static void StartAd(TKivoHub& AHub, TLine& ALine) {
        if (ALine.Role == "DISPLAY")
            AHub.WriteToRole("SERVER", "STARTAD");
        ALine.Log = TLine::TLog::Line;
    }

    static void State(TKivoHub& AHub, TLine& ALine) {
        if (ALine.Role == "SERVER") {
            const std::string mode = UpperAscii(ALine.Msg.Arg(0, "AUTO"));
            AHub.FServerState = BuildLine("STATE", {mode, ALine.Msg.Arg(1, "0")});
            AHub.FNextLivePending = ALine.Msg.Arg(1, "0") == "1";
            AHub.PublishServerLine(AHub.FServerState);
            AHub.FServerOnAir = mode == "LIVE" ? "ONAIR 1" : "ONAIR 0";
            AHub.PublishServerLine(AHub.FServerOnAir);
        }
        ALine.Change = true;
    }

    // ONAIR, ADREADY and BLOCKREADY: a 0/1 flag; BLOCKREADY is stored and sent as ADREADY.
    static void Flag(TKivoHub& AHub, TLine& ALine) {
        if (ALine.Role == "SERVER") {
            const std::string value = UpperAscii(ALine.Msg.Arg(0, "0"));
            const char* x = (value == "1" || value == "ON") ? "1" : "0";
            const bool onAir = ALine.Msg.Command == "ONAIR";
            std::string& stored = onAir ? AHub.FServerOnAir : AHub.FServerAdReady;
            stored = BuildLine(onAir ? "ONAIR" : "ADREADY", {x});
            AHub.PublishServerLine(stored);
        }
        ALine.Log = TLine::TLog::Line;
    }

    static void EndHour(TKivoHub& AHub, TLine& ALine) {
        if (ALine.Role != "SERVER")
            return;
        const int32_t n = ALine.Msg.ArgInt(0, -1);
        if (n < 0)
            return;
        AHub.FServerEndHour = BuildLine("ENDHOUR", {std::to_string(n), ALine.Msg.Arg(1, "")});
        AHub.PublishServerLine(AHub.FServerEndHour);
    }

    // BLOCK carries a text, BLOCKTIME only the count; a count of 0 clears the stored line.
    static void Block(TKivoHub& AHub, TLine& ALine) {
        if (ALine.Role != "SERVER")
            return;
        const int32_t n = ALine.Msg.ArgInt(0, -1);
        if (n < 0)
            return;
        const std::string count = std::to_string(n);
        const std::string text = ALine.Msg.Command == "BLOCK" ? ALine.Msg.Arg(1, "") : "";
        const std::string line =
            text.empty() ? BuildLine("BLOCK", {count}) : BuildLine("BLOCK", {count, text});
        if (n > 0)
            AHub.FServerBlock = line;
        else
            AHub.FServerBlock.clear();
        AHub.PublishServerLine(line);
    }

    // Any other command only reaches the log.
    static void Other(TKivoHub&, TLine& ALine) { ALine.Log = TLine::TLog::Line; }

    static THandler Find(const std::string& ACommand) {
        static const std::pair<const char*, THandler> kTable[] = {
            {"PING", Ping},       {"HELLO", Hello}, {"NEXTLIVE", NextLive}, {"STARTAD", StartAd},
            {"STATE", State},     {"ONAIR", Flag},  {"ADREADY", Flag},      {"BLOCKREADY", Flag},
            {"ENDHOUR", EndHour}, {"BLOCK", Block}, {"BLOCKTIME", Block},
        };
        for (const auto& [command, handler] : kTable)
            if (ACommand == command)
                return handler;
        return Other;
    }
};

void TKivoHub::HandleLine(const TConnectionPtr& AConnection, const std::string& ALine) {
    const TKivoMessage msg = ParseMessage(ALine);
    const TCommands::THandler handler = TCommands::Find(msg.Command);
    TLine line{*AConnection, msg, {}};
    std::string name;
    std::string address;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClients.find(AConnection->Id) == FClients.end())
            return;
        line.Role = AConnection->Info.Role;
        handler(*this, line);
        name = AConnection->Info.Name;
        address = AConnection->Info.Address;
    }
    // The notice before the text: a test that has seen the text has seen the notice.
    if (line.Change)
        QueueChange(line.Log == TLine::TLog::Hello);
    if (line.Log != TLine::TLog::None)
        QueueLineLog(*AConnection, line, ALine, name, address);
}

void TKivoHub::QueueLineLog(TConnection& AConnection, const TLine& ALine, const std::string& AText,
                            const std::string& AName, const std::string& AAddress) {
    // After FLock: texts in the language of this moment, control characters visible,
    // and what the peer sent cut to a length a log line can show.
    const std::string display = RoleDisplayName(ALine.Role);
    std::string text;
    switch (ALine.Log) {
    case TLine::TLog::Hello:
        text = fmt::sprintf(LangText("%s verbonden (%s, %s)", "%s connecté (%s, %s)",
                                     "%s connected (%s, %s)", "%s verbunden (%s, %s)"),
                            display, EscapeControls(AName), EscapeControls(AAddress));
        break;
    case TLine::TLog::NextOn:
        text = fmt::sprintf(LangText("%s vraagt STRAKS LIVE aan", "%s demande BIENTÔT EN DIRECT",
                                     "%s requests LIVE NEXT", "%s fordert GLEICH LIVE an"),
                            display);
        break;
    case TLine::TLog::NextOff:
        text = fmt::sprintf(LangText("%s annuleert STRAKS LIVE", "%s annule BIENTÔT EN DIRECT",
                                     "%s cancels LIVE NEXT", "%s bricht GLEICH LIVE ab"),
                            display);
        break;
    case TLine::TLog::Line:
        text = fmt::sprintf("%s: %s", display, ShownText(AText, LogTextChars));
        break;
    case TLine::TLog::None:
        return;
    }
    if (AllowLog(AConnection, TickCount64(), text.size()))
        QueueLog(text);
}

// Network thread. At most FLogLinesPerSecond log texts and LogBytesPerSecond bytes
// of them per second from one connection; the rest of that second is counted and
// shown as one line.
bool TKivoHub::AllowLog(TConnection& AConnection, uint64_t ANow, std::size_t ABytes) {
    if (ANow - AConnection.LogWindow >= 1000) {
        ReportHeldLogs(AConnection);
        AConnection.LogWindow = ANow;
        AConnection.LogLines = 0;
        AConnection.LogBytes = 0;
    }
    if (AConnection.LogLines < FLogLinesPerSecond &&
        AConnection.LogBytes + ABytes <= LogBytesPerSecond) {
        ++AConnection.LogLines;
        AConnection.LogBytes += ABytes;
        return true;
    }
    ++AConnection.LogHeld;
    return false;
}

void TKivoHub::ReportHeldLogs(TConnection& AConnection) {
    if (AConnection.LogHeld == 0)
        return;
    const std::string who = RoleDisplayName(AConnection.Info.Role) + " (" +
                            EscapeControls(AConnection.Info.Address) + ")";
    QueueLog(fmt::sprintf(
        LangText("%d regels meer van %s niet getoond", "%d lignes de plus de %s non affichées",
                 "%d more lines from %s not shown", "%d weitere Zeilen von %s nicht angezeigt"),
        AConnection.LogHeld, who));
    AConnection.LogHeld = 0;
}

std::string TKivoHub::CloseReasonText(TCloseReason AReason) {
    switch (AReason) {
    case TCloseReason::PeerClosed:
        return LangText("door de andere kant gesloten", "connexion fermée par le pair",
                        "closed by the peer", "von der Gegenseite geschlossen");
    case TCloseReason::Idle:
        return LangText("te lang geen regel", "aucune ligne depuis trop longtemps",
                        "no line for too long", "zu lange keine Zeile");
    case TCloseReason::LineTooLong:
        return LangText("regel te lang", "ligne trop longue", "line too long", "Zeile zu lang");
    case TCloseReason::NotReading:
        return LangText("leest zijn uitvoer niet", "ne lit pas ses données",
                        "not reading its output", "liest seine Ausgabe nicht");
    case TCloseReason::NetworkError:
        return LangText("netwerkfout", "erreur réseau", "network error", "Netzwerkfehler");
    case TCloseReason::Stopped:
        return LangText("hub gestopt", "hub arrêté", "hub stopped", "Hub gestoppt");
    }
    return std::string();
}

void TKivoHub::HandleDisconnect(const TConnectionPtr& AConnection, TCloseReason AReason) {
    THubClientInfo info;
    {
        std::lock_guard<std::mutex> guard(FLock);
        TConnection& c = *AConnection;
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
        FClients.erase(it);
        if (auto held = FServer->PerAddress.find(c.Info.Address);
            held != FServer->PerAddress.end() && --held->second == 0)
            FServer->PerAddress.erase(held);
        LeaveRole(c);
        FlushWrites();
    }
    ReportHeldLogs(*AConnection);
    if (info.Role.empty())
        return;
    QueueChange(true);
    QueueLog(fmt::sprintf(LangText("%s verbroken (%s, %s): %s", "%s déconnecté (%s, %s) : %s",
                                   "%s disconnected (%s, %s): %s", "%s getrennt (%s, %s): %s"),
                          RoleDisplayName(info.Role), EscapeControls(info.Name),
                          EscapeControls(info.Address), CloseReasonText(AReason)));
    QueuePeerLeft(info, AReason);
}

// ---- writes (FLock held) ----

void TKivoHub::SendLine(TConnection& AConnection, const std::string& ALine) {
    if (AConnection.Closed || AConnection.Dead)
        return;
    AConnection.Out += ALine;
    AConnection.Out += "\r\n";
    if (!AConnection.Dirty) {
        AConnection.Dirty = true;
        FDirty.push_back(&AConnection);
    }
}

void TKivoHub::WriteToRole(const std::string& ARole, const std::string& ALine) {
    const int role = RoleIndex(ARole);
    if (role < 0)
        return;
    for (auto& [id, c] : FMembers[role])
        SendLine(*c, ALine);
}

bool TKivoHub::HasRole(const std::string& ARole) const {
    const int role = RoleIndex(ARole);
    return role >= 0 && !FMembers[role].empty();
}

// The connection no longer has its role (it closed or said HELLO with another):
// when it was the last of that role, its watchers hear so and a SERVER's stored
// lines go with it.
void TKivoHub::LeaveRole(TConnection& AConnection) {
    const int role = RoleIndex(AConnection.Info.Role);
    if (role < 0 || FMembers[role].erase(AConnection.Id) == 0)
        return;
    if (!FMembers[role].empty())
        return;
    if (role == 0)
        ClearServerLines();
    NotifyPeers(AConnection.Info.Role, "OFFLINE");
}

void TKivoHub::NotifyPeers(const std::string& ARole, const std::string& AStatus) {
    const std::string line = BuildLine("PEER", {ARole, AStatus});
    if (ARole == "SERVER") {
        WriteToRole("LIVE", line);
        WriteToRole("DISPLAY", line);
    } else if (ARole == "LIVE") {
        WriteToRole("SERVER", line);
    }
}

void TKivoHub::PublishServerLine(const std::string& ALine) {
    WriteToRole("LIVE", ALine);
    WriteToRole("DISPLAY", ALine);
}

// Sends what this step wrote, one send per connection, never blocking. What the
// socket does not take waits for the network thread; past the cap the peer is
// taken for a dead reader and closed.
void TKivoHub::FlushWrites(std::unique_lock<std::mutex>* AYield) {
    // Taken out of FDirty, so a sender let in meanwhile flushes only its own lines;
    // a connection of this batch keeps its mark and what is added to it goes out here.
    std::vector<TConnection*> batch;
    batch.swap(FDirty);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (AYield != nullptr && i % 8 == 0)
            LetSendersIn(AYield);
        TConnection* c = batch[i];
        c->Dirty = false;
        FlushOne(*c);
    }
    batch.clear();
    if (FDirty.empty())
        FDirty.swap(batch); // keeps the list's room for the next step
}

void TKivoHub::FlushOne(TConnection& AConnection) {
    TConnection* c = &AConnection;
    if (c->Closed || c->Dead) {
        c->Out.clear();
        c->OutPos = 0;
        return;
    }
    if (!c->WaitingWrite) {
        while (c->Pending() > 0) {
            // Non-blocking, and Asio sends with MSG_NOSIGNAL: a peer gone away
            // never raises SIGPIPE.
            asio::error_code ec;
            const std::size_t n =
                c->Socket.write_some(asio::buffer(c->Out.data() + c->OutPos, c->Pending()), ec);
            if (!ec) {
                c->OutPos += n;
                continue;
            }
            if (ec == asio::error::interrupted)
                continue;
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                c->WaitingWrite = true;
                asio::post(FServer->Io, [net = FServer.get(), self = c->shared_from_this()] {
                    std::lock_guard<std::mutex> guard(net->Hub.FLock);
                    if (self->Closed || self->Dead) {
                        self->WaitingWrite = false;
                        return;
                    }
                    net->WaitWritable(self);
                });
            } else {
                // A broken connection: its own read ends it; drop what it cannot take.
                c->Out.clear();
                c->OutPos = 0;
            }
            break;
        }
    }
    if (c->ReadPaused && c->Pending() <= FReadPauseBytes) {
        c->ReadPaused = false;
        asio::post(FServer->Io,
                   [net = FServer.get(), self = c->shared_from_this()] { net->Continue(self); });
    }
    if (c->Pending() == 0) {
        c->Out.clear();
        c->OutPos = 0;
        if (c->Out.capacity() > 64 * 1024)
            std::string().swap(c->Out);
    } else if (c->Pending() > FMaxOutputBytes ||
               c->Pending() + SocketUnsentBytes(c->Socket.native_handle()) > FMaxOutputBytes) {
        c->Dead = true;
        c->Out.clear();
        c->OutPos = 0;
        std::string().swap(c->Out);
        asio::post(FServer->Io, [net = FServer.get(), self = c->shared_from_this()] {
            net->Hub.HandleDisconnect(self, TCloseReason::NotReading);
        });
    } else if (c->OutPos > 64 * 1024 && c->OutPos > c->Out.size() / 2) {
        c->Out.erase(0, c->OutPos);
        c->OutPos = 0;
    }
}

// A sender that said it waits for FLock gets it before the network thread goes on:
// the futex hand-off costs the sender one wake-up, never a whole fan-out.
void TKivoHub::LetSendersIn(std::unique_lock<std::mutex>* ALock) {
    int waiting = FSendersWaiting.load(std::memory_order_acquire);
    if (waiting == 0)
        return;
    if (ALock != nullptr)
        ALock->unlock();
    for (; waiting > 0; waiting = FSendersWaiting.load(std::memory_order_acquire))
        FSendersWaiting.wait(waiting, std::memory_order_acquire);
    if (ALock != nullptr)
        ALock->lock();
}

void TKivoHub::ClearServerLines() {
    FServerState.clear();
    FNextLivePending = false;
    FServerEndHour.clear();
    FServerOnAir.clear();
    FServerAdReady.clear();
    FServerBlock.clear();
}

// ---- hand-off to the main thread ----

// Network thread. Log texts waiting for the main thread are capped; the excess is
// counted and shown as one line once the queue has drained.
void TKivoHub::QueueLog(const std::string& AText) {
    if (FPosts->LogsQueued.load() >= FMaxQueuedLogs) {
        FPosts->LogsDropped.fetch_add(1);
        return;
    }
    FPosts->LogsQueued.fetch_add(1);
    FQueue.Post([this, token = FToken, posts = FPosts, text = AText] {
        const bool last = posts->LogsQueued.fetch_sub(1) == 1;
        if (!token->GetAlive() || !OnLog)
            return;
        OnLog(this, text);
        const uint64_t dropped = last ? posts->LogsDropped.exchange(0) : 0;
        if (dropped > 0)
            OnLog(this, fmt::sprintf(LangText("%d meldingen van de hub niet getoond",
                                              "%d messages du hub non affichés",
                                              "%d hub messages not shown",
                                              "%d Meldungen des Hubs nicht angezeigt"),
                                     dropped));
    });
}

// Network thread. A change of who is connected is posted at once; the server's
// state lines (ten a second, or a flood) wake the main thread at most once per
// change interval, the last of them always within one interval.
void TKivoHub::QueueChange(bool AAtOnce) {
    TNet& net = *FServer;
    if (AAtOnce) {
        PostChange();
        return;
    }
    net.ChangeHeld = true;
    if (net.ChangeArmed)
        return; // the wait that is on will post it
    const uint64_t since = TickCount64() - net.LastChangePost;
    if (since >= FChangeIntervalMs) {
        PostChange();
        return;
    }
    net.ChangeArmed = true;
    net.ChangeDue.expires_after(std::chrono::milliseconds(FChangeIntervalMs - since));
    net.ChangeDue.async_wait([this, &net](const asio::error_code& AError) {
        net.ChangeArmed = false;
        // A peer's notice in between may have taken it along, or moved the interval.
        if (!AError && !net.Stopping && net.ChangeHeld)
            QueueChange(false);
    });
}

// At most one change notice waits in the queue: the cards read the hub's state
// when it runs, so later changes are shown by it as well.
void TKivoHub::PostChange() {
    FServer->ChangeHeld = false;
    FServer->LastChangePost = TickCount64();
    if (FPosts->ChangePending.exchange(true))
        return;
    FQueue.Post([this, token = FToken, posts = FPosts] {
        posts->ChangePending = false;
        if (!token->GetAlive())
            return;
        if (OnChange)
            OnChange(this);
    });
}

// Network thread. The link-health model keeps how the last peer of a role went.
void TKivoHub::QueuePeerLeft(const THubClientInfo& AInfo, TCloseReason AReason) {
    std::string text =
        fmt::sprintf(LangText("%s verbroken (%s, %s): %s", "%s déconnecté (%s, %s) : %s",
                              "%s disconnected (%s, %s): %s", "%s getrennt (%s, %s): %s"),
                     RoleDisplayName(AInfo.Role), EscapeControls(AInfo.Name),
                     EscapeControls(AInfo.Address), CloseReasonText(AReason));
    FQueue.Post([this, token = FToken, role = AInfo.Role, text = std::move(text)] {
        if (token->GetAlive() && OnPeerLeft)
            OnPeerLeft(this, role, text);
    });
}

} // namespace kivo
