#include "uResourceLimits.h"

#include <limits>

namespace kivo {

// Sockets on Windows are handles without a per-process table of small numbers:
// there is no limit of that kind to raise.
bool RaiseDescriptorLimit() {
    return true;
}

uint64_t DescriptorLimit() {
    return std::numeric_limits<uint64_t>::max();
}

} // namespace kivo
