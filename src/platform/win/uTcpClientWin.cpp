#include "uTcpClient.h"

#include "uWinSock.h"
#include "uWinText.h"

#include <mstcpip.h>

#include <fmt/format.h>

#include <cstring>
#include <utility>

namespace kivo {

namespace {

// Upper bound of one read burst, so a flooding peer cannot keep us in Fill for ever.
constexpr std::size_t FillBurst = 256 * 1024;

SOCKET AsSocket(std::intptr_t AValue) {
    return static_cast<SOCKET>(AValue);
}

HANDLE AsHandle(std::intptr_t AValue) {
    return reinterpret_cast<HANDLE>(AValue);
}

// The two failures a studio sees most are worded as on Linux, so the log and the
// manual read the same on both; the rest is the system's own message.
std::string SocketErrorText(int ACode) {
    switch (ACode) {
    case WSAETIMEDOUT:
        return "Connection timed out";
    case WSAECONNREFUSED:
        return "Connection refused";
    default:
        return win::ErrorText(static_cast<DWORD>(ACode));
    }
}

// Windows 10 1709 and later take the keep-alive times per socket under these numbers
// (TCP_KEEPALIVE, TCP_KEEPINTVL, TCP_KEEPCNT), which MinGW's headers do not name yet.
constexpr int TcpKeepIdleSeconds = 3;
constexpr int TcpKeepIntervalSeconds = 17;
constexpr int TcpKeepCount = 16;

// Whether the socket can be read (or written, or has failed) right now. The
// network event only wakes the wait; this answer is what counts, so an event
// taken while waiting for the other direction is never lost.
bool ReadyNow(SOCKET ASocket, bool AWrite) {
    fd_set main;
    fd_set failed;
    FD_ZERO(&main);
    FD_ZERO(&failed);
    FD_SET(ASocket, &main);
    FD_SET(ASocket, &failed);
    timeval zero{0, 0};
    const int rc = AWrite ? ::select(0, nullptr, &main, &failed, &zero)
                          : ::select(0, &main, nullptr, &failed, &zero);
    return rc != 0; // an error also ends the wait; the next call tells what it is
}

bool Lookup(const std::string& AHost, int32_t APort, int AFlags,
            std::vector<TTcpAddress>& AAddresses, std::string& AError) {
    if (!win::StartSockets()) {
        AError = "Cannot start the network functions";
        return false;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AFlags;
    ADDRINFOW* found = nullptr;
    const std::wstring host = win::Widen(AHost);
    const std::wstring service = std::to_wstring(APort);
    const int gai = GetAddrInfoW(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found) {
        AError = SocketErrorText(gai);
        return false;
    }
    for (ADDRINFOW* ai = found; ai; ai = ai->ai_next)
        AAddresses.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                              std::string(reinterpret_cast<const char*>(ai->ai_addr),
                                          static_cast<std::size_t>(ai->ai_addrlen))});
    FreeAddrInfoW(found);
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
    win::StartSockets();
    // Manual reset: once Disconnect() sets it, every later wait ends at once too.
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FWake = wake ? reinterpret_cast<std::intptr_t>(wake) : -1;
    WSAEVENT event = WSACreateEvent();
    FSocketEvent = event != WSA_INVALID_EVENT ? reinterpret_cast<std::intptr_t>(event) : -1;
}

TTcpClient::~TTcpClient() {
    CloseSocket();
    if (FWake != -1)
        CloseHandle(AsHandle(FWake));
    if (FSocketEvent != -1)
        WSACloseEvent(AsHandle(FSocketEvent));
}

void TTcpClient::CloseSocket() noexcept {
    if (FSocket != -1) {
        ::closesocket(AsSocket(FSocket));
        FSocket = -1;
    }
}

void TTcpClient::Disconnect() noexcept {
    FDisconnected.store(true);
    if (FWake != -1)
        SetEvent(AsHandle(FWake));
    WakeLookup();
}

TTcpClient::TWait TTcpClient::WaitFd(bool AWrite, int32_t ATimeoutMs) {
    auto deadline = DeadlineIn(ATimeoutMs);
    const SOCKET socket = AsSocket(FSocket);
    for (;;) {
        if (FDisconnected.load())
            return TWait::Woken;
        if (ReadyNow(socket, AWrite))
            return TWait::Ready;
        const int32_t left = RemainingMs(deadline);
        if (left == 0)
            return TWait::Timeout;
        HANDLE handles[2] = {AsHandle(FWake), AsHandle(FSocketEvent)};
        const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(left));
        if (rc == WAIT_OBJECT_0 || FDisconnected.load())
            return TWait::Woken;
        if (rc == WAIT_OBJECT_0 + 1) {
            WSANETWORKEVENTS events{};
            WSAEnumNetworkEvents(socket, AsHandle(FSocketEvent), &events);
            // What woke us is what we wait for: no second look needed on the fader path.
            const long wanted = AWrite ? (FD_WRITE | FD_CONNECT | FD_CLOSE) : (FD_READ | FD_CLOSE);
            if ((events.lNetworkEvents & wanted) != 0)
                return TWait::Ready;
            continue;
        }
        if (rc == WAIT_TIMEOUT)
            return TWait::Timeout;
        Fail(win::ErrorText(GetLastError()));
        return TWait::Error;
    }
}

