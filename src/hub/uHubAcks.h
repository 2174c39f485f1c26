#pragma once
// Whether the fader lines reached the peer's computer: after SendToRole wrote a DECK or
// NEXTLIVE line, the hub's network thread looks now and then, off the fader path, at
// how much of the connection's output the peer's system has acknowledged, until the
// line is acknowledged or its time is up. Each line at each peer is reported once.
#include "uHub.h"
#include "uHubOutput.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo {

// One line at one peer, waiting for its acknowledgement.
struct THubAckWatch {
    THubConnectionPtr Connection;
    uint64_t End = 0; // the connection's output position just after the line
    std::chrono::steady_clock::time_point Sent;
    THubDelivery Delivery; // Line, Role, Name and Address filled in
};

class THubAcks {
public:
    using TReport = std::function<void(const THubDelivery& ADelivery)>;

    // AReport runs on the network thread, once per watched line and peer.
    THubAcks(asio::io_context& AIo, uint32_t ALimitMs, TReport AReport);
    THubAcks(const THubAcks&) = delete;
    THubAcks& operator=(const THubAcks&) = delete;

    // Network thread.
    void Watch(std::vector<THubAckWatch> AWatches);
    // The hub stops: what is still watched is forgotten, unreported.
    void Stop();

private:
    void Arm();
    void Check();
    // True when the watch is done (and reported).
    bool Settle(THubAckWatch& AWatch, std::chrono::steady_clock::time_point ANow);

    asio::steady_timer FTimer;
    const uint32_t FLimitMs;
    TReport FReport;
    std::vector<THubAckWatch> FWatches;
    bool FArmed = false;
};

} // namespace kivo
