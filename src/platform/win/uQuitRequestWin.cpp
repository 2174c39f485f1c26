/*
 * Turns console events such as Ctrl+C into a readable socket that an event loop can watch.
 * InstallQuitRequests builds the connected pair and registers the handler, which sends one byte
 * per event. The loop watches QuitRequestHandle, which is -1 until installation, and calls
 * DrainQuitRequests to empty it.
 */
#include "uQuitRequest.h"

#include "uWinSock.h"

#include <atomic>

namespace kivo {

namespace {

// Qt's notifier on Windows watches sockets only: the console handler writes one
// byte into a connected loopback pair, and the event loop reads it.
SOCKET ReadEnd = INVALID_SOCKET;
// Atomic because Windows runs the console handler on a thread of its own.
std::atomic<SOCKET> WriteEnd{INVALID_SOCKET};

BOOL WINAPI OnConsoleEvent(DWORD AType) {
    switch (AType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        const char byte = 1;
        ::send(WriteEnd.load(), &byte, 1, 0);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

bool MakePair(SOCKET& ARead, SOCKET& AWrite) {
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind picks a free one and getsockname writes it back into address
    // for connect.
    int length = sizeof address;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    AWrite = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = ok && AWrite != INVALID_SOCKET &&
         ::connect(AWrite, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Connect can finish before accept is called because the listener's backlog holds the
    // connection, so one thread can do both.
    ARead = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    if (ARead == INVALID_SOCKET) {
        if (AWrite != INVALID_SOCKET)
            ::closesocket(AWrite);
        AWrite = INVALID_SOCKET;
        return false;
    }
    // Draining reads until recv fails for lack of data; a blocking socket would hang there.
    u_long nonBlocking = 1;
    ::ioctlsocket(ARead, FIONBIO, &nonBlocking);
    return true;
}

} // namespace

bool InstallQuitRequests() {
    if (ReadEnd != INVALID_SOCKET)
        return true;
    SOCKET read = INVALID_SOCKET;
    SOCKET write = INVALID_SOCKET;
    if (!win::StartSockets() || !MakePair(read, write))
        return false;
    // Both ends are stored before the handler is registered, so it finds a valid socket from its
    // first event.
    ReadEnd = read;
    WriteEnd.store(write);
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

std::intptr_t QuitRequestHandle() {
    return ReadEnd == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(ReadEnd);
}

void DrainQuitRequests() {
    char buffer[64];
    while (ReadEnd != INVALID_SOCKET && ::recv(ReadEnd, buffer, sizeof buffer, 0) > 0) {
    }
}

} // namespace kivo
