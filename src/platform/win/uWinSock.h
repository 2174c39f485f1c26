#pragma once
// Winsock, started once for the process before the first socket is made.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace kivo::win {

// True when Winsock 2.2 is ready; safe to call from any thread, any number of times.
bool StartSockets();

} // namespace kivo::win
