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

bool ContainsDhdCode(const std::string& AHex, std::string_view ACode, std::size_t ANewFrom) {
    const std::string code = NormalizeDhdCode(ACode);
    if (code.empty())
        return false;
    // A match that ends inside the kept bytes was seen with the previous block already.
    const std::size_t first = ANewFrom >= code.size() ? ANewFrom - code.size() + 1 : 0;
    for (std::size_t at = AHex.find(code, first); at != std::string::npos;
         at = AHex.find(code, at + 1)) {
        if (at % 2 == 0) // on a byte boundary
            return true;
    }
    return false;
}

std::size_t DhdKeepLength(const TConsoleConfig& AConfig) {
    std::size_t longest = 0;
    auto take = [&](const std::string& ACode) {
        longest = std::max(longest, NormalizeDhdCode(ACode).size());
    };
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        take(AConfig.Decks[d].DhdStart);
        take(AConfig.Decks[d].DhdStop);
    }
    take(AConfig.NextLive.DhdCode);
    return longest > 2 ? longest - 2 : 0;
}

void TConsoleThread::RunDhd() {
    TTcpClient& client = *FClient;
    FDhdTail.clear(); // a new connection joins nothing to the old one
    const int32_t wait = FEngine.Timings().DhdWaitMs;
    while (!Terminated() && client.Connected()) {
        TTcpResult result = client.WaitForData(wait);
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
    if (SocketFilter && SocketFilter->Blocked(AHex)) {
        // Ignored bytes are no part of a code either: the next block starts afresh.
        FDhdTail.clear();
        return;
    }
    FEngine.QueueDhdCode(DhdDisplayCode(AHex));
    // A code may arrive split over two blocks (one byte per TCP segment, even): the
    // search runs over the end of the previous block joined to this one, and only a
    // match that ends in the new bytes counts, so nothing triggers twice.
    const std::string joined = FDhdTail + AHex;
    const std::size_t from = FDhdTail.size();
    const std::size_t keep = std::min(DhdKeepLength(FConfig), joined.size());
    FDhdTail.assign(joined, joined.size() - keep, keep);
    const std::string source = TypeName();
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        if (ContainsDhdCode(joined, FConfig.Decks[d].DhdStart, from))
            FEngine.QueueTrigger(caDeckStart, d, source);
        else if (ContainsDhdCode(joined, FConfig.Decks[d].DhdStop, from))
            FEngine.QueueTrigger(caDeckStop, d, source);
    }
    if (ContainsDhdCode(joined, FConfig.NextLive.DhdCode, from))
        FEngine.QueueTrigger(caNextLive, 0, source);
}

} // namespace kivo
