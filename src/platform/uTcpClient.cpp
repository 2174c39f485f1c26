#include "uTcpClient.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo {

namespace {

using TSteady = std::chrono::steady_clock;

int32_t RemainingMs(TSteady::time_point ADeadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TSteady::now()).count();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

TSteady::time_point DeadlineIn(int32_t AMs) {
    return TSteady::now() + std::chrono::milliseconds(AMs < 0 ? 0 : AMs);
}

std::string ErrnoText(int AError) {
    return std::strerror(AError);
}

constexpr const char* DisconnectedText = "Disconnected";
constexpr const char* PeerClosedText = "Connection closed by the peer";
// Upper bound of one read burst, so a flooding peer cannot keep us in Fill for ever.
constexpr std::size_t FillBurst = 256 * 1024;

} // namespace

TTcpClient::TTcpClient(TTcpKeepAlive AKeepAlive, std::size_t AMaxLineLength)
    : FKeepAlive(AKeepAlive), FMaxLineLength(AMaxLineLength) {
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TTcpClient::~TTcpClient() {
    CloseSocket();
    if (FWake >= 0)
        ::close(FWake);
}

void TTcpClient::CloseSocket() noexcept {
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
}

void TTcpClient::Fail(const std::string& AText) {
    FLastError = AText;
}

bool TTcpClient::Connected() const {
    return FSocket >= 0 && !FDisconnected.load() && !FBroken && !(FPeerClosed && FInput.empty());
}

void TTcpClient::Disconnect() noexcept {
    FDisconnected.store(true);
    if (FWake >= 0) {
        uint64_t one = 1;
        // A full counter (never in practice) still leaves the descriptor readable.
        [[maybe_unused]] auto written = ::write(FWake, &one, sizeof(one));
    }
}

TTcpClient::TWait TTcpClient::WaitFd(short AEvents, int32_t ATimeoutMs) {
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (FDisconnected.load())
            return TWait::Woken;
        pollfd fds[2] = {{FSocket, AEvents, 0}, {FWake, POLLIN, 0}};
        int rc = ::poll(fds, 2, RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            Fail(ErrnoText(errno));
            return TWait::Error;
        }
        if (FDisconnected.load() || (fds[1].revents & POLLIN))
            return TWait::Woken;
        if (fds[0].revents & (AEvents | POLLERR | POLLHUP))
            return TWait::Ready;
        if (fds[0].revents & POLLNVAL) {
            Fail("Invalid socket");
            return TWait::Error;
        }
        if (rc == 0 || RemainingMs(deadline) == 0)
            return TWait::Timeout;
    }
}

bool TTcpClient::Connect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs) {
    CloseSocket();
    FPeerClosed = false;
    FBroken = false;
    FInput.clear();
    FScanned = 0;
    FLastError.clear();
    if (FWake < 0) {
        Fail("Cannot create a wake-up descriptor");
        return false;
    }
    if (FDisconnected.load()) {
        Fail(DisconnectedText);
        return false;
    }
    if (AHost.empty()) {
        Fail("No host given");
        return false;
    }
    if (APort < 1 || APort > 65535) {
        Fail(fmt::format("Invalid port {}", APort));
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(APort);
    int gai = ::getaddrinfo(AHost.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found) {
        Fail(fmt::format("Cannot resolve {}: {}", AHost,
                         gai == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(gai)));
        return false;
    }

    auto deadline = DeadlineIn(ATimeoutMs);
    std::string lastError = ErrnoText(ECONNREFUSED);
    bool ok = false;
    for (addrinfo* ai = found; ai && !ok; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        FSocket = fd;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = ErrnoText(errno);
            CloseSocket();
            continue;
        }
        if (rc != 0) {
            TWait w = WaitFd(POLLOUT, RemainingMs(deadline));
            if (w == TWait::Woken) {
                lastError = DisconnectedText;
                CloseSocket();
                break;
            }
            if (w == TWait::Timeout) {
                lastError = ErrnoText(ETIMEDOUT);
                CloseSocket();
                break;
            }
            if (w == TWait::Error) {
                lastError = FLastError;
                CloseSocket();
                continue;
            }
            int soError = 0;
            socklen_t len = sizeof(soError);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            if (soError != 0) {
                lastError = ErrnoText(soError);
                CloseSocket();
                continue;
            }
        }
        ok = true;
    }
    ::freeaddrinfo(found);
    if (!ok) {
        Fail(lastError);
        return false;
    }

    int one = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (FKeepAlive.Enabled) {
        ::setsockopt(FSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_KEEPIDLE, &FKeepAlive.IdleSeconds, sizeof(int32_t));
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_KEEPINTVL, &FKeepAlive.IntervalSeconds,
                     sizeof(int32_t));
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_KEEPCNT, &FKeepAlive.Probes, sizeof(int32_t));
    }
    return true;
}

