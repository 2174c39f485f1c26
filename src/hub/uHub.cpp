#include "uHub.h"

#include "uClock.h"
#include "uKivoProtocol.h"
#include "uLanguage.h"

#include <asio.hpp>
#include <fmt/printf.h>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>

namespace kivo {

namespace {

const char* const kRoles[] = {"SERVER", "LIVE", "DISPLAY"};

bool IsRole(const std::string& ARole) {
    for (const char* r : kRoles)
        if (ARole == r)
            return true;
    return false;
}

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
    int Fd = -1;
    // Network thread only.
    std::string In;            // received bytes after the last LF
    uint64_t LastActivity = 0; // tick of the last line
    // Under FLock.
    THubClientInfo Info;
    std::string Out; // unsent output from OutPos on
    std::size_t OutPos = 0;
    bool Dirty = false;        // listed in FDirty
    bool WaitingWrite = false; // the network thread waits for room to write
    bool Dead = false;         // output over the cap: dropped, close is on its way
    bool Closed = false;       // socket closed; set on the network thread only

    std::size_t Pending() const { return Out.size() - OutPos; }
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
    std::thread Thread;
    std::atomic<bool> Listening{false};
    std::atomic<uint64_t> AcceptFailures{0};
    // Network thread only (and the main thread while the network thread is not running).
    bool Stopping = false;
    uint64_t NextId = 1;
    std::vector<char> Scratch; // one read buffer for all connections: idle ones cost nothing

    void Run() {
        // Nothing ends the network thread but Stop: a handler that throws is logged
        // nowhere and the loop goes on.
        for (;;) {
            try {
                Io.run();
                return;
            } catch (...) {
            }
        }
    }

    void Accept() {
        Acceptor.async_accept(
            [this](const asio::error_code& AError, asio::ip::tcp::socket ASocket) {
                if (Stopping)
                    return; // a socket accepted just before Stop is closed by its destructor
                if (AError) {
                    if (AError == asio::error::operation_aborted)
                        return;
                    // Out of descriptors or the like: the pending peer stays in the backlog,
                    // so retrying at once would spin. Wait a little and go on.
                    AcceptFailures.fetch_add(1, std::memory_order_relaxed);
                    AcceptRetry.expires_after(std::chrono::milliseconds(Hub.FAcceptRetryMs));
                    AcceptRetry.async_wait([this](const asio::error_code& AWaitError) {
                        if (!AWaitError && !Stopping)
                            Accept();
                    });
                    return;
                }
                Connected(std::move(ASocket));
                Accept();
            });
    }

    void Connected(asio::ip::tcp::socket ASocket) {
        asio::error_code ec;
        ASocket.set_option(asio::ip::tcp::no_delay(true), ec);
        ASocket.non_blocking(true, ec);
        if (ec)
            return;
        auto c = std::make_shared<TConnection>(std::move(ASocket));
        c->Id = NextId++;
        c->Fd = c->Socket.native_handle();
        c->LastActivity = TickCount64();
        auto remote = c->Socket.remote_endpoint(ec);
        if (!ec)
            c->Info.Address = remote.address().to_string();
        Hub.HandleConnect(c);
        Read(c);
    }

    void Read(const TConnectionPtr& AConnection) {
        AConnection->Socket.async_wait(
            asio::socket_base::wait_read, [this, c = AConnection](const asio::error_code& AError) {
                if (c->Closed)
                    return;
                if (AError) {
                    Hub.HandleDisconnect(c);
                    return;
                }
                asio::error_code ec;
                std::size_t n = c->Socket.read_some(asio::buffer(Scratch), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    Read(c);
                    return;
                }
                if (ec) { // end of stream or a network error
                    Hub.HandleDisconnect(c);
                    return;
                }
                Hub.HandleData(c, Scratch.data(), n);
                if (!c->Closed)
                    Read(c);
            });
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
        Sweep.async_wait([this](const asio::error_code& AError) {
            if (AError || Stopping)
                return;
            const uint64_t now = TickCount64();
            std::vector<TConnectionPtr> idle;
            {
                std::lock_guard<std::mutex> guard(Hub.FLock);
                for (auto& [id, c] : Hub.FClients)
                    if (now - c->LastActivity > Hub.FIdleLimitMs)
                        idle.push_back(c);
            }
            for (auto& c : idle)
                Hub.HandleDisconnect(c);
            ArmSweep();
        });
    }

