#pragma once
// The system calls behind TTcpClient, for its two halves (posix/, win/) only. The
// shared part (uTcpClient.cpp) holds what does not depend on the system: the name
// lookup's thread, trying one address after the other within the time-out, the read
// and write loops with their limits. A socket here is the client's FSocket (a
// descriptor, or a SOCKET on Windows), -1 for none.
#include "uTcpClient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::os {

// The addresses of AHost for APort from the system's resolver; with ANumericOnly only
// when AHost is written as an address (no resolver asked). False with the reason.
bool LookupTcpAddresses(const std::string& AHost, int32_t APort, bool ANumericOnly,
                        std::vector<TTcpAddress>& AAddresses, std::string& AError);

// The system's words for a connect that was refused or timed out.
std::string TcpRefusedText();
std::string TcpTimedOutText();

// Whether the client could make what its waits need (its wake-up signal, and on
// Windows the socket's event and the network functions); false with the reason.
bool TcpWaitsReady(std::intptr_t AWake, std::intptr_t ASocketEvent, std::string& AError);

enum class TConnectStart {
    Connected,  // at once (a local peer may take it so)
    InProgress, // wait until the socket can be written, then ask TcpConnectSucceeded
    Failed,     // this address is no good; AError says why when there is a reason
};
// Makes a non-blocking socket for AAddress into ASocket (set as soon as it exists, so
// the caller closes it on any failure) and starts connecting it.
TConnectStart StartTcpConnect(const TTcpAddress& AAddress, std::intptr_t ASocketEvent,
                              std::intptr_t& ASocket, std::string& AError);
// After the wait of a connect in progress: whether it went through; false with the reason.
bool TcpConnectSucceeded(std::intptr_t ASocket, std::string& AError);
// No delay for small writes, and the keep-alive AKeepAlive asks for.
void SetTcpOptions(std::intptr_t ASocket, const TTcpKeepAlive& AKeepAlive);

enum class TTcpIo {
    Done,        // AMoved bytes went through (never 0 for a write); a read of 0: the peer closed
    WouldBlock,  // nothing now: wait for the socket
    Interrupted, // a signal came in between: try again
    Failed,      // the connection is broken; AError says why
};
// One read or write that never waits.
TTcpIo ReceiveTcp(std::intptr_t ASocket, char* ABuffer, std::size_t ASize, std::size_t& AMoved,
                  std::string& AError);
TTcpIo SendTcp(std::intptr_t ASocket, const char* AData, std::size_t ASize, std::size_t& AMoved,
               std::string& AError);

} // namespace kivo::os
