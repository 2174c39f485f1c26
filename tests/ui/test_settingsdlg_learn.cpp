// Learning from the running console: a real engine connected to a fake DHD core
// and a fake LiveWire host on 127.0.0.1, and to the fake HID backend for the
// Airence; the Airence test scan; the engine's handlers passed on and given back.
#include "test_settingsdlg_common.h"

#include "TestFakeHid.h"
#include "TestLoopback.h"
#include "TestWait.h"
#include "uAirence.h"
#include "uConsole.h"
#include "uHid.h"
#include "uMainQueue.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

using namespace kivo;
using kivo::test::TSettingsDlgTest;

namespace {

const auto* const QtEnv = ::testing::AddGlobalTestEnvironment(new kivo::test::TQtEnvironment);

// A console on a TCP port of 127.0.0.1 that takes one connection and sends what it is given.
using TFakeConsole = kivo::test::TLoopbackServer;

const QString Waiting = "Waiting...";
const QString Armed = "Now operate the fader or button on the console...";
const QString NotConnected =
    "Not connected to this console: choose type, address and port and press Apply.";

class TLearnTest : public TSettingsDlgTest {
protected:
    void SetUp() override {
        TSettingsDlgTest::SetUp();
        SetHidBackend(&FHid);
        // What the main window does with the raw events: it logs DHD codes.
        FEngine.OnDhdCode = [this](TConsoleEngine*, const std::string& ACode) {
            FMainLog.push_back("DHD code: " + ACode);
        };
    }
    void TearDown() override {
        FEngine.Stop();
        SetHidBackend(nullptr);
        TSettingsDlgTest::TearDown();
    }

    void Pump() { FQueue.Drain(); }
    bool WaitUntil(const std::function<bool()>& ACond) {
        return kivo::test::WaitFor(ACond, 5000, [this] { Pump(); });
    }
    bool ConnectTo(TFakeConsole& AConsole) {
        return AConsole.Accept() && WaitUntil([this] { return FEngine.Connected(); });
    }
    static void Click(const TfrmSettings& ADialog, int ATarget) {
        ADialog.Targets()[static_cast<size_t>(ATarget)].Button->click();
    }
    static QString Caption(const TfrmSettings& ADialog, int ATarget) {
        return ADialog.Targets()[static_cast<size_t>(ATarget)].Button->text();
    }

    TFakeHidBackend FHid;
    TManualQueue FQueue;
    TConsoleTimings FTimings = [] {
        TConsoleTimings t;
        t.ReconnectWaitMs = 50;
        return t;
    }();
    TConsoleEngine FEngine{FQueue, TickCount64, FTimings};
    std::vector<std::string> FMainLog;
};

const std::string DeskPath = "/dev/hidraw-desk";

std::vector<uint8_t> Report(uint8_t AD2, uint8_t AD6) {
    return {0x00, 0x5A, 0xC5, AD2, 0x00, 0x00, 0x00, AD6, 0x00};
}

} // namespace

TEST_F(TLearnTest, LearnButtonsComeInTheirOrderWithTheirKinds) {
    TfrmSettings dlg(nullptr, nullptr);
    const auto& t = dlg.Targets();
    ASSERT_EQ(t.size(), 18u);
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].Kind, i <= 6 ? lkDhd : i <= 13 ? lkAxia : lkAirence);
        EXPECT_EQ(t[i].Button->text(), "Learn");
        EXPECT_EQ(t[i].Button->property("tag").toInt(), static_cast<int>(i));
    }
    for (int n = 1; n <= 3; ++n) {
        const size_t p = static_cast<size_t>(n - 1);
        EXPECT_EQ(t[2 * p].CodeEdit, dlg.DhdRow(n).StartEdit);
        EXPECT_EQ(t[2 * p + 1].CodeEdit, dlg.DhdRow(n).StopEdit);
        EXPECT_EQ(t[7 + 2 * p].PinCombo, dlg.AxiaRow(n).StartPinCombo);
        EXPECT_EQ(t[8 + 2 * p].PinCombo, dlg.AxiaRow(n).StopPinCombo);
        EXPECT_EQ(t[8 + 2 * p].KindCombo, dlg.AxiaRow(n).KindCombo);
        EXPECT_EQ(t[8 + 2 * p].ChannelEdit, dlg.AxiaRow(n).ChannelEdit);
        EXPECT_EQ(t[14 + p].AirenceEdit, dlg.AirenceRow(n).ControlEdit);
    }
    EXPECT_EQ(t[6].CodeEdit, dlg.DhdRow(0).StartEdit);
    EXPECT_EQ(t[13].PinCombo, dlg.AxiaRow(0).StartPinCombo);
    EXPECT_EQ(t[17].AirenceEdit, dlg.AirenceRow(0).ControlEdit);

    // Without an engine nothing can be learned.
    Click(dlg, 0);
    EXPECT_EQ(dlg.Learning(), -1);
    EXPECT_EQ(dlg.LearnLabel()->text(), NotConnected);
}

