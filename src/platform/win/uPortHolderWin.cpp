#include "uPortHolder.h"

#include "uWinSock.h"
#include "uWinText.h"

namespace kivo {

TPortCheck CheckListenPort(const std::string& AAddress, uint16_t APort) {
    TPortCheck check;
    if (!win::StartSockets()) {
        check.Trouble = TPortTrouble::Other;
        check.SystemText = win::ErrorText(static_cast<DWORD>(WSAGetLastError()));
        return check;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    if (AAddress.empty() || inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        check.Trouble = TPortTrouble::Other;
        check.SystemText = win::ErrorText(static_cast<DWORD>(WSAGetLastError()));
        return check;
    }
    const bool bound = bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                       listen(socket, 1) == 0;
    const int error = bound ? 0 : WSAGetLastError();
    closesocket(socket);
    if (bound)
        return check;
    // Our own words for the two that matter; the system's (wide, so never in the ANSI
    // code page) for the rest. Windows does not say which process holds a port here.
    if (error == WSAEADDRINUSE)
        check.Trouble = TPortTrouble::InUse;
    else if (error == WSAEACCES)
        check.Trouble = TPortTrouble::Denied;
    else {
        check.Trouble = TPortTrouble::Other;
        check.SystemText = win::ErrorText(static_cast<DWORD>(error));
    }
    return check;
}

} // namespace kivo
