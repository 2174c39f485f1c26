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

std::string ErrnoText(int AError) {
    return std::strerror(AError);
}

// Upper bound of one read burst, so a flooding peer cannot keep us in Fill for ever.
constexpr std::size_t FillBurst = 256 * 1024;

bool Lookup(const std::string& AHost, int32_t APort, int AFlags,
            std::vector<TTcpAddress>& AAddresses, std::string& AError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AFlags;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(APort);
    const int gai = ::getaddrinfo(AHost.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found) {
        AError = gai == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(gai);
        return false;
    }
    for (addrinfo* ai = found; ai; ai = ai->ai_next)
        AAddresses.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                              std::string(reinterpret_cast<const char*>(ai->ai_addr),
                                          static_cast<std::size_t>(ai->ai_addrlen))});
    ::freeaddrinfo(found);
    return !AAddresses.empty();
}

} // namespace

bool SystemTcpLookup(const std::string& AHost, int32_t APort, std::vector<TTcpAddress>& AAddresses,
                     std::string& AError) {
    return Lookup(AHost, APort, 0, AAddresses, AError);
}

bool NumericTcpAddress(const std::string& AHost, int32_t APort,
                       std::vector<TTcpAddress>& AAddresses) {
    std::string error;
    return Lookup(AHost, APort, AI_NUMERICHOST, AAddresses, error);
}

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

void TTcpClient::Disconnect() noexcept {
    FDisconnected.store(true);
    if (FWake >= 0) {
        uint64_t one = 1;
        // A full counter (never in practice) still leaves the descriptor readable.
        [[maybe_unused]] auto written = ::write(FWake, &one, sizeof(one));
    }
    WakeLookup();
}

TTcpClient::TWait TTcpClient::WaitFd(bool AWrite, int32_t ATimeoutMs) {
    const short events = AWrite ? POLLOUT : POLLIN;
    auto deadline = DeadlineIn(ATimeoutMs);
    for (;;) {
        if (FDisconnected.load())
            return TWait::Woken;
        pollfd fds[2] = {{static_cast<int>(FSocket), events, 0},
                         {static_cast<int>(FWake), POLLIN, 0}};
        int rc = ::poll(fds, 2, RemainingMs(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            Fail(ErrnoText(errno));
            return TWait::Error;
        }
        if (FDisconnected.load() || (fds[1].revents & POLLIN))
            return TWait::Woken;
        if (fds[0].revents & (events | POLLERR | POLLHUP))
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

    // One time-out for the lookup and the connect together.
    const auto deadline = DeadlineIn(ATimeoutMs);
    std::vector<TTcpAddress> addresses;
    if (!Resolve(AHost, APort, deadline, addresses))
        return false;

    std::string lastError = ErrnoText(ECONNREFUSED);
    bool ok = false;
    for (auto ai = addresses.begin(); ai != addresses.end() && !ok; ++ai) {
        sockaddr_storage address{};
        if (ai->Address.size() > sizeof(address))
            continue;
        std::memcpy(&address, ai->Address.data(), ai->Address.size());
        int fd = ::socket(ai->Family, ai->SocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->Protocol);
        if (fd < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        FSocket = fd;
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                           static_cast<socklen_t>(ai->Address.size()));
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = ErrnoText(errno);
            CloseSocket();
            continue;
        }
        if (rc != 0) {
            TWait w = WaitFd(true, RemainingMs(deadline));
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
            TWait w = WaitFd(true, RemainingMs(deadline));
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
