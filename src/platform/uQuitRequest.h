#pragma once
// Requests from outside to end the program the way its Exit menu does, so a
// logout or a service manager still gets the settings saved: SIGINT and SIGTERM
// on Linux; Ctrl+C, Ctrl+Break and the closing of its console on Windows.
#include <cstdint>

namespace kivo {

// Once, before the event loop starts. False when the requests cannot be caught.
bool InstallQuitRequests();
// Becomes readable once a request came, for the event loop's socket notifier:
// a descriptor on Linux, a loopback socket on Windows; -1 when not installed.
std::intptr_t QuitRequestHandle();
// Takes what made the handle readable, so the notifier fires again for the next.
void DrainQuitRequests();

} // namespace kivo
