#pragma once
// The trigger trail as text: one JSON object per record (the /api/triggers document,
// the event stream and the log file's trail lines all use it) and CSV for a
// spreadsheet. Field names are English and stable; everything that came from outside
// is escaped here.
#include "uTrail.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo {

// The most records a request may ask for, and what it gets without asking.
inline constexpr std::size_t TrailMaxLimit = 1000;
inline constexpr std::size_t TrailDefaultLimit = 100;
// The rows of the page's table (the event stream starts with them).
inline constexpr std::size_t TrailPageRows = 100;

// "2027-01-04T21:03:07.125+01:00": the local wall clock with milliseconds and offset.
std::string IsoLocalTimeMs(int64_t AUnixMs);

// One record: {"id":..,"time":"..","steady_us":..,"console":"..","input":"..",
// "test":false,"player":2,"action":"start","decision":"acted","line":"DECK 2 PLAY",
// "peers":[{"name":"..","address":".."}],"wire_us":..,"ack":"acknowledged","ack_ms":..}
std::string TrailRecordJson(const TTrailRecord& ARecord);
// {"records":[...]} newest first, as given.
std::string TrailJson(const std::vector<TTrailRecord>& ARecords);
// A header line and one line per record, CRLF, newest first as given.
std::string TrailCsv(const std::vector<TTrailRecord>& ARecords);
// The limit of a request's "limit" parameter: absent or bad gives the default, and
// nothing asks for more than the maximum.
std::size_t TrailLimit(const std::string& AValue);
// The player of a request's "player" parameter: 0..3, or -1 (every player) when
// absent or bad.
int32_t TrailPlayer(const std::string& AValue);

// The page's words for the trail's table, in the program's language ("t_..." keys,
// and "d_acted", "d_suppressed"... for the decisions).
std::map<std::string, std::string> TrailPageTexts();
// kivo_triggers_total{action,player,decision} over the whole run, with the action
// named as before ("deck_start", "deck_stop", "next_live").
std::string TrailMetrics(const std::map<TTrail::TCountKey, uint64_t>& ACounts);
// kivo_trigger_to_wire_seconds{console} from the trail's histograms.
std::string TrailWireMetrics(const std::map<std::string, TTrailWire>& AWire);

} // namespace kivo
