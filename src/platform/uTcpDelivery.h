#pragma once
// What the system knows of a connected TCP socket's output beyond the program's own
// buffers: how much of what was written the peer's system has not acknowledged yet,
// and how long unacknowledged output may wait before the system drops the connection.
#include <cstddef>
#include <cstdint>

namespace kivo {

struct TTcpUnacked {
    bool Measured = false; // false: this system cannot tell for this socket
    std::size_t Bytes = 0; // written and not yet acknowledged by the peer (when Measured)
};

// The bytes written to ASocket that the peer's system has not acknowledged;
// AWritten is how many the program's sends have handed to the socket so far.
TTcpUnacked TcpUnacknowledged(intptr_t ASocket, uint64_t AWritten);

// Output that stays unacknowledged for AMs ends the connection with a time-out
// error (the socket's next read or write fails). False when the system refused.
bool SetTcpUserTimeout(intptr_t ASocket, uint32_t AMs);

} // namespace kivo
