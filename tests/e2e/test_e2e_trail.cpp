// The trigger trail of the real program over real sockets: a DHD start, a repeat the
// suppression holds back, a code inside an ignored message and a start with nobody
// to play it each leave their record, in order, in /api/triggers, its CSV, the event
// stream and the day's log file; the kept records stay bounded.
#include "E2eHarness.h"
#include "TestHttp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace kivo::e2e {
namespace {

using test::HttpGet;
using test::HttpRaw;
using test::TEventStream;

std::vector<unsigned char> Hex(const std::string& AHex) {
    std::vector<unsigned char> bytes;
    for (std::size_t at = 0; at + 1 < AHex.size(); at += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(AHex.substr(at, 2), nullptr, 16)));
    return bytes;
}

std::string TrailIni(int AHubPort, int ADhdPort, int AStatusPort) {
    return "[Algemeen]\r\nTaal=en\r\nLoggen=1\r\n\r\n[Netwerk]\r\nPoort=" +
           std::to_string(AHubPort) +
           "\r\n\r\n[Mengtafel]\r\nType=1\r\nDhdAdres=127.0.0.1\r\nDhdPoort=" +
           std::to_string(ADhdPort) +
           "\r\n\r\n[Speler1]\r\nDhdStart=1001A001\r\n\r\n[Speler2]\r\nDhdStart=0A1B2C3D\r\n\r\n"
           "[Speler3]\r\nDhdStart=1003A001\r\n\r\n[Bewaking]\r\nPoort=" +
           std::to_string(AStatusPort) + "\r\nAdres=127.0.0.1\r\n";
}

// Each text occurs in AText after the one before it.
void ExpectInOrder(const std::string& AText, const std::vector<std::string>& AParts) {
    std::size_t from = 0;
    for (const std::string& part : AParts) {
        const std::size_t at = AText.find(part, from);
        ASSERT_NE(at, std::string::npos) << part << "\nnot found after " << from << " in\n"
                                         << AText;
        from = at + part.size();
    }
}

class Trail : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(FStudio.Ini(), TrailIni(FHubPort, FDhd.Port(), FStatusPort));
        // Noise of the core that holds player 3's start code.
        WriteFile(FStudio.Home() / "socketfilter.txt", "# noise\r\n1003A001FF\r\n");
        ASSERT_TRUE(FProgram.Start());
        ASSERT_TRUE(FDhd.Accept()) << FProgram.Output();
        ASSERT_TRUE(test::WaitFor([&] { return Listening(FStatusPort); }, 10000))
            << FProgram.Output();
    }
    // Waits until /api/triggers holds ACount records at least.
    bool WaitForRecords(std::size_t ACount, const std::string& AQuery = "?limit=1000") {
        return test::WaitFor(
            [&] {
                FJson = HttpGet(FStatusPort, "/api/triggers" + AQuery).Body;
                std::size_t n = 0;
                for (std::size_t at = FJson.find("{\"id\":"); at != std::string::npos;
                     at = FJson.find("{\"id\":", at + 1))
                    ++n;
                FCount = n;
                return n >= ACount;
            },
            10000);
    }

    TStudio FStudio;
    TFakeDhd FDhd;
    const int FHubPort = FreePort();
    const int FStatusPort = FreePort();
    TProgram FProgram{FStudio.Home(), FStudio.Runtime()};
    std::string FJson;
    std::size_t FCount = 0;
};

