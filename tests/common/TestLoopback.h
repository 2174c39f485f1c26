#pragma once
// Plain sockets on 127.0.0.1 for tests: a listening socket that stands in for a console
// or any other server the code under test connects to.
#include "TestWait.h"

#include <gtest/gtest.h>

#include "TestSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::test {

// Sends all of AData on a blocking socket; false when the other side is gone.
inline bool SendAll(TSocket AFd, std::string_view AData) {
    std::size_t done = 0;
    while (done < AData.size()) {
        const auto n = ::send(AFd, AData.data() + done, static_cast<int>(AData.size() - done),
                              NoSignal);
        if (n < 0 && Interrupted())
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
        FListen = NewTcpSocket();
#ifndef _WIN32
        // On Windows this would let a second listener share the port; TIME_WAIT never blocks a bind there.
        SetIntOption(FListen, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
        sockaddr_in addr = LoopbackAddress(APort);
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
        if (FListen != NoSocket)
            CloseSocket(FListen);
    }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    int Port() const { return FPort; }
    // The accepted connection, for socket options; -1 before an accept.
    TSocket ClientHandle() const { return FClient; }

    // Accepts the next connection (dropping the previous one); false after ATimeoutMs.
    bool Accept(int ATimeoutMs = kWaitDeadlineMs) {
        if (!WaitSocket(FListen, ATimeoutMs))
            return false;
        DropClient();
#ifdef _WIN32
        FClient = ::accept(FListen, nullptr, nullptr);
#else
        FClient = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
#endif
        return FClient != NoSocket;
    }
    void DropClient() {
        if (FClient != NoSocket)
            CloseSocket(FClient);
        FClient = NoSocket;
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
            if (left.count() <= 0 || !WaitSocket(FClient, static_cast<int>(left.count())))
                break;
            char buf[4096];
            const auto n = ::recv(FClient, buf,
                                  static_cast<int>(std::min(sizeof(buf), AWanted - got.size())), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    TSocket FListen = NoSocket;
    TSocket FClient = NoSocket;
    int FPort = 0;
};

} // namespace kivo::test
