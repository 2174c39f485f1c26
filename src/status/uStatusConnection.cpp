#include "uStatusServerImpl.h"

#include "uHttpSocket.h"
#include "uSocketQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>

namespace kivo {

thread_local int tSocket = -1;
thread_local uint64_t tWritten = 0;
thread_local bool tReserved = false;

namespace {

// Set on the accepting thread while it runs a connection that found every
// worker busy: that connection is refused at once instead of queued.
thread_local bool tOverLimit = false;

class TLimitedPool;
// The pool whose slot the current worker holds for its connection; null once given back.
thread_local TLimitedPool* tSlotPool = nullptr;

// The library's worker pool with a fixed number of slots, and one more reserved for
// "/metrics" and "/api/status": a crowd of pages or of slow clients never makes a
// metrics scrape fail. A connection that finds no free slot is not queued; it runs on
// the accepting thread, marked, and is turned away there without waiting for anything.
class TLimitedPool : public httplib::TaskQueue {
public:
    explicit TLimitedPool(std::size_t ACount) : FSlots(ACount) {
        for (std::size_t i = 0; i < ACount + 1; ++i)
            FThreads.emplace_back([this] { Work(); });
    }
    ~TLimitedPool() override { shutdown(); }

    void enqueue(std::function<void()> AJob) override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FShutdown && (FBusy < FSlots || !FReservedBusy)) {
                const bool reserved = FBusy >= FSlots;
                if (reserved)
                    FReservedBusy = true;
                else
                    ++FBusy;
                FJobs.push_back({std::move(AJob), reserved});
                FWake.notify_one();
                return;
            }
        }
        tOverLimit = true;
        AJob();
        tOverLimit = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FShutdown = true;
        }
        FWake.notify_all();
        for (std::thread& t : FThreads)
            if (t.joinable())
                t.join();
    }

