#include "uDhd.h"

#include "uConsole.h"
#include "uSocketFilter.h"

#include <algorithm>

namespace kivo {

std::string BytesToHex(std::string_view ABytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(ABytes.size() * 2);
    for (char c : ABytes) {
        auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string DhdDisplayCode(const std::string& AHex) {
    return AHex.size() > 8 ? AHex.substr(AHex.size() - 8) : AHex;
}

std::string NormalizeDhdCode(std::string_view ACode) {
    std::string code;
    bool nonZero = false;
    for (char c : ACode) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            code += c;
            nonZero = nonZero || c != '0';
        }
    }
    if (!nonZero)
        return std::string();
    if (code.size() % 2 != 0)
        code.insert(code.begin(), '0');
    return code;
}

bool ContainsDhdCode(const std::string& AHex, std::string_view ACode) {
    const std::string code = NormalizeDhdCode(ACode);
    if (code.empty())
        return false;
    for (std::size_t at = AHex.find(code); at != std::string::npos; at = AHex.find(code, at + 1))
        if (at % 2 == 0) // on a byte boundary
            return true;
    return false;
}

TDhdScanner::TDhdScanner(const TConsoleConfig& AConfig) {
    auto add = [&](const std::string& ACode, TConsoleAction AAction, int32_t ADeck) {
        std::string hex = NormalizeDhdCode(ACode);
        if (hex.empty())
            return;
        FLongestCode = std::max(FLongestCode, hex.size());
        FCodes.push_back({std::move(hex), AAction, ADeck});
    };
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        add(AConfig.Decks[d].DhdStart, caDeckStart, d);
        // A stop equal to the start would only ever undo it: the start wins.
        if (NormalizeDhdCode(AConfig.Decks[d].DhdStop) !=
            NormalizeDhdCode(AConfig.Decks[d].DhdStart))
            add(AConfig.Decks[d].DhdStop, caDeckStop, d);
    }
    add(AConfig.NextLive.DhdCode, caNextLive, 0);
}

std::vector<TDhdHit> TDhdScanner::Feed(std::string_view AHex,
                                       std::shared_ptr<const THexMessages> AIgnored) {
    FIgnored = std::move(AIgnored);
    if (FIgnored && FIgnored->Sorted.empty())
        FIgnored.reset();
    FStream.append(AHex);
    return Scan(false);
}

std::vector<TDhdHit> TDhdScanner::Flush() {
    return Scan(true);
}

namespace {

// Whether a code's bytes lie inside one ignored message. Reach[k] is the furthest end of
// an ignored message that starts at byte 0..k, worked out only as far as asked.
class TCoverage {
public:
    TCoverage(const THexMessages* AIgnored, std::string_view AStream)
        : FIgnored(AIgnored), FStream(AStream) {}

    bool Covers(std::size_t AStart, std::size_t AEnd) {
        if (!FIgnored)
            return false;
        for (std::size_t s = FReach.size() * 2; s <= AStart; s += 2)
            FReach.push_back(Furthest(s));
        return FReach[AStart / 2] >= AEnd;
    }

private:
    std::size_t Furthest(std::size_t AStart) const {
        const std::size_t before = FReach.empty() ? 0 : FReach.back();
        for (std::size_t length : FIgnored->Lengths) // longest first
            if (AStart + length <= FStream.size() &&
                FIgnored->Contains(FStream.substr(AStart, length)))
                return std::max(before, AStart + length);
        return before;
    }

    const THexMessages* FIgnored;
    std::string_view FStream;
    std::vector<std::size_t> FReach;
};

} // namespace

std::vector<TDhdScanner::TFound> TDhdScanner::FindCodes() const {
    std::vector<TFound> found;
    for (std::size_t i = 0; i < FCodes.size(); ++i) {
        const std::string& hex = FCodes[i].Hex;
        for (std::size_t at = FStream.find(hex); at != std::string::npos;
             at = FStream.find(hex, at + 1)) {
            const std::size_t end = at + hex.size();
            if (at % 2 == 0 && (end > FDoneEnd || (end == FDoneEnd && at > FDoneStart)))
                found.push_back({at, end, i});
        }
    }
    // Codes that end on the same byte go by their first byte, then in the order
    // players 1..3, next live.
    std::sort(found.begin(), found.end(), [](const TFound& A, const TFound& B) {
        if (A.End != B.End)
            return A.End < B.End;
        if (A.Start != B.Start)
            return A.Start < B.Start;
        return A.Code < B.Code;
    });
    return found;
}

std::size_t TDhdScanner::OpenFrom() const {
    const std::size_t n = FStream.size();
    std::size_t s = n > FIgnored->MaxLength ? n - FIgnored->MaxLength + 1 : 0;
    s += s % 2;
    for (; s < n; s += 2)
        if (FIgnored->HasLongerStartingWith(std::string_view(FStream).substr(s)))
            return s;
    return std::string::npos;
}

