#pragma once
// The program's main-thread queue: calls posted from any thread run in the Qt
// event loop of the main thread, in the order they were posted. Calls posted
// through Urgent() (the console engine's) run before every waiting normal call.
#include "uMainQueue.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace kivo {

class TQtMainQueue : public TMainQueue {
public:
    // At most this many normal calls run in one turn of the event loop, so
    // timers, sockets, painting and a quit request get their turn under a backlog.
    static constexpr std::size_t DefaultBatch = 256;

    // Create on the main thread, after the QApplication.
    explicit TQtMainQueue(std::size_t ABatch = DefaultBatch);
    ~TQtMainQueue() override;
    TQtMainQueue(const TQtMainQueue&) = delete;
    TQtMainQueue& operator=(const TQtMainQueue&) = delete;

    // Never waits. Calls still pending when the queue is destroyed are dropped.
    void Post(std::function<void()> ACall) override;
    // The same queue, served first: a call posted here overtakes every normal
    // call still waiting, and is itself kept in order with the other urgent calls.
    TMainQueue& Urgent();
    // Normal and urgent calls not yet run.
    std::size_t Pending() const;

private:
    struct TState;
    class TUrgent;
    std::shared_ptr<TState> FState;
    std::unique_ptr<TUrgent> FUrgent;
};

} // namespace kivo
