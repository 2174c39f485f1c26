#pragma once
// What the main thread hands to the status server's threads: the latest snapshot
// and a bounded ring of log lines. The main thread never waits here longer than a
// copy of a pointer or a line.
#include "uStatusSnapshot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

class TTrail;

class TStatusBoard {
public:
    static constexpr std::size_t DefaultLogCapacity = 500;
    // A longer line is cut (on a character boundary) and ends in "...": the
    // ring and every stream's copy of it stay a few megabytes at most.
    static constexpr std::size_t MaxLogLineBytes = 4096;

    explicit TStatusBoard(std::size_t ALogCapacity = DefaultLogCapacity);

    // Main thread. Stores ASnapshot when it differs from the current one and
    // wakes the event streams; returns whether it did.
    bool Publish(TStatusSnapshot ASnapshot);
    // Main thread. One line of the event log; the oldest goes once the ring is full.
    void AddLog(std::string ATime, std::string AText, TLogCategory ACategory = TLogCategory::App);

    // Any thread.
    std::shared_ptr<const TStatusSnapshot> Snapshot() const;
    uint64_t Generation() const;    // 0 before the first publish, then +1 per change
    uint64_t LastLogSeq() const;    // the newest line's Seq, 0 when none
    uint64_t UptimeSeconds() const; // since the board was made
    // The lines after ASeq, oldest first. AMissed is set when some of them
    // already left the ring.
    std::vector<TStatusLogLine> LogAfter(uint64_t ASeq, bool& AMissed) const;
    // Waits until the generation differs from AGeneration, a line newer than
    // ALogSeq or a trail change after ATrailVersion exists, AStop is set (see Wake)
    // or ATimeoutMs passed.
    // ATrailVersion: the trail's version the waiter has (by default trail news do not count).
    void WaitForNews(uint64_t AGeneration, uint64_t ALogSeq, uint32_t ATimeoutMs,
                     const std::atomic<bool>& AStop, uint64_t ATrailVersion = UINT64_MAX) const;
    // Wakes every waiter, so it sees a stop flag that was just set.
    void Wake() const;

    // The trigger trail the page and the API read; set before the server starts, and
    // it outlives the server. Null: none.
    void SetTrail(const TTrail* ATrail);
    const TTrail* Trail() const;
    // Main thread: the trail changed (a record added or acknowledged) up to AVersion
    // (TTrail::Version); wakes the event streams.
    void TrailChanged(uint64_t AVersion);
    uint64_t TrailVersion() const; // the last told, 0 when none

private:
    const std::size_t FLogCapacity;
    const std::chrono::steady_clock::time_point FStart;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::shared_ptr<const TStatusSnapshot> FSnapshot;
    uint64_t FGeneration = 0;
    std::deque<TStatusLogLine> FLog;
    uint64_t FLastSeq = 0;
    const TTrail* FTrail = nullptr;
    uint64_t FTrailVersion = 0;
};

} // namespace kivo