bool TTcpClient::Connect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs) {
    CloseSocket();
    FPeerClosed = false;
    FBroken = false;
    FInput.clear();
    FScanned = 0;
    FLastError.clear();
    if (FWake == -1 || FSocketEvent == -1 || !win::StartSockets()) {
        Fail("Cannot create a wake-up event");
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

    std::string lastError = SocketErrorText(WSAECONNREFUSED);
    bool ok = false;
    for (auto ai = addresses.begin(); ai != addresses.end() && !ok; ++ai) {
        sockaddr_storage address{};
        if (ai->Address.size() > sizeof(address))
            continue;
        std::memcpy(&address, ai->Address.data(), ai->Address.size());
        SOCKET s = ::WSASocketW(ai->Family, ai->SocketType, ai->Protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastError = SocketErrorText(WSAGetLastError());
            continue;
        }
        FSocket = static_cast<std::intptr_t>(s);
        // Also makes the socket non-blocking: every wait goes through WaitFd.
        WSAResetEvent(AsHandle(FSocketEvent));
        if (WSAEventSelect(s, AsHandle(FSocketEvent), FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) !=
            0) {
            lastError = SocketErrorText(WSAGetLastError());
            CloseSocket();
            continue;
        }
        int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address),
                           static_cast<int>(ai->Address.size()));
        if (rc != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            lastError = SocketErrorText(WSAGetLastError());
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
                lastError = SocketErrorText(WSAETIMEDOUT);
                CloseSocket();
                break;
            }
            if (w == TWait::Error) {
                lastError = FLastError;
                CloseSocket();
                continue;
            }
            int soError = 0;
            int len = sizeof(soError);
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
                soError = WSAGetLastError();
            if (soError != 0) {
                lastError = SocketErrorText(soError);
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

    const SOCKET s = AsSocket(FSocket);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    if (FKeepAlive.Enabled) {
        ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
        tcp_keepalive values{};
        values.onoff = 1;
        values.keepalivetime = static_cast<ULONG>(FKeepAlive.IdleSeconds) * 1000u;
        values.keepaliveinterval = static_cast<ULONG>(FKeepAlive.IntervalSeconds) * 1000u;
        DWORD returned = 0;
        // Every Windows takes the two times this way; the probe count only the newer ones.
        WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
                 nullptr);
        const std::pair<int, int32_t> options[] = {
            {TcpKeepIdleSeconds, FKeepAlive.IdleSeconds},
            {TcpKeepIntervalSeconds, FKeepAlive.IntervalSeconds},
            {TcpKeepCount, FKeepAlive.Probes}};
        for (const auto& [name, value] : options) {
            const DWORD v = static_cast<DWORD>(value);
            ::setsockopt(s, IPPROTO_TCP, name, reinterpret_cast<const char*>(&v), sizeof(v));
        }
    }
    return true;
}

bool TTcpClient::Fill() {
    char chunk[16384];
    std::size_t total = 0;
    while (total < FillBurst) {
        const int n = ::recv(AsSocket(FSocket), chunk, sizeof(chunk), 0);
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
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK)
            return true;
        if (err == WSAEINTR)
            continue;
        // A reset or another error: whatever came before it is still handed out.
        FPeerClosed = true;
        Fail(SocketErrorText(err));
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
        if (FSocket == -1 || FBroken)
            return false;
        const std::size_t left = data.size() - sent;
        const int n = ::send(AsSocket(FSocket), data.data() + sent,
                             static_cast<int>(left > 0x40000000u ? 0x40000000u : left), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? WSAGetLastError() : WSAECONNRESET;
        if (err == WSAEINTR)
            continue;
        if (err == WSAEWOULDBLOCK) {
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
        Fail(SocketErrorText(err));
        FBroken = true;
        return false;
    }
    return true;
}

} // namespace kivo
