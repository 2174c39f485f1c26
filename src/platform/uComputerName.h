#pragma once
#include <string>

namespace kivo {

// The name of this computer as the network knows it: COMPUTERNAME where it is set
// (always on Windows), else the host name; empty when neither can be told.
std::string ComputerName();

} // namespace kivo
