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
#include <array>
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
    std::string Address; // the address of its connection
    // This peer's part of the record's acknowledgement (kept for NotePeerAck).
    TTrailAck Ack = TTrailAck::Pending;
    double AckMs = -1; // from the line on the wire to its acknowledgement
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
    double AckMs = -1;    // arrival to the last peer's acknowledgement, when known
    uint64_t SendId = 0;  // the hub's number of the send, which its delivery reports carry
    uint64_t Version = 0; // given by the trail at each change (added, acknowledged)
};

// Upper bounds, in seconds, of the buckets of the arrival-to-wire histogram.
inline constexpr std::array<double, 12> TrailWireBuckets = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0};

// Arrival to wire of the DECK lines sent for one console type, over the whole run.
struct TTrailWire {
    std::array<uint64_t, TrailWireBuckets.size()> Buckets{}; // not cumulative
    uint64_t Count = 0;                                      // beyond the last bucket too
    double SumSeconds = 0;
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
    // What one peer's system said of the line of the hub's send ASendId (AAck:
    // acknowledged, unacknowledged or not measured; AAckMs from the write on): it goes to
    // the kept record of that send, to its peer of that name and address. Once every
    // peer of the record has answered, the record's Ack is the worst of theirs and AckMs
    // the last from arrival. The record's id, or 0 when none waits for it.
    uint64_t NotePeerAck(uint64_t ASendId, const std::string& AName, const std::string& AAddress,
                         TTrailAck AAck, double AAckMs);

    // Up to ALimit records, newest first; APlayer >= 0 keeps only that player's.
    std::vector<TTrailRecord> Latest(std::size_t ALimit, int32_t APlayer = -1) const;
    // Records with an id above AAfterId, oldest first (what the page has not seen).
    std::vector<TTrailRecord> Since(uint64_t AAfterId) const;
    // Records added or changed after AVersion, oldest record first (what a reader that has
    // seen AVersion is yet to hear of): a record is always told before the ones after it,
    // whatever came to it since (its acknowledgement).
    std::vector<TTrailRecord> ChangedSince(uint64_t AVersion) const;
    uint64_t Version() const; // of the last change, 0 before the first

    using TCountKey = std::tuple<int32_t, std::string, TTrailDecision>; // player, action, decision
    std::map<TCountKey, uint64_t> Counts() const;
    // By console type: the DECK lines that went out (fader starts and stops).
    std::map<std::string, TTrailWire> Wire() const;
    std::size_t Size() const;
    std::size_t Capacity() const { return FCapacity; }

private:
    const std::size_t FCapacity;
    mutable std::mutex FLock;
    std::deque<TTrailRecord> FRecords; // oldest first
    std::map<TCountKey, uint64_t> FCounts;
    std::map<std::string, TTrailWire> FWire;
    uint64_t FNextId = 1;
    uint64_t FVersion = 0;
};

} // namespace kivo
