#include "uHttpSocket.h"

#include "uWinSock.h"
#include "uWinText.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

// The server hands sockets around as int: a SOCKET is a kernel handle, and those
// keep their value when cut to 32 bits and widened again (INVALID_SOCKET is -1).
SOCKET AsSocket(int ASocket) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(ASocket));
}

// Winsock has no MSG_DONTWAIT: a socket is made non-blocking before it is read or
// written, so a call that found it ready never waits after all.
void NonBlocking(SOCKET ASocket) {
    u_long on = 1;
    ioctlsocket(ASocket, FIONBIO, &on);
}

bool WouldBlock() {
    const int code = WSAGetLastError();
    return code == WSAEWOULDBLOCK || code == WSAEINTR;
}

long long MsLeft(Clock::time_point ADeadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
}

bool WaitFor(SOCKET ASocket, short AEvents, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        const long long left = MsLeft(deadline);
        if (AStop.load() || left <= 0)
            return false;
        WSAPOLLFD p{ASocket, AEvents, 0};
        const int ready = WSAPoll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        if (ready > 0)
            return (p.revents & (AEvents | POLLHUP | POLLERR)) != 0;
        if (ready < 0)
            return false;
    }
}

} // namespace

std::string SocketPeerAddress(int ASocket) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    if (getpeername(AsSocket(ASocket), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const void* ip = nullptr;
    if (addr.ss_family == AF_INET) {
        ip = &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr;
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ip = &in6->sin6_addr.s6_addr[12];
    }
    return ip != nullptr && inet_ntop(AF_INET, ip, text, sizeof text) != nullptr ? text
                                                                                 : std::string();
}

THeadWait WaitForRequestHead(int ASocket, std::size_t AMaxBytes, uint32_t ATimeoutMs,
                             const std::atomic<bool>& AStop, uint32_t ASliceMs) {
    const SOCKET socket = AsSocket(ASocket);
    NonBlocking(socket);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    std::vector<char> buffer(AMaxBytes + 1);
    int seen = -1;
    for (;;) {
        const long long left = MsLeft(deadline);
        if (AStop.load())
            return THeadWait::Stopped;
        if (left <= 0)
            return THeadWait::TimedOut;
        const int slice = static_cast<int>(std::min<long long>(left, ASliceMs));
        WSAPOLLFD p{socket, POLLRDNORM, 0};
        const int ready = WSAPoll(&p, 1, slice);
        if (ready < 0)
            return THeadWait::Closed;
        if (ready == 0)
            continue;
        const int n = recv(socket, buffer.data(), static_cast<int>(buffer.size()), MSG_PEEK);
        if (n == 0 || (n < 0 && !WouldBlock()))
            return THeadWait::Closed;
        if (n < 0)
            continue;
        if (n == seen) {
            // No low-water mark on Winsock: the part already seen wakes the poll at
            // once, so the next look waits a little instead.
            Sleep(static_cast<DWORD>(std::min(slice, 20)));
            continue;
        }
        seen = n;
        if (const auto found = JudgeRequestHead(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), AMaxBytes))
            return *found;
    }
}

void SendNoWait(int ASocket, const std::string& AText) {
    NonBlocking(AsSocket(ASocket));
    (void)send(AsSocket(ASocket), AText.data(), static_cast<int>(AText.size()), 0);
}

void ShutdownSocket(int ASocket) {
    shutdown(AsSocket(ASocket), SD_BOTH);
}

bool WaitSocketReadable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    return WaitFor(AsSocket(ASocket), POLLRDNORM, ATimeoutMs, AStop);
}

bool WaitSocketWritable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    return WaitFor(AsSocket(ASocket), POLLWRNORM, ATimeoutMs, AStop);
}

long SocketRead(int ASocket, char* ABuffer, std::size_t ASize, uint32_t ATimeoutMs,
                const std::atomic<bool>& AStop) {
    const SOCKET socket = AsSocket(ASocket);
    NonBlocking(socket);
    const int size = static_cast<int>(std::min<std::size_t>(ASize, INT32_MAX));
    for (;;) {
        if (!WaitFor(socket, POLLRDNORM, ATimeoutMs, AStop))
            return -1;
        const int n = recv(socket, ABuffer, size, 0);
        if (n >= 0)
            return n;
        if (!WouldBlock())
            return -1;
    }
}

long SocketWrite(int ASocket, const char* AData, std::size_t ASize, uint32_t ATimeoutMs,
                 const std::atomic<bool>& AStop) {
    const SOCKET socket = AsSocket(ASocket);
    NonBlocking(socket);
    const int size = static_cast<int>(std::min<std::size_t>(ASize, INT32_MAX));
    for (;;) {
        if (!WaitFor(socket, POLLWRNORM, ATimeoutMs, AStop))
            return -1;
        const int n = send(socket, AData, size, 0);
        if (n >= 0)
            return n;
        if (!WouldBlock())
            return -1;
    }
}

bool SocketPeerDone(int ASocket) {
    // Readable is enough: a reader of a stream sends nothing, so it closed or broke the rule.
    WSAPOLLFD p{AsSocket(ASocket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) > 0;
}

void SetReuseAddressOnly(int) {
    // Nothing to set: Windows binds over connections in TIME_WAIT by itself and refuses a
    // second plain bind of the port. SO_REUSEADDR would let another socket share the port,
    // and SO_EXCLUSIVEADDRUSE can keep a restart off it while old connections still close.
}

void SetSendBuffer(int ASocket, int ABytes) {
    setsockopt(AsSocket(ASocket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&ABytes),
               sizeof ABytes);
}

void LowerThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void CloseSocket(int ASocket) {
    shutdown(AsSocket(ASocket), SD_BOTH);
    closesocket(AsSocket(ASocket));
}

std::string LastSocketError() {
    return win::ErrorText(static_cast<DWORD>(WSAGetLastError()));
}

std::vector<std::string> MachineHostNames() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) || size == 0)
        return {};
    const std::string full = win::Narrow(std::wstring_view(name, size));
    std::vector<std::string> names{full};
    const std::size_t dot = full.find('.');
    if (dot != std::string::npos && dot > 0)
        names.push_back(full.substr(0, dot));
    return names;
}

void IgnoreBrokenPipe() {
    // Winsock reports a closed peer as an error of the call; there is no signal to stop.
}

} // namespace kivo
