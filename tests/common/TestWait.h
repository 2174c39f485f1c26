#pragma once
// Waiting for a condition with a deadline: tests never sleep to synchronise.
#include <chrono>
#include <functional>
#include <thread>

namespace kivo::test {

// How long tests wait for something that must come. Generous on purpose: a sanitizer
// build on two busy cores is many times slower, and a deadline that holds costs nothing.
inline constexpr int kWaitDeadlineMs = 10000;

// Polls ACond (and runs APump between polls, for example draining a manual
// queue) until it holds or ATimeoutMs passed. Returns the last value of ACond.
inline bool WaitFor(const std::function<bool()>& ACond, int ATimeoutMs = kWaitDeadlineMs,
                    const std::function<void()>& APump = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        if (APump)
            APump();
        if (ACond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace kivo::test
