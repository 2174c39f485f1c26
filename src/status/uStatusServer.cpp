#include "uStatusServer.h"

#include "uAddressFilter.h"
#include "uHttpSocket.h"
#include "uLanguage.h"
#include "uSocketQueue.h"
#include "uStatusHost.h"
#include "uTrail.h"
#include "uTrailFormat.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

namespace {

// Set on the accepting thread while it runs a connection that found every
// worker busy: that connection is refused at once instead of queued.
thread_local bool tOverLimit = false;
// The connection the current thread serves, for the event stream's checks, and
// the bytes written to it so far.
thread_local int tSocket = -1;
thread_local uint64_t tWritten = 0;

// Set on a worker while it serves a connection in the place kept for the scrapers.
thread_local bool tReserved = false;

// The library's worker pool with a fixed number of places, and one more kept for
// "/metrics" and "/api/status": a crowd of pages or of slow clients never makes a
// scrape fail. A connection that finds no place is not queued; it runs on the
// accepting thread, marked, and is turned away there without waiting for anything.
class TLimitedPool : public httplib::TaskQueue {
public:
    explicit TLimitedPool(std::size_t ACount) : FPlaces(ACount) {
        for (std::size_t i = 0; i < ACount + 1; ++i)
            FThreads.emplace_back([this] { Work(); });
    }
    ~TLimitedPool() override { shutdown(); }

