#pragma once
// Inside the status server, shared by its parts: the server's state (TImpl) and
// the HTTP library's server it drives. uStatusConnection.cpp takes connections and
// reads their requests, uStatusRoutes.cpp answers them, uStatusEvents.cpp feeds the
// event streams, uStatusServer.cpp starts and stops it all. Nothing outside
// src/status includes this header.
#include "uAddressFilter.h"
#include "uStatusServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo {

// The connection the current thread serves, for the event stream's checks, and
// the bytes written to it so far.
extern thread_local int tSocket;
extern thread_local uint64_t tWritten;
// Set on a worker while it serves a connection in the slot reserved for
// "/metrics" and "/api/status".
extern thread_local bool tReserved;

// The worker pool of the server (see TLimitedPool in uStatusConnection.cpp).
httplib::TaskQueue* NewLimitedPool(std::size_t ACount);
// The peer of the connection the current thread serves sent more than its request.
bool ServedPeerSentMore();

class THttpServer;

struct TStatusServer::TImpl {
    TImpl(TStatusBoard& ABoard, TStatusServerLimits ALimits) : Board(ABoard), Limits(ALimits) {}

    TStatusBoard& Board;
    const TStatusServerLimits Limits;
    std::unique_ptr<THttpServer> Http;
    std::thread Listener;
    std::atomic<bool> Stop{false};
    std::atomic<int32_t> Port{0};
    std::atomic<bool> ListenerDone{true};
    bool CheckPeers = false;
    TAddressFilter Allowed;
    std::vector<std::string> OwnNames; // what Host may name besides an address
    std::atomic<uint64_t> Clients{0};
    std::atomic<uint64_t> Refused{0};
    std::atomic<uint64_t> Dropped{0};
    std::atomic<std::size_t> Streams{0}; // event streams being served
    // Connections held per peer address, counted beyond loopback only (see
    // TStatusServerLimits::PerAddressShare).
    std::mutex AddressLock;
    std::map<std::string, std::size_t> PerAddress;
    bool TakeAddressSlot(const std::string& AAddress);
    void GiveAddressSlot(const std::string& AAddress);

    // One event stream's progress: what it has been sent, and since when the
    // system has held unsent bytes for it without the reader taking any.
    struct TStream {
        uint64_t Generation = 0;
        uint64_t LogSeq = 0;
        uint64_t TrailVersion = 0; // of the trail, as far as sent
        std::chrono::steady_clock::time_point Opened = std::chrono::steady_clock::now();
        uint64_t Taken = 0; // bytes the reader's side has acknowledged
        std::chrono::steady_clock::time_point TakenAt = std::chrono::steady_clock::now();
        std::atomic<std::size_t>* Count = nullptr;
        ~TStream() {
            if (Count != nullptr)
                --*Count;
        }
    };
    bool StreamStalled(TStream& AStream);

    // The status JSON of one generation, made once for every request and stream, and
    // the streams' event of it.
    std::mutex CacheLock;
    uint64_t CacheGeneration = UINT64_MAX;
    std::shared_ptr<const TStatusJsonParts> CacheParts;
    std::shared_ptr<const std::string> CacheEvent;
    void Refresh(uint64_t AGeneration);
    std::shared_ptr<const TStatusJsonParts> StatusParts(uint64_t AGeneration);
    std::shared_ptr<const std::string> StatusText(uint64_t AGeneration);
    std::string AliveEvent() const;

    void Serve(int ASocket);
    void Route(THttpServer& AHttp);
    httplib::Server::HandlerResponse Screen(const httplib::Request& ARequest,
                                            httplib::Response& AResponse);
    // How the wait of a stream for something to send ended.
    enum class TStreamWait { News, Gone, Expired };
    TStreamWait AwaitNews(TStream& AStream);
    bool StreamEvents(std::size_t AOffset, httplib::DataSink& ASink, TStream& AStream);
    void AppendTrail(std::string& AChunk, TStream& AStream, bool AFirst);
};

class THttpServer : public httplib::Server {
public:
    explicit THttpServer(TStatusServer::TImpl& AOwner) : FOwner(AOwner) {}
    // One request per connection: the head limit is checked on every request
    // that way, and a browser's next request opens a fresh connection.
    void Process(httplib::Stream& AStream, const std::string& AAddress) {
        bool closed = false;
        process_request(AStream, true, closed,
                        [&](httplib::Request& ARequest) { ARequest.remote_addr = AAddress; });
    }

private:
    bool process_and_close_socket(socket_t ASocket) override {
        FOwner.Serve(static_cast<int>(ASocket));
        return true;
    }
    TStatusServer::TImpl& FOwner;
};

} // namespace kivo
