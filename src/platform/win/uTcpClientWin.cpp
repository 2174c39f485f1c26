/*
 * Carries a TTcpClient's connection over Winsock without letting a socket call block: the
 * functions in os look up addresses, start a connect, judge its outcome, set options and move
 * bytes, while the client's WaitFd does the sleeping. WSAEventSelect ties each new socket to an
 * event, and WaitFd sleeps on that event together with a wake event that Disconnect sets. A
 * connect reported as InProgress is waited for and then judged by TcpConnectSucceeded. Sockets and
 * events travel as intptr_t, with -1 for none, and failures come back as text in AError.
 */
#include "uTcpClient.h"

#include "uTcpClientOs.h"
#include "uWinSock.h"
#include "uWinText.h"

#include <mstcpip.h>

#include <cstring>
#include <utility>

namespace kivo {

namespace {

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
    // Winsock reports a failed connect in the third set, not as writable, so without it a refused
    // connection would look like one still under way. The first argument of select is ignored on
    // Windows, and the zero timeout makes this a look, not a wait.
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

} // namespace

namespace os {

// Resolves through the system and appends to AAddresses, which is not emptied first. With
// ANumericOnly the host must be a literal address, so no name server is asked; otherwise this call
// can block for as long as the resolver takes.
bool LookupTcpAddresses(const std::string& AHost, int32_t APort, bool ANumericOnly,
                        std::vector<TTcpAddress>& AAddresses, std::string& AError) {
    if (!win::StartSockets()) {
        AError = "Cannot start the network functions";
        return false;
    }
    ADDRINFOW hints{};
    // Takes both IPv4 and IPv6, so each result carries its own family for WSASocketW.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (ANumericOnly ? AI_NUMERICHOST : 0);
    ADDRINFOW* found = nullptr;
    const std::wstring host = win::Widen(AHost);
    const std::wstring service = std::to_wstring(APort);
    const int gai = GetAddrInfoW(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found) {
        // GetAddrInfoW returns Winsock error codes, so the same wording function serves here.
        AError = SocketErrorText(gai);
        return false;
    }
    // The raw sockaddr bytes are copied into a string, as the list they point into is freed right
    // after the loop.
    for (ADDRINFOW* ai = found; ai; ai = ai->ai_next)
        AAddresses.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                              std::string(reinterpret_cast<const char*>(ai->ai_addr),
                                          static_cast<std::size_t>(ai->ai_addrlen))});
    FreeAddrInfoW(found);
    return !AAddresses.empty();
}

std::string TcpRefusedText() {
    return SocketErrorText(WSAECONNREFUSED);
}

std::string TcpTimedOutText() {
    return SocketErrorText(WSAETIMEDOUT);
}

// The constructor cannot report a failure, so what it failed to create shows up here. StartSockets
// remembers its first answer, so asking again costs nothing and starts nothing twice.
bool TcpWaitsReady(std::intptr_t AWake, std::intptr_t ASocketEvent, std::string& AError) {
    if (AWake != -1 && ASocketEvent != -1 && win::StartSockets())
        return true;
    AError = "Cannot create a wake-up event";
    return false;
}