    void enqueue(std::function<void()> AJob) override {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FShutdown && (FBusy < FPlaces || !FReservedBusy)) {
                const bool reserved = FBusy >= FPlaces;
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
            try {
                job.Run();
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            tReserved = false;
            std::lock_guard<std::mutex> lock(FLock);
            if (job.Reserved)
                FReservedBusy = false;
            else
                --FBusy;
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    const std::size_t FPlaces;
    std::size_t FBusy = 0;      // places taken, the kept one aside
    bool FReservedBusy = false; // the kept place is taken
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

bool IsLoopback(const std::string& AAddress) {
    const std::optional<uint32_t> address = ParseIPv4(AAddress);
    return address && (*address >> 24) == 127;
}

} // namespace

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
    // Beyond loopback one address holds at most a quarter of the places, so a
    // single host cannot lock the others out.
    std::mutex AddressLock;
    std::map<std::string, std::size_t> PerAddress;
    bool TakePlace(const std::string& AAddress);
    void GivePlace(const std::string& AAddress);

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
    // How the wait of a stream for something to send ended.
    enum class TStreamWait { News, Gone, Expired };
    TStreamWait AwaitNews(TStream& AStream);
    bool StreamEvents(std::size_t AOffset, httplib::DataSink& ASink, TStream& AStream);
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

// The keep-alive of a quiet stream is an event, not a comment: the page sees it, and
// a page that hears nothing for two of them knows the program is not answering.
std::string TStatusServer::TImpl::AliveEvent() const {
    return SseEvent("alive", "{\"keepalive_ms\":" + std::to_string(Limits.StreamPingMs) + "}");
}

// CacheLock held.
void TStatusServer::TImpl::Refresh(uint64_t AGeneration) {
    if (CacheGeneration == AGeneration && CacheParts)
        return;
    CacheParts = std::make_shared<const TStatusJsonParts>(StatusJsonParts(*Board.Snapshot()));
    CacheEvent.reset();
    CacheGeneration = AGeneration;
}

std::shared_ptr<const TStatusJsonParts> TStatusServer::TImpl::StatusParts(uint64_t AGeneration) {
    std::lock_guard<std::mutex> lock(CacheLock);
    Refresh(AGeneration);
    return CacheParts;
}

std::shared_ptr<const std::string> TStatusServer::TImpl::StatusText(uint64_t AGeneration) {
    std::lock_guard<std::mutex> lock(CacheLock);
    Refresh(AGeneration);
    if (!CacheEvent)
        CacheEvent = std::make_shared<const std::string>(
            SseEvent("status", StatusJson(*CacheParts, Board.UptimeSeconds())));
    return CacheEvent;
}

bool TStatusServer::TImpl::TakePlace(const std::string& AAddress) {
    if (!CheckPeers)
        return true;
    std::lock_guard<std::mutex> lock(AddressLock);
    std::size_t& held = PerAddress[AAddress];
    if (held >= std::max<std::size_t>(1, Limits.MaxClients / 4)) {
        if (held == 0)
            PerAddress.erase(AAddress);
        return false;
    }
    ++held;
    return true;
}

void TStatusServer::TImpl::GivePlace(const std::string& AAddress) {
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
        CloseSocket(ASocket);
        return;
    }
    if (tOverLimit || !TakePlace(address)) {
        ++Refused;
        SendNoWait(ASocket, RefusedBusy);
        CloseSocket(ASocket);
        return;
    }
    ++Clients;
    SetSendBuffer(ASocket, static_cast<int>(Limits.SendBufferBytes));
    // The kept place is the scrapers': a client that takes it must have its request
    // ready at once, or it gives the place back soon.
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
    CloseSocket(ASocket);
    GivePlace(address);
    --Clients;
}

// The system holds unsent bytes for the stream and the reader's side has taken
// none for the write time-out: its own buffer is full and it does not read. A
// write would only notice once this side's buffer is full as well.
bool TStatusServer::TImpl::StreamStalled(TStream& AStream) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t unsent = SocketUnsentBytes(tSocket);
    const uint64_t taken = tWritten > unsent ? tWritten - unsent : 0;
    if (unsent == 0 || taken > AStream.Taken) {
        AStream.Taken = taken;
        AStream.TakenAt = now;
        return false;
    }
    return now - AStream.TakenAt >= std::chrono::milliseconds(Limits.WriteTimeoutMs);
}

// In slices, so a reader that went away frees its place soon; at the latest when the
// stream's keep-alive is due.
TStatusServer::TImpl::TStreamWait TStatusServer::TImpl::AwaitNews(TStream& AStream) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.StreamPingMs);
    for (;;) {
        Board.WaitForNews(AStream.Generation, AStream.LogSeq, 1000, Stop, AStream.TrailVersion);
        if (Stop.load() || SocketPeerDone(tSocket) || (tStream != nullptr && tStream->Unread()))
            return TStreamWait::Gone;
        if (StreamStalled(AStream)) {
            ++Dropped;
            return TStreamWait::Gone;
        }
        // Its time is up: the browser opens a new stream, which starts afresh.
        if (std::chrono::steady_clock::now() - AStream.Opened >=
            std::chrono::milliseconds(Limits.StreamLifetimeMs))
            return TStreamWait::Expired;
        if (Board.Generation() != AStream.Generation || Board.LastLogSeq() != AStream.LogSeq ||
            Board.TrailVersion() > AStream.TrailVersion ||
            std::chrono::steady_clock::now() >= deadline)
            return TStreamWait::News;
    }
}

bool TStatusServer::TImpl::StreamEvents(std::size_t AOffset, httplib::DataSink& ASink,
                                        TStream& AStream) {
    uint64_t& AGeneration = AStream.Generation;
    uint64_t& ALogSeq = AStream.LogSeq;
    std::string chunk;
    if (AOffset == 0) {
        chunk = "retry: 3000\n\n";
    } else {
        const TStreamWait wait = AwaitNews(AStream);
        if (wait == TStreamWait::Gone)
            return false;
        if (wait == TStreamWait::Expired) {
            ASink.done();
            return true;
        }
    }
    const uint64_t generation = Board.Generation();
    if (AOffset == 0 || generation != AGeneration) {
        AGeneration = generation;
        chunk += *StatusText(generation);
    }
    bool missed = false;
    const std::vector<TStatusLogLine> lines = Board.LogAfter(ALogSeq, missed);
    if (missed && AOffset != 0) {
        // Fell behind the ring: lines would be lost. The browser reconnects and
        // starts again from the ring.
        ++Dropped;
        return false;
    }
    for (const TStatusLogLine& line : lines) {
        chunk += SseEvent("log", LogLineJson(line));
        ALogSeq = line.Seq;
    }
    // The trail's records the stream has not sent, or sent before they changed (an
    // acknowledgement came); a new stream starts with the page's table, oldest first.
    if (const TTrail* trail = Board.Trail()) {
        std::vector<TTrailRecord> records;
        if (AOffset == 0) {
            AStream.TrailVersion = trail->Version();
            records = trail->Latest(TrailPageRows);
            std::reverse(records.begin(), records.end());
        } else {
            records = trail->ChangedSince(AStream.TrailVersion);
        }
        for (const TTrailRecord& record : records) {
            chunk += SseEvent("trigger", TrailRecordJson(record));
            AStream.TrailVersion = std::max(AStream.TrailVersion, record.Version);
        }
    }
    // The first chunk tells the page how often to expect a word.
    if (chunk.empty() || AOffset == 0)
        chunk += AliveEvent();
    if (!ASink.write(chunk.data(), chunk.size())) {
        ++Dropped;
        return false;
    }
    return true;
}

