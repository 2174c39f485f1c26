#pragma once
// The program's main-thread queue: calls posted from any thread run in the Qt
// event loop of the main thread, in the order they were posted.
#include "uMainQueue.h"

#include <functional>
#include <memory>

class QObject;

namespace kivo {

class TQtMainQueue : public TMainQueue {
public:
    // Create on the main thread, after the QApplication.
    TQtMainQueue();
    ~TQtMainQueue() override;
    TQtMainQueue(const TQtMainQueue&) = delete;
    TQtMainQueue& operator=(const TQtMainQueue&) = delete;

    // Never waits. Calls still pending when the queue is destroyed are dropped.
    void Post(std::function<void()> ACall) override;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace kivo
