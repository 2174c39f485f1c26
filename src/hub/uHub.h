#pragma once
// The TCP hub the peer programs connect to. TKivoHub is its public interface; the work
// is done by five classes that share the hub's one network thread (Asio):
//   THubNet (uHubNet.h)            the listener and the connections: who is let in, the
//                                  limits, reading and cutting lines, pausing a reader
//                                  whose output is blocked, closing idle connections;
//   THubOutput (uHubOutput.h)      the writes and FLock, the lock every write takes;
//   THubRoles (uHubRoles.h)        which connection has which role, the server's stored
//                                  lines and the PEER notices;
//   THubCommands (uHubCommands.h)  what each received line does, and its log text;
//   THubAcks (uHubAcks.h)          whether the peer's system acknowledged a fader line.
// The public operations are called on the main thread, except SendToRole and
// NextLivePending, which the console worker calls on a fader's way to the wire, and
// PeerList, which any thread may take. What the hub reports reaches the main thread only
// through the queue, guarded by the liveness token; change notices for the server's
// state are coalesced here.
#include "uLogCategory.h"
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

// What the hub allows and how long it waits, each with its default. A caller names only
// what it changes: THubLimits{.IdleLimitMs = 500, .ListenAddress = "127.0.0.1"}.
struct THubLimits {
    // A connection without any line for longer is closed; checked every IdleSliceMs.
    uint32_t IdleLimitMs = 20000;
    uint32_t IdleSliceMs = 1000;
    // A longer line closes the connection.
    std::size_t MaxLineLength = 16384;
    // A peer whose unsent output passes this is closed as a dead reader.
    std::size_t MaxOutputBytes = 1024 * 1024;
    // Pause after a failed accept (for example no file descriptors left).
    uint32_t AcceptRetryMs = 100;
    // The IPv4 address to listen on; all local addresses by default.
    std::string ListenAddress = "0.0.0.0";
    // More open connections are accepted and closed at once (see ConnectionLimit).
    std::size_t MaxConnections = 8192;
    // A connection with more unsent output is not read until it drains.
    std::size_t ReadPauseBytes = 64 * 1024;
    // Log texts from one connection's lines per second; the rest of that second is
    // counted in one line.
    uint32_t LogLinesPerSecond = 20;
    // Log texts waiting for the main thread; the excess is counted in one line.
    std::size_t MaxQueuedLogs = 1000;
    // Change notices for the server's state wake the main thread at most once in this
    // time (peers coming and going are told at once).
    uint32_t ChangeIntervalMs = 100;
    // LIVE and SERVER peers, which get the fader lines, each role at most this many
    // from one address and in all: a fader line is written to a handful of peers,
    // never to a crowd. DISPLAY peers are not limited by this.
    std::size_t FaderPeersPerAddress = 8;
    std::size_t FaderPeersTotal = 32;
    // A DECK or NEXTLIVE line the peer's system has not acknowledged after this long
    // is reported as not acknowledged.
    uint32_t AckLimitMs = 2000;
    // A connection whose output stays unacknowledged this long is dropped by the
    // system (TCP user timeout): a peer whose cable was pulled is lost within seconds.
    // 0 leaves the system's default.
    uint32_t UserTimeoutMs = 5000;
};

// What became of one DECK or NEXTLIVE line at one peer, as the peer's system says.
struct THubDelivery {
    std::string Line; // without its line end
    std::string Role; // LIVE or SERVER
    std::string Name; // the peer's name
    std::string Address;
    uint64_t Send = 0;    // the send it came from (THubSend::Id)
    bool Measured = true; // false: this system cannot tell (then Acked is false too)
    bool Acked = false;   // acknowledged within the limit
    double AckMs = 0;     // when Acked: from the write to the acknowledgement seen
    uint32_t LimitMs = 0; // the limit it was held to
};

// "DECK 2 PLAY not acknowledged by KIVO-Live (desk1) after 2 s", in the language of now.
std::string DeliveryText(const THubDelivery& ADelivery);

// What a SendToRole found besides whom it reached.
struct THubSend {
    std::size_t Peers = 0; // peers that had the role (some of their writes may have failed)
    uint64_t Id = 0;       // for a DECK or NEXTLIVE line that reached someone: the Send of
                           // its OnDelivery reports; 0 otherwise
    // For a DECK or NEXTLIVE line: the peers it reached, in the order written.
    std::vector<THubClientInfo> Reached;
};

class TKivoHub;
// ACategory: HubPeer for peers connecting, saying who they are, refused or gone; HubIn
// for what a peer sent; HubOut for what the hub sent.
using THubLogEvent =
    std::function<void(TKivoHub* Sender, const std::string& AText, TLogCategory ACategory)>;
using THubNotifyEvent = std::function<void(TKivoHub* Sender)>;
// ARoleOnline: whether other peers of the role were still there right after this one
// left, as the network thread saw it (not as it is when the call runs).
using THubPeerLeftEvent = std::function<void(TKivoHub* Sender, const std::string& ARole,
                                             const std::string& AText, bool ARoleOnline)>;
using THubDeliveryEvent = std::function<void(TKivoHub* Sender, const THubDelivery& ADelivery)>;

class TKivoHub {
public:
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
    // Descriptors the hub leaves to the rest of the program (console link, log file,
    // settings, filter, the window system) when the process limit is the tighter one.
    static constexpr std::size_t DescriptorReserve = 128;

    explicit TKivoHub(TMainQueue& AQueue, THubLimits ALimits = {});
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
    // and returns how many it reached: the peers whose connection took the line whole,
    // or holds the rest of it behind earlier output, and has not failed (a peer whose
    // last write failed, say after a reset, is not reached). Reached means handed to
    // the peer's connection; whether the peer's system acknowledged a DECK or NEXTLIVE
    // line is told later by OnDelivery. AInfo (when given) gets how many peers had the
    // role, and the number of this send in those reports. Any thread may call it: the line goes out
    // on the caller's thread at once, never after lines to other peers, and a fan-out on the
    // network thread lets it in between two small batches.
    std::size_t SendToRole(const std::string& ARole, const std::string& ALine,
                           THubSend* AInfo = nullptr);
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
    const std::string& ListenAddress() const { return FLimits.ListenAddress; }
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
    // As constructed; ListenAddress as the next Start uses it.
    const THubLimits& Limits() const { return FLimits; }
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
    // Main thread: whether a DECK or NEXTLIVE line that SendToRole wrote was
    // acknowledged by the peer's system, one call per peer it reached.
    THubDeliveryEvent OnDelivery;

private:
    // The classes above and the hand-off to the main thread; defined in uHub.cpp.
    struct TCore;

    TMainQueue& FQueue;
    THubLimits FLimits; // ListenAddress changes by SetListenAddress; the rest is fixed
    std::shared_ptr<IHubToken> FToken;
    int32_t FPort = 0;
    std::function<void(const char* AWhere)> FFaultHook; // tests only
    std::unique_ptr<TCore> FCore;
};

} // namespace kivo
