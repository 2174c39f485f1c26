// The Airence desk: report decoding, control names, the device over the fake HID backend.
#include "TestFakeHid.h"
#include "TestWait.h"
#include "uAirence.h"
#include "uConsole.h"
#include "uLanguage.h"
#include "uMainQueue.h"

#include <fmt/printf.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kivo;

namespace {

// Where access comes from the program's udev rule (Linux) the text says to install it.
std::string UdevAdvice() {
    return HidAccessComesFromUdevRule() ? "; install the udev rule of KIVO-IO" : "";
}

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

TEST_F(AirenceDeviceTest, NotFoundSpeaksTheCurrentLanguage) {
    const char* texts[] = {"Airence USB HID niet gevonden (VID 03EB, PID 2402)",
                           "Airence USB HID introuvable (VID 03EB, PID 2402)",
                           "Airence USB HID not found (VID 03EB, PID 2402)",
                           "Airence USB HID nicht gefunden (VID 03EB, PID 2402)"};
    for (uint8_t lang = 0; lang < 4; ++lang) {
        CurrentLanguage = lang;
        TAirenceDevice dev;
        std::string error = "old";
        EXPECT_FALSE(dev.Open(error));
        EXPECT_EQ(error, texts[lang]);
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
                         "): no read and write access" + UdevAdvice());
    EXPECT_EQ(error.find('\n'), std::string::npos);

    FFake.FailOpen(DeskPath, 0);
    EXPECT_TRUE(dev.Open(error));
}

// ---- the engine's connection loop for the desk --------------------------------------

namespace {

const std::string Type = "D&R Airence MK II";

// An engine on console type 5 over the fake, with a manual queue the test drains. Every
// event lands in one list, in the order the main thread sees them.
class AirenceEngineTest : public ::testing::Test {
protected:
    AirenceEngineTest() {
        SetHidBackend(&FFake);
        CurrentLanguage = 2;
        FSettings.ConsoleType = ConsoleTypeAirence;
        FEngine.OnLog = [this](TConsoleEngine*, const std::string& AText, TLogCategory, bool) {
            FEvents.push_back("log " + AText);
        };
        FEngine.OnAirenceControl = [this](TConsoleEngine*, int32_t AControl, bool AActive,
                                          const std::string& AName) {
            FEvents.push_back(fmt::sprintf("raw %d %d %s", AControl, AActive ? 1 : 0, AName));
        };
        FEngine.OnTrigger = [this](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                                   const std::string& ASource) {
            static const char* const names[] = {"start", "stop", "nextlive"};
            FEvents.push_back(fmt::sprintf("%s %d %s", names[AAction], ADeck, ASource));
        };
        FEngine.OnConnectedChange = [this](TConsoleEngine* AEngine) {
            FEvents.push_back(AEngine->Connected() ? "connected" : "disconnected");
        };
        FEngine.OnHealth = [this](TConsoleEngine*, const TConsoleLinkStatus& AHealth) {
            FHealth.push_back(AHealth.Up() ? "up" : "down " + AHealth.Text);
        };
    }
    ~AirenceEngineTest() override {
        FEngine.Stop();
        SetHidBackend(nullptr);
    }

    static TConsoleTimings Timings() {
        TConsoleTimings t;
        t.ReconnectWaitMs = 10; // the read time-out stays the program's
        return t;
    }

    // Drains the queue until the event list ends with ALast.
    bool WaitForEvent(const std::string& ALast) {
        return test::WaitFor([&] { return !FEvents.empty() && FEvents.back() == ALast; }, 5000,
                             [&] { FQueue.Drain(); });
    }
    std::vector<std::string> TakeEvents() { return std::exchange(FEvents, {}); }
    void Push(std::vector<uint8_t> AReport) { FFake.PushReport(DeskPath, std::move(AReport)); }

