#pragma once
// The TCP hub the peer programs connect to. One network thread (Asio) owns the
// listener, every connection's reads, the idle sweep and the pending writes; the
// public operations are called on the main thread. What the hub reports reaches
// the main thread only through the queue, guarded by the liveness token.
#include "uAddressFilter.h"
#include "uMainQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

// One open connection as the window sees it.
struct THubClientInfo {
    std::string Role;    // SERVER, LIVE or DISPLAY after an accepted HELLO; empty before
    std::string Name;    // second argument of HELLO, or Address when it had none
    std::string Address; // the peer's IP address
};

// Reference-counted liveness flag: the hub kills it first when it is destroyed,
// so calls still waiting in the main queue do nothing.
class IHubToken {
public:
    virtual ~IHubToken() = default;
    virtual bool GetAlive() const = 0;
    virtual void Kill() = 0;
};

class THubToken : public IHubToken {
public:
    bool GetAlive() const override { return FAlive; }
    void Kill() override { FAlive = false; }

private:
    bool FAlive = true; // written and read on the main thread only
};

// What the status cards show, taken in one look: the names of the current
// SERVER and LIVE peers (at most the number asked for, in connect order), how
// many peers each role has, and the server's mode.
struct THubSummary {
    bool Active = false;
    std::vector<std::string> ServerNames;
    std::vector<std::string> LiveNames;
    std::size_t ServerCount = 0;
    std::size_t LiveCount = 0;
    std::size_t DisplayCount = 0;
    std::string ServerMode;       // first argument of the stored STATE line
    bool NextLivePending = false; // its second argument is "1"

    bool operator==(const THubSummary&) const = default;
};

class TKivoHub;
using THubLogEvent = std::function<void(TKivoHub* Sender, const std::string& AText)>;
using THubNotifyEvent = std::function<void(TKivoHub* Sender)>;

class TKivoHub {
public:
    static constexpr uint32_t DefaultIdleLimitMs = 20000;
    static constexpr uint32_t DefaultIdleSliceMs = 1000;
    static constexpr std::size_t DefaultMaxLineLength = 16384;
    static constexpr std::size_t DefaultMaxOutputBytes = 1024 * 1024;
    static constexpr uint32_t DefaultAcceptRetryMs = 100;

    // AIdleLimitMs: a connection without any line for longer is closed; checked every
    // AIdleSliceMs. AMaxLineLength: a longer line closes the connection.
    // AMaxOutputBytes: a peer whose unsent output passes it is closed as a dead reader.
    // AAcceptRetryMs: pause after a failed accept (for example no file descriptors left).
    // AListenAddress: the IPv4 address to listen on; all local addresses by default.
    explicit TKivoHub(TMainQueue& AQueue, uint32_t AIdleLimitMs = DefaultIdleLimitMs,
                      uint32_t AIdleSliceMs = DefaultIdleSliceMs,
                      std::size_t AMaxLineLength = DefaultMaxLineLength,
                      std::size_t AMaxOutputBytes = DefaultMaxOutputBytes,
                      uint32_t AAcceptRetryMs = DefaultAcceptRetryMs,
                      std::string AListenAddress = "0.0.0.0");
    ~TKivoHub();
    TKivoHub(const TKivoHub&) = delete;
    TKivoHub& operator=(const TKivoHub&) = delete;

    // Stops first (every peer is disconnected), then listens on the low 16 bits of
    // APort. False with a one-line AError when that fails; Port() is APort either way.
    bool Start(int32_t APort, std::string& AError);
    // Closes every connection (their disconnects are reported as usual), clears the
    // table and the stored server lines. Safe to call when inactive.
    void Stop();
    bool Active() const;
    int32_t Port() const { return FPort; }

    // Writes ALine (CR LF is added) to every connection whose role equals ARole exactly.
    void SendToRole(const std::string& ARole, const std::string& ALine);
    bool RoleOnline(const std::string& ARole) const;
    // Every connection with a role.
    std::vector<THubClientInfo> Clients() const;
    // First argument of the stored STATE line; empty when there is none.
    std::string ServerMode() const;
    // True exactly when the stored STATE line's second argument is "1".
    bool NextLivePending() const;
    // Everything the cards need without copying the whole connection table.
    THubSummary Summary(std::size_t AMaxNames = 16) const;

    // The IPv4 address the next Start listens on; empty means every address.
    void SetListenAddress(const std::string& AAddress);
    const std::string& ListenAddress() const { return FListenAddress; }
    // The peers that may connect (see TAddressFilter); takes effect for new
    // connections. A bad list is refused with a one-line AError and changes nothing.
    bool SetAllowedHosts(const std::string& AList, std::string& AError);

    std::shared_ptr<IHubToken> Token() const { return FToken; }
    uint32_t IdleLimitMs() const { return FIdleLimitMs; }
    uint32_t IdleSliceMs() const { return FIdleSliceMs; }
    std::size_t MaxLineLength() const { return FMaxLineLength; }
    std::size_t MaxOutputBytes() const { return FMaxOutputBytes; }
    uint32_t AcceptRetryMs() const { return FAcceptRetryMs; }
    // Accepts that failed since construction (diagnostics and tests).
    uint64_t AcceptFailures() const;

    THubLogEvent OnLog;       // main thread: one log text
    THubNotifyEvent OnChange; // main thread: peers or the server's mode may have changed

    struct TConnection; // one open connection; defined in uHub.cpp
    struct TNet;        // the Asio side; defined in uHub.cpp
    struct TLine;       // one received line being handled; defined in uHub.cpp
    struct TCommands;   // the message table: one handler per command; defined in uHub.cpp

private:
    using TConnectionPtr = std::shared_ptr<TConnection>;

    void HandleConnect(const TConnectionPtr& AConnection);
    void HandleData(const TConnectionPtr& AConnection, const char* AData, std::size_t ASize);
    void HandleLine(const TConnectionPtr& AConnection, const std::string& ALine);
    void HandleDisconnect(const TConnectionPtr& AConnection);
    void SendLine(TConnection& AConnection, const std::string& ALine);
    void WriteToRole(const std::string& ARole, const std::string& ALine);
    bool HasRole(const std::string& ARole) const;
    void NotifyPeers(const std::string& ARole, const std::string& AStatus);
    void PublishServerLine(const std::string& ALine);
    void FlushWrites();
    void ClearServerLines();
    void QueueLog(const std::string& AText);
    void QueueChange();

    TMainQueue& FQueue;
    const uint32_t FIdleLimitMs;
    const uint32_t FIdleSliceMs;
    const std::size_t FMaxLineLength;
    const std::size_t FMaxOutputBytes;
    const uint32_t FAcceptRetryMs;
    std::string FListenAddress;
    TAddressFilter FAllowed; // under FLock

    std::unique_ptr<TNet> FServer;
    mutable std::mutex FLock;
    std::map<uint64_t, TConnectionPtr> FClients; // by connection number, in connect order
    std::string FServerState;
    std::string FServerEndHour;
    std::string FServerOnAir;
    std::string FServerAdReady;
    std::string FServerBlock;
    std::vector<TConnection*> FDirty; // connections with output written in this step (FLock)
    std::shared_ptr<IHubToken> FToken;
    int32_t FPort = 0;
};

} // namespace kivo
