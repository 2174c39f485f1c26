#pragma once
// DHD core link: received blocks as hex text, and configured codes found in them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uConsoleLink.h"

namespace kivo {

struct TConsoleConfig;
struct THexMessages;
enum TConsoleAction : int32_t;

// Two upper-case hex digits per byte, no separators.
std::string BytesToHex(std::string_view ABytes);
// The code shown to the user: the last 8 characters (4 bytes) of a block.
std::string DhdDisplayCode(const std::string& AHex);
// Upper case, hex digits only, a "0" in front when odd; "" when nothing but zeros.
std::string NormalizeDhdCode(std::string_view ACode);
// True when the normalized code occurs in AHex on a byte boundary.
bool ContainsDhdCode(const std::string& AHex, std::string_view ACode);

// One configured code found in the stream, to be acted on.
struct TDhdHit {
    TConsoleAction Action;
    int32_t Deck;     // 1..3, 0 for next live
    std::string Code; // the configured code, normalized
};

// Finds the configured codes in the bytes of a DHD core as one stream, whatever the
// blocks that TCP cut it into: every code in the order its last byte arrived, each
// once. A code whose bytes all lie inside one ignored message of the socket filter
// is not acted on; an ignored message inside or across a code does not break it.
// While the last bytes could still grow into an ignored message that would hold a
// code found, that code (and every code after it) waits for the next block; the
// caller ends the wait with Flush when no bytes come for a while.
class TDhdScanner {
public:
    explicit TDhdScanner(const TConsoleConfig& AConfig);

    // Adds the hex of one block; AIgnored null means nothing is ignored.
    std::vector<TDhdHit> Feed(std::string_view AHex, std::shared_ptr<const THexMessages> AIgnored);
    // No more bytes came: the codes that wait count as not ignored.
    std::vector<TDhdHit> Flush();
    bool Holding() const { return FHolding; }
    // The codes the last Feed or Flush found inside an ignored message.
    const std::vector<TDhdHit>& Filtered() const { return FFiltered; }

private:
    struct TCode {
        std::string Hex;
        TConsoleAction Action;
        int32_t Deck;
    };
    struct TFound {
        std::size_t Start, End, Code;
    };
    std::vector<TDhdHit> Scan(bool AFinal);
    // The codes not dealt with yet, in the order they were completed.
    std::vector<TFound> FindCodes() const;
    // The earliest byte from which the stream's end could still become an ignored message.
    std::size_t OpenFrom() const;
    // Drops what no later code or ignored message can need.
    void Trim(std::size_t AHeldEnd);

    std::vector<TCode> FCodes;
    std::size_t FLongestCode = 0;
    std::shared_ptr<const THexMessages> FIgnored;
    std::string FStream;        // hex of the bytes that may still be part of a code
    std::size_t FDoneEnd = 0;   // a code found that ends before this, or here and starts
    std::size_t FDoneStart = 0; // at or before FDoneStart, was dealt with
    bool FHolding = false;
    std::vector<TDhdHit> FFiltered;
};

// The DHD core over TCP (both types): the blocks of the connection go through one
// scanner, and the codes it finds become triggers. The core has nothing to ask: the
// TCP connection with keep-alive is all, so it is connected as soon as TCP is.
class TDhdLink final : public TTcpConsoleLink {
public:
    explicit TDhdLink(TConsoleThread& AWorker);

    // One received block as hex: its code event, and the codes found in the stream of
    // the blocks before it. Flush acts on codes that waited for bytes that did not come
    // (the read loop calls it in time).
    void HandleData(const std::string& AHex);
    void Flush();

protected:
    void Session(TTcpClient& AClient) override;

private:
    void ActOn(const std::vector<TDhdHit>& AHits);

    TDhdScanner FScanner; // the stream of the current connection
    uint64_t FHoldUntil = 0;
};

} // namespace kivo
