#pragma once
// A small blocking TCP client for the console links (DHD core, LiveWire host).
//
// Every wait is bounded and every wait also watches a wake-up signal, so
// Disconnect() from another thread ends a blocked connect, wait or read at once.
// That holds for the name lookup too: the system's resolver cannot be interrupted,
// so it runs on a thread of its own that a Disconnect() or the connect time-out
// leaves behind (it ends by itself when the resolver gives up).
// One object serves one connection: after Disconnect() or a lost connection it is
// finished, and the caller makes a new one for the next attempt.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// TCP keep-alive of the console connection, so a console that vanishes without
// closing (power cut, cable pulled) is noticed: after a second without traffic the
// other side is asked once a second, and five questions without an answer end the
// connection, 6 s after it last answered. A LAN that loses one packet in twenty
// loses five answers in a row about once in a day of quiet.
struct TTcpKeepAlive {
    bool Enabled = true;
    int32_t IdleSeconds = 1;
    int32_t IntervalSeconds = 1;
    int32_t Probes = 5;
};

// One address of a host as the system gives it: what socket() and connect() take.
struct TTcpAddress {
    int32_t Family = 0;
    int32_t SocketType = 0;
    int32_t Protocol = 0;
    std::string Address; // the socket address's bytes
};

// A name lookup: the addresses of AHost for APort, or false with a one-line reason.
// It may block for as long as it likes; the client does not wait for more than its
// time-out.
using TTcpLookup = std::function<bool(const std::string& AHost, int32_t APort,
                                      std::vector<TTcpAddress>& AAddresses, std::string& AError)>;
// The system's resolver (getaddrinfo; GetAddrInfoW on Windows).
bool SystemTcpLookup(const std::string& AHost, int32_t APort, std::vector<TTcpAddress>& AAddresses,
                     std::string& AError);
// A host that is written as an address needs no resolver: its address at once, or false.
bool NumericTcpAddress(const std::string& AHost, int32_t APort,
                       std::vector<TTcpAddress>& AAddresses);

struct TTcpLookupState; // one lookup, shared with the thread that runs it

enum class TTcpResult {
    Ok,      // data, a line or a write went through
    Timeout, // nothing within the time-out; the connection is still fine
    Closed,  // the peer closed, the connection broke, or Disconnect() was called
    TooLong, // a line longer than the maximum arrived; the connection is no longer usable
};

class TTcpClient {
public:
    static constexpr std::size_t DefaultMaxLineLength = 16384;

    explicit TTcpClient(TTcpKeepAlive AKeepAlive = {},
                        std::size_t AMaxLineLength = DefaultMaxLineLength);
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Connects within ATimeoutMs, the name lookup included. False with a one-line
    // reason (refused, timed out, unknown host, disconnected meanwhile) in LastError().
    bool Connect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs);
    // The name lookup Connect uses; empty (the default) is the system's resolver.
    void SetLookup(TTcpLookup ALookup) { FLookupFunc = std::move(ALookup); }

    // Open, not closed by the peer as far as we know, and not disconnected.
    bool Connected() const;

    // Waits up to ATimeoutMs for data and moves everything readable into the input
    // buffer. Ok as soon as the buffer holds bytes (at once when it already does),
    // Timeout when nothing came, Closed when the connection is gone and the buffer
    // is empty (bytes that came before the close are handed out first).
    TTcpResult WaitForData(int32_t ATimeoutMs);
    std::size_t Buffered() const { return FInput.size(); }
    // Takes every buffered byte.
    std::string TakeAll();

    // Reads one line ended by LF (the LF and a CR before it are removed) within
    // ATimeoutMs. A line longer than the maximum gives TooLong.
    TTcpResult ReadLine(int32_t ATimeoutMs, std::string& ALine);

    // Writes the bytes of ALine followed by CR LF; false when the connection is gone.
    bool WriteLine(std::string_view ALine, int32_t ATimeoutMs = 5000);

    // Any thread, any time, more than once: ends the connection and every wait on it.
    void Disconnect() noexcept;

    // The reason of the last failure, one line; empty when there was none.
    const std::string& LastError() const { return FLastError; }
    std::size_t MaxLineLength() const { return FMaxLineLength; }
    // The socket while connected, -1 otherwise; for inspection only.
    std::intptr_t NativeHandle() const { return FSocket; }

private:
    using TSteady = std::chrono::steady_clock;
    static int32_t RemainingMs(TSteady::time_point ADeadline);
    static TSteady::time_point DeadlineIn(int32_t AMs);
    static constexpr const char* DisconnectedText = "Disconnected";
    static constexpr const char* PeerClosedText = "Connection closed by the peer";

    enum class TWait { Ready, Timeout, Woken, Error };
    // Waits until the socket can be written (AWrite) or read, Disconnect() or the time-out.
    TWait WaitFd(bool AWrite, int32_t ATimeoutMs);
    // Reads what the socket holds right now; false when it is gone.
    bool Fill();
    // Why no read can go on (a Disconnect, a closed or broken socket), or nothing.
    std::optional<TTcpResult> ReadStopped();
    // Waits up to AWaitMs until the socket is readable; what ends the read instead
    // (time-out, Disconnect, error), or nothing when there is data to take.
    std::optional<TTcpResult> AwaitReadable(int32_t AWaitMs);
    TTcpResult LineTooLong();
    // Waits until a write that the socket could not take may go on; false, with the
    // connection marked broken, when it may not.
    bool AwaitWritable(TSteady::time_point ADeadline);
    enum class TAttempt { Connected, TryNext, GiveUp };
    // Connects to one address of the host by ADeadline. On failure AError says why, and
    // GiveUp (time-out, Disconnect) means the next address is not tried either.
    TAttempt ConnectTo(const TTcpAddress& AAddress, TSteady::time_point ADeadline,
                       std::string& AError);
    void CloseSocket() noexcept;
    void Fail(const std::string& AText);
    // The addresses of AHost by ADeadline, or false with the reason in LastError().
    bool Resolve(const std::string& AHost, int32_t APort, TSteady::time_point ADeadline,
                 std::vector<TTcpAddress>& AAddresses);
    // Starts a lookup of AHost in ALookup, or joins one of the system's resolver that
    // still runs for the same name; false with the reason in LastError().
    bool StartLookup(const std::string& AHost, int32_t APort,
                     std::shared_ptr<TTcpLookupState>& ALookup);
    // Waits for ALookup until ADeadline or a Disconnect(); its addresses, or false.
    bool AwaitLookup(const std::string& AHost, const std::shared_ptr<TTcpLookupState>& ALookup,
                     TSteady::time_point ADeadline, std::vector<TTcpAddress>& AAddresses);
    // Ends the wait of Resolve (Disconnect()).
    void WakeLookup() noexcept;

    const TTcpKeepAlive FKeepAlive;
    const std::size_t FMaxLineLength;
    // The socket, and what Disconnect() signals (an eventfd; a Win32 event on Windows).
    std::intptr_t FSocket = -1;
    std::intptr_t FWake = -1;
    std::intptr_t FSocketEvent = -1; // Windows: the socket's network events land here
    std::atomic<bool> FDisconnected{false};
    bool FPeerClosed = false; // the peer ended its side; buffered bytes are still handed out
    bool FBroken = false;     // an error or an oversized line: no further use
    std::string FInput;
    std::size_t FScanned = 0; // bytes of FInput already searched for LF
    std::string FLastError;
    TTcpLookup FLookupFunc;
    std::mutex FLookupLock;                   // FLookup against Disconnect() from another thread
    std::shared_ptr<TTcpLookupState> FLookup; // the lookup Connect waits for, if any
};

} // namespace kivo