// Opens the socket and begins connecting without waiting. InProgress means the outcome is still to
// come: wait until the socket is writable, then ask TcpConnectSucceeded.
TConnectStart StartTcpConnect(const TTcpAddress& AAddress, std::intptr_t ASocketEvent,
                              std::intptr_t& ASocket, std::string& AError) {
    sockaddr_storage address{};
    // The bytes are copied into a sockaddr_storage, which is large and aligned enough for each
    // address family; a longer address would overrun it.
    if (AAddress.Address.size() > sizeof(address))
        return TConnectStart::Failed;
    std::memcpy(&address, AAddress.Address.data(), AAddress.Address.size());
    SOCKET s = ::WSASocketW(AAddress.Family, AAddress.SocketType, AAddress.Protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        AError = SocketErrorText(WSAGetLastError());
        return TConnectStart::Failed;
    }
    // Handed out before the remaining steps, which do not close the socket when they fail: from
    // here on the caller owns it, also when the result is Failed.
    ASocket = static_cast<std::intptr_t>(s);
    // Also makes the socket non-blocking: every wait goes through WaitFd.
    WSAResetEvent(AsHandle(ASocketEvent));
    // The reset before this call drops a signal left by an earlier use of the event, which would
    // end the first wait for nothing. Reading, writing, connecting and closing share one event, so
    // a waiter must check which of them happened.
    if (WSAEventSelect(s, AsHandle(ASocketEvent), FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) !=
        0) {
        AError = SocketErrorText(WSAGetLastError());
        return TConnectStart::Failed;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<int>(AAddress.Address.size())) == 0)
        return TConnectStart::Connected;
    // On a non-blocking socket this is the normal answer: the handshake goes on in the background.
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        return TConnectStart::InProgress;
    AError = SocketErrorText(WSAGetLastError());
    return TConnectStart::Failed;
}

// Reads the result of a connect once its wait has ended. Ready from WaitFd does not mean success,
// since a refused connect ends the wait too; SO_ERROR holds the difference. If the query itself
// fails, its own error is reported instead.
bool TcpConnectSucceeded(std::intptr_t ASocket, std::string& AError) {
    int soError = 0;
    int len = sizeof(soError);
    if (::getsockopt(AsSocket(ASocket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                     &len) != 0)
        soError = WSAGetLastError();
    if (soError == 0)
        return true;
    AError = SocketErrorText(soError);
    return false;
}

void SetTcpOptions(std::intptr_t ASocket, const TTcpKeepAlive& AKeepAlive) {
    const SOCKET s = AsSocket(ASocket);
    // Nagle's algorithm would hold back a small packet until earlier data is acknowledged;
    // switching it off sends short messages at once.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    if (!AKeepAlive.Enabled)
        return;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof(one));
    tcp_keepalive values{};
    values.onoff = 1;
    // The ioctl counts in milliseconds, the socket options below in seconds: an idle time of 10 is
    // passed here as 10000 and there as 10.
    values.keepalivetime = static_cast<ULONG>(AKeepAlive.IdleSeconds) * 1000u;
    values.keepaliveinterval = static_cast<ULONG>(AKeepAlive.IntervalSeconds) * 1000u;
    DWORD returned = 0;
    // Every Windows takes the two times this way; the probe count only the newer ones.
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
             nullptr);
    // The results are not checked: a Windows that does not know these options refuses them and
    // keeps the two times set by the ioctl.
    const std::pair<int, int32_t> options[] = {{TcpKeepIdleSeconds, AKeepAlive.IdleSeconds},
                                               {TcpKeepIntervalSeconds, AKeepAlive.IntervalSeconds},
                                               {TcpKeepCount, AKeepAlive.Probes}};
    for (const auto& [name, value] : options) {
        const DWORD v = static_cast<DWORD>(value);
        ::setsockopt(s, IPPROTO_TCP, name, reinterpret_cast<const char*>(&v), sizeof(v));
    }
}

