/*
 * Opens loopback TCP connections, sends requests and turns the received bytes into replies or
 * events. One-shot requests go through HttpRaw, which connects, sends, collects bytes until the
 * close or the time limit, and parses them in one go. TEventStream keeps its connection instead
 * and works in two stages: received bytes gather in FRaw, Decode moves complete chunks into
 * FEvents, and Next cuts events out of that text. Open must come before Next or WaitFor, which
 * share the same buffers and consume what they read.
 */
#pragma once
// A plain HTTP client over loopback for the status page's tests: whole
// requests written by hand, replies read to the end, and an event-stream
// reader that undoes the chunked framing.
#include "TestLoopback.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::test {

// A connection to 127.0.0.1:APort; ARcvBuf > 0 shrinks the receive buffer first,
// AFrom > 1 connects from 127.0.0.AFrom (another host to the server).
inline int HttpConnect(int APort, int ARcvBuf = 0, int AFrom = 1) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The size has to be set before connect, because TCP settles the window scaling during the
    // handshake.
    if (ARcvBuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof ARcvBuf);
    // Binding before connect fixes the source address, and port 0 leaves the port to the system.
    // AFrom = 2 gives INADDR_LOOPBACK + 1, that is 127.0.0.2.
    if (AFrom > 1) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(AFrom - 1));
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes or ATimeoutMs passes.
inline std::string ReadToEnd(int AFd, int ATimeoutMs, bool* AClosed = nullptr) {
    // The deadline is fixed once, so a peer that keeps trickling bytes can't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    std::string data;
    if (AClosed)
        *AClosed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return data;
        pollfd p{AFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return data;
        char chunk[8192];
        const ssize_t n = recv(AFd, chunk, sizeof chunk, 0);
        // An orderly close (0) and a receive error (-1) both count as closed; a time-out returns
        // the data so far with AClosed still false.
        if (n <= 0) {
            if (AClosed)
                *AClosed = true;
            return data;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
}

struct THttpReply {
    int Status = 0; // 0: no reply
    std::string Head;
    std::string Body;
    bool Closed = false; // the server closed the connection
};

// Data without the HTTP/1. prefix or without the blank line after the headers gives the default
// reply, with Status 0. The body is kept as received, so chunked framing stays in it.
inline THttpReply ParseReply(const std::string& AData) {
    THttpReply reply;
    const size_t end = AData.find("\r\n\r\n");
    if (AData.rfind("HTTP/1.", 0) != 0 || end == std::string::npos)
        return reply;
    // Offset 9 skips the version and the space: "HTTP/1.1 200 OK" gives 200.
    reply.Status = std::atoi(AData.c_str() + 9);
    // Two bytes past end keep the CR LF of the last header, so a search for a whole header line
    // works for that one too.
    reply.Head = AData.substr(0, end + 2);
    reply.Body = AData.substr(end + 4);
    return reply;
}

// Sends ARequest as it stands and reads the reply to the connection's end.
inline THttpReply HttpRaw(int APort, const std::string& ARequest, int ATimeoutMs = 5000) {
    const int fd = HttpConnect(APort);
    if (fd < 0)
        return {};
    SendAll(fd, ARequest);
    bool closed = false;
    THttpReply reply = ParseReply(ReadToEnd(fd, ATimeoutMs, &closed));
    reply.Closed = closed;
    close(fd);
    return reply;
}

inline THttpReply HttpGet(int APort, const std::string& APath, const std::string& AMethod = "GET") {
    // The request doesn't ask for the connection to be closed, so if the server keeps it open the
    // call lasts the full default time-out and returns with Closed false.
    return HttpRaw(APort, AMethod + " " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// One GET /api/events, read event by event.
class TEventStream {
public:
    ~TEventStream() {
        if (FFd >= 0)
            close(FFd);
    }
    // Sends the request; false when the connection fails.
    bool Open(int APort, int ARcvBuf = 0, int AFrom = 1) {
        FFd = HttpConnect(APort, ARcvBuf, AFrom);
        return FFd >= 0 && SendAll(FFd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Accept: text/event-stream\r\n\r\n");
    }
    int Fd() const { return FFd; }
    // Stays 0 until Next or WaitFor has received and decoded the whole response head.
    int Status() const { return FStatus; }
    // The next event within ATimeoutMs; comments and retry lines are skipped.
    bool Next(std::string& AName, std::string& AData, int ATimeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            // Decoding comes before the wait, so events already buffered are returned without
            // touching the socket.
            Decode();
            for (size_t end; (end = FEvents.find("\n\n")) != std::string::npos;) {
                const std::string block = FEvents.substr(0, end);
                FEvents.erase(0, end + 2);
                AName.clear();
                AData.clear();
                size_t at = 0;
                // The last line of a block has no line feed. For "event: a\ndata: b" (16
                // characters) the lines start at 0 and 9, then at becomes 17 and the loop ends.
                while (at <= block.size()) {
                    size_t eol = block.find('\n', at);
                    if (eol == std::string::npos)
                        eol = block.size();
                    const std::string line = block.substr(at, eol - at);
                    // Several data lines of one event are joined without a separator.
                    if (line.rfind("event: ", 0) == 0)
                        AName = line.substr(7);
                    else if (line.rfind("data: ", 0) == 0)
                        AData += line.substr(6);
                    at = eol + 1;
                }
                // A block without an event name is dropped, even if it carried data.
                if (!AName.empty())
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char chunk[16384];
            const ssize_t n = recv(FFd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            FRaw.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads events until one named AName whose data contains AText arrives.
    bool WaitFor(const std::string& AName, const std::string& AText, int ATimeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        std::string name, data;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (!Next(name, data, static_cast<int>(left < 1 ? 1 : left)))
                return false;
            // Events that don't match are already consumed, so a later call can't find them again.
            if (name == AName && data.find(AText) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    // Head first, then chunks: size line, bytes, CR LF.
    void Decode() {
        if (!FHeadDone) {
            const size_t end = FRaw.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            FStatus = std::atoi(FRaw.c_str() + 9);
            FRaw.erase(0, end + 4);
            FHeadDone = true;
        }
        for (;;) {
            const size_t eol = FRaw.find("\r\n");
            if (eol == std::string::npos)
                return;
            const size_t size = std::strtoul(FRaw.c_str(), nullptr, 16);
            // An incomplete chunk stays in FRaw until more bytes arrive. For "5\r\nhello\r\n", eol
            // is 1 and size 5, so 10 bytes are needed.
            if (FRaw.size() < eol + 2 + size + 2)
                return;
            // Chunk borders needn't match event borders: an event split over two chunks is joined
            // here.
            FEvents.append(FRaw, eol + 2, size);
            FRaw.erase(0, eol + 2 + size + 2);
        }
    }

    int FFd = -1;
    int FStatus = 0;
    bool FHeadDone = false;
    std::string FRaw;
    std::string FEvents;
};

} // namespace kivo::test
