#include "uHubOutput.h"

#include "uSocketQueue.h"

namespace kivo {

void THubOutput::SendLine(THubConnection& AConnection, const std::string& ALine) {
    if (!AConnection.Writable())
        return;
    AConnection.Out += ALine;
    AConnection.Out += "\r\n";
    if (!AConnection.Dirty) {
        AConnection.Dirty = true;
        FDirty.push_back(&AConnection);
    }
}

// Sends what this step wrote, one send per connection, never blocking.
void THubOutput::FlushWrites(std::unique_lock<std::mutex>* AYield) {
    // Taken out of FDirty, so a sender let in meanwhile flushes only its own lines;
    // a connection of this batch keeps its mark and what is added to it goes out here.
    std::vector<THubConnection*> batch;
    batch.swap(FDirty);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (AYield != nullptr && i % 8 == 0)
            LetSendersIn(AYield);
        THubConnection* c = batch[i];
        c->Dirty = false;
        FlushOne(*c);
    }
    batch.clear();
    if (FDirty.empty())
        FDirty.swap(batch); // keeps the list's capacity for the next step
}

// Sends what one connection has waiting, never blocking.
void THubOutput::FlushOne(THubConnection& AConnection) {
    THubConnection& c = AConnection;
    if (!c.Writable()) {
        c.Out.clear();
        c.OutPos = 0;
        return;
    }
    if (!c.WaitingWrite)
        SendPending(c);
    if (c.ReadPaused && c.Pending() <= FReadPauseBytes) {
        c.ReadPaused = false;
        asio::post(FIo, [this, self = c.shared_from_this()] { FEvents.Drained(self); });
    }
    CheckOutput(c);
}

// What the socket takes now; the rest waits until the network thread sees it writable.
void THubOutput::SendPending(THubConnection& AConnection) {
    THubConnection& c = AConnection;
    while (c.Pending() > 0) {
        // Non-blocking, and Asio sends with MSG_NOSIGNAL: a peer gone away
        // never raises SIGPIPE.
        asio::error_code ec;
        const std::size_t n =
            c.Socket.write_some(asio::buffer(c.Out.data() + c.OutPos, c.Pending()), ec);
        if (!ec) {
            c.OutPos += n;
            c.Written.fetch_add(n, std::memory_order_release);
            continue;
        }
        if (ec == asio::error::interrupted)
            continue;
        if (HubWouldBlock(ec)) {
            c.WaitingWrite = true;
            asio::post(FIo, [this, self = c.shared_from_this()] {
                std::lock_guard<std::mutex> guard(FLock);
                if (self->Closed || self->Dead) {
                    self->WaitingWrite = false;
                    return;
                }
                WaitWritable(self);
            });
        } else {
            // A broken connection (reset, or a time-out of unacknowledged output): its
            // own read ends it. What it cannot take is dropped, and nothing written to
            // it later counts as sent.
            c.Broken = true;
            c.WriteError = ec;
            c.Out.clear();
            c.OutPos = 0;
        }
        return;
    }
}

// Network thread.
void THubOutput::WaitWritable(const THubConnectionPtr& AConnection) {
    AConnection->Socket.async_wait(asio::socket_base::wait_write,
                                   [this, c = AConnection](const asio::error_code& AError) {
                                       std::lock_guard<std::mutex> guard(FLock);
                                       c->WaitingWrite = false;
                                       if (AError || c->Closed || c->Dead)
                                           return;
                                       FDirty.push_back(c.get());
                                       c->Dirty = true;
                                       FlushWrites();
                                   });
}

// What is left unsent: its memory given back once it is all gone, and past the cap the
// peer is taken for a dead reader and closed.
void THubOutput::CheckOutput(THubConnection& AConnection) {
    THubConnection& c = AConnection;
    const std::size_t cap = FMaxOutputBytes;
    if (c.Pending() == 0) {
        c.Out.clear();
        c.OutPos = 0;
        if (c.Out.capacity() > 64 * 1024)
            std::string().swap(c.Out);
    } else if (c.Pending() > cap ||
               c.Pending() + SocketUnsentBytes(c.Socket.native_handle()) > cap) {
        c.Dead = true;
        c.Out.clear();
        c.OutPos = 0;
        std::string().swap(c.Out);
        asio::post(FIo, [this, self = c.shared_from_this()] { FEvents.DeadReader(self); });
    } else if (c.OutPos > 64 * 1024 && c.OutPos > c.Out.size() / 2) {
        c.Out.erase(0, c.OutPos);
        c.OutPos = 0;
    }
}

std::unique_lock<std::mutex> THubOutput::LockAsSender() {
    // Counted before waiting: a network thread in the middle of a fan-out sees the
    // count and lets this line in between two peers instead of after the last one.
    FSendersWaiting.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> lock(FLock);
    if (FSendersWaiting.fetch_sub(1, std::memory_order_acq_rel) == 1)
        FSendersWaiting.notify_all();
    return lock;
}

bool THubOutput::WriteNow(THubConnection& AConnection, const std::string& ALine, uint64_t& AEnd) {
    if (!AConnection.Writable())
        return false;
    AConnection.Out += ALine;
    AConnection.Out += "\r\n";
    FlushOne(AConnection);
    AEnd = AConnection.Written.load(std::memory_order_relaxed) + AConnection.Pending();
    return AConnection.Writable();
}

// A sender counted in FSendersWaiting gets FLock before the network thread goes on:
// the futex hand-off costs the sender one wake-up, never a whole fan-out.
void THubOutput::LetSendersIn(std::unique_lock<std::mutex>* ALock) {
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

} // namespace kivo
