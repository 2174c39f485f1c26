// The running copy receives a second start's "show" on its local socket, only that,
// and a socket left by an ended copy does not keep it from listening.
#include "uShowRequest.h"

#include "TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kivo {
namespace {

namespace fs = std::filesystem;

class ShowRequest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kivo-show-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        FPath = ShowRequestPathFor((FDir / "QUEX.KIVOIO.SingleInstance.lock").string());
    }
    void TearDown() override { fs::remove_all(FDir); }
    // Connects and sends ABytes as a peer would, then closes.
    void SendRaw(const std::string& ABytes) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, FPath.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!ABytes.empty()) {
            // A long one may be cut short when the listener hangs up first.
            const ssize_t sent = send(fd, ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
            EXPECT_GT(sent, 0);
        }
        close(fd);
    }
    fs::path FDir;
    std::string FPath;
};

TEST_F(ShowRequest, ASecondStartIsHeardAndAnswered) {
    EXPECT_EQ(FPath, (FDir / "QUEX.KIVOIO.SingleInstance.sock").string());
    std::atomic<int> shown{0};
    TShowRequestListener listener(FPath);
    std::string error;
    ASSERT_TRUE(listener.Start([&] { ++shown; }, error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(FPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(SendShowRequest(FPath, 5000, error)) << error;
        EXPECT_EQ(shown.load(), i);
    }
    // Anything but the one line is not a request.
    SendRaw("");
    SendRaw("hide\n");
    SendRaw(std::string(4096, 's'));
    EXPECT_TRUE(SendShowRequest(FPath, 5000, error)) << error;
    EXPECT_EQ(shown.load(), 4);
    listener.Stop();
    EXPECT_FALSE(fs::exists(FPath));
    EXPECT_FALSE(SendShowRequest(FPath, 1000, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ShowRequest, WhatAnEndedCopyLeftIsReplacedAndNothingElseIs) {
    {
        // A copy that was killed leaves its socket behind, with nobody listening.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, FPath.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    std::string error;
    EXPECT_FALSE(SendShowRequest(FPath, 1000, error));
    std::atomic<int> shown{0};
    {
        TShowRequestListener listener(FPath);
        ASSERT_TRUE(listener.Start([&] { ++shown; }, error)) << error;
        EXPECT_TRUE(SendShowRequest(FPath, 5000, error)) << error;
    }
    EXPECT_EQ(shown.load(), 1);

    // A file of another kind at that place is left alone, and said so.
    std::ofstream(FPath) << "not a socket";
    TShowRequestListener listener(FPath);
    EXPECT_FALSE(listener.Start([&] { ++shown; }, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_regular_file(FPath));
    // A path too long for a socket is refused with a reason, not cut.
    TShowRequestListener deep(std::string(200, 'x'));
    EXPECT_FALSE(deep.Start([] {}, error));
    EXPECT_FALSE(SendShowRequest(std::string(200, 'x'), 100, error));
}

} // namespace
} // namespace kivo
