// Routing of console actions and test buttons to the peers, over a real hub.
#include "test_main_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace kivo::test {
namespace {

class MainRouting : public MainWindowTest {
protected:
    // The engine's trigger event as the worker would raise it, past the engine's
    // repeat suppression, so one test can send many.
    void Trigger(TConsoleAction AAction, int ADeck, const std::string& ASource = "DHD 52SX") {
        FWindow->Console()->OnTrigger(FWindow->Console(), AAction, ADeck, ASource);
    }
};

TEST_F(MainRouting, FaderStartGoesToEveryLivePeerAndNowhereElse) {
    Open();
    auto live1 = Peer("LIVE", "Live_A");
    auto live2 = Peer("LIVE", "Live_B");
    auto server = Peer("SERVER", "Studio");
    live1->ReadUntilPong();
    live2->ReadUntilPong();

    Trigger(caDeckStart, 2);

    EXPECT_EQ(live1->ReadUntilPong(), std::vector<std::string>{"DECK 2 PLAY"});
    EXPECT_EQ(live2->ReadUntilPong(), std::vector<std::string>{"DECK 2 PLAY"});
    EXPECT_TRUE(server->ReadUntilPong().empty());
    // Logging is off: the fader start itself leaves no line.
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("Fader"), std::string::npos) << line;
}

TEST_F(MainRouting, FaderStopFollowsTheStopActionOfThePlayer) {
    const struct {
        int StopAction;
        const char* Line;
    } cases[] = {{1, "DECK 1 PAUSE"}, {0, "DECK 1 STOP"}, {2, "DECK 1 STOP"}, {-1, "DECK 1 STOP"}};
    Open();
    auto live = Peer("LIVE", "Live");
    for (const auto& c : cases) {
        AppSettings->Decks[1].StopAction = c.StopAction;
        Trigger(caDeckStop, 1);
        EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{c.Line}) << c.StopAction;
    }
}

TEST_F(MainRouting, AbsentLiveLogsNotSentWhateverTheLoggingSwitch) {
    for (const bool logging : {false, true}) {
        AppSettings->Logging = logging;
        Open();
        const int before = FWindow->LogCount();
        AppSettings->Decks[3].StopAction = 0;
        Trigger(caDeckStop, 3, "DHD 52SX");
        std::vector<std::string> expected;
        if (logging)
            expected.push_back("Fader closed: player 3 stop (DHD 52SX)");
        expected.push_back("KIVO-Live is not connected: command not sent");
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), expected) << logging;
        FWindow.reset();
    }
}

TEST_F(MainRouting, NextLiveAsksOrCancelsAtTheServer) {
    Open();
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(Log().back(), "KIVO-Server is not connected: LIVE NEXT not sent");

    auto server = Peer("SERVER", "Studio");
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(server->ReadUntilPong(), std::vector<std::string>{"NEXTLIVE ON"});
    EXPECT_EQ(Log().back(), "LIVE NEXT requested (console)");

    server->Send("STATE AUTO 1");
    ASSERT_TRUE(WaitUntil([&] { return FWindow->Hub()->NextLivePending(); }));
    Trigger(caNextLive, 0, "console");
    EXPECT_EQ(server->ReadUntilPong(), std::vector<std::string>{"NEXTLIVE OFF"});
    EXPECT_EQ(Log().back(), "LIVE NEXT cancelled (console)");
}

TEST_F(MainRouting, LiveTestButtonsSendForTheChosenPlayer) {
    Open();
    Find<QPushButton>("btnLiveCue")->click();
    EXPECT_EQ(Log().back(), "Test: KIVO-Live is not connected, DECK 1 CUE not sent");

    auto live = Peer("LIVE", "Live");
    Find<QComboBox>("cmbTestDeck")->setCurrentIndex(2);
    const struct {
        const char* Button;
        const char* Line;
    } cases[] = {{"btnLiveCue", "DECK 3 CUE"},
                 {"btnLivePlay", "DECK 3 PLAY"},
                 {"btnLiveStop", "DECK 3 STOP"},
                 {"btnLivePause", "DECK 3 PAUSE"}};
    for (const auto& c : cases) {
        Find<QPushButton>(c.Button)->click();
        EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{c.Line});
        EXPECT_EQ(Log().back(), std::string("Test to KIVO-Live: ") + c.Line);
    }
}

TEST_F(MainRouting, ConsoleTestButtonReachesLiveThroughTheEngineWithoutAConsole) {
    AppSettings->ConsoleType = 0;
    AppSettings->Logging = true;
    Open();
    auto live = Peer("LIVE", "Live");
    Find<QPushButton>("btnTestDeck1")->click();
    EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{"DECK 1 PLAY"});
    EXPECT_EQ(Log().back(), "Fader start player 1 (test)");
}

TEST_F(MainRouting, LwrpLinesAreShownOnlyWhileLogging) {
    Open();
    TConsoleEngine* engine = FWindow->Console();
    for (const bool logging : {false, true}) {
        Find<QCheckBox>("chkUseLog")->setChecked(logging);
        const int before = FWindow->LogCount();
        engine->OnLog(engine, "LWRP: GPO 1 lhhhh");
        engine->OnLog(engine, "Connected to Axia IQ");
        engine->OnDhdCode(engine, "01 02 03 04");
        std::vector<std::string> expected;
        if (logging)
            expected.push_back("LWRP: GPO 1 lhhhh");
        expected.push_back("Connected to Axia IQ");
        if (logging)
            expected.push_back("DHD code: 01 02 03 04");
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), expected) << logging;
    }
}

TEST_F(MainRouting, HubOnAHeldPortLogsTheErrorAndWritesTheErrorEntry) {
    THeldPort held;
    AppSettings->ListenPort = held.Port();
    AppSettings->Logging = false;
    Open();
    ASSERT_FALSE(FWindow->HubError().empty());
    EXPECT_FALSE(FWindow->Hub()->Active());
    EXPECT_EQ(Log().front(), "ERROR: port " + std::to_string(held.Port()) +
                                 " cannot be opened: " + FWindow->HubError());
    const std::string file = LogFile();
    EXPECT_NE(file.find("] ERROR: Hub start\r\n    " + FWindow->HubError() + "\r\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(Find<TEllipsisLabel>("lblServerInfo")->FullText().toStdString(), "Hub not active");
}

TEST_F(MainRouting, FirstLinesComeInTheirOrder) {
    AppSettings->ConsoleType = 1;
    SocketFilter->StartRecording();
    SocketFilter->Blocked("AA BB");
    SocketFilter->StopRecording();
    CurrentLanguage = 0;
    Open();
    const std::vector<std::string> expected = {
        "KIVO-IO luistert op poort " + std::to_string(AppSettings->ListenPort),
        "Mengtafel DHD 52SX wordt verbonden...", "Socketfilter: 1 berichten worden genegeerd",
        "Aftellen tot automatisch minimaliseren: 5"};
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);
}

TEST_F(MainRouting, NoFilterCountForConsolesOutsideTcp) {
    SocketFilter->StartRecording();
    SocketFilter->Blocked("AA BB");
    SocketFilter->StopRecording();
    for (const int type : {4, 5}) {
        AppSettings->ConsoleType = type;
        Open();
        for (const std::string& line : Log())
            EXPECT_EQ(line.find("Socket filter"), std::string::npos) << type;
        FWindow.reset();
    }
}

} // namespace
} // namespace kivo::test
