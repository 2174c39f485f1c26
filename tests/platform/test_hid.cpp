// The hidapi backend on a machine without the device: failures carry the system's reason.
#include "TestFakeHid.h"
#include "uHid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace kivo;

TEST(Hid, RealBackendIsTheDefaultAndTestsCanSwapIt) {
    IHidBackend* real = &HidBackend();
    TFakeHidBackend fake;
    SetHidBackend(&fake);
    EXPECT_EQ(&HidBackend(), &fake);
    SetHidBackend(nullptr);
    EXPECT_EQ(&HidBackend(), real);
}

TEST(Hid, OpeningAMissingNodeGivesTheSystemMessage) {
    int code = 0;
    std::string error;
#ifdef _WIN32
    auto dev = HidBackend().Open("\\\\?\\hid#vid_03eb&pid_2402#none#{4d1e55b2-f16f-11cf-88cb-001111000030}", code, error);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(code, ENOENT);
    EXPECT_FALSE(error.empty()); // Windows' own words, in the user's language
    EXPECT_TRUE(HidBackend().FindDevice(0x03EB, 0x2402).empty());
#else
    auto dev = HidBackend().Open("/nonexistent/hidraw99", code, error);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(code, ENOENT);
    EXPECT_EQ(error, std::strerror(ENOENT));
#endif
}
