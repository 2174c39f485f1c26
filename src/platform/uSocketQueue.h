#pragma once
// What the system holds for a connected socket beyond the program's own buffers.
#include <cstddef>
#include <cstdint>

namespace kivo {

// Bytes written to the socket that its peer has not acknowledged yet (the
// kernel's send queue); 0 when the system cannot tell.
std::size_t SocketUnsentBytes(intptr_t ASocket);

} // namespace kivo