    void Shutdown() {
        Stopping = true;
        asio::error_code ec;
        Acceptor.close(ec);
        Sweep.cancel();
        AcceptRetry.cancel();
        std::vector<TConnectionPtr> all;
        {
            std::lock_guard<std::mutex> guard(Hub.FLock);
            for (auto& [id, c] : Hub.FClients)
                all.push_back(c);
        }
        for (auto& c : all)
            Hub.HandleDisconnect(c);
        // Every wait is cancelled now; Io.run() returns once their handlers have run.
    }
};

TKivoHub::TKivoHub(TMainQueue& AQueue, uint32_t AIdleLimitMs, uint32_t AIdleSliceMs,
                   std::size_t AMaxLineLength, std::size_t AMaxOutputBytes, uint32_t AAcceptRetryMs,
                   std::string AListenAddress)
    : FQueue(AQueue), FIdleLimitMs(AIdleLimitMs), FIdleSliceMs(AIdleSliceMs ? AIdleSliceMs : 1),
      FMaxLineLength(AMaxLineLength), FMaxOutputBytes(AMaxOutputBytes),
      FAcceptRetryMs(AAcceptRetryMs ? AAcceptRetryMs : 1),
      FListenAddress(std::move(AListenAddress)), FServer(std::make_unique<TNet>(*this)),
      FToken(std::make_shared<THubToken>()) {}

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
        // The system's own reason only: the caller's text already names the port.
        AError = OneLine(ec.message());
        return false;
    }
    net.Stopping = false;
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
    std::lock_guard<std::mutex> guard(FLock);
    FClients.clear();
    FDirty.clear();
    ClearServerLines();
}

bool TKivoHub::Active() const {
    return FServer->Listening;
}

uint64_t TKivoHub::AcceptFailures() const {
    return FServer->AcceptFailures.load();
}

void TKivoHub::SendToRole(const std::string& ARole, const std::string& ALine) {
    std::lock_guard<std::mutex> guard(FLock);
    WriteToRole(ARole, ALine);
    FlushWrites();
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
    std::lock_guard<std::mutex> guard(FLock);
    return ParseMessage(FServerState).Arg(1, "") == "1";
}

THubSummary TKivoHub::Summary(std::size_t AMaxNames) const {
    THubSummary summary;
    summary.Active = Active();
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& [id, c] : FClients) {
        const std::string& role = c->Info.Role;
        if (role == "SERVER") {
            if (summary.ServerNames.size() < AMaxNames)
                summary.ServerNames.push_back(c->Info.Name);
            ++summary.ServerCount;
        } else if (role == "LIVE") {
            if (summary.LiveNames.size() < AMaxNames)
                summary.LiveNames.push_back(c->Info.Name);
            ++summary.LiveCount;
        } else if (role == "DISPLAY") {
            ++summary.DisplayCount;
        }
    }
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

void TKivoHub::HandleConnect(const TConnectionPtr& AConnection) {
    std::lock_guard<std::mutex> guard(FLock);
    FClients.emplace(AConnection->Id, AConnection);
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
            HandleDisconnect(AConnection);
            return;
        }
        c.LastActivity = TickCount64();
        // Everything that is relayed, stored, logged or shown must be valid UTF-8.
        std::string line = SanitizeUtf8(std::string_view(c.In).substr(start, end - start));
        start = lf + 1;
        if (!TrimBlanks(line).empty())
            HandleLine(AConnection, line);
        if (c.Closed)
            return;
    }
    c.In.erase(0, start);
    // Room for a CR still waiting for its LF.
    if (c.In.size() > FMaxLineLength + 1) {
        HandleDisconnect(AConnection);
        return;
    }
    if (c.In.empty() && c.In.capacity() > 4096)
        std::string().swap(c.In);
}

