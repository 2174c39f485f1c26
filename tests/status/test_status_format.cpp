// The status as text: escaping of what came from outside, and the shape of
// the JSON, the event stream and the metrics.
#include "uLanguage.h"
#include "uStatusBoard.h"
#include "uStatusFormat.h"
#include "uStatusHost.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kivo {
namespace {

// One table drives both escapers, so every row shows where they part. Labels change only the
// quote, the backslash, the line feed and bytes that are not UTF-8; JSON also escapes the carriage
// return, control characters, the angle brackets, the ampersand and the invisible marks.
TEST(StatusFormat, EscapesOutsideTextForJsonAndLabels) {
    struct TCase {
        std::string In, Json, Label;
    };
    // The row with the NUL gives its length, 9, because a string built from the bare literal would
    // stop at the NUL and never test what follows. The lone byte 0xff is not UTF-8 and becomes EF
    // BF BD, the replacement character U+FFFD, in both outputs.
    const TCase cases[] = {
        {"studio 1", "studio 1", "studio 1"},
        {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"two\nlines\r", "two\\nlines\\r", "two\\nlines\r"},
        {std::string("nul\0bell\a", 9), "nul\\u0000bell\\u0007", std::string("nul\0bell\a", 9)},
        {"</script><b>&amp;", "\\u003c/script\\u003e\\u003cb\\u003e\\u0026amp;",
         "</script><b>&amp;"},
        {"Übernahme", "Übernahme", "Übernahme"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte", "bad \xef\xbf\xbd byte"},
        // What the log makes visible: C1 (U+0085, U+009B), the separators, the
        // bidirectional marks and U+FEFF; a character next to them stays.
        {"a\u202eb\u2066c\u2069d", "a\\u202eb\\u2066c\\u2069d", "a\u202eb\u2066c\u2069d"},
        {"\u2028\u2029\u0085\u009b\ufeff\u202a", "\\u2028\\u2029\\u0085\\u009b\\ufeff\\u202a",
         "\u2028\u2029\u0085\u009b\ufeff\u202a"},
        {"\u2027\u202f\u2065\u206a\u00a0", "\u2027\u202f\u2065\u206a\u00a0",
         "\u2027\u202f\u2065\u206a\u00a0"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(JsonEscape(c.In), c.Json) << c.In;
        EXPECT_EQ(LabelEscape(c.In), c.Label) << c.In;
    }
}

// The JSON and metrics tests both compare against these values, so a change here has to be
// followed there. The quotes in the peer name must come out escaped in the document, and two
// displays, one LIVE and no SERVER give the peer counts 2, 1 and 0.
TStatusSnapshot Sample() {
    TStatusSnapshot s;
    s.Version = "1.1.0.0";
    s.Commit = "v1.0-12-g56803d9e0a1b-dirty";
    s.Language = "en";
    s.HubListening = true;
    s.HubPort = 5300;
    s.Peers = {{"LIVE", "desk \"1\"", "127.0.0.1"},
               {"DISPLAY", "wall", "198.18.0.7"},
               {"DISPLAY", "hall", "198.18.0.8"}};
    s.ServerMode = "AUTO";
    s.ConsoleType = "DHD 52SX";
    s.ConsoleConnected = true;
    s.TriggersTotal = 3;
    s.HasLastTrigger = true;
    s.LastTrigger = {
        "2026-01-02T03:04:05+01:00",      "02/01/2026 03:04:05", "deck_start", 2, "DHD 52SX",
        "Fader start player 2 (DHD 52SX)"};
    // One link in each of three states: only "connected" counts as up in the metrics, so both
    // "lost" and "off" give 0. An empty reason becomes null in the JSON. The milliseconds and the
    // written time must agree: 1767319445500 is 02:04:05 UTC, shown as 03:04:05+01:00.
    s.Links = {{"hub", "Hub", "connected", "connected", 1767312245000, "2026-01-02T01:04:05+01:00",
                "02/01/2026 01:04:05", "", 0},
               {"console", "Mixing console", "lost", "lost", 1767319445500,
                "2026-01-02T03:04:05+01:00", "02/01/2026 03:04:05", "closed by the \"console\"", 2},
               {"status", "Status page", "off", "off", 1767312245000, "2026-01-02T01:04:05+01:00",
                "02/01/2026 01:04:05", "", 0}};
    s.StartedMs = 1767312245000;
    s.Started = "2026-01-02T01:04:05+01:00";
    s.Cards[1] = {"KIVO-LIVE", "desk \"1\"", "#00b050"};
    return s;
}

TEST(StatusFormat, JsonHoldsEveryFieldOfTheStatus) {
    // The uptime is the second argument, not worked out from StartedMs, so the expected 42 does
    // not depend on the clock.
    const std::string json = StatusJson(Sample(), 42);
    // Each part is looked for on its own: the order of fields inside a part is fixed, the order of
    // the parts is not. The trigger part needs the delimiter j because its text holds a closing
    // bracket followed by a quote, which would end a plain raw string early.
    for (
        const char* part : {
            R"({"version":"1.1.0.0","commit":"v1.0-12-g56803d9e0a1b-dirty","uptime_s":42,)",
            R"("hub":{"listening":true,"port":5300,"peers":[{"role":"LIVE","name":"desk \"1\"","address":"127.0.0.1"},)",
            R"("server":{"mode":"AUTO","next_live_pending":false})",
            R"("console":{"type":"DHD 52SX","connected":true})",
            R"j("triggers":{"total":3,"last":{"time":"2026-01-02T03:04:05+01:00","time_text":"02/01/2026 03:04:05","action":"deck_start","player":2,"source":"DHD 52SX","words":"Fader start player 2 (DHD 52SX)"}})j",
            R"("started":"2026-01-02T01:04:05+01:00",)",
            R"("links":{"hub":{"state":"connected","since":"2026-01-02T01:04:05+01:00","reason":null,"losses":0,)",
            R"("console":{"state":"lost","since":"2026-01-02T03:04:05+01:00","reason":"closed by the \"console\"","losses":2,)",
            R"({"title":"KIVO-LIVE","text":"desk \"1\"","colour":"#00b050"})",
        })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    // A default snapshot has neither a last trigger nor a last delivery, and both must be null
    // rather than an object with empty fields.
    TStatusSnapshot none;
    EXPECT_NE(StatusJson(none, 0).find(R"("last":null)"), std::string::npos);
    EXPECT_NE(StatusJson(none, 0).find(R"("delivery":{"last":null})"), std::string::npos);
    // The document has to stay on one line, since an event carries its data as a single data line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    TStatusSnapshot delivered = Sample();
    delivered.HasLastDelivery = true;
    // The time is in milliseconds and is written with three decimals, so 0.25 comes out as 0.250.
    delivered.LastDelivery = {"DECK 2 PLAY", "desk1", true, true, 0.25};
    EXPECT_NE(
        StatusJson(delivered, 0)
            .find(
                R"("delivery":{"last":{"line":"DECK 2 PLAY","peer":"desk1","measured":true,"acknowledged":true,"ack_ms":0.250}})"),
        std::string::npos);
}

