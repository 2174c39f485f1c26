#include "uPortHolder.h"

#include "uPortHolderOs.h"
#include "uWinSock.h"
#include "uWinText.h"

namespace kivo::os {

TPortTrouble TryListen(const std::string& AAddress, uint16_t APort, std::string& ASystemText) {
    if (!win::StartSockets()) {
        ASystemText = win::ErrorText(static_cast<DWORD>(WSAGetLastError()));
        return TPortTrouble::Other;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    if (AAddress.empty() || inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        ASystemText = win::ErrorText(static_cast<DWORD>(WSAGetLastError()));
        return TPortTrouble::Other;
    }
    const bool bound = bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                       listen(socket, 1) == 0;
    const int error = bound ? 0 : WSAGetLastError();
    closesocket(socket);
    if (bound)
        return TPortTrouble::None;
    // Our own words for the two that matter; the system's (wide, so never in the ANSI
    // code page) for the rest.
    if (error == WSAEADDRINUSE)
        return TPortTrouble::InUse;
    if (error == WSAEACCES)
        return TPortTrouble::Denied;
    ASystemText = win::ErrorText(static_cast<DWORD>(error));
    return TPortTrouble::Other;
}

// Windows does not say which process holds a port here.
void FindPortHolder(uint16_t, TPortCheck&) {}

} // namespace kivo::os
