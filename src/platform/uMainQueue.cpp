#include "uMainQueue.h"

namespace kivo {

void TManualQueue::Post(std::function<void()> ACall) {
    std::lock_guard<std::mutex> guard(FLock);
    FCalls.push_back(std::move(ACall));
}

bool TManualQueue::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FCalls.empty())
            return false;
        call = std::move(FCalls.front());
        FCalls.pop_front();
    }
    // Run outside the lock: a call may post again.
    if (call)
        call();
    return true;
}

std::size_t TManualQueue::Drain() {
    std::size_t count = 0;
    while (RunOne())
        ++count;
    return count;
}

std::size_t TManualQueue::Pending() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls.size();
}

} // namespace kivo