    TFakeHidBackend FFake;
    TManualQueue FQueue;
    // Every trigger a second after the one before: suppression stays out of the way here.
    uint64_t FNow = 0;
    TConsoleEngine FEngine{FQueue, [this] { return FNow += 1000; }, Timings()};
    TAppSettings FSettings{"unused.ini"};
    std::vector<std::string> FEvents;
    std::vector<std::string> FHealth;
};

// A 9-byte report with D1 = C5 and the given D2..D7.
std::vector<uint8_t> Report(uint8_t AD2, uint8_t AD3, uint8_t AD4, uint8_t AD5, uint8_t AD6,
                            uint8_t AD7) {
    return {0x00, 0x5A, 0xC5, AD2, AD3, AD4, AD5, AD6, AD7};
}

} // namespace

TEST_F(AirenceEngineTest, FirstReportIsRawOnlyThenChangesTriggerInControlOrder) {
    FSettings.Decks[1].AirenceControl = 27; // USB1 faderstart
    FSettings.Decks[2].AirenceControl = 1;  // knop 1
    FSettings.Decks[3].AirenceControl = 27; // shares player 1's control
    FSettings.NextLive.AirenceControl = 26; // non-stopknop
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    FEngine.Start(FSettings);
    ASSERT_TRUE(WaitForEvent("log " + Type + " connected through USB HID"));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                "connected", "log " + Type + " connected through USB HID"}));
    EXPECT_EQ(FEngine.LastHeardMs(), 0); // open, but the desk has said nothing yet

    Push(Report(0x01, 0, 0, 0, 0x01, 0)); // first: knop 1 and USB1 faderstart already active
    Push(Report(0x00, 0, 0, 0, 0x01, 0)); // knop 1 released
    // 8 bytes, from byte 0: USB1 faderstart closes
    Push({0x5A, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Push({0x5A, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x01});             // 7 bytes: ignored
    Push({0x00, 0x5A, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); // D1 not C5: ignored
    Push(Report(0, 0, 0, 0xFC, 0xC0, 0xC0));                      // bits outside the layout
    Push(Report(0x01, 0, 0, 0x02, 0x01, 0)); // knop 1, non-stopknop, USB1 faderstart at once
    Push(Report(0x01, 0, 0, 0x00, 0x01, 0)); // next live released: raw event only
    ASSERT_TRUE(WaitForEvent("raw 26 0 non-stopknop"));
    EXPECT_GT(FEngine.LastHeardMs(), 0);

    const std::string knop1 = Type + " knop 1", fader = Type + " USB1 faderstart",
                      nonstop = Type + " non-stopknop";
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                "raw 1 1 knop 1",
                                "raw 27 1 USB1 faderstart",
                                "raw 1 0 knop 1",
                                "stop 2 " + knop1,
                                "raw 27 0 USB1 faderstart",
                                "stop 1 " + fader,
                                "stop 3 " + fader,
                                "raw 1 1 knop 1",
                                "start 2 " + knop1,
                                "raw 26 1 non-stopknop",
                                "nextlive 0 " + nonstop,
                                "raw 27 1 USB1 faderstart",
                                "start 1 " + fader,
                                "start 3 " + fader,
                                "raw 26 0 non-stopknop",
                            }));
    // One state request on this connection, with the desk's bytes.
    EXPECT_EQ(FFake.Written(DeskPath),
              (std::vector<std::vector<uint8_t>>{
                  {0x00, 0x02, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));
}

TEST_F(AirenceEngineTest, MissingDeskIsReportedOncePerSeriesAndFoundWhenPlugged) {
    FEngine.Start(FSettings);
    const std::string notFound =
        "log No connection with " + Type + ": Airence USB HID not found (VID 03EB, PID 2402)";
    const std::string connected = "log " + Type + " connected through USB HID";
    ASSERT_TRUE(WaitForEvent(notFound));
    // Several more searches say nothing.
    const int finds = FFake.FindCount();
    ASSERT_TRUE(test::WaitFor([&] { return FFake.FindCount() >= finds + 3; }));

    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    ASSERT_TRUE(WaitForEvent(connected));
    Push(Report(0, 0, 0, 0, 0x01, 0)); // a fader already open when the desk came
    ASSERT_TRUE(WaitForEvent("raw 27 1 USB1 faderstart"));

    FFake.Unplug(DeskPath);
    ASSERT_TRUE(WaitForEvent(notFound));
    const int findsAfter = FFake.FindCount();
    ASSERT_TRUE(test::WaitFor([&] { return FFake.FindCount() >= findsAfter + 3; }));

    // Plugged in again: a new connection starts from nothing and asks again.
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    ASSERT_TRUE(WaitForEvent(connected));
    Push(Report(0, 0, 0, 0, 0x01, 0));
    ASSERT_TRUE(WaitForEvent("raw 27 1 USB1 faderstart"));
    FQueue.Drain();

    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                notFound, "connected", connected, "raw 27 1 USB1 faderstart",
                                "disconnected", "log Connection with " + Type + " lost", notFound,
                                "connected", connected, "raw 27 1 USB1 faderstart"}));
    EXPECT_EQ(FFake.Written(DeskPath).size(), 2u);
    EXPECT_EQ(FFake.OpenCount(DeskPath), 2);
}

