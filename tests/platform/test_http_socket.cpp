// Waiting for a request head on both systems: a whole head is seen without being taken,
// one cut short by the peer's half-close ends at once, and one that stays partial ends
// with the time allowed.
#include "uHttpSocket.h"

#include "TestLoopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kivo {
namespace {

using test::TSocket;

class RequestHead : public ::testing::Test {
protected:
    void SetUp() override {
        FClient = test::NewTcpSocket();
        sockaddr_in addr = test::LoopbackAddress(FServer.Port());
        ASSERT_EQ(::connect(FClient, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_TRUE(FServer.Accept());
    }
    void TearDown() override { test::CloseSocket(FClient); }
    THeadWait Wait(uint32_t ATimeoutMs) {
        return WaitForRequestHead(static_cast<int>(FServer.ClientHandle()), 8192, ATimeoutMs, FStop,
                                  50);
    }

    test::TLoopbackServer FServer;
    TSocket FClient = test::NoSocket;
    std::atomic<bool> FStop{false};
};

TEST_F(RequestHead, AWholeHeadIsSeenAndLeftForTheReader) {
    ASSERT_TRUE(test::SendAll(FClient, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(Wait(10000), THeadWait::Complete);
    EXPECT_EQ(FServer.Receive(4), "GET ");
}

#ifndef _WIN32
// (Winsock tells a peer's half-close only once the bytes before it are read, which this
// wait must not do: there the wait looks again every 20 ms and ends with its time.)
TEST_F(RequestHead, APartialHeadThatThePeerHalfClosesEndsAtOnce) {
    ASSERT_TRUE(test::SendAll(FClient, "GET / HTT"));
    ::shutdown(FClient, SHUT_WR);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(20000), THeadWait::Closed);
    // Long before the time allowed: it did not wait for bytes that cannot come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}
#endif

TEST_F(RequestHead, APartialHeadEndsWithTheTimeAllowed) {
    ASSERT_TRUE(test::SendAll(FClient, "GET / HTT"));
    EXPECT_EQ(Wait(300), THeadWait::TimedOut);
}

} // namespace
} // namespace kivo
