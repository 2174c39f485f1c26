/*
 * Turns trail records, trigger counts and wire timings into the JSON, CSV and metrics text that is
 * served, reads the limit and player values of a request, and supplies the page's labels. The
 * functions keep no state between calls. A negative WireUs or AckMs means there is no value: it
 * becomes null in JSON and an empty field in CSV. JSON gives the wire time in microseconds, CSV in
 * milliseconds.
 */
#include "uTrailFormat.h"

#include "uLanguage.h"
#include "uLinkHealth.h" // IsoLocalTime
#include "uStatusFormat.h"
#include "uText.h"

#include <fmt/format.h>

#include <cstdlib>

namespace kivo {

// Puts the milliseconds between the seconds and the offset: 14:07:25+02:00 with 42 ms left over
// becomes 14:07:25.042+02:00. A C++ remainder keeps the sign of its dividend, so for a time before
// 1970 such as -1 the added 1000 and second remainder turn -1 into 999, never a minus sign.
std::string IsoLocalTimeMs(int64_t AUnixMs) {
    std::string text = IsoLocalTime(AUnixMs);
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; the offset follows.
    const int64_t ms = ((AUnixMs % 1000) + 1000) % 1000;
    // Inserting beyond the end of a string throws, so a shorter text is returned as it is.
    if (text.size() >= 19)
        text.insert(19, fmt::format(".{:03}", ms));
    return text;
}

namespace {

std::string Quoted(std::string_view AText) {
    return JsonQuoted(AText);
}

// Zero is a real measurement and prints as 0.0; only a negative value becomes null.
std::string Number(double AValue) {
    return AValue < 0 ? std::string("null") : fmt::format("{:.1f}", AValue);
}

// A CSV field: quoted where it must be, control characters made visible, and a text
// that a spreadsheet would take for a formula (=, +, -, @ first) starting with an
// apostrophe, so a peer's name can never run as one.
std::string CsvField(std::string_view AText) {
    // Controls are escaped before the tests below, so a line break in a name cannot split the row
    // and the quoting need not look for one.
    std::string text = EscapeControls(SanitizeUtf8(AText));
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        text.insert(0, 1, '\'');
    // The semicolon is included because some spreadsheet locales separate fields with it. A list
    // of several peers is therefore quoted, as PeersText joins them with one.
    if (text.find_first_of(",\";") == std::string::npos)
        return text;
    std::string out(1, '"');
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b comes out as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string PeersText(const TTrailRecord& ARecord) {
    std::string out;
    for (const TTrailPeer& peer : ARecord.Peers) {
        if (!out.empty())
            out += "; ";
        out += peer.Name.empty() ? peer.Address : peer.Name + " (" + peer.Address + ")";
    }
    return out;
}

} // namespace

std::string TrailRecordJson(const TTrailRecord& R) {
    std::string out = fmt::format("{{\"id\":{}", R.Id);
    out += ",\"time\":" + Quoted(IsoLocalTimeMs(R.UnixMs));
    out += fmt::format(",\"steady_us\":{}", R.SteadyUs);
    out += ",\"console\":" + Quoted(R.Console) + ",\"input\":" + Quoted(R.Input);
    out += std::string(",\"test\":") + (R.Test ? "true" : "false");
    out += fmt::format(",\"player\":{}", R.Player);
    out += ",\"action\":" + Quoted(R.Action);
    // The decision and ack names go in without Quoted, so they must not contain characters that
    // JSON escapes.
    out += std::string(",\"decision\":\"") + TrailDecisionName(R.Decision) + "\"";
    out += ",\"line\":" + (R.Line.empty() ? std::string("null") : Quoted(R.Line));
    out += ",\"peers\":[";
    for (std::size_t i = 0; i < R.Peers.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"name\":" + Quoted(R.Peers[i].Name) +
               ",\"address\":" + Quoted(R.Peers[i].Address) + "}";
    }
    out += "],\"wire_us\":" + Number(R.WireUs);
    out += std::string(",\"ack\":\"") + TrailAckName(R.Ack) + "\"";
    out += ",\"ack_ms\":" + Number(R.AckMs) + "}";
    return out;
}

std::string TrailJson(const std::vector<TTrailRecord>& ARecords) {
    std::string out = "{\"records\":[";
    // Only a size estimate to spare reallocations; longer records still fit, as the string grows.
    out.reserve(64 + ARecords.size() * 320);
    for (std::size_t i = 0; i < ARecords.size(); ++i) {
        if (i > 0)
            out += ',';
        out += TrailRecordJson(ARecords[i]);
    }
    return out + "]}";
}

std::string TrailCsv(const std::vector<TTrailRecord>& ARecords) {
    std::string out = "id,time,console,input,test,player,action,decision,line,peers,wire_ms,ack,"
                      "ack_ms\r\n";
    for (const TTrailRecord& R : ARecords) {
        // The thirteen values must stay in the order of the header's columns. The action and the
        // decision and ack names bypass CsvField, so they must hold no separator or quote. A
        // WireUs of 250 is written as 0.250.
        out += fmt::format(
            "{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", R.Id, IsoLocalTimeMs(R.UnixMs),
            CsvField(R.Console), CsvField(R.Input), R.Test ? 1 : 0, R.Player, R.Action,
            TrailDecisionName(R.Decision), CsvField(R.Line), CsvField(PeersText(R)),
            R.WireUs < 0 ? std::string() : fmt::format("{:.3f}", R.WireUs / 1000),
            TrailAckName(R.Ack), R.AckMs < 0 ? std::string() : fmt::format("{:.1f}", R.AckMs));
    }
    return out;
}

// Anything but one to six digits gives the default, and so does zero: "", "-5", "1234567" and "0"
// are all treated alike. The length check also keeps strtoul far from overflow. Larger values are
// cut to TrailMaxLimit.
std::size_t TrailLimit(const std::string& AValue) {
    if (AValue.empty() || AValue.size() > 6 ||
        AValue.find_first_not_of("0123456789") != std::string::npos)
        return TrailDefaultLimit;
    const unsigned long value = std::strtoul(AValue.c_str(), nullptr, 10);
    return value == 0 ? TrailDefaultLimit : std::min<std::size_t>(value, TrailMaxLimit);
}

// Accepts exactly one digit from 0 to 3; "", "4" and "12" all give -1.
int32_t TrailPlayer(const std::string& AValue) {
    if (AValue.size() != 1 || AValue[0] < '0' || AValue[0] > '3')
        return -1;
    return AValue[0] - '0';
}

std::map<std::string, std::string> TrailPageTexts() {
    std::map<std::string, std::string> texts = {
        {"t_title", LangText("Triggers", "Déclenchements", "Triggers", "Trigger")},
        {"t_time", LangText("Tijd", "Heure", "Time", "Zeit")},
        {"t_console", LangText("Mengtafel", "Console", "Console", "Mischpult")},
        {"t_input", LangText("Ontvangen", "Reçu", "Received", "Empfangen")},
        {"t_player", LangText("Speler", "Lecteur", "Player", "Player")},
        {"t_action", LangText("Actie", "Action", "Action", "Aktion")},
        {"t_decision", LangText("Besluit", "Décision", "Decision", "Entscheidung")},
        {"t_line", LangText("Regel", "Ligne", "Line", "Zeile")},
        {"t_peers", LangText("Bereikt", "Atteint", "Reached", "Erreicht")},
        {"t_wire",
         LangText("Naar kabel (ms)", "Vers le câble (ms)", "To wire (ms)", "Zum Kabel (ms)")},
        {"t_ack", LangText("Bevestiging", "Accusé", "Acknowledged", "Bestätigung")},
        {"t_all", LangText("Alle spelers", "Tous les lecteurs", "All players", "Alle Player")},
        {"t_filter", LangText("Speler", "Lecteur", "Player", "Player")},
        {"t_test", LangText("test", "test", "test", "Test")},
        {"t_next_live", TrailActionText("next_live")},
        {"t_none", LangText("Nog geen triggers", "Aucun déclenchement", "No triggers yet",
                            "Noch keine Trigger")},
    };
    // These keys are built from the same names that TrailRecordJson writes, so a record's decision
    // or ack leads to its label by adding the prefix d_ or k_. The loop lists the decisions by
    // hand, so a new one needs adding here and in TrailMetrics.
    for (const TTrailDecision d : {TTrailDecision::Acted, TTrailDecision::Suppressed,
                                   TTrailDecision::Filtered, TTrailDecision::NotSent})
        texts[std::string("d_") + TrailDecisionName(d)] = TrailDecisionText(d);
    for (const TTrailAck a : {TTrailAck::Pending, TTrailAck::Acknowledged,
                              TTrailAck::Unacknowledged, TTrailAck::NotMeasured})
        texts[std::string("k_") + TrailAckName(a)] = TrailAckText(a);
    for (const char* action : {"start", "stop", "next_live"})
        texts[std::string("a_") + action] = TrailActionText(action);
    return texts;
}

std::string TrailMetrics(const std::map<TTrail::TCountKey, uint64_t>& ACounts) {
    std::string out = "# HELP kivo_triggers_total Console events that matched a trigger, test "
                      "buttons included, by what became of them.\n"
                      "# TYPE kivo_triggers_total counter\n";
    // Every series from the first scrape on, at 0 until it happens.
    std::map<TTrail::TCountKey, uint64_t> counts = ACounts;
    for (const TTrailDecision d : {TTrailDecision::Acted, TTrailDecision::Suppressed,
                                   TTrailDecision::Filtered, TTrailDecision::NotSent}) {
        // Each decision gets three players times two deck actions plus one next_live under player
        // 0, so the four decisions make 28 series. try_emplace leaves a count that is already
        // there untouched.
        for (int32_t player = 1; player <= 3; ++player)
            for (const char* action : {"start", "stop"})
                counts.try_emplace({player, action, d}, 0);
        counts.try_emplace({0, "next_live", d}, 0);
    }
    for (const auto& [key, count] : counts) {
        const auto& [player, action, decision] = key;
        // The counts use short action names but the label uses longer ones: "stop" for player 2 is
        // exported as action="deck_stop",player="2". Other actions keep their name.
        const std::string name = action == "start"  ? "deck_start"
                                 : action == "stop" ? "deck_stop"
                                                    : action;
        out +=
            fmt::format("kivo_triggers_total{{action=\"{}\",player=\"{}\",decision=\"{}\"}} {}\n",
                        name, player, TrailDecisionName(decision), count);
    }
    return out;
}

// Writes one histogram per console type. An empty map yields just the HELP and TYPE lines.
std::string TrailWireMetrics(const std::map<std::string, TTrailWire>& AWire) {
    std::string out = "# HELP kivo_trigger_to_wire_seconds From a fader action reaching the "
                      "program to its DECK line handed to the hub, by console type.\n"
                      "# TYPE kivo_trigger_to_wire_seconds histogram\n";
    for (const auto& [console, wire] : AWire) {
        const std::string label = "console=\"" + LabelEscape(console) + "\"";
        uint64_t cumulative = 0;
        for (std::size_t i = 0; i < TrailWireBuckets.size(); ++i) {
            // Each stored bucket counts its own range only, while a Prometheus bucket includes all
            // smaller ones: stored counts of 2, 0 and 3 are written as 2, 2 and 5.
            cumulative += wire.Buckets[i];
            out += fmt::format("kivo_trigger_to_wire_seconds_bucket{{{},le=\"{}\"}} {}\n", label,
                               TrailWireBuckets[i], cumulative);
        }
        // Uses Count rather than the running sum, so timings above the last bound are included
        // too. The +Inf bucket must equal the _count line below, and both take the same field.
        out += fmt::format("kivo_trigger_to_wire_seconds_bucket{{{},le=\"+Inf\"}} {}\n", label,
                           wire.Count);
        out += fmt::format("kivo_trigger_to_wire_seconds_sum{{{}}} {}\n", label, wire.SumSeconds);
        out += fmt::format("kivo_trigger_to_wire_seconds_count{{{}}} {}\n", label, wire.Count);
    }
    return out;
}

} // namespace kivo
