#pragma once
// What the system holds for a connected socket beyond the program's own buffers, and how a
// listening socket takes its port.
#include <cstddef>
#include <cstdint>

namespace kivo {

// Bytes written to the socket that its peer has not acknowledged yet (the
// kernel's send queue); 0 when the system cannot tell.
std::size_t SocketUnsentBytes(intptr_t ASocket);

// Whether a listener sets the reuse-address option before it binds. Where it is true the
// option only lets the port be bound again while old connections of it wait out
// TIME_WAIT; on Windows it would let another program's socket bind the same port beside
// ours, and a plain bind there already passes connections in TIME_WAIT.
bool ListenerReusesAddress();

} // namespace kivo
