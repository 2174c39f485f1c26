#pragma once
// The TCP hub the peer programs connect to: the front door of its three rooms.
// uHubNet holds the listener and the connections (limits, back-pressure, the idle
// sweep; uHubOutput, its writing half, the writes), uHubRoles who has which role and
// the server's stored lines, uHubCommands what each received line does. One network
// thread (Asio) runs them; the public operations are called on the main thread, except
// SendToRole and NextLivePending, which the console worker calls on a fader's way to
// the wire, and PeerList, which any thread may take. What the hub reports reaches the
// main thread only through the queue, guarded by the liveness token; change notices
// for the server's state are coalesced here.
#include "uMainQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The peers with a role, in connect order (as Clients), listed anew on the hub's
// own thread soon after they change: the status page takes it without the hub's lock.
struct THubPeerList {
    uint64_t Version = 0; // PeersVersion when the list was made
    std::vector<THubClientInfo> Peers;
};

class TKivoHub;
using THubLogEvent = std::function<void(TKivoHub* Sender, const std::string& AText)>;
using THubNotifyEvent = std::function<void(TKivoHub* Sender)>;
using THubPeerLeftEvent =
    std::function<void(TKivoHub* Sender, const std::string& ARole, const std::string& AText)>;

class TKivoHub {
public:
    static constexpr uint32_t DefaultIdleLimitMs = 20000;
    static constexpr uint32_t DefaultIdleSliceMs = 1000;
    static constexpr std::size_t DefaultMaxLineLength = 16384;
    static constexpr std::size_t DefaultMaxOutputBytes = 1024 * 1024;
    static constexpr uint32_t DefaultAcceptRetryMs = 100;
    static constexpr std::size_t DefaultMaxConnections = 8192;
    static constexpr std::size_t DefaultReadPauseBytes = 64 * 1024;
    static constexpr uint32_t DefaultLogLinesPerSecond = 20;
    static constexpr std::size_t DefaultMaxQueuedLogs = 1000;
    // Log texts from one connection's lines take at most this many bytes a second,
    // besides the count of lines: long lines cannot fill the log at the line rate.
    static constexpr std::size_t LogBytesPerSecond = 2048;
    // A peer's name is kept to this many characters, a logged peer text to
    // LogTextChars: longer ones are cut and end in "...".
    static constexpr std::size_t MaxNameChars = 64;
    // The system's send and receive buffers of one connection (it may double
    // them): what a peer that stops reading ties up in the kernel stays well
    // inside the output cap, which counts the kernel's unsent bytes as well.
    static constexpr int SocketBufferBytes = 64 * 1024;
    static constexpr std::size_t LogTextChars = 200;
    static constexpr uint32_t DefaultChangeIntervalMs = 100;
    // Descriptors the hub leaves to the rest of the program (console link, log file,
    // settings, filter, the window system) when the process limit is the tighter one.
    static constexpr std::size_t DescriptorReserve = 128;

    // AIdleLimitMs: a connection without any line for longer is closed; checked every
    // AIdleSliceMs. AMaxLineLength: a longer line closes the connection.
    // AMaxOutputBytes: a peer whose unsent output passes it is closed as a dead reader.
    // AAcceptRetryMs: pause after a failed accept (for example no file descriptors left).
    // AListenAddress: the IPv4 address to listen on; all local addresses by default.
    // AMaxConnections: more open connections are accepted and closed at once (see
    // ConnectionLimit). AReadPauseBytes: a connection with more unsent output is not
    // read until it drains. ALogLinesPerSecond: log texts from one connection's lines
    // per second; the rest of that second is counted in one line. AMaxQueuedLogs: log
    // texts waiting for the main thread; the excess is counted in one line.
    // AChangeIntervalMs: change notices for the server's state wake the main thread at
    // most once in this time (peers coming and going are told at once).
    explicit TKivoHub(TMainQueue& AQueue, uint32_t AIdleLimitMs = DefaultIdleLimitMs,
                      uint32_t AIdleSliceMs = DefaultIdleSliceMs,
                      std::size_t AMaxLineLength = DefaultMaxLineLength,
                      std::size_t AMaxOutputBytes = DefaultMaxOutputBytes,
                      uint32_t AAcceptRetryMs = DefaultAcceptRetryMs,
                      std::string AListenAddress = "0.0.0.0",
                      std::size_t AMaxConnections = DefaultMaxConnections,
                      std::size_t AReadPauseBytes = DefaultReadPauseBytes,
                      uint32_t ALogLinesPerSecond = DefaultLogLinesPerSecond,
                      std::size_t AMaxQueuedLogs = DefaultMaxQueuedLogs,
                      uint32_t AChangeIntervalMs = DefaultChangeIntervalMs);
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

