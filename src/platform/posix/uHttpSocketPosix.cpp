/*
 * Provides timed, stoppable socket operations for an HTTP connection. WaitForRequestHead peeks at
 * the incoming bytes until JudgeRequestHead reaches a verdict, and leaves them in the socket for
 * the real read. SocketRead and SocketWrite first wait through WaitFor, then make one non-blocking
 * transfer. Waiting is cut into slices against a steady clock, so that a set stop flag is noticed
 * and changes of the system time do not matter.
 */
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
        // A socket serving both families shows an IPv4 peer as a mapped IPv6 address, whose last
        // four bytes are the IPv4 part. Other IPv6 peers give empty text.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) &&
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text) != nullptr)
            return text;
    }
    return {};
}

namespace {

// Waits up to AWaitMs for bytes and copies what the socket holds into ABuffer
// without taking it: the count, 0 when nothing came, -1 when the peer closed or
// the socket failed. AEnded: the peer has closed its side, so no more will come.
long PeekSocket(int ASocket, std::vector<char>& ABuffer, int AWaitMs, bool& AEnded) {
    pollfd p{ASocket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    const int ready = poll(&p, 1, AWaitMs);
    // An interrupted wait counts as nothing received, which sends the caller back to its stop and
    // deadline checks.
    if (ready < 0 && errno != EINTR)
        return -1;
    if (ready <= 0)
        return 0;
    // Bytes may still lie in the socket after the peer closed its side, so this is only noted and
    // the peek goes ahead.
    AEnded = (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    const ssize_t n = recv(ASocket, ABuffer.data(), ABuffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return -1;
    return n < 0 ? 0 : static_cast<long>(n);
}

} // namespace

THeadWait WaitForRequestHead(int ASocket, std::size_t AMaxBytes, uint32_t ATimeoutMs,
                             const std::atomic<bool>& AStop, uint32_t ASliceMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
    // The extra byte lets a head above the limit be told from one that just fills it: a limit of
    // 8192 peeks up to 8193.
    std::vector<char> buffer(AMaxBytes + 1);
    THeadWait result = THeadWait::TimedOut;
    for (;;) {
        if (AStop.load()) {
            result = THeadWait::Stopped;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a full millisecond rounds down to 0 and counts as expired.
        if (left <= 0)
            break;
        bool ended = false;
        const long n = PeekSocket(ASocket, buffer,
                                  static_cast<int>(std::min<long long>(left, ASliceMs)), ended);
        if (n < 0) {
            result = THeadWait::Closed;
            break;
        }
        if (n == 0)
            continue;
        if (const auto verdict = JudgeRequestHead(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), AMaxBytes)) {
            result = *verdict;
            break;
        }
        // Part of a head and the peer's side closed: it can never be whole, and the
        // socket would stay readable for every poll from here on.
        if (ended) {
            result = THeadWait::Closed;
            break;
        }
        // Part of a head: poll only wakes again once more bytes than these arrived.
        const int lowWater = static_cast<int>(n) + 1;
        // Peeked bytes stay in the socket, so poll would otherwise return at once and the loop
        // would spin. With 100 bytes seen, the mark is 101.
        setsockopt(ASocket, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
    }
    // Every way out of the loop passes here: a raised mark left behind would make later waits
    // ignore smaller arrivals.
    const int one = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return result;
}

void SendNoWait(int ASocket, const std::string& AText) {
    (void)send(ASocket, AText.data(), AText.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Ends both directions but keeps the descriptor open, so its number cannot be reused yet;
// CloseSocket also frees it.
void ShutdownSocket(int ASocket) {
    shutdown(ASocket, SHUT_RDWR);
}

namespace {

// True means that the next call will not block, not that it will succeed. A timeout of 0 returns
// false without polling.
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
        // Slices of at most 200 ms bound the delay before AStop is seen: 500 ms becomes about 200,
        // 200 and 100. Hang-ups and errors count as ready, so that the following recv or send
        // reports them.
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

// Returns 0 when the peer has closed, and -1 for a timeout, a stop or an error alike.
long SocketRead(int ASocket, char* ABuffer, std::size_t ASize, uint32_t ATimeoutMs,
                const std::atomic<bool>& AStop) {
    for (;;) {
        if (!WaitFor(ASocket, POLLIN, ATimeoutMs, AStop))
            return -1;
        const ssize_t n = recv(ASocket, ABuffer, ASize, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        // Readiness can be gone by the time of the recv; the loop then waits again, with the full
        // timeout anew.
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

// May accept only part of ASize; the count tells the caller where to go on.
long SocketWrite(int ASocket, const char* AData, std::size_t ASize, uint32_t ATimeoutMs,
                 const std::atomic<bool>& AStop) {
    for (;;) {
        if (!WaitFor(ASocket, POLLOUT, ATimeoutMs, AStop))
            return -1;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = send(ASocket, AData, ASize, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

bool SocketPeerDone(int ASocket) {
    pollfd p{ASocket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    // Looks without waiting. Unread bytes count here as well as a close, since both raise an
    // event.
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
    // The shutdown wakes a thread still polling this socket, which close alone would not do.
    shutdown(ASocket, SHUT_RDWR);
    close(ASocket);
}

// Must be called right after the failing call, before another one changes errno.
std::string LastSocketError() {
    return std::strerror(errno);
}

std::vector<std::string> MachineHostNames() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0)
        return {};
    std::vector<std::string> names{name};
    const std::string full = name;
    const std::size_t dot = full.find('.');
    // A full name such as desk.example gives both desk.example and desk; a name without a dot
    // gives just itself.
    if (dot != std::string::npos && dot > 0)
        names.push_back(full.substr(0, dot));
    return names;
}

void IgnoreBrokenPipe() {
    // Holds for the whole process: writing to a closed pipe or socket then fails with EPIPE
    // instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace kivo
