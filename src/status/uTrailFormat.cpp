#include "uTrailFormat.h"

#include "uLinkHealth.h" // IsoLocalTime
#include "uStatusFormat.h"
#include "uText.h"

#include <fmt/format.h>

#include <cstdlib>

namespace kivo {

std::string IsoLocalTimeMs(int64_t AUnixMs) {
    std::string text = IsoLocalTime(AUnixMs);
    // "YYYY-MM-DDTHH:MM:SS" is 19 characters; the offset follows.
    const int64_t ms = ((AUnixMs % 1000) + 1000) % 1000;
    if (text.size() >= 19)
        text.insert(19, fmt::format(".{:03}", ms));
    return text;
}

namespace {

std::string Quoted(std::string_view AText) {
    std::string out(1, '"');
    out += JsonEscape(AText);
    out += '"';
    return out;
}

std::string Number(double AValue) {
    return AValue < 0 ? std::string("null") : fmt::format("{:.1f}", AValue);
}

// A CSV field: quoted where it must be, control characters made visible, and a text
// that a spreadsheet would take for a formula (=, +, -, @ first) starting with an
// apostrophe, so a peer's name can never run as one.
std::string CsvField(std::string_view AText) {
    std::string text = EscapeControls(SanitizeUtf8(AText));
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\";") == std::string::npos)
        return text;
    std::string out(1, '"');
    for (const char c : text) {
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
        out += fmt::format(
            "{},{},{},{},{},{},{},{},{},{},{},{},{}\r\n", R.Id, IsoLocalTimeMs(R.UnixMs),
            CsvField(R.Console), CsvField(R.Input), R.Test ? 1 : 0, R.Player, R.Action,
            TrailDecisionName(R.Decision), CsvField(R.Line), CsvField(PeersText(R)),
            R.WireUs < 0 ? std::string() : fmt::format("{:.3f}", R.WireUs / 1000),
            TrailAckName(R.Ack), R.AckMs < 0 ? std::string() : fmt::format("{:.1f}", R.AckMs));
    }
    return out;
}

std::size_t TrailLimit(const std::string& AValue) {
    if (AValue.empty() || AValue.size() > 6 ||
        AValue.find_first_not_of("0123456789") != std::string::npos)
        return TrailDefaultLimit;
    const unsigned long value = std::strtoul(AValue.c_str(), nullptr, 10);
    return value == 0 ? TrailDefaultLimit : std::min<std::size_t>(value, TrailMaxLimit);
}

} // namespace kivo