std::vector<TDhdHit> TDhdScanner::Scan(bool AFinal) {
    const std::vector<TFound> found = FindCodes();
    // A code from the open byte on may yet turn out to lie inside an ignored message.
    const std::size_t open = FIgnored && !AFinal && !found.empty() ? OpenFrom() : std::string::npos;
    TCoverage coverage(FIgnored.get(), FStream);
    std::vector<TDhdHit> hits;
    FFiltered.clear();
    FHolding = false;
    std::size_t heldEnd = 0;
    for (const TFound& f : found) {
        if (f.Start >= open) {
            FHolding = true;
            heldEnd = f.End;
            break;
        }
        const TDhdHit hit{FCodes[f.Code].Action, FCodes[f.Code].Deck, FCodes[f.Code].Hex};
        if (!coverage.Covers(f.Start, f.End))
            hits.push_back(hit);
        else
            FFiltered.push_back(hit);
        FDoneEnd = f.End;
        FDoneStart = f.Start;
    }
    if (!FHolding) {
        FDoneEnd = FStream.size();
        FDoneStart = FStream.size();
    }
    Trim(heldEnd);
    return hits;
}

void TDhdScanner::Trim(std::size_t AHeldEnd) {
    // Keep what a code or an ignored message that ends in later bytes may begin with,
    // and what a code that waits may lie inside.
    const std::size_t n = FStream.size();
    const std::size_t maxMessage = FIgnored ? FIgnored->MaxLength : 0;
    const std::size_t longest = std::max(FLongestCode, maxMessage);
    std::size_t cut = n > longest ? n - longest + 2 : 0;
    if (FHolding)
        cut = std::min(cut, AHeldEnd > maxMessage ? AHeldEnd - maxMessage : 0);
    cut -= cut % 2;
    if (cut > 0) {
        FStream.erase(0, cut);
        FDoneEnd = FDoneEnd > cut ? FDoneEnd - cut : 0;
        FDoneStart = FDoneStart > cut ? FDoneStart - cut : 0;
    }
}

// ---------------------------------------------------------------- the link

TDhdLink::TDhdLink(TConsoleThread& AWorker)
    : TTcpConsoleLink(AWorker), FScanner(AWorker.Config()) {}

void TDhdLink::Session(TTcpClient& AClient) {
    MarkAnswered();
    // A new connection starts an empty stream: no code is pieced together across two.
    FScanner = TDhdScanner(FWorker.Config());
    const int32_t wait = FWorker.Timings().DhdWaitMs;
    while (!FWorker.Terminated() && AClient.Connected()) {
        int32_t thisWait = wait;
        if (FScanner.Holding()) {
            const uint64_t now = TickCount64();
            if (now >= FHoldUntil) {
                Flush();
                continue;
            }
            thisWait = static_cast<int32_t>(std::min<uint64_t>(wait, FHoldUntil - now));
        }
        TTcpResult result = AClient.WaitForData(thisWait);
        if (result == TTcpResult::Closed || result == TTcpResult::TooLong)
            throw TConsoleLinkError(AClient.LastError());
        if (FWorker.Terminated())
            break;
        if (result != TTcpResult::Ok)
            continue;
        std::string bytes = AClient.TakeAll();
        if (bytes.empty())
            continue;
        // The core has nothing to ask, so this is all there is to tell a core that
        // went quiet from one that hangs: when it last sent.
        FWorker.Heard();
        TPostBatch batch(FWorker.MainQueue());
        HandleData(BytesToHex(bytes));
    }
}

void TDhdLink::HandleData(const std::string& AHex) {
    std::shared_ptr<const THexMessages> ignored;
    if (SocketFilter)
        ignored = SocketFilter->HexMessages(AHex);
    // The code event and learn mode see the block as it came, unless it is one
    // ignored message as a whole.
    if (!ignored || !ignored->Contains(AHex))
        FWorker.DhdCode(DhdDisplayCode(AHex));
    ActOn(FScanner.Feed(AHex, std::move(ignored)));
    if (FScanner.Holding())
        FHoldUntil = TickCount64() + FWorker.Timings().DhdHoldMs;
}

void TDhdLink::Flush() {
    TPostBatch batch(FWorker.MainQueue());
    ActOn(FScanner.Flush());
}

void TDhdLink::ActOn(const std::vector<TDhdHit>& AHits) {
    const std::vector<TDhdHit>& filtered = FScanner.Filtered();
    if (AHits.empty() && filtered.empty())
        return;
    // The source names the code, so the log says which bytes did it.
    const std::string source = FWorker.TypeName();
    for (const TDhdHit& hit : AHits)
        FWorker.Trigger(hit.Action, hit.Deck, source + " code " + hit.Code);
    // Codes inside ignored messages only leave a trace, after the block's lines went.
    for (const TDhdHit& hit : filtered)
        FWorker.Filtered(hit.Action, hit.Deck, source + " code " + hit.Code);
}

} // namespace kivo
