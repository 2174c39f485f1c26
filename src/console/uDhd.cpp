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

std::vector<TDhdHit> TDhdScanner::Scan(bool AFinal) {
    const std::size_t n = FStream.size();
    const std::size_t maxMessage = FIgnored ? FIgnored->MaxLength : 0;
    struct TFound {
        std::size_t Start, End, Code;
    };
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
    // The order the codes were completed in; codes that end on the same byte go by
    // their first byte, then in the order players 1..3, next live.
    std::sort(found.begin(), found.end(), [](const TFound& A, const TFound& B) {
        if (A.End != B.End)
            return A.End < B.End;
        if (A.Start != B.Start)
            return A.Start < B.Start;
        return A.Code < B.Code;
    });

    // The earliest byte from which the stream's end could still become an ignored
    // message: a code from there on may yet turn out to lie inside one.
    std::size_t open = std::string::npos;
    if (FIgnored && !AFinal && !found.empty()) {
        std::size_t s = n > maxMessage ? n - maxMessage + 1 : 0;
        s += s % 2;
        for (; s < n; s += 2)
            if (FIgnored->HasLongerStartingWith(std::string_view(FStream).substr(s))) {
                open = s;
                break;
            }
    }

    // reach[k]: the furthest end of an ignored message that starts at byte 0..k.
    std::vector<std::size_t> reach;
    auto covered = [&](std::size_t AStart, std::size_t AEnd) {
        if (!FIgnored)
            return false;
        for (std::size_t s = reach.size() * 2; s <= AStart; s += 2) {
            std::size_t furthest = reach.empty() ? 0 : reach.back();
            for (std::size_t length : FIgnored->Lengths) { // longest first
                if (s + length <= n &&
                    FIgnored->Contains(std::string_view(FStream).substr(s, length))) {
                    furthest = std::max(furthest, s + length);
                    break;
                }
            }
            reach.push_back(furthest);
        }
        return reach[AStart / 2] >= AEnd;
    };

    std::vector<TDhdHit> hits;
    FHolding = false;
    std::size_t heldEnd = 0;
    for (const TFound& f : found) {
        if (f.Start >= open) {
            FHolding = true;
            heldEnd = f.End;
            break;
        }
        if (!covered(f.Start, f.End))
            hits.push_back({FCodes[f.Code].Action, FCodes[f.Code].Deck, FCodes[f.Code].Hex});
        FDoneEnd = f.End;
        FDoneStart = f.Start;
    }
    if (!FHolding) {
        FDoneEnd = n;
        FDoneStart = n;
    }

    // Keep what a code or an ignored message that ends in later bytes may begin with,
    // and what a code that waits may lie inside.
    const std::size_t longest = std::max(FLongestCode, maxMessage);
    std::size_t cut = n > longest ? n - longest + 2 : 0;
    if (FHolding)
        cut = std::min(cut, heldEnd > maxMessage ? heldEnd - maxMessage : 0);
    cut -= cut % 2;
    if (cut > 0) {
        FStream.erase(0, cut);
        FDoneEnd = FDoneEnd > cut ? FDoneEnd - cut : 0;
        FDoneStart = FDoneStart > cut ? FDoneStart - cut : 0;
    }
    return hits;
}

void TConsoleThread::RunDhd() {
    TTcpClient& client = *FClient;
    FDhdScanner = std::make_unique<TDhdScanner>(FConfig); // a new connection joins nothing
    const int32_t wait = FEngine.Timings().DhdWaitMs;
    while (!Terminated() && client.Connected()) {
        int32_t thisWait = wait;
        if (FDhdScanner->Holding()) {
            const uint64_t now = TickCount64();
            if (now >= FDhdHoldUntil) {
                FlushDhd();
                continue;
            }
            thisWait = static_cast<int32_t>(std::min<uint64_t>(wait, FDhdHoldUntil - now));
        }
        TTcpResult result = client.WaitForData(thisWait);
        if (result == TTcpResult::Closed || result == TTcpResult::TooLong)
            throw TConsoleLinkError(client.LastError());
        if (Terminated())
            break;
        if (result != TTcpResult::Ok)
            continue;
        std::string bytes = client.TakeAll();
        if (bytes.empty())
            continue;
        TPostBatch batch(FEngine.FQueue);
        HandleDhdData(BytesToHex(bytes));
    }
}

void TConsoleThread::HandleDhdData(const std::string& AHex) {
    std::shared_ptr<const THexMessages> ignored;
    if (SocketFilter)
        ignored = SocketFilter->HexMessages(AHex);
    // The code event and learn mode see the block as it came, unless it is one
    // ignored message as a whole.
    if (!ignored || !ignored->Contains(AHex))
        FEngine.QueueDhdCode(DhdDisplayCode(AHex));
    if (!FDhdScanner)
        FDhdScanner = std::make_unique<TDhdScanner>(FConfig);
    ActOnDhdHits(FDhdScanner->Feed(AHex, std::move(ignored)));
    if (FDhdScanner->Holding())
        FDhdHoldUntil = TickCount64() + FEngine.Timings().DhdHoldMs;
}

void TConsoleThread::FlushDhd() {
    if (!FDhdScanner)
        return;
    TPostBatch batch(FEngine.FQueue);
    ActOnDhdHits(FDhdScanner->Flush());
}

void TConsoleThread::ActOnDhdHits(const std::vector<TDhdHit>& AHits) {
    if (AHits.empty())
        return;
    // The source names the code, so the log says which bytes did it.
    const std::string source = TypeName();
    for (const TDhdHit& hit : AHits)
        FEngine.QueueTrigger(hit.Action, hit.Deck, source + " code " + hit.Code);
}

} // namespace kivo
