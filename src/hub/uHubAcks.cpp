#include "uHubAcks.h"

#include "uTcpDelivery.h"

#include <algorithm>

namespace kivo {

THubAcks::THubAcks(asio::io_context& AIo, uint32_t ALimitMs, TReport AReport)
    : FTimer(AIo), FLimitMs(ALimitMs), FReport(std::move(AReport)) {}

void THubAcks::Watch(std::vector<THubAckWatch> AWatches) {
    const auto now = std::chrono::steady_clock::now();
    for (THubAckWatch& w : AWatches) {
        w.Delivery.LimitMs = FLimitMs;
        // A peer on the same computer has often acknowledged already.
        if (!Settle(w, now))
            FWatches.push_back(std::move(w));
    }
    if (!FWatches.empty() && !FArmed)
        Arm();
}

void THubAcks::Stop() {
    FTimer.cancel();
    FWatches.clear();
}

// Often while a line is young (an acknowledgement on a LAN takes well under a
// millisecond), seldom once it has waited a while: the look costs one system call.
void THubAcks::Arm() {
    const auto now = std::chrono::steady_clock::now();
    auto youngest = std::chrono::steady_clock::duration::max();
    for (const THubAckWatch& w : FWatches)
        youngest = std::min(youngest, now - w.Sent);
    using std::chrono::milliseconds;
    const milliseconds wait = youngest < milliseconds(20)    ? milliseconds(1)
                              : youngest < milliseconds(200) ? milliseconds(10)
                                                             : milliseconds(50);
    FArmed = true;
    FTimer.expires_after(wait);
    FTimer.async_wait([this](const asio::error_code& AError) {
        FArmed = false;
        if (AError)
            return;
        Check();
    });
}

void THubAcks::Check() {
    const auto now = std::chrono::steady_clock::now();
    FWatches.erase(std::remove_if(FWatches.begin(), FWatches.end(),
                                  [&](THubAckWatch& w) { return Settle(w, now); }),
                   FWatches.end());
    if (!FWatches.empty())
        Arm();
}

// Network thread, without FLock: only this thread closes a socket, so its descriptor
// is the connection's own while it is not Closed.
bool THubAcks::Settle(THubAckWatch& AWatch, std::chrono::steady_clock::time_point ANow) {
    THubDelivery& d = AWatch.Delivery;
    THubConnection& c = *AWatch.Connection;
    const auto waited = std::chrono::duration<double, std::milli>(ANow - AWatch.Sent).count();
    if (!c.Closed) {
        const uint64_t written = c.Written.load(std::memory_order_acquire);
        const TTcpUnacked unacked = TcpUnacknowledged(c.Socket.native_handle(), written);
        if (!unacked.Measured) {
            d.Measured = false;
            FReport(d);
            return true;
        }
        const uint64_t acked = written > unacked.Bytes ? written - unacked.Bytes : 0;
        if (acked >= AWatch.End) {
            d.Acked = true;
            d.AckMs = waited;
            FReport(d);
            return true;
        }
    }
    // A closed connection acknowledges nothing more; it is reported when its time is up.
    if (waited < FLimitMs)
        return false;
    FReport(d);
    return true;
}

} // namespace kivo