void TKivoHub::HandleLine(const TConnectionPtr& AConnection, const std::string& ALine) {
    const TKivoMessage msg = ParseMessage(ALine);
    const std::string& cmd = msg.Command;
    enum class TLog { None, Hello, NextOn, NextOff, Line };
    TLog log = TLog::None;
    bool change = false;
    std::string role;
    std::string name;
    std::string address;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClients.find(AConnection->Id) == FClients.end())
            return;
        TConnection& c = *AConnection;
        role = c.Info.Role;
        const bool fromServer = role == "SERVER";
        if (cmd == "PING") {
            SendLine(c, "PONG");
            FlushWrites();
            return;
        } else if (cmd == "HELLO") {
            const std::string newRole = UpperAscii(msg.Arg(0, ""));
            if (!IsRole(newRole)) {
                SendLine(c, "WELCOME 1");
                FlushWrites();
                return;
            }
            c.Info.Role = newRole;
            c.Info.Name = msg.Arg(1, c.Info.Address);
            SendLine(c, "WELCOME 1");
            const std::string watched = newRole == "DISPLAY" ? "SERVER" : PeerRole(newRole);
            SendLine(c, BuildLine("PEER", {watched, HasRole(watched) ? "ONLINE" : "OFFLINE"}));
            if (newRole != "SERVER")
                for (const std::string* stored : {&FServerState, &FServerEndHour, &FServerOnAir,
                                                  &FServerAdReady, &FServerBlock})
                    if (!stored->empty())
                        SendLine(c, *stored);
            NotifyPeers(newRole, "ONLINE");
            role = newRole;
            name = c.Info.Name;
            address = c.Info.Address;
            log = TLog::Hello;
            change = true;
        } else if (cmd == "NEXTLIVE") {
            const std::string value = UpperAscii(msg.Arg(0, ""));
            if (role == "LIVE" || role == "DISPLAY") {
                if (value != "ON" && value != "OFF")
                    return;
                WriteToRole("SERVER", BuildLine("NEXTLIVE", {value}));
            }
            log = value == "ON" ? TLog::NextOn : TLog::NextOff;
        } else if (cmd == "STARTAD") {
            if (role == "DISPLAY")
                WriteToRole("SERVER", "STARTAD");
            log = TLog::Line;
        } else if (cmd == "STATE") {
            if (fromServer) {
                const std::string mode = UpperAscii(msg.Arg(0, "AUTO"));
                FServerState = BuildLine("STATE", {mode, msg.Arg(1, "0")});
                PublishServerLine(FServerState);
                FServerOnAir = mode == "LIVE" ? "ONAIR 1" : "ONAIR 0";
                PublishServerLine(FServerOnAir);
            }
            change = true;
        } else if (cmd == "ONAIR" || cmd == "ADREADY" || cmd == "BLOCKREADY") {
            if (fromServer) {
                const std::string value = UpperAscii(msg.Arg(0, "0"));
                const char* x = (value == "1" || value == "ON") ? "1" : "0";
                std::string& stored = cmd == "ONAIR" ? FServerOnAir : FServerAdReady;
                stored = BuildLine(cmd == "ONAIR" ? "ONAIR" : "ADREADY", {x});
                PublishServerLine(stored);
            }
            log = TLog::Line;
        } else if (cmd == "ENDHOUR" || cmd == "BLOCK" || cmd == "BLOCKTIME") {
            if (fromServer) {
                const int32_t n = msg.ArgInt(0, -1);
                if (n < 0)
                    return;
                const std::string count = std::to_string(n);
                if (cmd == "ENDHOUR") {
                    FServerEndHour = BuildLine("ENDHOUR", {count, msg.Arg(1, "")});
                    PublishServerLine(FServerEndHour);
                } else {
                    const std::string text = cmd == "BLOCK" ? msg.Arg(1, "") : "";
                    const std::string line = text.empty() ? BuildLine("BLOCK", {count})
                                                          : BuildLine("BLOCK", {count, text});
                    if (n > 0)
                        FServerBlock = line;
                    else
                        FServerBlock.clear();
                    PublishServerLine(line);
                }
            }
        } else {
            log = TLog::Line;
        }
        FlushWrites();
    }
    // After FLock: texts in the language of this moment, control characters visible.
    const std::string display = RoleDisplayName(role);
    switch (log) {
    case TLog::Hello:
        QueueLog(fmt::sprintf(LangText("%s verbonden (%s, %s)", "%s connecté (%s, %s)",
                                       "%s connected (%s, %s)", "%s verbunden (%s, %s)"),
                              display, EscapeControls(name), EscapeControls(address)));
        break;
    case TLog::NextOn:
        QueueLog(fmt::sprintf(LangText("%s vraagt STRAKS LIVE aan", "%s demande BIENTÔT EN DIRECT",
                                       "%s requests LIVE NEXT", "%s fordert GLEICH LIVE an"),
                              display));
        break;
    case TLog::NextOff:
        QueueLog(fmt::sprintf(LangText("%s annuleert STRAKS LIVE", "%s annule BIENTÔT EN DIRECT",
                                       "%s cancels LIVE NEXT", "%s bricht GLEICH LIVE ab"),
                              display));
        break;
    case TLog::Line:
        QueueLog(fmt::sprintf("%s: %s", display, EscapeControls(ALine)));
        break;
    case TLog::None:
        break;
    }
    if (change)
        QueueChange();
}

