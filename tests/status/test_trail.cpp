// The trigger trail: what it keeps (bounded, newest first, acknowledgements found
// again by id) and how it reads as JSON and CSV when what came in was hostile.
#include "uTrail.h"
#include "uTrailFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Builds sample records and checks how a trail stores them and how they turn into JSON and CSV
// text. The trail tests add records, which get rising ids, then read them back newest first and
// use an id to attach an acknowledgement. The format tests set ids by hand and pass records
// straight to the formatters, so they need no trail. Acted records alone carry a line, a peer, a
// wire time and a pending acknowledgement; other decisions leave those fields at their defaults,
// which the JSON test relies on.
TTrailRecord Record(int32_t APlayer, const std::string& AAction, TTrailDecision ADecision) {
    TTrailRecord r;
    r.UnixMs = 1767560000123; // a fixed instant; the text is local time
    r.SteadyUs = 42;
    r.Console = "DHD 52SX";
    r.Input = "1001A001";
    r.Player = APlayer;
    r.Action = AAction;
    r.Decision = ADecision;
    if (ADecision == TTrailDecision::Acted) {
        r.Line = "DECK " + std::to_string(APlayer) + " PLAY";
        r.Peers = {{"desk1", "127.0.0.1:40000"}};
        r.WireUs = 85.25;
        r.Ack = TTrailAck::Pending;
    }
    return r;
}

TEST(Trail, KeepsTheLastRecordsWithinItsCapacityAndCountsThemAll) {
    TTrail trail(1000);
    // Two threads add at once, as the worker and a test button may.
    auto add = [&trail](int32_t APlayer) {
        // Each thread uses its own player number, so a lost update would show up in that player's
        // count.
        for (int i = 0; i < 5000; ++i)
            trail.Add(Record(APlayer, "start", TTrailDecision::Acted));
    };
    std::thread a(add, 1), b(add, 2);
    a.join();
    b.join();
    EXPECT_EQ(trail.Size(), 1000u);
    // Asking for more than is kept returns just what is there. Ids start at 1, so after 10000 adds
    // the last 1000 are 9001 to 10000.
    const auto latest = trail.Latest(5000);
    ASSERT_EQ(latest.size(), 1000u);
    EXPECT_EQ(latest.front().Id, 10000u);
    EXPECT_EQ(latest.back().Id, 9001u);
    // Neighbours must differ by exactly one: a gap or a repeated id would mean the two threads got
    // in each other's way.
    for (std::size_t i = 1; i < latest.size(); ++i)
        EXPECT_EQ(latest[i].Id + 1, latest[i - 1].Id);
    // The counts outlive the records: 5000 per player, though only 1000 records remain.
    const auto counts = trail.Counts();
    EXPECT_EQ((counts.at({1, "start", TTrailDecision::Acted})), 5000u);
    EXPECT_EQ((counts.at({2, "start", TTrailDecision::Acted})), 5000u);
}

TEST(Trail, FiltersByPlayerAndFindsAnAcknowledgementByItsId) {
    TTrail trail(4);
    const uint64_t first = trail.Add(Record(1, "start", TTrailDecision::Acted));
    trail.Add(Record(2, "start", TTrailDecision::Suppressed));
    const uint64_t third = trail.Add(Record(1, "stop", TTrailDecision::NotSent));
    EXPECT_TRUE(trail.SetAck(first, TTrailAck::Acknowledged, 0.4));
    // The second argument selects the player; record 2 belongs to player 2 and is left out.
    const auto ones = trail.Latest(10, 1);
    ASSERT_EQ(ones.size(), 2u);
    EXPECT_EQ(ones[0].Id, third);
    EXPECT_EQ(ones[1].Ack, TTrailAck::Acknowledged);
    EXPECT_DOUBLE_EQ(ones[1].AckMs, 0.4);
    // Pushed out: an acknowledgement that comes too late finds nothing.
    for (int i = 0; i < 4; ++i)
        trail.Add(Record(3, "start", TTrailDecision::Acted));
    EXPECT_FALSE(trail.SetAck(first, TTrailAck::Acknowledged, 1));
    // Ids have reached 7, so this asks for what follows 5 and gets 6 and 7; the given id itself is
    // excluded.
    EXPECT_EQ(trail.Since(trail.Latest(1)[0].Id - 2).size(), 2u);
}

