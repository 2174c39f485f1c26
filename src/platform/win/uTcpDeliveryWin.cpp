// SIO_TCP_INFO and TCP_INFO_v0 are declared for Windows 10 1703 (RS2) and later only;
// the call is made at run time and its failure on an older system is handled, so this
// file asks for those declarations while the program still runs on any Windows 10.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif

#include "uTcpDelivery.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// After Winsock's own headers, which it needs.
#include <mstcpip.h>

namespace kivo {

namespace {

// The maximum retransmission time of a connection, in whole seconds (Windows Vista
// and later); the system's headers of some tool chains do not name it.
constexpr int kTcpMaxRetransmitSeconds = 5;

} // namespace

// SIO_TCP_INFO exists from Windows 10 1703 on; where the call fails (older systems,
// or Wine) the program says it cannot tell. BytesInFlight alone would miss what
// Windows still holds unsent, so the acknowledged bytes are what it sent less what is
// in flight, and the rest of what the program wrote is unacknowledged.
TTcpUnacked TcpUnacknowledged(intptr_t ASocket, uint64_t AWritten) {
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(ASocket), SIO_TCP_INFO, &version, sizeof version, &info,
                 sizeof info, &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info)
        return {};
    const uint64_t acked =
        info.BytesOut > info.BytesInFlight ? info.BytesOut - info.BytesInFlight : 0;
    return {true, static_cast<std::size_t>(AWritten > acked ? AWritten - acked : 0)};
}

bool SetTcpUserTimeout(intptr_t ASocket, uint32_t AMs) {
    // Whole seconds, rounded up so that a short limit is never 0 (which would mean none).
    const DWORD seconds = (AMs + 999) / 1000;
    return setsockopt(static_cast<SOCKET>(ASocket), IPPROTO_TCP, kTcpMaxRetransmitSeconds,
                      reinterpret_cast<const char*>(&seconds), sizeof seconds) == 0;
}

} // namespace kivo
