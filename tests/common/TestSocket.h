#pragma once
// The few socket calls the tests make, the same on Linux and on Windows (the tests
// of the Windows build run under Wine), so the helpers above it are written once.
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kivo::test {

#ifdef _WIN32
using TSocket = SOCKET;
inline constexpr TSocket NoSocket = INVALID_SOCKET;
// No SIGPIPE to avoid on Windows.
inline constexpr int NoSignal = 0;
using TPollFd = WSAPOLLFD;

inline bool StartSockets() {
    static const bool ok = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}
inline void CloseSocket(TSocket ASocket) {
    ::closesocket(ASocket);
}
inline int PollSockets(TPollFd* AFds, unsigned long ACount, int ATimeoutMs) {
    return ::WSAPoll(AFds, ACount, ATimeoutMs);
}
inline bool Interrupted() {
    return false;
}
#else
using TSocket = int;
inline constexpr TSocket NoSocket = -1;
inline constexpr int NoSignal = MSG_NOSIGNAL;
using TPollFd = pollfd;

inline bool StartSockets() {
    return true;
}
inline void CloseSocket(TSocket ASocket) {
    ::close(ASocket);
}
inline int PollSockets(TPollFd* AFds, unsigned long ACount, int ATimeoutMs) {
    return ::poll(AFds, static_cast<nfds_t>(ACount), ATimeoutMs);
}
inline bool Interrupted() {
    return errno == EINTR;
}
#endif

// A TCP socket that programs started by the test do not inherit.
inline TSocket NewTcpSocket() {
    StartSockets();
#ifdef _WIN32
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

// Waits up to ATimeoutMs until ASocket is readable (or writable); false on time-out.
inline bool WaitSocket(TSocket ASocket, int ATimeoutMs, bool AWrite = false) {
    TPollFd p{};
    p.fd = ASocket;
    p.events = AWrite ? POLLOUT : POLLIN;
    return PollSockets(&p, 1, ATimeoutMs) == 1;
}

inline void SetIntOption(TSocket ASocket, int ALevel, int AName, int AValue) {
    ::setsockopt(ASocket, ALevel, AName, reinterpret_cast<const char*>(&AValue), sizeof AValue);
}

// 127.0.0.1:APort.
inline sockaddr_in LoopbackAddress(int APort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    return addr;
}

} // namespace kivo::test
