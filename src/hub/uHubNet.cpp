#include "uHubNet.h"

#include "uClock.h"
#include "uLanguage.h"
#include "uSocketQueue.h"
#include "uText.h"

#include <fmt/printf.h>

namespace kivo {

namespace {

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

// ---- the network thread ----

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
    // Nothing ends the network thread but Stop: after a handler threw, the wait it
    // would have armed next is armed again and the loop goes on.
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
        FEvents.Log(
            fmt::sprintf(
                LangText("Hub: interne fout (%s); de hub neemt weer verbindingen aan",
                         "Hub : erreur interne (%s) ; le hub accepte de nouveau les connexions",
                         "Hub: internal error (%s); the hub accepts connections again",
                         "Hub: interner Fehler (%s); der Hub nimmt wieder Verbindungen an"),
                HubErrorLine(AWhat)),
            TLogCategory::HubPeer);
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

bool THubNet::Holds(const THubConnection& AConnection) const {
    return FClients.find(AConnection.Id) != FClients.end();
}

} // namespace kivo
