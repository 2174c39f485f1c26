// The settings dialog opened from the main window: what is restarted after it,
// and the window's own handling of console events while it is open.
#include "test_main_support.h"

#include "uSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <functional>

using namespace kivo;
using kivo::test::MainWindowTest;
using kivo::test::ReadText;
using kivo::test::TFakePeer;
using kivo::test::THeldPort;

namespace {

class SettingsFromMain : public MainWindowTest {
protected:
    // Opens the dialog from the menu handler; AWhileOpen acts on it once it shows.
    void Configure(const std::function<void(TfrmSettings&)>& AWhileOpen) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            AWhileOpen(*dialog);
        });
        FWindow->mnuConfigClick();
        EXPECT_TRUE(ran);
        Pump();
    }
    // The user picks a DHD console on a loopback port nobody answers.
    void ChooseDhd(TfrmSettings& ADialog) {
        ADialog.TypeList()->setCurrentIndex(1);
        emit ADialog.TypeList()->activated(1);
        ADialog.HostEdit()->setText("127.0.0.1");
        ADialog.PortEdit()->setText(QString::number(FClosedPort));
    }
    // A peer that is still connected to the hub answers PING.
    static bool Alive(TFakePeer& APeer) {
        APeer.Send("PING");
        return APeer.ReadUntil("PONG") == "PONG";
    }
};

} // namespace

TEST_F(SettingsFromMain, OkWithTheSamePortRestartsOnlyTheEngine) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    ASSERT_TRUE(FWindow->Hub()->Active());
    Configure([&](TfrmSettings& D) {
        ChooseDhd(D);
        D.OkButton()->click();
    });
    EXPECT_TRUE(Alive(*peer)); // the hub kept its connections
    EXPECT_EQ(FWindow->Console()->ConsoleType(), ConsoleTypeDhd52SX);
    EXPECT_TRUE(FWindow->Console()->Running());
}

TEST_F(SettingsFromMain, OkWithANewPortMovesTheHubThenRestartsTheEngine) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    const int newPort = FreePort();
    Configure([&](TfrmSettings& D) {
        ChooseDhd(D);
        D.ListenPortEdit()->setText(QString::number(newPort));
        D.OkButton()->click();
    });
    EXPECT_EQ(peer->ReadUntil("PONG"), "<closed>");
    EXPECT_TRUE(FWindow->Hub()->Active());
    EXPECT_EQ(FWindow->Hub()->Port(), newPort);
    EXPECT_TRUE(TFakePeer(newPort).Connected());
    EXPECT_EQ(FWindow->Console()->ConsoleType(), ConsoleTypeDhd52SX);
}

TEST_F(SettingsFromMain, CancelRestartsNothing) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    Configure([&](TfrmSettings& D) {
        ChooseDhd(D);
        D.ListenPortEdit()->setText(QString::number(FreePort()));
        D.CancelButton()->click();
    });
    EXPECT_TRUE(Alive(*peer));
    EXPECT_EQ(FWindow->Console()->ConsoleType(), ConsoleTypeNone);
    EXPECT_FALSE(FWindow->Console()->Running());
}

TEST_F(SettingsFromMain, AHubThatDidNotStartIsStartedAgainOnTheSamePort) {
    auto holder = std::make_unique<THeldPort>();
    AppSettings->ListenPort = holder->Port();
    Open();
    ASSERT_FALSE(FWindow->Hub()->Active());
    holder->Release();
    Configure([](TfrmSettings& D) { D.OkButton()->click(); });
    EXPECT_TRUE(FWindow->Hub()->Active());
    EXPECT_TRUE(TFakePeer(AppSettings->ListenPort).Connected());
}

TEST_F(SettingsFromMain, ApplyThenCancelCountsAsSaved) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    const int newPort = FreePort();
    Configure([&](TfrmSettings& D) {
        D.ListenPortEdit()->setText(QString::number(newPort));
        D.ApplyButton()->click();
        D.CancelButton()->click();
    });
    EXPECT_EQ(FWindow->Hub()->Port(), newPort);
    EXPECT_TRUE(FWindow->Hub()->Active());
}

