// DHD core bytes: the hex text of a block, configured codes normalised and found
// on byte boundaries, and one block handled by the worker against a trigger table.
#include "FuzzCommon.h"
#include "uConsole.h"
#include "uDhd.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <tuple>
#include <vector>

using namespace kivo;

namespace {

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether ACode (already normalised) starts at an even offset of AHex.
bool AtByteBoundary(const std::string& AHex, const std::string& ACode) {
    if (ACode.empty() || ACode.size() > AHex.size())
        return false;
    for (size_t at = 0; at + ACode.size() <= AHex.size(); at += 2)
        if (AHex.compare(at, ACode.size(), ACode) == 0)
            return true;
    return false;
}

void CheckNormalize(const std::string& ACode) {
    const std::string code = NormalizeDhdCode(ACode);
    std::string digits;
    bool nonZero = false;
    for (char c : ACode) {
        char u = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
        if (IsUpperHex(u)) {
            digits += u;
            nonZero = nonZero || u != '0';
        }
    }
    KIVO_CHECK(code.size() % 2 == 0);
    for (char c : code)
        KIVO_CHECK(IsUpperHex(c));
    if (!nonZero) {
        KIVO_CHECK(code.empty());
        return;
    }
    KIVO_CHECK(code == digits || code == "0" + digits);
    KIVO_CHECK(NormalizeDhdCode(code) == code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider in(AData, ASize);
    std::string codes[7];
    for (auto& code : codes)
        code = in.ConsumeRandomLengthString(24);
    const uint16_t subStart = in.ConsumeIntegral<uint16_t>();
    const uint8_t subLength = in.ConsumeIntegral<uint8_t>();
    const std::string block = in.ConsumeRemainingBytesAsString();

    const std::string hex = BytesToHex(block);
    KIVO_CHECK(hex.size() == block.size() * 2);
    for (size_t i = 0; i < block.size(); ++i) {
        const auto b = static_cast<unsigned char>(block[i]);
        KIVO_CHECK(std::stoi(hex.substr(2 * i, 2), nullptr, 16) == b);
    }
    const std::string shown = DhdDisplayCode(hex);
    KIVO_CHECK(shown.size() == std::min<size_t>(8, hex.size()));
    KIVO_CHECK(hex.compare(hex.size() - shown.size(), shown.size(), shown) == 0);

    for (const auto& code : codes) {
        CheckNormalize(code);
        KIVO_CHECK(ContainsDhdCode(hex, code) == AtByteBoundary(hex, NormalizeDhdCode(code)));
    }

    // Any run of the block's own bytes, written as a code in either letter case,
    // is found in it unless it is all zeros.
    if (!block.empty()) {
        const size_t from = subStart % block.size();
        const std::string run = block.substr(from, 1 + subLength % (block.size() - from));
        std::string code = BytesToHex(run);
        const bool zeros = code.find_first_not_of('0') == std::string::npos;
        KIVO_CHECK(ContainsDhdCode(hex, code) == !zeros);
        for (char& c : code)
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        KIVO_CHECK(ContainsDhdCode(hex, " " + code + " ") == !zeros);
    }

    // One received block on the worker: the raw code, then the triggers the table asks for.
    TManualQueue queue;
    uint64_t now = 0;
    TConsoleEngine engine(queue, [&now] { return now += 1000; });
    TConsoleConfig config;
    config.ConsoleType = ConsoleTypeDhd52SX;
    for (int d = 1; d <= TDeckTriggers::Count; ++d) {
        config.Decks[d].DhdStart = codes[2 * d - 2];
        config.Decks[d].DhdStop = codes[2 * d - 1];
    }
    config.NextLive.DhdCode = codes[6];
    std::vector<std::string> shownCodes;
    std::vector<std::tuple<int, int, std::string>> triggers;
    engine.OnDhdCode = [&](TConsoleEngine*, const std::string& ACode) {
        shownCodes.push_back(ACode);
    };
    engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                           const std::string& ASource) {
        triggers.emplace_back(static_cast<int>(AAction), ADeck, ASource);
    };
    {
        TConsoleThread worker(engine, config);
        TDhdLink dhd(worker);
        dhd.HandleData(hex);
        dhd.Flush();
    }
    queue.Drain();
    KIVO_CHECK(shownCodes.size() == 1 && shownCodes[0] == shown);
    // Every trigger names a configured code that the block holds, and each kind the
    // table asks for is there (a stop equal to its start never is).
    std::set<std::tuple<int, int>> kinds;
    for (const auto& [action, deck, source] : triggers) {
        KIVO_CHECK(source.rfind("DHD 52SX code ", 0) == 0);
        const std::string code = source.substr(14);
        KIVO_CHECK(ContainsDhdCode(hex, code));
        kinds.emplace(action, deck);
    }
    std::set<std::tuple<int, int>> expected;
    for (int d = 1; d <= TDeckTriggers::Count; ++d) {
        const std::string start = NormalizeDhdCode(config.Decks[d].DhdStart);
        if (ContainsDhdCode(hex, start))
            expected.emplace(caDeckStart, d);
        if (NormalizeDhdCode(config.Decks[d].DhdStop) != start &&
            ContainsDhdCode(hex, config.Decks[d].DhdStop))
            expected.emplace(caDeckStop, d);
    }
    if (ContainsDhdCode(hex, config.NextLive.DhdCode))
        expected.emplace(caNextLive, 0);
    KIVO_CHECK(kinds == expected);

    // The same bytes in two blocks, split anywhere, give the same triggers in the
    // same order: the stream, not the blocks, decides.
    const auto whole = triggers;
    triggers.clear();
    {
        TConsoleThread worker(engine, config);
        TDhdLink dhd(worker);
        const size_t cut = block.empty() ? 0 : 2 * (subStart % (block.size() + 1));
        dhd.HandleData(hex.substr(0, cut));
        dhd.HandleData(hex.substr(cut));
        dhd.Flush();
    }
    queue.Drain();
    KIVO_CHECK(triggers == whole);
    return 0;
}