private:
    struct TJob {
        std::function<void()> Run;
        bool Reserved = false;
    };
    void Work() {
        LowerThreadPriority();
        for (;;) {
            TJob job;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FWake.wait(lock, [&] { return FShutdown || !FJobs.empty(); });
                if (FJobs.empty())
                    return;
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            tReserved = job.Reserved;
            tSlotPool = this;
            try {
                job.Run();
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            GiveBackWorkerSlot();
            tReserved = false;
        }
    }

public:
    // The slot of the connection the current worker serves is free again. Called
    // before the socket is closed: a client that reconnects as soon as it sees the
    // end of its answer (a metrics scraper) finds the slot free, not still taken
    // by the worker that has yet to return. Once per connection; later calls do
    // nothing.
    static void GiveBackWorkerSlot() {
        TLimitedPool* pool = tSlotPool;
        if (pool == nullptr)
            return;
        tSlotPool = nullptr;
        std::lock_guard<std::mutex> lock(pool->FLock);
        if (tReserved)
            pool->FReservedBusy = false;
        else
            --pool->FBusy;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    const std::size_t FSlots;
    std::size_t FBusy = 0;      // slots taken, the reserved one aside
    bool FReservedBusy = false; // the reserved slot is taken
    bool FShutdown = false;
    std::vector<std::thread> FThreads;
};

// The library reads and writes through this stream, so every wait is ours:
// bounded by the limits and ended by a stop.
class TSocketStream : public httplib::Stream {
public:
    TSocketStream(int ASocket, std::string AAddress, const TStatusServerLimits& ALimits,
                  const std::atomic<bool>& AStop)
        : FSocket(ASocket), FAddress(std::move(AAddress)), FLimits(ALimits), FStop(AStop) {}

    bool is_readable() const override {
        return FBegin < FEnd || WaitSocketReadable(FSocket, FLimits.IdleMs, FStop);
    }
    bool is_writable() const override {
        return WaitSocketWritable(FSocket, FLimits.WriteTimeoutMs, FStop);
    }
    // Through a buffer: the library reads a request head one byte at a time, and each
    // byte would cost a wait and a read of its own.
    ssize_t read(char* APtr, size_t ASize) override {
        if (FBegin == FEnd) {
            const long n = SocketRead(FSocket, FBuffer, sizeof FBuffer, FLimits.IdleMs, FStop);
            if (n <= 0)
                return n;
            FBegin = 0;
            FEnd = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(ASize, FEnd - FBegin);
        std::memcpy(APtr, FBuffer + FBegin, n);
        FBegin += n;
        return static_cast<ssize_t>(n);
    }
    // The peer sent more than the library took: as if it were still unread on the socket.
    bool Unread() const { return FBegin < FEnd; }
    ssize_t write(const char* APtr, size_t ASize) override {
        const long n = SocketWrite(FSocket, APtr, ASize, FLimits.WriteTimeoutMs, FStop);
        if (n < 0)
            FWriteFailed = true;
        else
            tWritten += static_cast<uint64_t>(n);
        return n;
    }
    void get_remote_ip_and_port(std::string& AIp, int& APort) const override {
        AIp = FAddress;
        APort = 0;
    }
    void get_local_ip_and_port(std::string& AIp, int& APort) const override {
        AIp.clear();
        APort = 0;
    }
    socket_t socket() const override { return static_cast<socket_t>(FSocket); }
    bool WriteFailed() const { return FWriteFailed; }

private:
    const int FSocket;
    const std::string FAddress;
    const TStatusServerLimits& FLimits;
    const std::atomic<bool>& FStop;
    bool FWriteFailed = false;
    char FBuffer[4096];
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
};

// The stream of the connection the current thread serves.
thread_local const TSocketStream* tStream = nullptr;

const char* const RefusedBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                "Content-Length: 5\r\nRetry-After: 5\r\nConnection: close\r\n\r\n"
                                "busy\n";
const char* const RefusedHead = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char* const RefusedBadHead = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n";
const char* const RefusedPeer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n";

} // namespace

httplib::TaskQueue* NewLimitedPool(std::size_t ACount) {
    return new TLimitedPool(ACount);
}

bool ServedPeerSentMore() {
    return tStream != nullptr && tStream->Unread();
}

bool TStatusServer::TImpl::TakeAddressSlot(const std::string& AAddress) {
    if (!CheckPeers)
        return true;
    std::lock_guard<std::mutex> lock(AddressLock);
    std::size_t& held = PerAddress[AAddress];
    if (held >= std::max<std::size_t>(1, Limits.MaxClients /
                                             std::max<std::size_t>(1, Limits.PerAddressShare))) {
        if (held == 0)
            PerAddress.erase(AAddress);
        return false;
    }
    ++held;
    return true;
}

void TStatusServer::TImpl::GiveAddressSlot(const std::string& AAddress) {
    if (!CheckPeers)
        return;
    std::lock_guard<std::mutex> lock(AddressLock);
    auto it = PerAddress.find(AAddress);
    if (it != PerAddress.end() && --it->second == 0)
        PerAddress.erase(it);
}

void TStatusServer::TImpl::Serve(int ASocket) {
    const std::string address = SocketPeerAddress(ASocket);
    if (CheckPeers && !Allowed.Allows(address)) {
        ++Refused;
        SendNoWait(ASocket, RefusedPeer);
        TLimitedPool::GiveBackWorkerSlot();
        CloseSocket(ASocket);
        return;
    }
    if (tOverLimit || !TakeAddressSlot(address)) {
        ++Refused;
        SendNoWait(ASocket, RefusedBusy);
        TLimitedPool::GiveBackWorkerSlot();
        CloseSocket(ASocket);
        return;
    }
    ++Clients;
    SetSendBuffer(ASocket, static_cast<int>(Limits.SendBufferBytes));
    // The reserved slot is for metrics scrapers: a client that takes it must have its
    // request ready at once, or it gives the slot back soon.
    const uint32_t headMs =
        tReserved ? std::min<uint32_t>(Limits.IdleMs, Limits.ReservedHeadMs) : Limits.IdleMs;
    switch (WaitForRequestHead(ASocket, Limits.MaxHeadBytes, headMs, Stop)) {
    case THeadWait::Complete: {
        TSocketStream stream(ASocket, address, Limits, Stop);
        tSocket = ASocket;
        tStream = &stream;
        tWritten = 0;
        try {
            Http->Process(stream, address);
        } catch (...) {
            // The connection ends; the server goes on.
        }
        tStream = nullptr;
        break;
    }
    case THeadWait::TooLarge:
        SendNoWait(ASocket, RefusedHead);
        break;
    case THeadWait::BadHead:
        SendNoWait(ASocket, RefusedBadHead);
        break;
    default:
        break;
    }
    GiveAddressSlot(address);
    --Clients;
    TLimitedPool::GiveBackWorkerSlot();
    CloseSocket(ASocket);
}

} // namespace kivo
