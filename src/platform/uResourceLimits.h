#pragma once
// How many descriptors the process may hold, and raising that to what the system allows.
#include <cstdint>

namespace kivo {

// Raises the soft limit of open descriptors to the hard limit. False when the
// system refuses; the limit stays as it was then.
bool RaiseDescriptorLimit();
// The current soft limit of open descriptors; a very large number when there is none.
uint64_t DescriptorLimit();

} // namespace kivo
