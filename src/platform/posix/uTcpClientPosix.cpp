#include "uTcpClient.h"

#include "uTcpClientOs.h"

#include <cerrno>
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

} // namespace

namespace os {

bool LookupTcpAddresses(const std::string& AHost, int32_t APort, bool ANumericOnly,
                        std::vector<TTcpAddress>& AAddresses, std::string& AError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (ANumericOnly ? AI_NUMERICHOST : 0);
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

std::string TcpRefusedText() {
    return ErrnoText(ECONNREFUSED);
}

std::string TcpTimedOutText() {
    return ErrnoText(ETIMEDOUT);
}

bool TcpWaitsReady(std::intptr_t AWake, std::intptr_t, std::string& AError) {
    if (AWake >= 0)
        return true;
    AError = "Cannot create a wake-up descriptor";
    return false;
}

TConnectStart StartTcpConnect(const TTcpAddress& AAddress, std::intptr_t, std::intptr_t& ASocket,
                              std::string& AError) {
    sockaddr_storage address{};
    if (AAddress.Address.size() > sizeof(address))
        return TConnectStart::Failed;
    std::memcpy(&address, AAddress.Address.data(), AAddress.Address.size());
    const int fd = ::socket(AAddress.Family, AAddress.SocketType | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            AAddress.Protocol);
    if (fd < 0) {
        AError = ErrnoText(errno);
        return TConnectStart::Failed;
    }
    ASocket = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(AAddress.Address.size())) == 0)
        return TConnectStart::Connected;
    if (errno == EINPROGRESS)
        return TConnectStart::InProgress;
    AError = ErrnoText(errno);
    return TConnectStart::Failed;
}

bool TcpConnectSucceeded(std::intptr_t ASocket, std::string& AError) {
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (::getsockopt(static_cast<int>(ASocket), SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError == 0)
        return true;
    AError = ErrnoText(soError);
    return false;
}

void SetTcpOptions(std::intptr_t ASocket, const TTcpKeepAlive& AKeepAlive) {
    const int fd = static_cast<int>(ASocket);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (!AKeepAlive.Enabled)
        return;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &AKeepAlive.IdleSeconds, sizeof(int32_t));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &AKeepAlive.IntervalSeconds, sizeof(int32_t));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &AKeepAlive.Probes, sizeof(int32_t));
}

TTcpIo ReceiveTcp(std::intptr_t ASocket, char* ABuffer, std::size_t ASize, std::size_t& AMoved,
                  std::string& AError) {
    const ssize_t n = ::recv(static_cast<int>(ASocket), ABuffer, ASize, MSG_DONTWAIT);
    if (n >= 0) {
        AMoved = static_cast<std::size_t>(n);
        return TTcpIo::Done;
    }
    if (errno == EINTR)
        return TTcpIo::Interrupted;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return TTcpIo::WouldBlock;
    AError = ErrnoText(errno);
    return TTcpIo::Failed;
}

TTcpIo SendTcp(std::intptr_t ASocket, const char* AData, std::size_t ASize, std::size_t& AMoved,
               std::string& AError) {
    const ssize_t n = ::send(static_cast<int>(ASocket), AData, ASize, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        AMoved = static_cast<std::size_t>(n);
        return TTcpIo::Done;
    }
    if (n < 0 && errno == EINTR)
        return TTcpIo::Interrupted;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return TTcpIo::WouldBlock;
    AError = ErrnoText(n < 0 ? errno : EPIPE);
    return TTcpIo::Failed;
}

} // namespace os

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

} // namespace kivo