// Done with AMoved at 0 means the peer has closed its side, provided ASize was not 0. AMoved is
// written only for Done.
TTcpIo ReceiveTcp(std::intptr_t ASocket, char* ABuffer, std::size_t ASize, std::size_t& AMoved,
                  std::string& AError) {
    // recv takes an int, so a larger buffer is cut to 1 GiB: a request for 3 GiB asks for
    // 0x40000000 bytes, and the caller goes by AMoved.
    const int want = static_cast<int>(ASize > 0x40000000u ? 0x40000000u : ASize);
    const int n = ::recv(AsSocket(ASocket), ABuffer, want, 0);
    if (n >= 0) {
        AMoved = static_cast<std::size_t>(n);
        return TTcpIo::Done;
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return TTcpIo::WouldBlock;
    if (err == WSAEINTR)
        return TTcpIo::Interrupted;
    AError = SocketErrorText(err);
    return TTcpIo::Failed;
}

// May take only part of the data: the caller sends the rest from AData + AMoved. ASize must not be
// 0, as a send that moves nothing is treated as a lost connection.
TTcpIo SendTcp(std::intptr_t ASocket, const char* AData, std::size_t ASize, std::size_t& AMoved,
               std::string& AError) {
    const int want = static_cast<int>(ASize > 0x40000000u ? 0x40000000u : ASize);
    const int n = ::send(AsSocket(ASocket), AData, want, 0);
    if (n > 0) {
        AMoved = static_cast<std::size_t>(n);
        return TTcpIo::Done;
    }
    // A return of 0 sets no error code, so WSAGetLastError would give a stale one; a reset
    // connection is reported instead.
    const int err = n < 0 ? WSAGetLastError() : WSAECONNRESET;
    if (err == WSAEINTR)
        return TTcpIo::Interrupted;
    if (err == WSAEWOULDBLOCK)
        return TTcpIo::WouldBlock;
    AError = SocketErrorText(err);
    return TTcpIo::Failed;
}

} // namespace os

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
    // The socket goes first, as it still signals FSocketEvent until it is closed.
    CloseSocket();
    if (FWake != -1)
        CloseHandle(AsHandle(FWake));
    if (FSocketEvent != -1)
        WSACloseEvent(AsHandle(FSocketEvent));
}

void TTcpClient::CloseSocket() noexcept {
    if (FSocket != -1) {
        ::closesocket(AsSocket(FSocket));
        // Marks the socket as gone, so a second call, such as the destructor's, does not close a
        // handle value that Windows may have given to another object.
        FSocket = -1;
    }
}

void TTcpClient::Disconnect() noexcept {
    // The flag is set before the event, so a waiter that the event wakes finds it set. Nothing
    // here resets either of them.
    FDisconnected.store(true);
    if (FWake != -1)
        SetEvent(AsHandle(FWake));
    WakeLookup();
}

// Waits for one direction until it is ready, Disconnect is called or the time is up. The deadline
// is fixed once, so wake-ups for the other direction do not lengthen the wait.
TTcpClient::TWait TTcpClient::WaitFd(bool AWrite, int32_t ATimeoutMs) {
    auto deadline = DeadlineIn(ATimeoutMs);
    const SOCKET socket = AsSocket(FSocket);
    for (;;) {
        if (FDisconnected.load())
            return TWait::Woken;
        // Looked at before sleeping, because the signal for this direction may already have been
        // used up by a wait for the other one.
        if (ReadyNow(socket, AWrite))
            return TWait::Ready;
        const int32_t left = RemainingMs(deadline);
        if (left == 0)
            return TWait::Timeout;
        // The wake event comes first because WaitForMultipleObjects reports the lowest signalled
        // index: when both are set, Disconnect wins over data.
        HANDLE handles[2] = {AsHandle(FWake), AsHandle(FSocketEvent)};
        const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(left));
        if (rc == WAIT_OBJECT_0 || FDisconnected.load())
            return TWait::Woken;
        if (rc == WAIT_OBJECT_0 + 1) {
            WSANETWORKEVENTS events{};
            // Fetches what happened and resets the event in one step; without that the next wait
            // would return at once, over and over.
            WSAEnumNetworkEvents(socket, AsHandle(FSocketEvent), &events);
            // What woke us is what we wait for: no second look needed on the fader path.
            const long wanted = AWrite ? (FD_WRITE | FD_CONNECT | FD_CLOSE) : (FD_READ | FD_CLOSE);
            // A failed connect also arrives as FD_CONNECT and a lost connection as FD_CLOSE, so
            // Ready only means that the next call will not block.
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

} // namespace kivo
