// The window's side of the status page: what it publishes, the counters of
// the fader path, a port that cannot be opened, and a restart after a change.
#include "TestHttp.h"
#include "test_main_support.h"

namespace kivo::test {
namespace {

// Drives a real main window and reads its status page back over loopback HTTP, so the tests judge
// the text a client of the page receives. Fader actions go straight into the console engine
// through OnTrigger, a fake peer on a socket shows what the hub sent, and PageShows polls the page
// while WaitUntil pumps the window's queue and Qt's events. The port comes from
// AppSettings->StatusPort, which the fixture sets to 0, so a test chooses one before Open or calls
// OnStatusSettingsChanged afterwards.
class MainStatus : public MainWindowTest {
protected:
    std::string Get(const std::string& APath) { return HttpGet(FWindow->StatusPort(), APath).Body; }
    // Pumps the window until the page's path shows AText.
    bool PageShows(const std::string& APath, const std::string& AText) {
        return WaitUntil([&] { return Get(APath).find(AText) != std::string::npos; });
    }
};

TEST_F(MainStatus, PublishesCardsPeersAndTheCountersOfTheFaderPath) {
    AppSettings->StatusPort = FreePort();
    Open();
    ASSERT_EQ(FWindow->StatusPort(), AppSettings->StatusPort);
    auto live = Peer("LIVE", "Live_A");
    ASSERT_TRUE(
        PageShows("/api/status", R"({"role":"LIVE","name":"Live_A","address":"127.0.0.1"})"));
    EXPECT_TRUE(
        PageShows("/api/status", R"({"title":"KIVO-LIVE","text":"Live_A","colour":"#00b050"})"));

    // This trigger finds Live_A connected and counts as acted; the stop below comes after the peer
    // has left and counts as not_sent. Together they explain the figures: two triggers, one PLAY,
    // no STOP and one unsent command.
    FWindow->Console()->OnTrigger(FWindow->Console(), caDeckStart, 1, "DHD 52SX");
    EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{"DECK 1 PLAY"});
    live.reset();
    // Closing the socket reaches the hub with a delay. Without this wait the stop could still be
    // sent to Live_A and the unsent counter would stay at 0.
    ASSERT_TRUE(WaitUntil([&] { return !FWindow->Hub()->RoleOnline("LIVE"); }));
    FWindow->Console()->OnTrigger(FWindow->Console(), caDeckStop, 3, "Axia IQ");

    ASSERT_TRUE(PageShows("/metrics", "kivo_deck_commands_unsent_total 1\n"));
    const std::string metrics = Get("/metrics");
    for (const char* line :
         {"kivo_triggers_total{action=\"deck_start\",player=\"1\",decision=\"acted\"} 1\n",
          "kivo_triggers_total{action=\"deck_stop\",player=\"3\",decision=\"not_sent\"} 1\n",
          "kivo_deck_commands_total{command=\"PLAY\"} 1\n",
          "kivo_deck_commands_total{command=\"STOP\"} 0\n",
          "kivo_trigger_to_wire_seconds_count{console=\"DHD 52SX\"} 1\n",
          "kivo_hub_peers{role=\"LIVE\"} 0\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    const std::string json = Get("/api/status");
    EXPECT_NE(json.find(R"("triggers":{"total":2,"last":{)"), std::string::npos) << json;
    EXPECT_NE(
        json.find(
            R"j("action":"deck_stop","player":3,"source":"Axia IQ","words":"Fader closed: player 3 stop (Axia IQ)"})j"),
        std::string::npos)
        << json;
    // Times on the page are written as the event log writes them; in the JSON they
    // also come as ISO 8601 with their offset.
    const std::string day = FWindow->LogStamp(0).substr(0, 10);
    EXPECT_NE(json.find("\"started_text\":\"" + day), std::string::npos) << json;
    EXPECT_NE(json.find("\"time_text\":\"" + day), std::string::npos) << json;
    // The key with its quotes and colon is 11 characters long, and a stamp such as
    // 2024-05-06T07:08:09+02:00 is 25. That puts the T at index 10 and the sign of the offset at
    // index 19, so a stamp ending in Z would not pass.
    const std::string iso = json.substr(json.find("\"started\":\"") + 11, 25);
    EXPECT_TRUE(iso.size() == 25 && iso[10] == 'T' && (iso[19] == '+' || iso[19] == '-')) << iso;
}

TEST_F(MainStatus, APortThatCannotBeOpenedIsLoggedOnceAndTheProgramGoesOn) {
    // Keeps listening on the port for the whole test, so the window's own attempt to open it must
    // fail.
    THeldPort held;
    AppSettings->StatusPort = held.Port();
    Open();
    EXPECT_EQ(FWindow->StatusPort(), 0);
    const std::string prefix =
        "ERROR: status page on port " + std::to_string(held.Port()) + " cannot be opened: ";
    int count = 0;
    for (const std::string& line : Log())
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(FWindow->Hub()->Active());
    auto live = Peer("LIVE", "Live_A");
    FWindow->Console()->OnTrigger(FWindow->Console(), caDeckStart, 2, "DHD 52SX");
    EXPECT_EQ(live->ReadUntilPong(), std::vector<std::string>{"DECK 2 PLAY"});
}

// The page's own lines carry its tag into the log file.
TEST_F(MainStatus, ItsLinesReachTheLogFileWithTheStatusTag) {
    THeldPort held;
    AppSettings->StatusPort = held.Port();
    // Has to be on before Open, because the failure is reported while the window opens.
    AppSettings->Logging = true;
    Open();
    const std::string file = LogFile();
    EXPECT_NE(file.find("] ERROR: [status] status page on port " + std::to_string(held.Port()) +
                        " cannot be opened: "),
              std::string::npos)
        << file;
}

TEST_F(MainStatus, ASettingsChangeRestartsTheServer) {
    Open();
    EXPECT_EQ(FWindow->StatusPort(), 0); // off
    const int first = FreePort();
    AppSettings->StatusPort = first;
    ASSERT_TRUE(FWindow->OnStatusSettingsChanged);
    FWindow->OnStatusSettingsChanged();
    EXPECT_EQ(FWindow->StatusPort(), first);
    EXPECT_EQ(HttpGet(first, "/api/status").Status, 200);
    const int second = FreePort();
    AppSettings->StatusPort = second;
    FWindow->OnStatusSettingsChanged();
    EXPECT_EQ(HttpGet(second, "/api/status").Status, 200);
    // The old port must be given up, not served beside the new one; status 0 here means that no
    // HTTP answer came.
    EXPECT_EQ(HttpGet(first, "/api/status").Status, 0);
    AppSettings->StatusPort = 0;
    FWindow->OnStatusSettingsChanged();
    EXPECT_EQ(HttpGet(second, "/api/status").Status, 0);
}

} // namespace
} // namespace kivo::test
