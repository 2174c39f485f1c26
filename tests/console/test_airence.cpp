// The Airence desk: report decoding, control names, the device over the fake HID backend.
#include "uAirence.h"
#include "uLanguage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace kivo;

namespace {

const std::string DeskPath = "/dev/hidraw-desk";

std::vector<int> Active(const TAirenceStates& AStates) {
    std::vector<int> on;
    for (int i = 1; i <= AirenceControlCount; ++i)
        if (AStates[i])
            on.push_back(i);
    return on;
}

// Puts a fresh fake in place of hidapi for one test.
class AirenceDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { SetHidBackend(&FFake); }
    void TearDown() override { SetHidBackend(nullptr); }
    TFakeHidBackend FFake;
};

} // namespace

TEST(AirenceDecode, ReportsAndLayout) {
    struct {
        std::vector<uint8_t> Report;
        bool Ok;
        std::vector<int> On;
    } cases[] = {
        // 9 bytes: report id, then D0..D7
        {{0x00, 0x11, 0xC5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, true, {1}},
        {{0x00, 0x11, 0xC5, 0x80, 0x01, 0x80, 0x00, 0x00, 0x00}, true, {8, 9, 24}},
        // 8 bytes: D0..D7 from byte 0
        {{0x11, 0xC5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, true, {1}},
        {{0x11, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20}, true, {27, 38}},
        // D5 bits 0 and 1 are controls 25 and 26; higher bits of D5, D6, D7 are nothing
        {{0x00, 0x00, 0xC5, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0xC0}, true, {25, 26}},
        {{0x00, 0x00, 0xC5, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0xFF},
         true,
         {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38}},
        // more than 9 bytes: still read from byte 1
        {{0x00, 0x00, 0xC5, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, true, {2}},
        // not a report
        {{0x11, 0xC5, 0x01, 0x00, 0x00, 0x00, 0x00}, false, {}},
        {{}, false, {}},
        {{0x00, 0x11, 0xC4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, false, {}},
        {{0x11, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, false, {}},
        // a 9-byte report whose C5 sits where an 8-byte one would have it
        {{0x11, 0xC5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, {}},
    };
    for (const auto& c : cases) {
        TAirenceStates states;
        states.fill(true);
        EXPECT_EQ(DecodeAirenceReport(c.Report, states), c.Ok) << c.Report.size() << " bytes";
        EXPECT_EQ(Active(states), c.On);
        EXPECT_FALSE(states[0]);
    }
}

TEST(AirenceDecode, ControlNames) {
    struct {
        int32_t Control;
        const char* Name;
    } cases[] = {
        {1, "knop 1"},           {24, "knop 24"},  {25, "encoderknop"},  {26, "non-stopknop"},
        {27, "USB1 faderstart"}, {28, "USB1 ON"},  {29, "USB1 CUE"},     {30, "USB2 faderstart"},
        {33, "USB3 faderstart"}, {38, "USB4 CUE"}, {39, "bediening 39"}, {0, "bediening 0"},
        {-1, "bediening -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AirenceControlName(c.Control), c.Name);
}

TEST_F(AirenceDeviceTest, NotFoundIsTheSameTextInEveryLanguage) {
    for (uint8_t lang = 0; lang < 4; ++lang) {
        CurrentLanguage = lang;
        TAirenceDevice dev;
        std::string error = "old";
        EXPECT_FALSE(dev.Open(error));
        EXPECT_EQ(error, "Airence USB HID niet gevonden (VID 03EB, PID 2402)");
        EXPECT_FALSE(dev.IsOpen());
    }
    CurrentLanguage = 2;
    // Another HID device is not the desk.
    FFake.Plug("/dev/hidraw-mouse", 0x046D, 0xC077);
    FFake.Plug("/dev/hidraw-other", AirenceVendorId, 0x2403);
    EXPECT_EQ(FindAirencePath(), "");
}

TEST_F(AirenceDeviceTest, FirstDeskWinsAndGetsTheStateRequest) {
    FFake.Plug("/dev/hidraw-mouse", 0x046D, 0xC077);
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    FFake.Plug("/dev/hidraw-second", AirenceVendorId, AirenceProductId);
    EXPECT_EQ(FindAirencePath(), DeskPath);

    TAirenceDevice dev;
    EXPECT_FALSE(dev.RequestState()); // closed
    std::string error;
    ASSERT_TRUE(dev.Open(error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(dev.RequestState());
    const std::vector<std::vector<uint8_t>> expected = {
        {0x00, 0x02, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    EXPECT_EQ(FFake.Written(DeskPath), expected);
    EXPECT_EQ(FFake.OpenCount("/dev/hidraw-second"), 0);

    // Opening again closes the handle it had first.
    ASSERT_TRUE(dev.Open(error));
    EXPECT_EQ(FFake.OpenHandles(DeskPath), 1);
    dev.Close();
    EXPECT_EQ(FFake.OpenHandles(DeskPath), 0);
    EXPECT_FALSE(dev.IsOpen());
}

TEST_F(AirenceDeviceTest, ReadsReportsTimeOutsShortReportsAndErrors) {
    TAirenceDevice dev;
    std::vector<uint8_t> report{1, 2, 3};
    EXPECT_FALSE(dev.ReadReport(10, report));
    EXPECT_EQ(dev.LastError(), uint32_t(EBADF));

    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    std::string error;
    ASSERT_TRUE(dev.Open(error));
    const std::vector<uint8_t> nine = {0x00, 0x11, 0xC5, 0x01, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> eight = {0x11, 0xC5, 0x01, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> seven = {0x11, 0xC5, 0x01, 0, 0, 0, 0};
    FFake.PushReport(DeskPath, nine);
    FFake.PushReport(DeskPath, eight);
    FFake.PushReport(DeskPath, seven);
    FFake.PushReadError(DeskPath, EPIPE);

    EXPECT_TRUE(dev.ReadReport(200, report));
    EXPECT_EQ(report, nine);
    EXPECT_TRUE(dev.ReadReport(200, report));
    EXPECT_EQ(report, eight);
    EXPECT_FALSE(dev.ReadReport(200, report));
    EXPECT_EQ(report, seven);
    EXPECT_EQ(dev.LastError(), 0u);
    EXPECT_FALSE(dev.ReadReport(200, report));
    EXPECT_EQ(dev.LastError(), uint32_t(EPIPE));
    // Nothing queued: a time-out, which is not an error.
    EXPECT_FALSE(dev.ReadReport(5, report));
    EXPECT_EQ(dev.LastError(), 0u);
    EXPECT_TRUE(report.empty());

    // Unplugged: what was queued is still read, then the read fails.
    FFake.PushReport(DeskPath, nine);
    FFake.Unplug(DeskPath);
    EXPECT_TRUE(dev.ReadReport(200, report));
    EXPECT_FALSE(dev.ReadReport(200, report));
    EXPECT_EQ(dev.LastError(), uint32_t(ENODEV));
    EXPECT_EQ(FindAirencePath(), "");
}

TEST_F(AirenceDeviceTest, OpenErrorNamesTheSystemMessageAndMissingAccess) {
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    TAirenceDevice dev;
    std::string error;

    FFake.FailOpen(DeskPath, EBUSY);
    EXPECT_FALSE(dev.Open(error));
    EXPECT_EQ(error, std::string(std::strerror(EBUSY)) + " (" + DeskPath + ")");

    CurrentLanguage = 2;
    FFake.FailOpen(DeskPath, EACCES);
    EXPECT_FALSE(dev.Open(error));
    EXPECT_EQ(error, std::string(std::strerror(EACCES)) + " (" + DeskPath +
                         "): no read and write access; install the udev rule of KIVO-IO");
    EXPECT_EQ(error.find('\n'), std::string::npos);

    FFake.FailOpen(DeskPath, 0);
    EXPECT_TRUE(dev.Open(error));
}
