#pragma once
// Socket calls the status page's server needs around its HTTP library: who is
// on the other end, waiting for a whole request head without taking it off the
// socket, and short replies that never wait for a slow peer.
// A socket is given as int: a descriptor on Linux, a SOCKET on Windows (a kernel
// handle, which keeps its value in 32 bits).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The dotted IPv4 address of a connected socket's peer (an IPv4-mapped IPv6
// peer is given as its IPv4 address); empty when there is none.
std::string SocketPeerAddress(int ASocket);

enum class THeadWait {
    Complete, // the head up to its blank line is in the socket's buffer
    TooLarge, // AMaxBytes arrived without the blank line
    BadHead,  // a line of the head ends in a bare LF: no HTTP client sends that
    Closed,   // the peer closed or the socket failed
    TimedOut, // nothing complete within the time allowed
    Stopped   // AStop was set
};

// What the bytes of a request head seen so far make of it (Complete, TooLarge or
// BadHead), or nothing while it may still grow. Both systems' waits judge with it.
std::optional<THeadWait> JudgeRequestHead(std::string_view ASeen, std::size_t AMaxBytes);

// Waits until the request head (up to and including the empty line) sits in
// the socket's receive buffer, without reading it, so the library that reads
// it next sees every byte. Checks AStop every ASliceMs.
THeadWait WaitForRequestHead(int ASocket, std::size_t AMaxBytes, uint32_t ATimeoutMs,
                             const std::atomic<bool>& AStop, uint32_t ASliceMs = 200);

// Sends AText if the socket takes it at once; never blocks.
void SendNoWait(int ASocket, const std::string& AText);

// Waits up to ATimeoutMs (checking AStop every slice) until the socket can be
// read / written. False on time-out, stop or error.
bool WaitSocketReadable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop);
bool WaitSocketWritable(int ASocket, uint32_t ATimeoutMs, const std::atomic<bool>& AStop);
// One read or write of at most ASize bytes once the socket is ready: the count
// moved, 0 at the peer's end (read), -1 on time-out, stop or error.
long SocketRead(int ASocket, char* ABuffer, std::size_t ASize, uint32_t ATimeoutMs,
                const std::atomic<bool>& AStop);
long SocketWrite(int ASocket, const char* AData, std::size_t ASize, uint32_t ATimeoutMs,
                 const std::atomic<bool>& AStop);
// True when the peer closed its side or sent more than was asked of it (an
// event stream's reader never sends after its request). Does not wait.
bool SocketPeerDone(int ASocket);
// Lets a listening socket bind over connections still in TIME_WAIT, and
// nothing more: a second program on the same port must fail.
void SetReuseAddressOnly(int ASocket);
// Caps what the kernel keeps unsent for this socket, so a reader that stops
// costs a known amount of memory and its writer notices soon.
void SetSendBuffer(int ASocket, int ABytes);
// Makes the calling thread yield to the program's other threads (a higher nice
// value for this thread only): the page never competes with a fader start.
void LowerThreadPriority();
// Ends both directions and frees the socket.
void CloseSocket(int ASocket);
// The text of the last failed socket call of this thread.
std::string LastSocketError();

// The names this PC goes by without asking a name server: its host name and,
// when that has a domain, its first label.
std::vector<std::string> MachineHostNames();

// Ends both directions; a thread blocked on the socket returns at once.
void ShutdownSocket(int ASocket);

// A peer that closes while the HTTP library writes to it must cost an error
// return, not the process: that library sends without MSG_NOSIGNAL.
void IgnoreBrokenPipe();

} // namespace kivo
