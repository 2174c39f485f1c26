#pragma once
// The status as text: JSON for the API and the event stream, Prometheus text
// for the scraper. Everything that came from outside is escaped here.
#include "uStatusSnapshot.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kivo {

class TTrail;

// AText as the inside of a JSON string (UTF-8 kept, bad bytes repaired).
std::string JsonEscape(std::string_view AText);
// The same in its quotes: a whole JSON string.
std::string JsonQuoted(std::string_view AText);
// AText as the inside of a Prometheus label value.
std::string LabelEscape(std::string_view AText);

// The /api/status document; the counters stay out of it.
std::string StatusJson(const TStatusSnapshot& ASnapshot, uint64_t AUptimeSeconds);
// The same document of one snapshot in the two pieces around its uptime, made once for
// every request that shows that snapshot; StatusJson puts them together.
struct TStatusJsonParts {
    std::string Head; // up to the uptime
    std::string Tail; // after it
};
TStatusJsonParts StatusJsonParts(const TStatusSnapshot& ASnapshot);
std::string StatusJson(const TStatusJsonParts& AParts, uint64_t AUptimeSeconds);
// One log line as JSON: {"seq":..,"time":"..","text":"..","category":"hub.in"}.
std::string LogLineJson(const TStatusLogLine& ALine);
// The page's words for its event log filter, in the program's language: "log_filter"
// (the label), "log_all", and "c_<tag>" for every category and for every group of
// tags ("c_hub" for hub.peer, hub.in and hub.out).
std::map<std::string, std::string> LogPageTexts();
// One Server-Sent Event; AData must be one line (JSON is).
std::string SseEvent(std::string_view AName, std::string_view AData);

// Figures of the status server itself, for /metrics.
struct TServerFigures {
    uint64_t Clients = 0;        // connections being served now
    uint64_t ClientsRefused = 0; // over the limit or not on the allow list
    uint64_t StreamsDropped = 0; // event streams that fell behind
};

// With ATrail the trigger counts and the to-wire histogram come from it (by
// decision, and by console type).
std::string StatusMetrics(const TStatusSnapshot& ASnapshot, const TServerFigures& AServer,
                          const TTrail* ATrail = nullptr);

} // namespace kivo