TEST(StatusFormat, EventsAreOneDataLineEach) {
    EXPECT_EQ(SseEvent("log", R"({"a":1})"), "event: log\ndata: {\"a\":1}\n\n");
    // A stray line break would end the data early and let the rest pose as a field.
    EXPECT_EQ(SseEvent("log", "x\n\nevent: status"), "event: log\ndata: x  event: status\n\n");
    // No category is given here, so the line must fall back to "app".
    EXPECT_EQ(LogLineJson({7, "01/02/2026 10:00:00", "Fader <start>"}),
              R"({"seq":7,"time":"01/02/2026 10:00:00","text":"Fader \u003cstart\u003e",)"
              R"("category":"app"})");
    EXPECT_EQ(LogLineJson({8, "t", "GPI", TLogCategory::ConsoleLwrpIn}),
              R"({"seq":8,"time":"t","text":"GPI","category":"console.lwrp.in"})");
}

// The page's log filter offers what its texts name: every category, and the group of
// every tag with a dot, in each language.
TEST(StatusFormat, LogFilterNamesEveryCategoryAndGroup) {
    // The language is a global shared by all tests in the process, so its value is kept here and
    // put back at the end.
    const uint8_t before = CurrentLanguage;
    for (uint8_t language = 0; language < 4; ++language) {
        CurrentLanguage = language;
        const std::map<std::string, std::string> texts = LogPageTexts();
        EXPECT_FALSE(texts.at("log_filter").empty());
        EXPECT_FALSE(texts.at("log_all").empty());
        for (const TLogCategory category : AllLogCategories) {
            const std::string tag(LogCategoryTag(category));
            // Checked with count first, so that a missing text stops the test with the tag's name;
            // at() would throw without naming it.
            ASSERT_TRUE(texts.count("c_" + tag)) << tag;
            EXPECT_FALSE(texts.at("c_" + tag).empty()) << tag;
            if (const std::size_t dot = tag.find('.'); dot != std::string::npos) {
                // Only the part before the first dot is a group: "console.lwrp.in" asks for
                // "c_console", not for "c_console.lwrp". A text equal to the bare tag would mean
                // nobody has worded the group.
                EXPECT_NE(texts.at("c_" + tag.substr(0, dot)), tag.substr(0, dot)) << tag;
            }
        }
    }
    CurrentLanguage = 2;
    EXPECT_EQ(LogPageTexts().at("c_hub"), "Hub (all)");
    EXPECT_EQ(LogPageTexts().at("c_console.lwrp.in"), "Mixing console: LiveWire received");
    CurrentLanguage = before;
}

