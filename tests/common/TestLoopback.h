#pragma once
// Plain sockets on 127.0.0.1 for tests: a listening socket that stands in for a console
// or any other server the code under test connects to.
#include "TestWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::test {

// Sends all of AData on a blocking socket; false when the other side is gone.
inline bool SendAll(int AFd, std::string_view AData) {
    std::size_t done = 0;
    while (done < AData.size()) {
        ssize_t n = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Listens on 127.0.0.1 (port 0 picks a free one) and talks to the connection it
// accepted last.
class TLoopbackServer {
public:
    explicit TLoopbackServer(int APort = 0, int ABacklog = 8) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(APort));
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(FListen, ABacklog) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1:" << APort;
            return;
        }
        socklen_t len = sizeof(addr);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
    }
    ~TLoopbackServer() {
        DropClient();
        if (FListen >= 0)
            ::close(FListen);
    }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    // The accepted connection, for socket options; -1 before an accept.
    int ClientHandle() const { return FClient; }

    // Accepts the next connection (dropping the previous one); false after ATimeoutMs.
    bool Accept(int ATimeoutMs = kWaitDeadlineMs) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, ATimeoutMs) != 1)
            return false;
        DropClient();
        FClient = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        return FClient >= 0;
    }
    void DropClient() {
        if (FClient >= 0)
            ::close(FClient);
        FClient = -1;
    }
    // Sends all of ABytes to the accepted connection; a failure fails the test.
    bool Send(std::string_view ABytes) {
        if (SendAll(FClient, ABytes))
            return true;
        ADD_FAILURE() << "send from 127.0.0.1:" << FPort << " failed";
        return false;
    }
    // Reads until AWanted bytes came or ATimeoutMs passed.
    std::string Receive(std::size_t AWanted, int ATimeoutMs = kWaitDeadlineMs) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (got.size() < AWanted) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{FClient, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                break;
            char buf[4096];
            ssize_t n = ::recv(FClient, buf, std::min(sizeof(buf), AWanted - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int FListen = -1;
    int FClient = -1;
    int FPort = 0;
};

} // namespace kivo::test
