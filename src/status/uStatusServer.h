#pragma once
// The read-only HTTP server of the status page: "/", "/api/status",
// "/api/events", "/api/triggers" (and ".csv") and "/metrics", GET and HEAD only. It runs on threads
// of its own and reads nothing but a TStatusBoard.
#include "uStatusBoard.h"
#include "uStatusFormat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kivo {

// Every limit of the status server, with its default. A test that needs a shorter
// one sets that field by name and leaves the others as they are.
struct TStatusServerLimits {
    std::size_t MaxClients = 16;         // connections served at once, streams included
    std::size_t MaxHeadBytes = 8192;     // request line and headers together
    std::size_t MaxBodyBytes = 8192;     // a request's body (GET and HEAD need none)
    uint32_t IdleMs = 30000;             // a connection without a whole request is closed
    uint32_t WriteTimeoutMs = 5000;      // a reader that takes nothing for this long is dropped
    uint32_t StreamPingMs = 15000;       // "alive" event on a quiet event stream
    std::size_t SendBufferBytes = 65536; // kernel buffer for unsent bytes, per connection
    // Beyond loopback one address holds at most MaxClients / PerAddressShare
    // connection slots (one at least), so a single host cannot lock the others out.
    std::size_t PerAddressShare = 4;
    // An event stream ends after this long and the browser opens a new one: a
    // reader that stopped reading frees its slot even when the system's buffers
    // would take what it is sent for hours.
    uint32_t StreamLifetimeMs = 300000;
    // How often a waiting event stream looks whether its reader is still there, so
    // that a reader that went away frees its slot soon.
    uint32_t StreamCheckMs = 1000;
    // What the browser waits before it opens a new stream after one ended.
    uint32_t StreamRetryMs = 3000;
    // Beyond MaxClients one more slot is reserved for "/metrics" and "/api/status";
    // a client in it must have sent its whole request head within this time.
    uint32_t ReservedHeadMs = 2000;
};

// Event streams take at most MaxClients - 1 connection slots: the last one is left
// for a request that is not a stream, so the page and the metrics always answer. One
// slot more, beyond MaxClients, serves only "/metrics" and "/api/status": pages or
// slow clients that hold every other slot cannot make a metrics scrape fail.
class TStatusServer {
public:
    explicit TStatusServer(TStatusBoard& ABoard, TStatusServerLimits ALimits = {});
    ~TStatusServer();
    TStatusServer(const TStatusServer&) = delete;
    TStatusServer& operator=(const TStatusServer&) = delete;

    // Stops first, then listens on AAddress (dotted IPv4; empty: every address)
    // and APort (0: a free one). Beyond loopback only the peers that
    // AAllowedHosts lets in are served. False with a one-line AError.
    bool Start(const std::string& AAddress, int32_t APort, const std::string& AAllowedHosts,
               std::string& AError);
    // Ends every connection and joins the threads. Safe when inactive.
    void Stop();
    bool Active() const;
    // The port listened on (the free one chosen for 0); 0 when inactive.
    int32_t Port() const;
    TServerFigures Figures() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> F;
};

// The page served at "/": one document with its styles and script inside.
const std::string& StatusPageHtml();

} // namespace kivo
