// Link health in the window: a lost console card in red with its time and reason, the
// tray icon's mark and tooltip, and the hub's port tried again once it is free.
#include "test_main_support.h"

#include "TestLoopback.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QToolTip>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace kivo::test {
namespace {

// This process as the system names it.
std::string SelfName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class MainHealth : public MainWindowTest {
protected:
    std::string Tip() const { return FWindow->Tray()->toolTip().toStdString(); }
    // The colour in the lower right corner of the tray icon, where the mark goes.
    QColor Corner() const {
        const QImage image = FWindow->Tray()->icon().pixmap(32, 32).toImage();
        return QColor(image.pixel(image.width() - 6, image.height() - 6));
    }
};

TEST_F(MainHealth, LostConsoleTurnsItsCardRedAndMarksTheTray) {
    TLoopbackServer core;
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->DhdPort = core.Port();
    Open();
    const QColor plain = Corner();
    // Nothing has answered yet: amber.
    EXPECT_EQ(FWindow->TrayMark(), TLinkState::Connecting);
    ASSERT_TRUE(core.Accept());
    auto server = Peer("SERVER", "Studio");
    auto live = Peer("LIVE", "desk1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Connected; }));
    EXPECT_EQ(Tip(), "KIVO-IO\nHub: listening\nMixing console: connected\nKIVO-Server: "
                     "connected\nKIVO-Live: connected");
    EXPECT_NE(Corner(), plain) << "the amber mark never went";

    core.DropClient();
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Lost; }));
    FWindow->RefreshStatus();
    auto* info = Find<TEllipsisLabel>("lblConsoleInfo");
    const std::string text = info->FullText().toStdString();
    const std::string head = "DHD 52SX - lost since ";
    EXPECT_TRUE(text.size() == head.size() + 8 && text.rfind(head, 0) == 0 &&
                text[head.size() + 2] == ':' && text[head.size() + 5] == ':')
        << text;
    // The reason is the tooltip's last line (the full text comes first when it is cut).
    const std::string tip = info->toolTip().toStdString();
    EXPECT_EQ(tip.substr(tip.rfind('\n') == std::string::npos ? 0 : tip.rfind('\n') + 1),
              "closed by the console")
        << tip;
    EXPECT_EQ(Find<TStatusDot>("shpConsole")->Color(), QColor(255, 0, 0));
    const QColor corner = Corner();
    EXPECT_GT(corner.red(), 180);
    EXPECT_LT(corner.green(), 60) << "no red mark on the tray icon";
    EXPECT_NE(Tip().find("Mixing console: lost since "), std::string::npos) << Tip();
    EXPECT_NE(Tip().find("(closed by the console)"), std::string::npos) << Tip();
    EXPECT_TRUE(Logged("Mixing console: lost (closed by the console)"));
    // Too soon for a notice: a link must be lost for ten seconds first.
    FWindow->HealthTick();
    EXPECT_TRUE(FWindow->TrayNoticesShown().empty());

    // Back: green and plain again.
    ASSERT_TRUE(core.Accept());
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Connected; }));
    FWindow->RefreshStatus();
    EXPECT_EQ(info->FullText().toStdString(), "DHD 52SX");
    EXPECT_EQ(FWindow->LinkHealth().Info(lkConsole).Losses, 1u);

    // KIVO-Live leaves: its card says since when, the tooltip how.
    live.reset();
    ASSERT_TRUE(WaitUntil([&] {
        return FWindow->LinkHealth().Info(lkLive).State == TLinkState::Lost &&
               !FWindow->LinkHealth().Info(lkLive).Reason.empty();
    }));
    FWindow->RefreshStatus();
    auto* liveInfo = Find<TEllipsisLabel>("lblLiveInfo");
    EXPECT_NE(liveInfo->FullText().toStdString().find("lost since"), std::string::npos);
    EXPECT_NE(liveInfo->toolTip().toStdString().find("KIVO-Live disconnected (desk1,"),
              std::string::npos)
        << liveInfo->toolTip().toStdString();
}

