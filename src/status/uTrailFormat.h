#pragma once
// The trigger trail as text: one JSON object per record (the /api/triggers document,
// the event stream and the log file's trail lines all use it) and CSV for a
// spreadsheet. Field names are English and stable; everything that came from outside
// is escaped here.
#include "uTrail.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kivo {

// The most records a request may ask for, and what it gets without asking.
inline constexpr std::size_t TrailMaxLimit = 1000;
inline constexpr std::size_t TrailDefaultLimit = 100;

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

} // namespace kivo
