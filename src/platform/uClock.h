#pragma once
#include <cstdint>
#include <functional>

namespace kivo {

// Milliseconds of a steady clock; never goes backwards, unrelated to the wall clock.
uint64_t TickCount64();

// Injected where behaviour depends on time, so tests can drive the clock.
using TTickFunc = std::function<uint64_t()>;

} // namespace kivo