TEST_F(MainHealth, HubTriesAHeldPortAgainUntilItListens) {
    auto holder = std::make_unique<TLoopbackServer>(AppSettings->ListenPort);
    AppSettings->ListenAddress = "127.0.0.1";
    Open();
    EXPECT_FALSE(FWindow->Hub()->Active());
    const TLinkInfo& hub = FWindow->LinkHealth().Info(lkHub);
    EXPECT_EQ(hub.State, TLinkState::Connecting);
    // The holder is this test, of this same user: named.
    EXPECT_EQ(hub.Reason, "port " + std::to_string(AppSettings->ListenPort) + " is in use by " +
                              SelfName() + " (process " + std::to_string(getpid()) + ")");
    EXPECT_NE(Tip().find("Hub: connecting... (port "), std::string::npos) << Tip();
    holder.reset();
    // Within two tries; the timer runs while the test waits.
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->Active(); }, 15000));
    EXPECT_EQ(hub.State, TLinkState::Connected);
    EXPECT_TRUE(Logged("KIVO-IO is listening on port " + std::to_string(AppSettings->ListenPort)));
    EXPECT_TRUE(TFakePeer(AppSettings->ListenPort).Connected());
}

TEST_F(MainHealth, StatusPageTriesAHeldPortAgain) {
    auto holder = std::make_unique<TLoopbackServer>();
    AppSettings->StatusPort = holder->Port();
    AppSettings->StatusAddress = "127.0.0.1";
    AppSettings->Logging = true;
    Open();
    const TLinkInfo& page = FWindow->LinkHealth().Info(lkStatus);
    EXPECT_EQ(page.State, TLinkState::Connecting);
    EXPECT_EQ(page.Reason, "port " + std::to_string(AppSettings->StatusPort) + " is in use by " +
                               SelfName() + " (process " + std::to_string(getpid()) + ")");
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return FWindow->StatusPort() == AppSettings->StatusPort; }, 15000));
    EXPECT_EQ(page.State, TLinkState::Connected);
    EXPECT_TRUE(Logged("Status page on port " + std::to_string(AppSettings->StatusPort)));
    // In the log file with the page's tag.
    const std::string file = LogFile();
    EXPECT_NE(file.find("] INFO: [status] Status page on port " +
                        std::to_string(AppSettings->StatusPort) + "\r\n"),
              std::string::npos)
        << file;
}

// The tray icon with its red mark beside its tooltip, drawn as the tray shows them
// (KIVO_SCREENSHOT_DIR=folder writes tray-tooltip.png; without it the test is skipped).
TEST_F(MainHealth, ScreenshotOfTheTrayTooltip) {
    const char* dir = std::getenv("KIVO_SCREENSHOT_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "KIVO_SCREENSHOT_DIR not set";
    TLoopbackServer core;
    AppSettings->ConsoleType = ConsoleTypeDhd52SX;
    AppSettings->DhdPort = core.Port();
    Open();
    ASSERT_TRUE(core.Accept());
    auto server = Peer("SERVER", "automation");
    auto live = Peer("LIVE", "studio1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Connected; }));
    core.DropClient();
    ASSERT_TRUE(WaitUntil([&] { return FWindow->TrayMark() == TLinkState::Lost; }));

    QFrame shot;
    shot.setFrameShape(QFrame::Box);
    shot.setPalette(QToolTip::palette());
    shot.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&shot);
    auto* icon = new QLabel(&shot);
    icon->setPixmap(FWindow->Tray()->icon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* tip = new QLabel(FWindow->Tray()->toolTip(), &shot);
    tip->setPalette(QToolTip::palette());
    tip->setFont(QToolTip::font());
    layout->addWidget(icon);
    layout->addWidget(tip);
    shot.adjustSize();
    const std::string file = std::string(dir) + "/tray-tooltip.png";
    ASSERT_TRUE(shot.grab().save(QString::fromStdString(file)));
    std::printf("screenshot %s\n", file.c_str());
}

} // namespace
} // namespace kivo::test