void TStatusServer::TImpl::Route(THttpServer& AHttp) {
    AHttp.set_pre_routing_handler(
        [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            AResponse.set_header("Cache-Control", "no-store");
            AResponse.set_header("X-Content-Type-Options", "nosniff");
            // No CORS header is ever sent, so a page of another site cannot read an
            // answer; one that made its own name point here is turned away by Host.
            if (ARequest.get_header_value_count("Host") > 1 ||
                !StatusHostAccepted(ARequest.get_header_value("Host"), OwnNames)) {
                ++Refused;
                AResponse.status = 421;
                AResponse.set_content("misdirected request\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // HTTP/1.1 makes Host a must, and an empty one names nobody.
            if (ARequest.version == "HTTP/1.1" &&
                (!ARequest.has_header("Host") || ARequest.get_header_value("Host").empty())) {
                AResponse.status = 400;
                AResponse.set_content("bad request: no Host\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (tReserved && ARequest.path != "/metrics" && ARequest.path != "/api/status") {
                ++Refused;
                AResponse.status = 503;
                AResponse.set_header("Retry-After", "5");
                AResponse.set_content("busy\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (ARequest.method != "GET" && ARequest.method != "HEAD") {
                AResponse.status = 405;
                AResponse.set_header("Allow", "GET, HEAD");
                AResponse.set_content("method not allowed\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    AHttp.set_error_handler([](const httplib::Request&, httplib::Response& AResponse) {
        if (AResponse.body.empty())
            AResponse.set_content(AResponse.status == 404 ? "not found\n" : "error\n",
                                  "text/plain");
    });
    AHttp.Get("/", [](const httplib::Request&, httplib::Response& AResponse) {
        // The page fetches nothing but its own server's event stream.
        AResponse.set_header("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; "
                             "script-src 'unsafe-inline'; connect-src 'self'; img-src data:");
        AResponse.set_content(StatusPageHtml(), "text/html; charset=utf-8");
    });
    AHttp.Get("/api/status", [this](const httplib::Request&, httplib::Response& AResponse) {
        // The snapshot's document is made once; a request only puts the uptime in.
        AResponse.set_content(StatusJson(*StatusParts(Board.Generation()), Board.UptimeSeconds()),
                              "application/json");
    });
    AHttp.Get(
        "/api/triggers", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            const TTrail* trail = Board.Trail();
            AResponse.set_content(
                TrailJson(trail ? trail->Latest(TrailLimit(ARequest.get_param_value("limit")),
                                                TrailPlayer(ARequest.get_param_value("player")))
                                : std::vector<TTrailRecord>()),
                "application/json");
        });
    AHttp.Get("/api/triggers.csv", [this](const httplib::Request& ARequest,
                                          httplib::Response& AResponse) {
        // A spreadsheet gets every record kept unless it asks for fewer.
        const std::string limit = ARequest.get_param_value("limit");
        const TTrail* trail = Board.Trail();
        AResponse.set_header("Content-Disposition", "attachment; filename=\"kivo-triggers.csv\"");
        AResponse.set_content(
            TrailCsv(trail ? trail->Latest(limit.empty() ? TrailMaxLimit : TrailLimit(limit),
                                           TrailPlayer(ARequest.get_param_value("player")))
                           : std::vector<TTrailRecord>()),
            "text/csv; charset=utf-8");
    });
    AHttp.Get("/metrics", [this](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_content(
            StatusMetrics(*Board.Snapshot(),
                          TServerFigures{Clients.load(), Refused.load(), Dropped.load()},
                          Board.Trail()),
            "text/plain; version=0.0.4; charset=utf-8");
    });
    AHttp.Get("/api/events", [this](const httplib::Request&, httplib::Response& AResponse) {
        // The last place is never a stream's (see TStatusServer).
        if (Streams.fetch_add(1) + 2 > Limits.MaxClients) {
            --Streams;
            ++Refused;
            AResponse.status = 503;
            AResponse.set_header("Retry-After", "5");
            AResponse.set_content("busy\n", "text/plain");
            return;
        }
        auto stream = std::make_shared<TStream>();
        stream->Count = &Streams; // given back when the response and its provider go
        AResponse.set_chunked_content_provider(
            "text/event-stream", [this, stream](size_t AOffset, httplib::DataSink& ASink) {
                return StreamEvents(AOffset, ASink, *stream);
            });
    });
}

TStatusServer::TStatusServer(TStatusBoard& ABoard, TStatusServerLimits ALimits)
    : F(std::make_unique<TImpl>(ABoard, ALimits)) {}

TStatusServer::~TStatusServer() {
    Stop();
}

bool TStatusServer::Start(const std::string& AAddress, int32_t APort,
                          const std::string& AAllowedHosts, std::string& AError) {
    Stop();
    AError.clear();
    IgnoreBrokenPipe();
    const std::string host = AAddress.empty() ? "0.0.0.0" : AAddress;
    if (!ParseIPv4(host)) {
        AError = "not an IPv4 address: " + host;
        return false;
    }
    F->CheckPeers = !IsLoopback(host);
    F->OwnNames = MachineHostNames();
    if (!F->Allowed.Parse(AAllowedHosts, AError))
        return false;
    F->Stop = false;
    F->Http = std::make_unique<THttpServer>(*F);
    THttpServer& http = *F->Http;
    const std::size_t maxClients = F->Limits.MaxClients;
    http.new_task_queue = [maxClients] { return new TLimitedPool(maxClients); };
    http.set_address_family(AF_INET);
    http.set_payload_max_length(8192);
    http.set_keep_alive_max_count(1);
    http.set_socket_options(
        [](socket_t ASocket) { SetReuseAddressOnly(static_cast<int>(ASocket)); });
    F->Route(http);

    int port = APort;
    bool bound;
    if (APort == 0) {
        port = http.bind_to_any_port(host);
        bound = port > 0;
    } else {
        bound = APort > 0 && APort <= 65535 && http.bind_to_port(host, APort);
    }
    if (!bound) {
        AError = LastSocketError();
        F->Http.reset();
        return false;
    }
    // Bound is listening: the socket takes connections into its backlog from here on,
    // and the thread that accepts them starts without the caller waiting for it.
    F->Port = port;
    F->ListenerDone = false;
    F->Listener = std::thread([this, &http] {
        LowerThreadPriority();
        http.listen_after_bind();
        F->ListenerDone = true;
    });
    return true;
}

void TStatusServer::Stop() {
    if (!F->Http)
        return;
    F->Stop = true;
    F->Board.Wake();
    // A listener thread that has not begun its accept loop yet is not stopped by one
    // stop(): ask until its loop has ended.
    while (F->Listener.joinable() && !F->ListenerDone.load()) {
        F->Http->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (F->Listener.joinable())
        F->Listener.join();
    F->Http.reset();
    F->Port = 0;
}

bool TStatusServer::Active() const {
    return F->Http != nullptr;
}

int32_t TStatusServer::Port() const {
    return F->Port.load();
}

TServerFigures TStatusServer::Figures() const {
    return TServerFigures{F->Clients.load(), F->Refused.load(), F->Dropped.load()};
}

} // namespace kivo
