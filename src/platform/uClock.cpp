#include "uClock.h"

#include <chrono>

namespace kivo {

uint64_t TickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace kivo
