#include "uHttpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo {

std::string SocketPeerAddress(int ASocket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(ASocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            return text;
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) &&
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text) != nullptr)
            return text;
    }
    return {};
}

THeadWait WaitForRequestHead(int ASocket, std::size_t AMaxBytes, uint32_t ATimeoutMs,
                             const std::atomic<bool>& AStop, uint32_t ASliceMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    std::vector<char> buffer(AMaxBytes + 1);
    THeadWait result = THeadWait::TimedOut;
    for (;;) {
        if (AStop.load()) {
            result = THeadWait::Stopped;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{ASocket, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, ASliceMs)));
        if (ready < 0 && errno != EINTR) {
            result = THeadWait::Closed;
            break;
        }
        if (ready <= 0)
            continue;
        const ssize_t n = recv(ASocket, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            result = THeadWait::Closed;
            break;
        }
        if (n < 0)
            continue;
        const std::string_view seen(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = seen.find("\r\n\r\n");
        if (end != std::string_view::npos && end + 4 <= AMaxBytes) {
            result = THeadWait::Complete;
            break;
        }
        if (static_cast<std::size_t>(n) >= AMaxBytes) {
            result = THeadWait::TooLarge;
            break;
        }
        // Part of a head: poll only wakes again once more bytes than these arrived.
        const int lowWater = static_cast<int>(n) + 1;
        setsockopt(ASocket, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
    }
    const int one = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return result;
}

void SendNoWait(int ASocket, const std::string& AText) {
    (void)send(ASocket, AText.data(), AText.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ShutdownSocket(int ASocket) {
    shutdown(ASocket, SHUT_RDWR);
}

namespace {

bool WaitFor(int ASocket, short AEvents, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        if (AStop.load())
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{ASocket, AEvents, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        if (ready > 0)
            return (p.revents & (AEvents | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

bool WaitSocketReadable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    return WaitFor(ASocket, POLLIN, ATimeoutMs, AStop);
}

bool WaitSocketWritable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop) {
    return WaitFor(ASocket, POLLOUT, ATimeoutMs, AStop);
}

long SocketRead(int ASocket, char* ABuffer, std::size_t ASize, uint32_t ATimeoutMs,
                const std::atomic<bool>& AStop) {
    for (;;) {
        if (!WaitFor(ASocket, POLLIN, ATimeoutMs, AStop))
            return -1;
        const ssize_t n = recv(ASocket, ABuffer, ASize, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

long SocketWrite(int ASocket, const char* AData, std::size_t ASize, uint32_t ATimeoutMs,
                 const std::atomic<bool>& AStop) {
    for (;;) {
        if (!WaitFor(ASocket, POLLOUT, ATimeoutMs, AStop))
            return -1;
        const ssize_t n = send(ASocket, AData, ASize, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

bool SocketPeerDone(int ASocket) {
    pollfd p{ASocket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    return poll(&p, 1, 0) > 0;
}

void SetReuseAddressOnly(int ASocket) {
    const int one = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void SetSendBuffer(int ASocket, int ABytes) {
    setsockopt(ASocket, SOL_SOCKET, SO_SNDBUF, &ABytes, sizeof ABytes);
}

void LowerThreadPriority() {
    // On Linux the nice value belongs to the thread named by its id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

void CloseSocket(int ASocket) {
    shutdown(ASocket, SHUT_RDWR);
    close(ASocket);
}

std::string LastSocketError() {
    return std::strerror(errno);
}

void IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace kivo