TEST_F(SettingsFromMain, DhdCodesAreStillLoggedWhileTheDialogLearns) {
    THeldPort core; // the engine connects into its backlog
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->DhdPort = core.Port();
    AppSettings->Logging = true;
    Open();
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Console()->Connected(); }));
    Configure([&](TfrmSettings& D) {
        // The window's handler is passed on: calling what the engine now holds
        // reaches the dialog first, then the window's log.
        FWindow->Console()->OnDhdCode(FWindow->Console(), "0A1B2C3D");
        EXPECT_TRUE(Logged("DHD code: 0A1B2C3D"));
        D.CancelButton()->click();
    });
    // Given back: the window's handler is the engine's again.
    FWindow->Console()->OnDhdCode(FWindow->Console(), "0C0D0E0F");
    EXPECT_TRUE(Logged("DHD code: 0C0D0E0F"));
}

// Apply on the network page moves the hub at once: the listen address and the
// allow list are the hub's before it starts again, and the edits show what was saved.
TEST_F(SettingsFromMain, ApplyOnTheNetworkPageRestartsTheHubWithItsAddressAndAllowList) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    int statusChanges = 0;
    FWindow->OnStatusSettingsChanged = [&] { ++statusChanges; };
    Configure([&](TfrmSettings& D) {
        D.Pages()->setCurrentWidget(D.TabNetwork());
        D.ListenAddressEdit()->setText(" 127.0.0.1 ");
        D.AllowedHostsEdit()->setText("127.0.0.2, 127.1.0.0/16");
        D.ApplyButton()->click();
        // Only 127.0.0.2 and 127.1.x.x may connect now: the peer on 127.0.0.1 is closed.
        EXPECT_EQ(peer->ReadUntil("PONG"), "<closed>");
        EXPECT_EQ(FWindow->Hub()->ListenAddress(), "127.0.0.1");
        EXPECT_EQ(D.ListenAddressEdit()->text().toStdString(), "127.0.0.1");
        EXPECT_EQ(statusChanges, 0);
        EXPECT_FALSE(D.NetStatus()->text().isEmpty());
        EXPECT_TRUE(D.LearnLabel()->text().isEmpty());
        D.AllowedHostsEdit()->setText("127.0.0.0/8");
        D.StatusPortEdit()->setText("99999");
        D.StatusReachableCheck()->setChecked(true);
        D.OkButton()->click();
    });
    EXPECT_EQ(AppSettings->ListenAddress, "127.0.0.1");
    EXPECT_EQ(AppSettings->AllowedHosts, "127.0.0.0/8");
    EXPECT_EQ(AppSettings->StatusPort, 65535);
    EXPECT_EQ(AppSettings->StatusAddress, "");
    EXPECT_EQ(statusChanges, 1);
    TFakePeer again(AppSettings->ListenPort);
    again.Send("PING");
    EXPECT_EQ(again.ReadUntil("PONG"), "PONG");
}

TEST_F(SettingsFromMain, ABadAllowListIsRefusedWithItsReasonAndNothingIsSaved) {
    Open();
    auto peer = Peer("LIVE", "Studio");
    const std::string before = ReadText(FFolder / "KIVO-IO.ini");
    struct TCase {
        const char* Address;
        const char* Allowed;
    } cases[] = {{"", "127.0.0.2, nonsense"}, {"", "127.0.0.0/33"}, {"300.1.2.3", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Address) + "|" + c.Allowed);
        Configure([&](TfrmSettings& D) {
            D.ListenAddressEdit()->setText(c.Address);
            D.AllowedHostsEdit()->setText(c.Allowed);
            D.OkButton()->click();
            // Still open, on the network page, with the reason there.
            EXPECT_TRUE(D.isVisible());
            EXPECT_EQ(D.Pages()->currentWidget(), D.TabNetwork());
            EXPECT_FALSE(D.NetStatus()->text().isEmpty());
            D.CancelButton()->click();
        });
        EXPECT_EQ(AppSettings->AllowedHosts, "");
        EXPECT_EQ(AppSettings->ListenAddress, "");
        EXPECT_EQ(ReadText(FFolder / "KIVO-IO.ini"), before);
        EXPECT_TRUE(Alive(*peer));
    }
}

TEST_F(SettingsFromMain, ABadAllowListInTheFileKeepsTheHubClosed) {
    AppSettings->AllowedHosts = "127.0.0.2, nonsense";
    Open();
    EXPECT_FALSE(FWindow->Hub()->Active());
    EXPECT_FALSE(TFakePeer(AppSettings->ListenPort).Connected());
    bool logged = false;
    for (const std::string& line : Log())
        logged = logged || line.find("nonsense") != std::string::npos;
    EXPECT_TRUE(logged);
}
