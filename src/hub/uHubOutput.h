#pragma once
// The hub's writes: FLock, the lock every write takes, and what each connection has
// waiting to be sent. What the network thread writes in one step goes out with one
// non-blocking send per connection, the rest when the socket takes it; a peer with more
// than the output cap unsent (1 MiB, the system's unsent bytes included) is taken for a
// dead reader and closed, and a connection whose reading paused for its blocked output
// is read again once the output drains. Runs on the network thread, and on the console
// worker's thread for SendToRole. A fader line must not wait behind a long fan-out to
// other peers, so a sender adds itself to a count (FSendersWaiting) before it waits for
// FLock, and the network thread looks at that count between peers of a long batch: when
// it is not zero, it releases FLock and waits on the count (a futex wait) until the
// senders have had the lock.
#include "uHub.h"

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

// One open connection.
struct THubConnection : std::enable_shared_from_this<THubConnection> {
    explicit THubConnection(asio::ip::tcp::socket ASocket) : Socket(std::move(ASocket)) {}

    asio::ip::tcp::socket Socket;
    uint64_t Id = 0;
    // Network thread only.
    std::string In;            // received bytes after the last LF
    uint64_t LastActivity = 0; // tick of the last line
    uint64_t LogWindow = 0;    // tick at which the current second of log texts began
    uint32_t LogLines = 0;     // log texts in that second
    std::size_t LogBytes = 0;  // and their bytes
    uint32_t LogHeld = 0;      // log texts of that second over the limit, not posted
    // Written on the network thread under FLock; read under FLock, or on the network
    // thread without it.
    THubClientInfo Info;
    // Under FLock.
    std::string Out; // unsent output from OutPos on
    std::size_t OutPos = 0;
    bool Dirty = false;          // listed for the next FlushWrites
    bool WaitingWrite = false;   // the network thread waits until the socket takes more
    bool Dead = false;           // output over the cap: dropped, close is on its way
    bool Broken = false;         // a write failed: nothing more is taken, its read ends it
    asio::error_code WriteError; // why, when Broken
    bool Closed = false;         // socket closed; set on the network thread only
    bool ReadPaused = false;     // not read while its output is over the read-pause bound

    // Bytes the socket has taken from Out since the connection opened: written under
    // FLock, read without it on the network thread to see what the peer acknowledged.
    std::atomic<uint64_t> Written{0};

    std::size_t Pending() const { return Out.size() - OutPos; }
    // Under FLock: the connection still takes output.
    bool Writable() const { return !Closed && !Dead && !Broken; }
};
using THubConnectionPtr = std::shared_ptr<THubConnection>;

// A non-blocking socket that cannot take more, or has no data, now.
inline bool HubWouldBlock(const asio::error_code& AError) {
    return AError == asio::error::would_block || AError == asio::error::try_again;
}

// What the writes ask of THubNet, which reads, on the network thread, FLock not held.
class IHubOutputEvents {
public:
    virtual ~IHubOutputEvents() = default;
    // Its output drained below the read-pause bound: the connection may be read again.
    virtual void Drained(const THubConnectionPtr& AConnection) = 0;
    // Its unsent output passed the cap: the connection is to be closed.
    virtual void DeadReader(const THubConnectionPtr& AConnection) = 0;
};

class THubOutput {
public:
    THubOutput(asio::io_context& AIo, std::size_t AMaxOutputBytes, std::size_t AReadPauseBytes,
               IHubOutputEvents& AEvents)
        : FIo(AIo), FMaxOutputBytes(AMaxOutputBytes), FReadPauseBytes(AReadPauseBytes),
          FEvents(AEvents) {}
    THubOutput(const THubOutput&) = delete;
    THubOutput& operator=(const THubOutput&) = delete;

    std::mutex& Lock() const { return FLock; }

    // FLock held: ALine and CR LF go to the connection with the next FlushWrites.
    void SendLine(THubConnection& AConnection, const std::string& ALine);
    // FLock held: sends what SendLine queued, one send per connection. AYield (the
    // network thread's own lock on FLock): between peers of a long batch, FLock is
    // handed to a sender that waits for it.
    void FlushWrites(std::unique_lock<std::mutex>* AYield = nullptr);
    // Any thread but the network thread: FLock, taken between two of the network
    // thread's writes when it is in the middle of a batch.
    std::unique_lock<std::mutex> LockAsSender();
    // FLock held: ALine and CR LF go out to the connection now, whatever else waits for
    // other connections. True when the socket took the line whole, or the rest of it
    // waits behind earlier output on a connection that has not failed; then AEnd is
    // the position in the connection's output just after the line (see Written).
    // False when the connection is closed, taken for a dead reader, or its write failed.
    bool WriteNow(THubConnection& AConnection, const std::string& ALine, uint64_t& AEnd);
    // Network thread: waits until every sender counted in FSendersWaiting has had FLock.
    // With ALock (held) it is released meanwhile and taken again.
    void LetSendersIn(std::unique_lock<std::mutex>* ALock = nullptr);
    // FLock held, the network thread stopped: nothing waits to be flushed.
    void Forget() { FDirty.clear(); }

private:
    // FLock held.
    void FlushOne(THubConnection& AConnection);
    void SendPending(THubConnection& AConnection);
    void WaitWritable(const THubConnectionPtr& AConnection);
    void CheckOutput(THubConnection& AConnection);

    asio::io_context& FIo;
    const std::size_t FMaxOutputBytes;
    const std::size_t FReadPauseBytes;
    IHubOutputEvents& FEvents;
    mutable std::mutex FLock;
    std::atomic<int> FSendersWaiting{0}; // LockAsSender calls waiting for FLock
    std::vector<THubConnection*> FDirty; // under FLock: connections with output to flush
};

} // namespace kivo