    // Writes ALine (CR LF is added) to every connection whose role equals ARole exactly,
    // and returns how many it reached (0: nobody has that role). Any thread may call it:
    // the line goes out on the caller's thread at once, never after lines to other
    // peers, and a fan-out on the network thread lets it in between two lines.
    std::size_t SendToRole(const std::string& ARole, const std::string& ALine);
    // The same, and the peers it reached (role, name and address, in connect order)
    // appended to AReached for the trigger trail; copied under the lock the send holds.
    std::size_t SendToRole(const std::string& ARole, const std::string& ALine,
                           std::vector<THubClientInfo>& AReached);
    bool RoleOnline(const std::string& ARole) const;
    // Every connection with a role.
    std::vector<THubClientInfo> Clients() const;
    // First argument of the stored STATE line; empty when there is none.
    std::string ServerMode() const;
    // True exactly when the stored STATE line's second argument is "1". Takes no lock,
    // so any thread may ask it on the way to a send.
    bool NextLivePending() const;
    // Everything the cards need without copying the whole connection table.
    THubSummary Summary(std::size_t AMaxNames = 16) const;
    // Any thread, without the hub's lock: the latest list of peers, and the count of
    // changes to them so far. The list is behind while its Version is lower.
    std::shared_ptr<const THubPeerList> PeerList() const;
    uint64_t PeersVersion() const;

    // The IPv4 address the next Start listens on; empty means every address.
    void SetListenAddress(const std::string& AAddress);
    const std::string& ListenAddress() const { return FListenAddress; }
    // The peers that may connect (see TAddressFilter); takes effect for new
    // connections. A bad list is refused with a one-line AError and changes nothing.
    bool SetAllowedHosts(const std::string& AList, std::string& AError);

    // Tests only, before Start: called on the network thread as the accept and the
    // idle-check handlers begin ("accept", "sweep"); what it throws stands for a fault
    // in that handler.
    void SetFaultHook(std::function<void(const char* AWhere)> AHook) {
        FFaultHook = std::move(AHook);
    }

    std::shared_ptr<IHubToken> Token() const { return FToken; }
    uint32_t IdleLimitMs() const { return FIdleLimitMs; }
    uint32_t IdleSliceMs() const { return FIdleSliceMs; }
    std::size_t MaxLineLength() const { return FMaxLineLength; }
    std::size_t MaxOutputBytes() const { return FMaxOutputBytes; }
    uint32_t AcceptRetryMs() const { return FAcceptRetryMs; }
    std::size_t MaxConnections() const { return FMaxConnections; }
    std::size_t ReadPauseBytes() const { return FReadPauseBytes; }
    uint32_t LogLinesPerSecond() const { return FLogLinesPerSecond; }
    std::size_t MaxQueuedLogs() const { return FMaxQueuedLogs; }
    uint32_t ChangeIntervalMs() const { return FChangeIntervalMs; }
    // The connections the hub holds at most: MaxConnections, or the process's
    // descriptor limit less DescriptorReserve when that is lower (taken at Start).
    std::size_t ConnectionLimit() const;
    // Accepts that failed since construction (diagnostics and tests).
    uint64_t AcceptFailures() const;
    // Connections closed at accept since construction: over the limit or not allowed.
    uint64_t ConnectionsRefused() const;

    THubLogEvent OnLog;       // main thread: one log text
    THubNotifyEvent OnChange; // main thread: peers or the server's mode may have changed
    // Main thread: a peer with a role has gone; AText says how, as the event log does.
    THubPeerLeftEvent OnPeerLeft;

private:
    struct TCore; // the three rooms and the hand-off to the main thread; defined in uHub.cpp

    TMainQueue& FQueue;
    const uint32_t FIdleLimitMs;
    const uint32_t FIdleSliceMs;
    const std::size_t FMaxLineLength;
    const std::size_t FMaxOutputBytes;
    const uint32_t FAcceptRetryMs;
    std::string FListenAddress;
    const std::size_t FMaxConnections;
    const std::size_t FReadPauseBytes;
    const uint32_t FLogLinesPerSecond;
    const std::size_t FMaxQueuedLogs;
    const uint32_t FChangeIntervalMs;
    std::shared_ptr<IHubToken> FToken;
    int32_t FPort = 0;
    std::function<void(const char* AWhere)> FFaultHook; // tests only
    std::unique_ptr<TCore> FCore;
};

} // namespace kivo