TEST_F(AirenceEngineTest, ReadErrorEndsTheConnectionAndAnOpenErrorIsReportedOnce) {
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    FFake.FailOpen(DeskPath, EACCES);
    FEngine.Start(FSettings);
    const std::string denied = "log No connection with " + Type + ": " + std::strerror(EACCES) +
                               " (" + DeskPath + "): no read and write access" + UdevAdvice();
    ASSERT_TRUE(WaitForEvent(denied));
    const int finds = FFake.FindCount();
    ASSERT_TRUE(test::WaitFor([&] { return FFake.FindCount() >= finds + 3; }));
    FFake.FailOpen(DeskPath, 0);
    const std::string connected = "log " + Type + " connected through USB HID";
    ASSERT_TRUE(WaitForEvent(connected));

    FFake.PushReadError(DeskPath, EIO); // the desk is still there: found again at once
    ASSERT_TRUE(test::WaitFor([&] { return FFake.OpenCount(DeskPath) == 2; }));
    ASSERT_TRUE(WaitForEvent(connected));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                denied, "connected", connected, "disconnected",
                                "log Connection with " + Type + " lost", "connected", connected}));
    // Connected means open and read; each loss and refusal carries its reason.
    EXPECT_EQ(FHealth, (std::vector<std::string>{
                           "down " + denied.substr(denied.find(": ") + 2), "up",
                           "down read failed (error " + std::to_string(EIO) + ")", "up"}));
}

TEST_F(AirenceEngineTest, StopIsNoticedWithinOneRead) {
    EXPECT_EQ(TConsoleTimings{}.AirenceReadMs, 200u);
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    FEngine.Start(FSettings);
    ASSERT_TRUE(test::WaitFor([&] { return FFake.WaitingReads() == 1; }));
    FEngine.Stop(); // joins the worker: returns once the read it waited in has ended
    EXPECT_FALSE(FEngine.Running());
    EXPECT_EQ(FFake.OpenHandles(DeskPath), 0);
    for (uint32_t t : FFake.ReadTimeouts())
        EXPECT_EQ(t, 200u);
    // Stopping is no loss of the desk.
    FQueue.Drain();
    for (const auto& e : FEvents)
        EXPECT_EQ(e.find("lost"), std::string::npos) << e;
}

TEST_F(AirenceEngineTest, ConnectedTextInEveryLanguage) {
    const char* const texts[] = {"%s verbonden via USB HID", "%s connecté par USB HID",
                                 "%s connected through USB HID", "%s über USB HID verbunden"};
    FFake.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    for (uint8_t lang = 0; lang < 4; ++lang) {
        CurrentLanguage = lang;
        FEngine.Start(FSettings);
        EXPECT_TRUE(WaitForEvent("log " + fmt::sprintf(texts[lang], Type))) << +lang;
        FEngine.Stop();
        TakeEvents();
    }
    CurrentLanguage = 2;
}
