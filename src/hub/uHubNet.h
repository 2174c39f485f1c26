#pragma once
// The hub's connections: the listener and every connection on it. Accepting
// (uHubAccept.cpp) lets a connection in within the connection limit, the allow list and
// one address's share, and waits a little after a failed accept. Reading (uHubNet.cpp)
// takes each connection's bytes in small slices and cuts the lines, pauses while a
// peer's output is blocked, closes a connection that stays silent, sends a line too long
// or stops reading its output, and hands each line to THubCommands (through
// IHubNetEvents). The writes, with FLock, are THubOutput (uHubOutput.h).
// Everything here runs on the hub's network thread (Asio); Start and Stop are called on
// the main thread while that thread does not run.
#include "uAddressFilter.h"
#include "uHub.h"
#include "uHubOutput.h"

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kivo {

// An error text as one line: CR LF and LF become one blank, then trimmed.
std::string HubErrorLine(std::string AText);

// Why a connection was closed, as its log line says.
// NoAck: the system gave up on output the peer never acknowledged (TCP user timeout).
enum class THubCloseReason {
    PeerClosed,
    Idle,
    LineTooLong,
    NotReading,
    NetworkError,
    NoAck,
    Stopped,
    Fault, // handling its input threw
};

// What THubNet hands to the rest of the hub, on the network thread.
class IHubNetEvents {
public:
    virtual ~IHubNetEvents() = default;
    // A line that is not blank, made valid UTF-8, without its line end. FLock not held.
    virtual void LineReceived(THubConnection& AConnection, const std::string& ALine) = 0;
    // FLock held: the connection has just left the table, and what it held goes.
    virtual void Leaving(THubConnection& AConnection) = 0;
    // FLock released again: the connection that left the table is closed.
    virtual void Closed(THubConnection& AConnection, const THubClientInfo& AInfo,
                        THubCloseReason AReason) = 0;
    // The connection held back log texts and their second is over.
    virtual void HeldLogsDue(THubConnection& AConnection) = 0;
    // One text for the event log.
    virtual void Log(const std::string& AText, TLogCategory ACategory) = 0;
    // The hub stops: before the connections are closed.
    virtual void Stopping() = 0;
};

class THubNet : private IHubOutputEvents {
public:
    // AFaultHook (tests only) is called as the accept, read and idle-check handlers begin.
    THubNet(const THubLimits& ALimits, IHubNetEvents& AEvents,
            const std::function<void(const char* AWhere)>& AFaultHook);
    ~THubNet();
    THubNet(const THubNet&) = delete;
    THubNet& operator=(const THubNet&) = delete;

    // Stopped, on the calling thread: listens on AEndpoint and starts the network
    // thread. The system's error when it cannot listen.
    asio::error_code Start(const asio::ip::tcp::endpoint& AEndpoint);
    // Closes every connection (each reported as Stopped) and joins the network thread.
    // Called without FLock, never on the network thread.
    void Stop();
    // FLock held, stopped: forgets whatever the table still holds.
    void Forget();
    bool Listening() const { return FListening; }
    bool ShuttingDown() const { return FStopping; } // network thread
    asio::io_context& Io() { return FIo; }
    // MaxConnections, or the descriptor limit less TKivoHub::DescriptorReserve when lower.
    std::size_t ConnectionLimit() const;
    uint64_t AcceptFailures() const { return FAcceptFailures.load(); }
    uint64_t Refused() const { return FRefused.load(); }
    void SetAllowed(TAddressFilter AFilter);

    // The writes, as the rest of the hub uses them (see THubOutput).
    std::mutex& Lock() const { return FOut.Lock(); }
    void SendLine(THubConnection& AConnection, const std::string& ALine) {
        FOut.SendLine(AConnection, ALine);
    }
    std::unique_lock<std::mutex> LockAsSender() { return FOut.LockAsSender(); }
    bool WriteNow(THubConnection& AConnection, const std::string& ALine, uint64_t& AEnd) {
        return FOut.WriteNow(AConnection, ALine, AEnd);
    }
    // FLock held: the connection is still in the table.
    bool Holds(const THubConnection& AConnection) const;

private:
    // One read takes at most ReadSlice bytes, so a peer that floods the hub with
    // junk gets the same small turn as everybody else and cannot hold up a
    // state line of KIVO-Server behind megabytes of its own.
    static constexpr std::size_t ReadSlice = 4096;
    enum class TAdmit { Yes, Full, NotAllowed, OverShare };

    void Run();
    void Recover(const char* AWhat);
    void Fault(const char* AWhere);
    void Accept();
    void RetryAccept();
    void Connected(asio::ip::tcp::socket ASocket);
    TAdmit Admit(const THubConnectionPtr& AConnection);
    void LogRefusal(TAdmit AAdmit, const std::string& AAddress);
    bool RefusalLogDue(const std::string& AAddress);
    std::size_t AddressShare() const;
    void Read(const THubConnectionPtr& AConnection);
    void ReadNow(const THubConnectionPtr& AConnection);
    void Continue(const THubConnectionPtr& AConnection);
    void HandleData(const THubConnectionPtr& AConnection, std::size_t ASize);
    bool TakeLines(const THubConnectionPtr& AConnection, std::size_t& AStart);
    void Disconnect(const THubConnectionPtr& AConnection, THubCloseReason AReason);
    void ArmSweep();
    void Sweep();
    void Shutdown();
    void Drained(const THubConnectionPtr& AConnection) override { Continue(AConnection); }
    void DeadReader(const THubConnectionPtr& AConnection) override {
        Disconnect(AConnection, THubCloseReason::NotReading);
    }

    const THubLimits FLimits;
    IHubNetEvents& FEvents;
    const std::function<void(const char* AWhere)>& FFaultHook;

    asio::io_context FIo{1};
    asio::ip::tcp::acceptor FAcceptor{FIo};
    asio::steady_timer FSweep{FIo};
    asio::steady_timer FAcceptRetry{FIo};
    std::thread FThread;
    std::atomic<bool> FListening{false};
    std::atomic<uint64_t> FAcceptFailures{0};
    std::atomic<uint64_t> FRefused{0};
    std::atomic<std::size_t> FLimit{0}; // connections at most, fixed at Start

    // Network thread only (and the calling thread while the network thread is not running).
    bool FStopping = false;
    bool FRefusingFull = false; // in a series of refusals over the limit: logged once
    std::unordered_map<std::string, uint64_t> FRefusedLogged; // address -> tick of its log line
    std::unordered_map<std::string, std::size_t> FPerAddress; // open connections of each address
    uint64_t FNextId = 1;
    std::vector<char> FScratch; // one read buffer for all connections: idle ones cost nothing
    // Whether the accept and the idle check have a wait outstanding (each handler arms
    // the next wait): a handler that throws arms none, and Run arms it again.
    bool FAcceptArmed = false;
    bool FSweepArmed = false;
    bool FFaultLogged = false; // once per Start

    THubOutput FOut{FIo, FLimits.MaxOutputBytes, FLimits.ReadPauseBytes, *this};
    // Under FLock.
    TAddressFilter FAllowed;
    std::map<uint64_t, THubConnectionPtr> FClients; // by connection number, in connect order
};

} // namespace kivo