TEST(StatusFormat, MetricsCountPeersTriggersAndTheHistogram) {
    TStatusSnapshot s = Sample();
    s.Counters.Triggers[{"deck_start", 2}] = 3;
    s.Counters.DeckCommands["PLAY"] = 3;
    s.Counters.DeckCommandsUnsent = 1;
    s.Counters.DeckCommandsUnacknowledged = 4;
    s.Counters.ConsoleLosses = 2;
    // Each bucket here holds only its own observations, while the output is cumulative: 1 up to
    // 0.0001 s, still 1 at 0.0005, then 1 + 2 = 3 from 0.001 on.
    s.Counters.WireBuckets[0] = 1; // <= 0.1 ms
    s.Counters.WireBuckets[3] = 2; // <= 1 ms
    // The +Inf bucket is taken from this count, not from the sum of the buckets: 4 against 3.
    s.Counters.WireCount = 4;      // one slower than the last bucket
    s.Counters.WireSum = 2.5;
    // The first two figures are the clients now connected and those refused, and show up as 2 and
    // 5.
    const std::string text = StatusMetrics(s, {2, 5, 1});
    // The line break at the end of each expected line pins the whole value; without it "2" would
    // also match "25".
    for (const char* line : {
             "kivo_up 1\n",
             "kivo_hub_peers{role=\"DISPLAY\"} 2\n",
             "kivo_hub_peers{role=\"LIVE\"} 1\n",
             "kivo_hub_peers{role=\"SERVER\"} 0\n",
             "kivo_console_connected 1\n",
             "kivo_console_losses_total 2\n",
             "kivo_triggers_total{action=\"deck_start\",player=\"2\"} 3\n",
             "kivo_deck_commands_total{command=\"PLAY\"} 3\n",
             "kivo_deck_commands_unsent_total 1\n",
             "kivo_deck_commands_unacknowledged_total 4\n",
             "kivo_trigger_to_wire_seconds_bucket{le=\"0.0001\"} 1\n",
             "kivo_trigger_to_wire_seconds_bucket{le=\"0.0005\"} 1\n",
             "kivo_trigger_to_wire_seconds_bucket{le=\"0.001\"} 3\n",
             "kivo_trigger_to_wire_seconds_bucket{le=\"1\"} 3\n",
             "kivo_trigger_to_wire_seconds_bucket{le=\"+Inf\"} 4\n",
             "kivo_trigger_to_wire_seconds_sum 2.5\n",
             "kivo_trigger_to_wire_seconds_count 4\n",
             "kivo_status_clients 2\n",
             "kivo_status_clients_refused_total 5\n",
             "# TYPE kivo_trigger_to_wire_seconds histogram\n",
             "kivo_link_up{link=\"hub\"} 1\n",
             "kivo_link_up{link=\"console\"} 0\n",
             "kivo_link_up{link=\"status\"} 0\n",
             "kivo_link_state_since_seconds{link=\"console\"} 1767319445.500\n",
             "kivo_link_losses_total{link=\"console\"} 2\n",
             "kivo_link_losses_total{link=\"hub\"} 0\n",
             "# TYPE kivo_link_losses_total counter\n",
             "kivo_build_info{version=\"1.1.0.0\",commit=\"v1.0-12-g56803d9e0a1b-dirty\"} 1\n",
             "kivo_start_time_seconds 1767312245.000\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST(StatusFormat, ThePageNamesNoFolderOfTheProgramOrTheUser) {
    // The first folder lies inside the second. If the shorter one were cut out first,
    // ".config/KIVO-IO/" would be left in the text. One has a trailing slash and one has none, and
    // both forms must work: a folder followed by more path vanishes with its slash, one standing
    // alone becomes a dot.
    const std::vector<std::string> folders = {"/home/anna/.config/KIVO-IO/", "/home/anna"};
    const struct {
        std::string In, Out;
    } cases[] = {
        {"Saved in /home/anna/.config/KIVO-IO/socketfilter.txt", "Saved in socketfilter.txt"},
        {"cannot write /home/anna/.config/KIVO-IO/LOG: read-only", "cannot write LOG: read-only"},
        {"folder /home/anna/.config/KIVO-IO is full", "folder . is full"},
        {"elsewhere /home/anna/notes/x.txt", "elsewhere notes/x.txt"},
        {"C:\\Users\\x is not named", "C:\\Users\\x is not named"},
        {"twice /home/anna/a and /home/anna/b", "twice a and b"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutFolders(c.In, folders), c.Out);
    // A root or empty folder must be skipped: removing "/" would eat every slash, and an empty
    // string matches everywhere.
    EXPECT_EQ(WithoutFolders("/ stays", {"/", ""}), "/ stays");
}

TEST(StatusBoard, KeepsTheLastLinesShortAndSaysWhenSomeWereMissed) {
    TStatusBoard board(3);
    // Sequence numbers start at 1, so with room for three lines the board ends up holding 3, 4 and
    // 5.
    for (int i = 1; i <= 5; ++i)
        board.AddLog("t", "line " + std::to_string(i));
    bool missed = false;
    std::vector<TStatusLogLine> lines = board.LogAfter(0, missed);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.front().Seq, 3u);
    EXPECT_EQ(lines.back().Text, "line 5");
    EXPECT_TRUE(missed);
    // The boundary: after 2 comes 3, which is still the oldest line held, so nothing was missed
    // and the flag must be set back to false.
    lines = board.LogAfter(2, missed);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_FALSE(missed);
    EXPECT_TRUE(board.LogAfter(5, missed).empty());

    // A huge line of two-byte characters is cut between characters.
    std::string huge;
    while (huge.size() < 3 * TStatusBoard::MaxLogLineBytes)
        huge += "\xc3\xa9";
    // The single "x" moves every two-byte character to an odd offset, so a cut at an even number
    // of bytes would fall inside one.
    board.AddLog("t", "x" + huge);
    lines = board.LogAfter(5, missed);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines.front().Text;
    // The limit applies to the kept text; the three dots that mark the cut come on top.
    EXPECT_LE(text.size(), TStatusBoard::MaxLogLineBytes + 3);
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    // JsonEscape would put U+FFFD in place of half a character, so an unchanged result proves the
    // cut was clean.
    EXPECT_EQ(JsonEscape(text), text); // still whole characters: nothing to repair
}

} // namespace
} // namespace kivo
