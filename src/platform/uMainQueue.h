#pragma once
// Hand-off of calls from worker threads to the main thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kivo {

// Post never waits and may be called from any thread; the calls run on the
// main thread in the order they were posted.
class TMainQueue {
public:
    virtual ~TMainQueue() = default;
    virtual void Post(std::function<void()> ACall) = 0;
};

// A queue that the owner drains by hand: tests use it so every hand-off to
// the "main thread" happens at a point the test chooses.
class TManualQueue : public TMainQueue {
public:
    void Post(std::function<void()> ACall) override;
    // Runs every call posted so far, and the ones those calls post; returns how many ran.
    std::size_t Drain();
    // Runs at most one call; false when the queue was empty.
    bool RunOne();
    std::size_t Pending() const;

private:
    mutable std::mutex FLock;
    std::deque<std::function<void()>> FCalls;
};

} // namespace kivo