bool TTcpClient::Fill() {
    char chunk[16384];
    std::size_t total = 0;
    while (total < FillBurst) {
        ssize_t n = ::recv(FSocket, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            FInput.append(chunk, static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            FPeerClosed = true;
            Fail(PeerClosedText);
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        // A reset or another error: whatever came before it is still handed out.
        FPeerClosed = true;
        Fail(ErrnoText(errno));
        return false;
    }
    return true;
}

std::optional<TTcpResult> TTcpClient::ReadStopped() {
    if (FDisconnected.load()) {
        Fail(DisconnectedText);
        return TTcpResult::Closed;
    }
    if (FSocket < 0 || FBroken)
        return TTcpResult::Closed;
    return std::nullopt;
}

std::optional<TTcpResult> TTcpClient::AwaitReadable(int32_t AWaitMs) {
    switch (WaitFd(POLLIN, AWaitMs)) {
    case TWait::Ready:
        return std::nullopt;
    case TWait::Timeout:
        return TTcpResult::Timeout;
    case TWait::Woken:
        Fail(DisconnectedText);
        return TTcpResult::Closed;
    case TWait::Error:
        break;
    }
    FBroken = true;
    return TTcpResult::Closed;
}

TTcpResult TTcpClient::LineTooLong() {
    FBroken = true;
    Fail(fmt::format("Line longer than {} characters", FMaxLineLength));
    return TTcpResult::TooLong;
}

TTcpResult TTcpClient::WaitForData(int32_t ATimeoutMs) {
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (auto stopped = ReadStopped())
            return *stopped;
        if (!FPeerClosed)
            Fill();
        if (!FInput.empty())
            return TTcpResult::Ok;
        if (FPeerClosed)
            return TTcpResult::Closed;
        // Readable: taken on the next round.
        if (auto end = AwaitReadable(RemainingMs(deadline)))
            return *end;
    }
}

std::string TTcpClient::TakeAll() {
    std::string result;
    result.swap(FInput);
    FScanned = 0;
    return result;
}

TTcpResult TTcpClient::ReadLine(int32_t ATimeoutMs, std::string& ALine) {
    ALine.clear();
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (auto stopped = ReadStopped())
            return *stopped;
        std::size_t lf = FInput.find('\n', FScanned);
        if (lf != std::string::npos) {
            std::size_t len = lf;
            if (len > 0 && FInput[len - 1] == '\r')
                --len;
            if (len > FMaxLineLength)
                return LineTooLong();
            ALine.assign(FInput, 0, len);
            FInput.erase(0, lf + 1);
            FScanned = 0;
            return TTcpResult::Ok;
        }
        FScanned = FInput.size();
        // Room for the maximum plus a CR that may still be followed by its LF.
        if (FInput.size() > FMaxLineLength + 1 ||
            (FInput.size() == FMaxLineLength + 1 && FInput.back() != '\r'))
            return LineTooLong();
        if (FPeerClosed)
            return TTcpResult::Closed;
        if (auto end = AwaitReadable(RemainingMs(deadline)))
            return *end;
        Fill();
    }
}

bool TTcpClient::WriteLine(std::string_view ALine, int32_t ATimeoutMs) {
    std::string data(ALine);
    data += "\r\n";
    auto deadline = DeadlineIn(ATimeoutMs);
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (FDisconnected.load()) {
            Fail(DisconnectedText);
            return false;
        }
        if (FSocket < 0 || FBroken)
            return false;
        ssize_t n =
            ::send(FSocket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            TWait w = WaitFd(POLLOUT, RemainingMs(deadline));
            if (w == TWait::Ready)
                continue;
            if (w == TWait::Timeout)
                Fail("Write timed out");
            else if (w == TWait::Woken)
                Fail(DisconnectedText);
            FBroken = true;
            return false;
        }
        Fail(ErrnoText(n < 0 ? errno : EPIPE));
        FBroken = true;
        return false;
    }
    return true;
}

} // namespace kivo