TEST_F(TLearnTest, HandlersArePassedOnAndGivenBack) {
    std::vector<std::string> pins;
    FEngine.OnAxiaPin = [&](TConsoleEngine*, const std::string& AKind, int32_t AChannel,
                            int32_t APin) {
        pins.push_back(AKind + std::to_string(AChannel) + "/" + std::to_string(APin));
    };
    {
        TfrmSettings dlg(nullptr, &FEngine);
        FEngine.OnDhdCode(&FEngine, "0A1B");
        FEngine.OnAxiaPin(&FEngine, "GPI", 3, 4);
        FEngine.OnAirenceControl(&FEngine, 27, true, "USB1 faderstart"); // none was there
        EXPECT_EQ(FMainLog, std::vector<std::string>{"DHD code: 0A1B"});
        EXPECT_EQ(pins, std::vector<std::string>{"GPI3/4"});
    }
    // Back to what they were, the empty one included; nothing reaches the gone dialog.
    EXPECT_FALSE(FEngine.OnAirenceControl);
    FEngine.OnDhdCode(&FEngine, "0C0D");
    FEngine.OnAxiaPin(&FEngine, "GPO", 1, 2);
    EXPECT_EQ(FMainLog, (std::vector<std::string>{"DHD code: 0A1B", "DHD code: 0C0D"}));
    EXPECT_EQ(pins, (std::vector<std::string>{"GPI3/4", "GPO1/2"}));
}