TEST(TrailFormat, JsonHasEveryFieldAndEscapesWhatCameFromOutside) {
    TTrailRecord r = Record(2, "start", TTrailDecision::Acted);
    r.Id = 7;
    r.Peers = {{"desk\"1</script>\xe2\x80\xae", "127.0.0.1:40000"}};
    const std::string json = TrailRecordJson(r);
    // The wire time is matched by its start, so both 85.2 and 85.25 would pass.
    for (const char* field :
         {"\"id\":7", "\"steady_us\":42", "\"console\":\"DHD 52SX\"", "\"input\":\"1001A001\"",
          "\"test\":false", "\"player\":2", "\"action\":\"start\"", "\"decision\":\"acted\"",
          "\"line\":\"DECK 2 PLAY\"", "\"address\":\"127.0.0.1:40000\"", "\"wire_us\":85.2",
          "\"ack\":\"pending\"", "\"ack_ms\":null"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    EXPECT_EQ(json.find("</script>"), std::string::npos);
    EXPECT_NE(json.find("desk\\\"1"), std::string::npos);
    // The wall clock with milliseconds and the offset.
    EXPECT_NE(json.find(".123"), std::string::npos);
    const std::string none = TrailRecordJson(Record(1, "stop", TTrailDecision::NotSent));
    EXPECT_NE(none.find("\"line\":null"), std::string::npos);
    EXPECT_NE(none.find("\"peers\":[]"), std::string::npos);
    EXPECT_NE(none.find("\"decision\":\"not_sent\""), std::string::npos);
    EXPECT_EQ(TrailJson({}), "{\"records\":[]}");
}

TEST(TrailFormat, CsvQuotesWhereItMustAndNeverLetsAFieldRunAsAFormula) {
    TTrailRecord r = Record(1, "start", TTrailDecision::Acted);
    r.Id = 3;
    r.Peers = {{"=HYPERLINK(\"x\")", "127.0.0.1:1"}, {"a,b", "127.0.0.1:2"}};
    r.Input = "line\r\nbreak";
    const std::string csv = TrailCsv({r});
    const std::size_t headerEnd = csv.find("\r\n");
    EXPECT_EQ(csv.substr(0, headerEnd),
              "id,time,console,input,test,player,action,decision,line,peers,wire_ms,ack,ack_ms");
    // Skips the two characters of the header's line end.
    const std::string row = csv.substr(headerEnd + 2);
    // One record is one line: the line break inside came out visible.
    EXPECT_EQ(row.find("\r\n"), row.size() - 2);
    // The peers share one field, joined by "; ". The leading = gets an apostrophe in front, inner
    // quotes are doubled, and the whole field is quoted.
    EXPECT_NE(row.find("\"'=HYPERLINK(\"\"x\"\") (127.0.0.1:1); a,b (127.0.0.1:2)\""),
              std::string::npos)
        << row;
    EXPECT_NE(row.find(",1,start,acted,DECK 1 PLAY,"), std::string::npos) << row;
    // 85.25 microseconds become 0.085 milliseconds, cut to three decimals.
    EXPECT_NE(row.find(",0.085,pending,"), std::string::npos) << row;
}

TEST(TrailFormat, LimitIsBounded) {
    // Just above the maximum is clamped, but zero, negative, partly numeric and far too large
    // input falls back to the default.
    const std::pair<const char*, std::size_t> cases[] = {
        {"", TrailDefaultLimit},
        {"5", 5},
        {"0", TrailDefaultLimit},
        {"-3", TrailDefaultLimit},
        {"1000", 1000},
        {"1001", TrailMaxLimit},
        {"99999999999", TrailDefaultLimit},
        {"12x", TrailDefaultLimit},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(TrailLimit(in), want) << in;
}

} // namespace
} // namespace kivo
