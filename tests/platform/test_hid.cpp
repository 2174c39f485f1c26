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
    auto dev = HidBackend().Open("/nonexistent/hidraw99", code, error);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(code, ENOENT);
    EXPECT_EQ(error, std::strerror(ENOENT));
}
