/*
 * Holds the newest status snapshot, a bounded log ring and a trail version behind one mutex, and
 * tells waiting threads when one of them moves. Publish, AddLog and TrailChanged alter their part
 * under FLock and notify after releasing it, so a woken thread need not wait for the notifier.
 * Readers of the snapshot and the log get a shared pointer or copies, which stay valid after later
 * changes. WaitForNews compares the numbers its caller has already seen with the board's own.
 */
#include "uStatusBoard.h"

#include <utility>

namespace kivo {

// A capacity of 0 becomes 1, since AddLog makes room with pop_front, which needs a ring that is
// not empty.
TStatusBoard::TStatusBoard(std::size_t ALogCapacity)
    : FLogCapacity(ALogCapacity == 0 ? 1 : ALogCapacity), FStart(std::chrono::steady_clock::now()),
      FSnapshot(std::make_shared<const TStatusSnapshot>()) {}

bool TStatusBoard::Publish(TStatusSnapshot ASnapshot) {
    // Compared and built outside the lock: the server's threads only ever wait
    // for the swap of one pointer.
    std::shared_ptr<const TStatusSnapshot> current = Snapshot();
    // The generation test lets the first publish through even when it equals the empty starting
    // snapshot.
    if (*current == ASnapshot && Generation() > 0)
        return false;
    auto next = std::make_shared<const TStatusSnapshot>(std::move(ASnapshot));
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSnapshot = std::move(next);
        ++FGeneration;
    }
    FChanged.notify_all();
    return true;
}

void TStatusBoard::AddLog(std::string ATime, std::string AText, TLogCategory ACategory) {
    if (AText.size() > MaxLogLineBytes) {
        std::size_t cut = MaxLogLineBytes;
        // Steps back over UTF-8 continuation bytes so no character is split: a three-byte
        // character at 4094 has its last byte at 4096, so the cut moves to 4094.
        while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80)
            --cut;
        AText.resize(cut);
        AText += "...";
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FLog.size() >= FLogCapacity)
            FLog.pop_front();
        FLog.push_back(TStatusLogLine{++FLastSeq, std::move(ATime), std::move(AText), ACategory});
    }
    FChanged.notify_all();
}

std::shared_ptr<const TStatusSnapshot> TStatusBoard::Snapshot() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSnapshot;
}

uint64_t TStatusBoard::Generation() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FGeneration;
}

uint64_t TStatusBoard::LastLogSeq() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastSeq;
}

uint64_t TStatusBoard::UptimeSeconds() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStart)
            .count());
}

std::vector<TStatusLogLine> TStatusBoard::LogAfter(uint64_t ASeq, bool& AMissed) const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TStatusLogLine> lines;
    AMissed = !FLog.empty() && FLog.front().Seq > ASeq + 1;
    for (const TStatusLogLine& line : FLog)
        if (line.Seq > ASeq)
            lines.push_back(line);
    return lines;
}

void TStatusBoard::WaitForNews(uint64_t AGeneration, uint64_t ALogSeq, uint32_t ATimeoutMs,
                               const std::atomic<bool>& AStop, uint64_t ATrailVersion) const {
    std::unique_lock<std::mutex> lock(FLock);
    // The condition is tested before sleeping too, so news that came before the call returns at
    // once.
    FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] {
        return AStop.load() || FGeneration != AGeneration || FLastSeq != ALogSeq ||
               FTrailVersion > ATrailVersion;
    });
}

void TStatusBoard::SetTrail(const TTrail* ATrail) {
    std::lock_guard<std::mutex> lock(FLock);
    FTrail = ATrail;
}

const TTrail* TStatusBoard::Trail() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTrail;
}

void TStatusBoard::TrailChanged(uint64_t AVersion) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTrailVersion = AVersion;
    }
    FChanged.notify_all();
}

uint64_t TStatusBoard::TrailVersion() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTrailVersion;
}

void TStatusBoard::Wake() const {
    // Taking the lock first means no waiter is between its check and its sleep.
    { std::lock_guard<std::mutex> lock(FLock); }
    FChanged.notify_all();
}

} // namespace kivo