TEST_F(TLearnTest, DhdCodeIsLearnedFromTheRunningCore) {
    TFakeConsole core;
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->DhdHost = "127.0.0.1";
    AppSettings->DhdPort = core.Port();
    FEngine.Start();
    ASSERT_TRUE(ConnectTo(core));

    TfrmSettings dlg(nullptr, &FEngine);
    // Buttons of another family: not connected to that console.
    for (int other : {7, 13, 14, 17}) {
        Click(dlg, other);
        EXPECT_EQ(dlg.Learning(), -1);
        EXPECT_EQ(dlg.LearnLabel()->text(), NotConnected);
        EXPECT_EQ(Caption(dlg, other), "Learn");
    }

    Click(dlg, 0); // start code of player 1
    EXPECT_EQ(dlg.Learning(), 0);
    EXPECT_EQ(Caption(dlg, 0), Waiting);
    EXPECT_EQ(dlg.LearnLabel()->text(), Armed);
    core.Send(std::string("\x01\x02\x0A\x1B\x2C\x3D", 6));
    ASSERT_TRUE(WaitUntil([&] { return dlg.Learning() == -1; }));
    EXPECT_EQ(dlg.DhdRow(1).StartEdit->text(), "0A1B2C3D");
    EXPECT_EQ(dlg.LearnLabel()->text(), "Learned: 0A1B2C3D");
    EXPECT_EQ(Caption(dlg, 0), "Learn");
    // The main window went on logging while the dialog learned.
    EXPECT_EQ(FMainLog, std::vector<std::string>{"DHD code: 0A1B2C3D"});

    // Arming another button disarms the first one.
    Click(dlg, 3);
    Click(dlg, 1);
    EXPECT_EQ(dlg.Learning(), 1);
    EXPECT_EQ(Caption(dlg, 3), "Learn");
    EXPECT_EQ(Caption(dlg, 1), Waiting);
    // A second click cancels; a code that follows changes nothing.
    Click(dlg, 1);
    EXPECT_EQ(dlg.Learning(), -1);
    EXPECT_EQ(Caption(dlg, 1), "Learn");
    EXPECT_EQ(dlg.LearnLabel()->text(), "");
    core.Send(std::string("\xAA\xBB", 2));
    ASSERT_TRUE(WaitUntil([&] { return FMainLog.size() == 2; }));
    EXPECT_EQ(dlg.DhdRow(1).StopEdit->text(), "");

    // The test scan without an Airence disarms with its own text.
    Click(dlg, 2);
    dlg.AirenceScanButton()->click();
    EXPECT_EQ(dlg.Learning(), -1);
    EXPECT_FALSE(dlg.ScanningAirence());
    EXPECT_EQ(Caption(dlg, 2), "Learn");
    EXPECT_EQ(dlg.LearnLabel()->text(),
              "Airence is not connected: select it, press Apply and try again.");

    // Changing the type ends learning too.
    Click(dlg, 4);
    Choose(dlg, 2);
    EXPECT_EQ(dlg.Learning(), -1);
    EXPECT_EQ(Caption(dlg, 4), "Learn");

    // Cancel throws the learned code away with the dialog.
    dlg.CancelButton()->click();
    EXPECT_EQ(AppSettings->Decks[1].DhdStart, "");
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(TLearnTest, AxiaPinIsLearnedAfterApplyConnectsTheLiveWireHost) {
    TFakeConsole host;
    TfrmSettings dlg(nullptr, &FEngine);
    Choose(dlg, 3);
    dlg.HostEdit()->setText("127.0.0.1");
    dlg.PortEdit()->setText(QString::number(host.Port()));
    Click(dlg, 10); // applied nothing yet: the engine runs no console
    EXPECT_EQ(dlg.LearnLabel()->text(), NotConnected);

    dlg.ApplyButton()->click();
    EXPECT_TRUE(dlg.Applied());
    EXPECT_EQ(dlg.LearnLabel()->text(), "Saved. The console is reconnecting.");
    EXPECT_EQ(FEngine.ConsoleType(), ConsoleTypeAxiaIQ);
    ASSERT_TRUE(host.Accept());
    host.Send("VER LWRP:1.4.4\r\n"); // a LiveWire host is connected once it answers
    ASSERT_TRUE(WaitUntil([this] { return FEngine.Connected(); }));

    Click(dlg, 0); // a DHD button while an Axia runs
    EXPECT_EQ(dlg.LearnLabel()->text(), NotConnected);

    struct {
        int Target;
        const char* Lines;
        QComboBox* TAxiaRow::*Pins;
        int Position;
        const char* Label;
    } cases[] = {
        // player 2's stop pin list starts with "-": position = pin
        {10, "GPI 7 hhhhh\r\nGPI 7 hhLhh\r\n", &TAxiaRow::StopPinCombo, 3, "Learned: GPI 7 pin 3"},
        // its start pin list: position = pin - 1
        {9, "GPI 7 hhhhh\r\nGPI 7 hhlhh\r\n", &TAxiaRow::StartPinCombo, 2, "Learned: GPI 7 pin 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        dlg.AxiaRow(2).KindCombo->setCurrentIndex(0);
        dlg.AxiaRow(2).ChannelEdit->setText("1");
        Click(dlg, c.Target);
        ASSERT_EQ(dlg.Learning(), c.Target);
        host.Send(c.Lines);
        ASSERT_TRUE(WaitUntil([&] { return dlg.Learning() == -1; }));
        EXPECT_EQ(dlg.AxiaRow(2).KindCombo->currentText(), "GPI");
        EXPECT_EQ(dlg.AxiaRow(2).ChannelEdit->text(), "7");
        EXPECT_EQ((dlg.AxiaRow(2).*c.Pins)->currentIndex(), c.Position);
        EXPECT_EQ((dlg.AxiaRow(2).*c.Pins)->currentText(), "3");
        EXPECT_EQ(dlg.LearnLabel()->text(), c.Label);
        EXPECT_EQ(Caption(dlg, c.Target), "Learn");
    }

    // A pin beyond the list leaves it without a selection; it saves as pin 1.
    Click(dlg, 13);
    host.Send("GPO 2 hhhhhhh\r\nGPO 2 hhhhhhl\r\n");
    ASSERT_TRUE(WaitUntil([&] { return dlg.Learning() == -1; }));
    EXPECT_EQ(dlg.AxiaRow(0).KindCombo->currentText(), "GPO");
    EXPECT_EQ(dlg.AxiaRow(0).StartPinCombo->currentIndex(), -1);
    EXPECT_EQ(dlg.LearnLabel()->text(), "Learned: GPO 2 pin 7");
    dlg.OkButton()->click();
    EXPECT_EQ(AppSettings->NextLive.AxiaChannel, 2);
    EXPECT_EQ(AppSettings->NextLive.AxiaPin, 1);
    EXPECT_EQ(AppSettings->Decks[2].AxiaKind, "GPI");
    EXPECT_EQ(AppSettings->Decks[2].AxiaChannel, 7);
    EXPECT_EQ(AppSettings->Decks[2].AxiaStartPin, 3);
    EXPECT_EQ(AppSettings->Decks[2].AxiaStopPin, 3);
}

TEST_F(TLearnTest, AirenceScanListsNewestFirstAndLearningTakesOnlyAPress) {
    std::vector<std::string> raw; // every control event, as the engine passes it on
    FEngine.OnAirenceControl = [&](TConsoleEngine*, int32_t AControl, bool AActive,
                                   const std::string&) {
        raw.push_back(std::to_string(AControl) + (AActive ? "+" : "-"));
    };
    FHid.Plug(DeskPath, AirenceVendorId, AirenceProductId);
    AppSettings->ConsoleType = ConsoleTypeAirence;
    FEngine.Start();
    ASSERT_TRUE(WaitUntil([&] { return FEngine.Connected(); }));
    FHid.PushReport(DeskPath, Report(0x01, 0x00)); // first report: knop 1 already pressed
    ASSERT_TRUE(WaitUntil([&] { return raw.size() == 1; }));

    TfrmSettings dlg(nullptr, &FEngine);
    dlg.AirenceScanButton()->click();
    EXPECT_TRUE(dlg.ScanningAirence());
    EXPECT_EQ(StripMnemonic(dlg.AirenceScanButton()->text()), "Stop test scan");

    // Armed: releasing the pressed knop does not complete, the next press does.
    Click(dlg, 14);
    FHid.PushReport(DeskPath, Report(0x00, 0x00)); // knop 1 released
    ASSERT_TRUE(WaitUntil([&] { return raw.size() == 2; }));
    EXPECT_EQ(dlg.Learning(), 14);
    FHid.PushReport(DeskPath, Report(0x00, 0x01)); // USB1 faderstart opened
    FHid.PushReport(DeskPath, Report(0x00, 0x00)); // and closed
    ASSERT_TRUE(WaitUntil([&] { return raw.size() == 4; }));
    EXPECT_EQ(dlg.Learning(), -1);
    EXPECT_EQ(dlg.AirenceRow(1).ControlEdit->text(), "27");
    EXPECT_EQ(dlg.LearnLabel()->text(), "Learned: 27 - USB1 faderstart");
    ASSERT_EQ(dlg.AirenceScan()->count(), 3);
    EXPECT_EQ(dlg.AirenceScan()->item(0)->text(), "27 - USB1 faderstart: released/closed");
    EXPECT_EQ(dlg.AirenceScan()->item(1)->text(), "27 - USB1 faderstart: pressed/open");
    EXPECT_EQ(dlg.AirenceScan()->item(2)->text(), "1 - knop 1: released/closed");

    // Off keeps the lines; on again clears them.
    dlg.AirenceScanButton()->click();
    EXPECT_FALSE(dlg.ScanningAirence());
    EXPECT_EQ(StripMnemonic(dlg.AirenceScanButton()->text()), "Start test scan");
    EXPECT_EQ(dlg.AirenceScan()->count(), 3);
    dlg.AirenceScanButton()->click();
    EXPECT_EQ(dlg.AirenceScan()->count(), 0);

    // 31 events: the newest 30 stay, newest on top.
    for (int i = 1; i <= 31; ++i)
        FHid.PushReport(DeskPath, Report(i % 2 == 1 ? 0x04 : 0x00, 0x00)); // knop 3
    ASSERT_TRUE(WaitUntil([&] { return raw.size() == 4 + 31; }));
    ASSERT_EQ(dlg.AirenceScan()->count(), 30);
    EXPECT_EQ(dlg.AirenceScan()->item(0)->text(), "3 - knop 3: pressed/open");
    EXPECT_EQ(dlg.AirenceScan()->item(29)->text(), "3 - knop 3: released/closed");
}
