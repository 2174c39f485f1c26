#pragma once
// The trigger trail: one record per console event that matched a trigger, and per
// event the program chose not to act on. It answers the questions asked after an
// on-air incident: what came in, which trigger it matched, what was decided, which
// line went to whom, how long that took and whether the peer's TCP acknowledged it.
//
// The record is filled on the thread that handled the event (the console worker,
// after the line has been sent) and reaches the trail through the report the main
// thread gets anyway; the trail has a lock of its own that the fader path never
// takes. The last ACapacity records are kept; counts per player, action and decision
// cover the whole run.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace kivo {

enum class TTrailDecision : int32_t {
    Acted,      // the line was handed to at least one peer's connection
    Suppressed, // a repeat of the same action of the same player within 400 ms
    Filtered,   // the message is in the socket filter (background noise)
    NotSent,    // no peer of the role was connected
};

// Whether the peers' TCP acknowledged the line (where the system can tell).
enum class TTrailAck : int32_t {
    None,           // nothing was sent
    Pending,        // sent, not yet known
    Acknowledged,   // every peer's TCP acknowledged it
    Unacknowledged, // still unacknowledged after the limit
    NotMeasured,    // the system cannot tell
};

// Stable names of the file, JSON and CSV forms ("acted", "not_sent"...).
const char* TrailDecisionName(TTrailDecision ADecision);
const char* TrailAckName(TTrailAck AAck);
// The same in the program's language, for the window and the page.
std::string TrailDecisionText(TTrailDecision ADecision);
std::string TrailAckText(TTrailAck AAck);
// "start", "stop" or "next_live", and in the program's language.
std::string TrailActionText(const std::string& AAction);

struct TTrailPeer {
    std::string Name;    // as the peer said in HELLO
    std::string Address; // host:port of its connection
};

struct TTrailRecord {
    uint64_t Id = 0;       // given by the trail, from 1 on
    int64_t UnixMs = 0;    // arrival, wall clock
    uint64_t SteadyUs = 0; // arrival, steady clock (the order of events)
    std::string Console;   // the console type's name; the test row for a test button
    std::string Input;     // what the console sent: the DHD code, the LWRP line...
    bool Test = false;     // made by a test button of the window
    int32_t Player = 0;    // 1..3; 0 for next live
    std::string Action;    // "start", "stop" or "next_live"
    TTrailDecision Decision = TTrailDecision::Acted;
    std::string Line;              // as sent, without its line end; empty when nothing was sent
    std::vector<TTrailPeer> Peers; // whom it reached
    double WireUs = -1;            // arrival to the line handed to the peers; -1 when not sent
    TTrailAck Ack = TTrailAck::None;
    double AckMs = -1; // arrival to the last peer's acknowledgement, when known
};

class TTrail {
public:
    static constexpr std::size_t DefaultCapacity = 1000;
    explicit TTrail(std::size_t ACapacity = DefaultCapacity);

    // Any thread. Keeps the record (the oldest goes beyond the capacity) and returns
    // the id it was given.
    uint64_t Add(TTrailRecord ARecord);
    // The peers' acknowledgement of the line of record AId, when it is still kept.
    bool SetAck(uint64_t AId, TTrailAck AAck, double AAckMs);

    // Up to ALimit records, newest first; APlayer >= 0 keeps only that player's.
    std::vector<TTrailRecord> Latest(std::size_t ALimit, int32_t APlayer = -1) const;
    // Records with an id above AAfterId, oldest first (what the page has not seen).
    std::vector<TTrailRecord> Since(uint64_t AAfterId) const;

    using TCountKey = std::tuple<int32_t, std::string, TTrailDecision>; // player, action, decision
    std::map<TCountKey, uint64_t> Counts() const;
    std::size_t Size() const;
    std::size_t Capacity() const { return FCapacity; }

private:
    const std::size_t FCapacity;
    mutable std::mutex FLock;
    std::deque<TTrailRecord> FRecords; // oldest first
    std::map<TCountKey, uint64_t> FCounts;
    uint64_t FNextId = 1;
};

} // namespace kivo