void TKivoHub::HandleDisconnect(const TConnectionPtr& AConnection) {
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
        if (!info.Role.empty() && !HasRole(info.Role)) {
            if (info.Role == "SERVER")
                ClearServerLines();
            NotifyPeers(info.Role, "OFFLINE");
        }
        FlushWrites();
    }
    if (info.Role.empty())
        return;
    QueueLog(fmt::sprintf(LangText("%s verbroken (%s, %s)", "%s déconnecté (%s, %s)",
                                   "%s disconnected (%s, %s)", "%s getrennt (%s, %s)"),
                          RoleDisplayName(info.Role), EscapeControls(info.Name),
                          EscapeControls(info.Address)));
    QueueChange();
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
    for (auto& [id, c] : FClients)
        if (c->Info.Role == ARole)
            SendLine(*c, ALine);
}

bool TKivoHub::HasRole(const std::string& ARole) const {
    for (const auto& [id, c] : FClients)
        if (c->Info.Role == ARole)
            return true;
    return false;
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
void TKivoHub::FlushWrites() {
    for (TConnection* c : FDirty) {
        c->Dirty = false;
        if (c->Closed || c->Dead) {
            c->Out.clear();
            c->OutPos = 0;
            continue;
        }
        if (!c->WaitingWrite) {
            while (c->Pending() > 0) {
                const ssize_t n = ::send(c->Fd, c->Out.data() + c->OutPos, c->Pending(),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    c->OutPos += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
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
        if (c->Pending() == 0) {
            c->Out.clear();
            c->OutPos = 0;
            if (c->Out.capacity() > 64 * 1024)
                std::string().swap(c->Out);
        } else if (c->Pending() > FMaxOutputBytes) {
            c->Dead = true;
            c->Out.clear();
            c->OutPos = 0;
            std::string().swap(c->Out);
            asio::post(FServer->Io, [net = FServer.get(), self = c->shared_from_this()] {
                net->Hub.HandleDisconnect(self);
            });
        } else if (c->OutPos > 64 * 1024 && c->OutPos > c->Out.size() / 2) {
            c->Out.erase(0, c->OutPos);
            c->OutPos = 0;
        }
    }
    FDirty.clear();
}

void TKivoHub::ClearServerLines() {
    FServerState.clear();
    FServerEndHour.clear();
    FServerOnAir.clear();
    FServerAdReady.clear();
    FServerBlock.clear();
}

// ---- hand-off to the main thread ----

void TKivoHub::QueueLog(const std::string& AText) {
    FQueue.Post([this, token = FToken, text = AText] {
        if (!token->GetAlive())
            return;
        if (OnLog)
            OnLog(this, text);
    });
}

void TKivoHub::QueueChange() {
    FQueue.Post([this, token = FToken] {
        if (!token->GetAlive())
            return;
        if (OnChange)
            OnChange(this);
    });
}

} // namespace kivo
