#include "uStatusServerImpl.h"

#include "uStatusHost.h"
#include "uTrail.h"
#include "uTrailFormat.h"

namespace kivo {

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

namespace {

// A request the server cannot take now: come back in a few seconds.
void AnswerBusy(httplib::Response& AResponse) {
    AResponse.status = 503;
    AResponse.set_header("Retry-After", "5");
    AResponse.set_content("busy\n", "text/plain");
}

} // namespace

// Every request passes here before its route: the headers every answer carries, and
// the requests turned away whatever they ask for.
httplib::Server::HandlerResponse TStatusServer::TImpl::Screen(const httplib::Request& ARequest,
                                                              httplib::Response& AResponse) {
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
        AnswerBusy(AResponse);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (ARequest.method != "GET" && ARequest.method != "HEAD") {
        AResponse.status = 405;
        AResponse.set_header("Allow", "GET, HEAD");
        AResponse.set_content("method not allowed\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void TStatusServer::TImpl::Route(THttpServer& AHttp) {
    AHttp.set_pre_routing_handler(
        [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            return Screen(ARequest, AResponse);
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
        // The last slot is never a stream's (see TStatusServer).
        if (Streams.fetch_add(1) + 2 > Limits.MaxClients) {
            --Streams;
            ++Refused;
            AnswerBusy(AResponse);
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

} // namespace kivo