TEST_F(Trail, FourCasesLeaveTheirRecordsInTheApiTheCsvTheStreamAndTheLogFile) {
    TEventStream stream;
    ASSERT_TRUE(stream.Open(FStatusPort));
    ASSERT_TRUE(stream.WaitFor("status", "\"connected\":true}"));
    {
        TPeer live;
        ASSERT_TRUE(live.Connect(FHubPort) && live.Send("HELLO LIVE desk1"));
        ASSERT_TRUE(live.Expect("PEER SERVER OFFLINE"));
        // A start and its repeat in one block: the repeat comes microseconds later,
        // well inside the 400 ms whatever the machine's load.
        ASSERT_TRUE(FDhd.Send(Hex("0A1B2C3D0A1B2C3D")));
        ASSERT_TRUE(live.Expect("DECK 2 PLAY"));
        ASSERT_TRUE(FDhd.Send(Hex("1003A001FF"))); // all of it is noise
        ASSERT_TRUE(WaitForRecords(3)) << FJson;
        ASSERT_TRUE(live.Send("PING") && live.Expect("PONG"));
        std::vector<std::string> decks;
        for (const std::string& line : live.Lines())
            if (line.rfind("DECK ", 0) == 0)
                decks.push_back(line);
        EXPECT_EQ(decks, std::vector<std::string>{"DECK 2 PLAY"})
            << "the repeat and the noise sent nothing";
    } // KIVO-Live leaves
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return HttpGet(FStatusPort, "/api/status").Body.find("\"peers\":[]") !=
                   std::string::npos;
        },
        10000));
    ASSERT_TRUE(FDhd.Send(Hex("1001A001")));
    ASSERT_TRUE(WaitForRecords(4, "?limit=5")) << FJson;
    std::printf("GET /api/triggers?limit=5\n%s\n", FJson.c_str());

    // Newest first.
    EXPECT_EQ(FCount, 4u);
    ExpectInOrder(FJson,
                  {"{\"records\":[{\"id\":4,",
                   "\"console\":\"DHD 52SX\",\"input\":\"code 1001A001\",\"test\":false,"
                   "\"player\":1,\"action\":\"start\",\"decision\":\"not_sent\",\"line\":null,"
                   "\"peers\":[],\"wire_us\":null,\"ack\":\"none\"",
                   "{\"id\":3,", "\"input\":\"code 1003A001\"",
                   "\"player\":3,\"action\":\"start\",\"decision\":\"filtered\",\"line\":null",
                   "{\"id\":2,",
                   "\"player\":2,\"action\":\"start\",\"decision\":\"suppressed\","
                   "\"line\":null,\"peers\":[]",
                   "{\"id\":1,", "\"input\":\"code 0A1B2C3D\"",
                   "\"player\":2,\"action\":\"start\",\"decision\":\"acted\","
                   "\"line\":\"DECK 2 PLAY\",\"peers\":[{\"name\":\"desk1\",\"address\":"
                   "\"127.0.0.1\"}],\"wire_us\":"});
    // KIVO-Live's system acknowledged the line (loopback can tell): the record says so.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            FJson = HttpGet(FStatusPort, "/api/triggers?player=2").Body;
            return FJson.find("\"ack\":\"acknowledged\",\"ack_ms\":") != std::string::npos;
        },
        10000))
        << FJson;
    // One player only, and a limit that is bounded.
    ASSERT_TRUE(WaitForRecords(2, "?player=2"));
    EXPECT_EQ(FCount, 2u) << FJson;
    ASSERT_TRUE(WaitForRecords(1, "?limit=1"));
    EXPECT_EQ(FCount, 1u) << FJson;
    // The same rules as the rest of the page.
    EXPECT_EQ(
        HttpRaw(FStatusPort, "GET /api/triggers HTTP/1.1\r\nHost: evil.example\r\n\r\n").Status,
        421);
    EXPECT_EQ(HttpGet(FStatusPort, "/api/triggers.csv", "POST").Status, 405);

    const test::THttpReply csv = HttpGet(FStatusPort, "/api/triggers.csv");
    ASSERT_EQ(csv.Status, 200);
    EXPECT_NE(csv.Head.find("Content-Type: text/csv"), std::string::npos) << csv.Head;
    std::istringstream lines(csv.Body);
    std::vector<std::string> rows;
    for (std::string row; std::getline(lines, row);)
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 5u) << csv.Body;
    EXPECT_EQ(rows[0], "id,time,console,input,test,player,action,decision,line,peers,wire_ms,ack,"
                       "ack_ms\r");
    const char* const decisions[] = {",not_sent,", ",filtered,", ",suppressed,", ",acted,"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(rows[i + 1].find(decisions[i]), std::string::npos) << rows[i + 1];
    EXPECT_NE(rows[4].find(",DECK 2 PLAY,desk1 (127.0.0.1),"), std::string::npos) << rows[4];
    std::printf("GET /api/triggers.csv\n%s\n", csv.Body.c_str());

    // The stream told each record as it came, oldest first, and the acknowledgement
    // that came later.
    std::vector<std::string> told; // ids as the stream told them
    bool acknowledged = false;
    std::string name, data;
    while ((told.size() < 5 || !acknowledged) && stream.Next(name, data, 10000)) {
        if (name != "trigger")
            continue;
        told.push_back(data.substr(0, data.find(',')));
        acknowledged = acknowledged || (data.rfind("{\"id\":1,", 0) == 0 &&
                                        data.find("\"ack\":\"acknowledged\"") != std::string::npos);
    }
    EXPECT_TRUE(acknowledged);
    std::vector<std::string> first; // each id the first time
    for (const std::string& id : told)
        if (std::find(first.begin(), first.end(), id) == first.end())
            first.push_back(id);
    EXPECT_EQ(first,
              (std::vector<std::string>{"{\"id\":1", "{\"id\":2", "{\"id\":3", "{\"id\":4"}));

    FProgram.Signal(SIGTERM);
    ASSERT_EQ(FProgram.WaitExit(), 0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(FStudio.Home() / "LOG"))
        if (entry.path().extension() == ".log")
            log += ReadFile(entry.path());
    // One line per record, oldest first; the event log's fader lines say the same.
    ExpectInOrder(log, {"] TRIGGER: {\"id\":1,", "\"decision\":\"acted\"", "] TRIGGER: {\"id\":2,",
                        "\"decision\":\"suppressed\"", "] TRIGGER: {\"id\":3,",
                        "\"decision\":\"filtered\"", "] TRIGGER: {\"id\":4,",
                        "\"decision\":\"not_sent\""});
    ExpectInOrder(log, {"Fader start player 2 (DHD 52SX code 0A1B2C3D): sent",
                        "Fader start player 2 (DHD 52SX code 0A1B2C3D): suppressed (repeat "
                        "within 400 ms)",
                        "Fader start player 3 (DHD 52SX code 1003A001): ignored by the socket "
                        "filter",
                        "Fader start player 1 (DHD 52SX code 1001A001): not sent: nobody "
                        "connected"});
}

TEST_F(Trail, KeepsTheLastThousandRecords) {
    // Repeats cost no send: 600 in each of two blocks make 1200 records.
    std::string block;
    for (int i = 0; i < 600; ++i)
        block += "1001A001";
    ASSERT_TRUE(FDhd.Send(Hex(block)));
    ASSERT_TRUE(WaitForRecords(600)) << FJson.substr(0, 400);
    ASSERT_TRUE(FDhd.Send(Hex(block)));
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return HttpGet(FStatusPort, "/api/triggers?limit=1").Body.find("{\"id\":1200,") !=
                   std::string::npos;
        },
        10000));
    ASSERT_TRUE(WaitForRecords(1000, "?limit=999999"));
    EXPECT_EQ(FCount, 1000u) << "no request gets more than the trail keeps";
    EXPECT_NE(FJson.find("{\"id\":201,"), std::string::npos);
    EXPECT_EQ(FJson.find("{\"id\":200,"), std::string::npos) << "the oldest went";
}

} // namespace
} // namespace kivo::e2e
