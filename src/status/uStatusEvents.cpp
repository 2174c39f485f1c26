#include "uStatusServerImpl.h"

#include "uHttpSocket.h"
#include "uSocketQueue.h"
#include "uTrail.h"
#include "uTrailFormat.h"

#include <algorithm>

namespace kivo {

// The keep-alive of a quiet stream is an event, not a comment: the page sees it, and
// a page that gets nothing for two of them knows the program is not answering.
std::string TStatusServer::TImpl::AliveEvent() const {
    return SseEvent("alive", "{\"keepalive_ms\":" + std::to_string(Limits.StreamPingMs) + "}");
}

// The system holds unsent bytes for the stream and the reader's side has taken
// none for the write time-out: its own buffer is full and it does not read. A
// write would only notice once this side's buffer is full as well.
bool TStatusServer::TImpl::StreamStalled(TStream& AStream) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t unsent = SocketUnsentBytes(tSocket);
    const uint64_t taken = tWritten > unsent ? tWritten - unsent : 0;
    if (unsent == 0 || taken > AStream.Taken) {
        AStream.Taken = taken;
        AStream.TakenAt = now;
        return false;
    }
    return now - AStream.TakenAt >= std::chrono::milliseconds(Limits.WriteTimeoutMs);
}

// In slices, so a reader that went away frees its slot soon; at the latest when the
// stream's keep-alive is due.
TStatusServer::TImpl::TStreamWait TStatusServer::TImpl::AwaitNews(TStream& AStream) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.StreamPingMs);
    for (;;) {
        Board.WaitForNews(AStream.Generation, AStream.LogSeq, Limits.StreamCheckMs, Stop,
                          AStream.TrailVersion);
        if (Stop.load() || SocketPeerDone(tSocket) || ServedPeerSentMore())
            return TStreamWait::Gone;
        if (StreamStalled(AStream)) {
            ++Dropped;
            return TStreamWait::Gone;
        }
        // Its time is up: the browser opens a new stream, which starts afresh.
        if (std::chrono::steady_clock::now() - AStream.Opened >=
            std::chrono::milliseconds(Limits.StreamLifetimeMs))
            return TStreamWait::Expired;
        if (Board.Generation() != AStream.Generation || Board.LastLogSeq() != AStream.LogSeq ||
            Board.TrailVersion() > AStream.TrailVersion ||
            std::chrono::steady_clock::now() >= deadline)
            return TStreamWait::News;
    }
}

// The trail's records the stream has not sent, or sent before they changed (an
// acknowledgement came); a new stream starts with the page's table, oldest first.
void TStatusServer::TImpl::AppendTrail(std::string& AChunk, TStream& AStream, bool AFirst) {
    const TTrail* trail = Board.Trail();
    if (trail == nullptr)
        return;
    std::vector<TTrailRecord> records;
    if (AFirst) {
        AStream.TrailVersion = trail->Version();
        records = trail->Latest(TrailPageRows);
        std::reverse(records.begin(), records.end());
    } else {
        records = trail->ChangedSince(AStream.TrailVersion);
    }
    for (const TTrailRecord& record : records) {
        AChunk += SseEvent("trigger", TrailRecordJson(record));
        AStream.TrailVersion = std::max(AStream.TrailVersion, record.Version);
    }
}

bool TStatusServer::TImpl::StreamEvents(std::size_t AOffset, httplib::DataSink& ASink,
                                        TStream& AStream) {
    std::string chunk;
    if (AOffset == 0) {
        chunk = "retry: " + std::to_string(Limits.StreamRetryMs) + "\n\n";
    } else {
        const TStreamWait wait = AwaitNews(AStream);
        if (wait == TStreamWait::Gone)
            return false;
        if (wait == TStreamWait::Expired) {
            ASink.done();
            return true;
        }
    }
    const uint64_t generation = Board.Generation();
    if (AOffset == 0 || generation != AStream.Generation) {
        AStream.Generation = generation;
        chunk += *StatusText(generation);
    }
    bool missed = false;
    const std::vector<TStatusLogLine> lines = Board.LogAfter(AStream.LogSeq, missed);
    if (missed && AOffset != 0) {
        // Fell behind the ring: lines would be lost. The browser reconnects and
        // starts again from the ring.
        ++Dropped;
        return false;
    }
    for (const TStatusLogLine& line : lines) {
        chunk += SseEvent("log", LogLineJson(line));
        AStream.LogSeq = line.Seq;
    }
    AppendTrail(chunk, AStream, AOffset == 0);
    // The first chunk tells the page how often to expect an event.
    if (chunk.empty() || AOffset == 0)
        chunk += AliveEvent();
    if (!ASink.write(chunk.data(), chunk.size())) {
        ++Dropped;
        return false;
    }
    return true;
}

} // namespace kivo
