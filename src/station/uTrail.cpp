/*
 * Keeps the latest trigger records in a bounded queue, with running counts and send-time
 * histograms that outlive the records they came from. Add gives each record its id and version,
 * and the acknowledgements arriving later change it in place and raise its version, so a reader
 * can ask for just what changed. One mutex guards all of this state, and readers get copies, so
 * nothing they hold points into the queue. The functions ahead of the class turn decisions,
 * acknowledgements and actions into fixed names or translated text.
 */
#include "uTrail.h"

#include "uLanguage.h"

#include <algorithm>

namespace kivo {

const char* TrailDecisionName(TTrailDecision ADecision) {
    switch (ADecision) {
    case TTrailDecision::Acted:
        return "acted";
    case TTrailDecision::Suppressed:
        return "suppressed";
    case TTrailDecision::Filtered:
        return "filtered";
    case TTrailDecision::NotSent:
        return "not_sent";
    }
    return "acted";
}

const char* TrailAckName(TTrailAck AAck) {
    switch (AAck) {
    case TTrailAck::None:
        return "none";
    case TTrailAck::Pending:
        return "pending";
    case TTrailAck::Acknowledged:
        return "acknowledged";
    case TTrailAck::Unacknowledged:
        return "unacknowledged";
    case TTrailAck::NotMeasured:
        return "not_measured";
    }
    return "none";
}

std::string TrailDecisionText(TTrailDecision ADecision) {
    switch (ADecision) {
    case TTrailDecision::Acted:
        // LangText takes its texts in the order Dutch, French, English, German.
        return LangText("verzonden", "envoyé", "sent", "gesendet");
    case TTrailDecision::Suppressed:
        return LangText("onderdrukt (herhaling binnen 400 ms)", "supprimé (répétition en 400 ms)",
                        "suppressed (repeat within 400 ms)",
                        "unterdrückt (Wiederholung innerhalb 400 ms)");
    case TTrailDecision::Filtered:
        return LangText("genegeerd door het socketfilter", "ignoré par le filtre",
                        "ignored by the socket filter", "vom Socketfilter ignoriert");
    case TTrailDecision::NotSent:
        return LangText("niet verzonden: niemand verbonden", "non envoyé : personne de connecté",
                        "not sent: nobody connected", "nicht gesendet: niemand verbunden");
    }
    return {};
}

std::string TrailAckText(TTrailAck AAck) {
    switch (AAck) {
    case TTrailAck::None:
        // No text at all, so a record without a send shows no word about acknowledgement.
        return {};
    case TTrailAck::Pending:
        return LangText("wacht op bevestiging", "en attente d'accusé", "awaiting acknowledgement",
                        "wartet auf Bestätigung");
    case TTrailAck::Acknowledged:
        return LangText("bevestigd", "accusé", "acknowledged", "bestätigt");
    case TTrailAck::Unacknowledged:
        return LangText("niet bevestigd", "sans accusé", "not acknowledged", "nicht bestätigt");
    case TTrailAck::NotMeasured:
        return LangText("niet meetbaar", "non mesurable", "not measured", "nicht messbar");
    }
    return {};
}

std::string TrailActionText(const std::string& AAction) {
    if (AAction == "start")
        return LangText("start", "démarrage", "start", "Start");
    if (AAction == "stop")
        return LangText("stop", "arrêt", "stop", "Stopp");
    if (AAction == "next_live")
        return LangText("straks live", "direct suivant", "next live", "gleich live");
    // An unknown action is shown as it stands.
    return AAction;
}

// At least one record is kept: with a capacity of 0, Add would pop from an empty queue.
TTrail::TTrail(std::size_t ACapacity) : FCapacity(std::max<std::size_t>(1, ACapacity)) {}

// Takes the record by value to move it into the queue; any Id or Version the caller set is
// overwritten.
uint64_t TTrail::Add(TTrailRecord ARecord) {
    std::lock_guard<std::mutex> guard(FLock);
    // Numbered under the lock that also covers the push, so ids in the queue have no gaps. SetAck
    // depends on that.
    ARecord.Id = FNextId++;
    ARecord.Version = ++FVersion;
    // Has to come before the record is moved into the queue, since the key is built from its
    // Action.
    ++FCounts[{ARecord.Player, ARecord.Action, ARecord.Decision}];
    // Next-live sends stay out of the histogram, and so does a WireUs of -1. Test presses count,
    // under the console name they carry.
    if (ARecord.Decision == TTrailDecision::Acted && ARecord.WireUs >= 0 &&
        (ARecord.Action == "start" || ARecord.Action == "stop")) {
        TTrailWire& wire = FWire[ARecord.Console];
        const double seconds = ARecord.WireUs / 1e6;
        // Only the first bound that fits is raised: 300 µs is 0.0003 s, which is above 0.0001 and
        // 0.00025 and lands in the 0.0005 bucket. A send of 1.5 s fits none and shows only in
        // Count and SumSeconds.
        for (std::size_t i = 0; i < TrailWireBuckets.size(); ++i)
            if (seconds <= TrailWireBuckets[i]) {
                ++wire.Buckets[i];
                break;
            }
        ++wire.Count;
        wire.SumSeconds += seconds;
    }
    // Dropping the oldest leaves the counts and histograms alone, and the remaining ids stay
    // consecutive.
    if (FRecords.size() >= FCapacity)
        FRecords.pop_front();
    FRecords.push_back(std::move(ARecord));
    return FRecords.back().Id;
}

// Sets the record's overall result and leaves its Peers as they are. Once that result is no longer
// Pending, NotePeerAck skips the record.
bool TTrail::SetAck(uint64_t AId, TTrailAck AAck, double AAckMs) {
    std::lock_guard<std::mutex> guard(FLock);
    // Ids rise by one, so the record's place follows from the oldest kept.
    if (FRecords.empty() || AId < FRecords.front().Id || AId > FRecords.back().Id)
        return false;
    // With 41 as the oldest id, record 45 sits at index 4. The range check above keeps the
    // unsigned subtraction from wrapping.
    TTrailRecord& record = FRecords[static_cast<std::size_t>(AId - FRecords.front().Id)];
    record.Ack = AAck;
    record.AckMs = AAckMs;
    record.Version = ++FVersion;
    return true;
}

namespace {

// Once every peer of the record has answered, the record's Ack is the worst of theirs
// and its AckMs the last of theirs, counted from arrival; until then it stays pending.
void SettleWhenAllAnswered(TTrailRecord& ARecord) {
    // Starts from the best outcome and only gets worse: NotMeasured replaces Acknowledged, and
    // Unacknowledged replaces both.
    TTrailAck all = TTrailAck::Acknowledged;
    double last = 0;
    for (const TTrailPeer& p : ARecord.Peers) {
        if (p.Ack == TTrailAck::Pending)
            return; // others still to answer
        if (p.Ack == TTrailAck::Unacknowledged)
            all = TTrailAck::Unacknowledged;
        else if (p.Ack == TTrailAck::NotMeasured && all == TTrailAck::Acknowledged)
            all = TTrailAck::NotMeasured;
        last = std::max(last, p.AckMs);
    }
    ARecord.Ack = all;
    // Peer times run from the write, so the time from arrival to the write is added: 12.5 ms after
    // a WireUs of 800 gives 13.3 ms. Unless all acknowledged, there is no time and it is -1.
    ARecord.AckMs =
        all == TTrailAck::Acknowledged ? last + std::max(0.0, ARecord.WireUs) / 1000 : -1;
}

} // namespace

uint64_t TTrail::NotePeerAck(uint64_t ASendId, const std::string& AName,
                             const std::string& AAddress, TTrailAck AAck, double AAckMs) {
    // 0 is the SendId of a record that was given no send number, so it must not match one.
    if (ASendId == 0)
        return 0;
    std::lock_guard<std::mutex> guard(FLock);
    // The word comes within seconds of the send: the newest records are looked at first.
    for (auto it = FRecords.rbegin(); it != FRecords.rend(); ++it) {
        TTrailRecord& record = *it;
        if (record.Ack != TTrailAck::Pending || record.SendId != ASendId)
            continue;
        for (TTrailPeer& peer : record.Peers) {
            // A peer that has answered is passed over, so of two peers with the same name and
            // address each report settles one.
            if (peer.Ack != TTrailAck::Pending || peer.Name != AName || peer.Address != AAddress)
                continue;
            peer.Ack = AAck;
            peer.AckMs = AAck == TTrailAck::Acknowledged ? AAckMs : -1;
            // Raised even while other peers are still to answer, as this peer's part has already
            // changed.
            record.Version = ++FVersion;
            SettleWhenAllAnswered(record);
            return record.Id;
        }
    }
    // Ids start at 1, so 0 cannot be mistaken for a record.
    return 0;
}

std::vector<TTrailRecord> TTrail::Latest(std::size_t ALimit, int32_t APlayer) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TTrailRecord> out;
    // The limit counts matching records only, so the search goes further back for a player with
    // few events. Player 0 picks next live.
    for (auto it = FRecords.rbegin(); it != FRecords.rend() && out.size() < ALimit; ++it)
        if (APlayer < 0 || it->Player == APlayer)
            out.push_back(*it);
    return out;
}

std::vector<TTrailRecord> TTrail::ChangedSince(uint64_t AVersion) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TTrailRecord> out;
    if (AVersion >= FVersion)
        return out;
    // Versions need not rise along the result: if record 1 is acknowledged after record 2 was
    // added, their versions are 3 and 2. A record changed several times comes once, in its latest
    // state.
    for (const TTrailRecord& record : FRecords) // kept in the order of their ids
        if (record.Version > AVersion)
            out.push_back(record);
    return out;
}

uint64_t TTrail::Version() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FVersion;
}

// Goes by id alone, so a later acknowledgement does not bring a record back; ChangedSince does
// that.
std::vector<TTrailRecord> TTrail::Since(uint64_t AAfterId) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TTrailRecord> out;
    for (const TTrailRecord& record : FRecords)
        if (record.Id > AAfterId)
            out.push_back(record);
    return out;
}

std::map<TTrail::TCountKey, uint64_t> TTrail::Counts() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCounts;
}

std::map<std::string, TTrailWire> TTrail::Wire() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWire;
}

std::size_t TTrail::Size() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FRecords.size();
}

} // namespace kivo
