// LWRP lines from a LiveWire host, handled by the worker against a pin table:
// pin events only for edges towards low on a known channel, triggers only where
// the table says, blocked lines silent, and everything logged valid UTF-8.
#include "FuzzCommon.h"
#include "uAxia.h"
#include "uConsole.h"
#include "uSocketFilter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fmt/printf.h>

#include <set>
#include <tuple>

using namespace kivo;
using kivo::fuzz::SplitAt;

namespace {

struct TPin {
    std::string Kind;
    int32_t Channel;
    int32_t Pin;
};

struct TTrigger {
    int Action;
    int Deck;
    std::string Source;
    bool operator<(const TTrigger& B) const {
        return std::tie(Action, Deck, Source) < std::tie(B.Action, B.Deck, B.Source);
    }
    bool operator==(const TTrigger& B) const {
        return std::tie(Action, Deck, Source) == std::tie(B.Action, B.Deck, B.Source);
    }
};

struct TOutput {
    std::vector<std::string> Logs;
    bool AllProtocol = true; // every log line came as the host's protocol traffic
    std::vector<TPin> Pins;
    std::multiset<TTrigger> Triggers;
    void Clear() {
        Logs.clear();
        AllProtocol = true;
        Pins.clear();
        Triggers.clear();
    }
};

std::string Kind(uint8_t ABits) {
    return (ABits & 1) ? "GPI" : "gpo";
}

bool SameKind(const std::string& A, const std::string& B) {
    return TAppSettings::NormalizeAxiaKind(A) == TAppSettings::NormalizeAxiaKind(B);
}

// The triggers the configured table asks for when one pin goes low.
std::multiset<TTrigger> Expected(const TConsoleConfig& AConfig, const std::vector<TPin>& APins) {
    std::multiset<TTrigger> result;
    for (const TPin& p : APins) {
        const std::string source = fmt::sprintf("Axia IQ %s %d pin %d", p.Kind, p.Channel, p.Pin);
        for (int d = 1; d <= TDeckTriggers::Count; ++d) {
            const TDeckTrigger& deck = AConfig.Decks[d];
            if (deck.AxiaChannel <= 0 || deck.AxiaChannel != p.Channel ||
                !SameKind(deck.AxiaKind, p.Kind))
                continue;
            if (p.Pin == deck.AxiaStartPin)
                result.insert({caDeckStart, d, source});
            else if (deck.AxiaStopPin > 0 && p.Pin == deck.AxiaStopPin)
                result.insert({caDeckStop, d, source});
        }
        const TNextLiveTrigger& next = AConfig.NextLive;
        if (next.AxiaChannel > 0 && next.AxiaChannel == p.Channel &&
            SameKind(next.AxiaKind, p.Kind) && p.Pin == next.AxiaPin)
            result.insert({caNextLive, 0, source});
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider in(AData, ASize);
    TConsoleConfig config;
    config.ConsoleType = ConsoleTypeAxiaIQ;
    for (int d = 1; d <= TDeckTriggers::Count; ++d) {
        TDeckTrigger& deck = config.Decks[d];
        deck.AxiaKind = Kind(in.ConsumeIntegral<uint8_t>());
        deck.AxiaChannel = in.ConsumeIntegralInRange<int32_t>(-1, 4);
        deck.AxiaStartPin = in.ConsumeIntegralInRange<int32_t>(1, 5);
        deck.AxiaStopPin = in.ConsumeIntegralInRange<int32_t>(0, 5);
    }
    config.NextLive.AxiaKind = Kind(in.ConsumeIntegral<uint8_t>());
    config.NextLive.AxiaChannel = in.ConsumeIntegralInRange<int32_t>(-1, 4);
    config.NextLive.AxiaPin = in.ConsumeIntegralInRange<int32_t>(1, 5);
    const bool useFilter = in.ConsumeBool();
    const size_t recorded = in.ConsumeIntegralInRange<size_t>(0, 8);
    const std::vector<std::string> lines = SplitAt(in.ConsumeRemainingBytesAsString(), '\n');

    if (useFilter) {
        SocketFilter = std::make_unique<TSocketFilter>(fuzz::ScratchFolder() + "/lwrp-filter.txt");
        SocketFilter->StartRecording();
    }
    std::set<std::string> blocked;

    TManualQueue queue;
    uint64_t now = 0;
    TConsoleEngine engine(queue, [&now] { return now += 1000; });
    TOutput out;
    engine.OnLog = [&](TConsoleEngine*, const std::string& AText, TLogCategory, bool AProtocol) {
        out.Logs.push_back(AText);
        out.AllProtocol = out.AllProtocol && AProtocol;
    };
    engine.OnAxiaPin = [&](TConsoleEngine*, const std::string& AKind, int32_t AChannel,
                           int32_t APin) {
        out.Pins.push_back({AKind, AChannel, APin});
    };
    engine.OnTrigger = [&](TConsoleEngine*, TConsoleAction AAction, int32_t ADeck,
                           const std::string& ASource) {
        out.Triggers.insert({static_cast<int>(AAction), ADeck, ASource});
    };
    TConsoleThread worker(engine, config);
    TLiveWireLink liveWire(worker);

    for (size_t n = 0; n < lines.size(); ++n) {
        if (useFilter && n == recorded && SocketFilter->Recording())
            SocketFilter->StopRecording();
        std::string line = lines[n];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // As the read loop hands it on: UTF-8 as it is, 8-bit text made UTF-8, blank
        // lines skipped.
        const std::string text = LwrpLineText(line);
        KIVO_CHECK(fuzz::IsValidUtf8(text));
        KIVO_CHECK(text == (fuzz::IsValidUtf8(line) ? line : Latin1ToUtf8(line)));
        if (TrimBlanks(text).empty())
            continue;
        const std::string trimmed = TrimBlanks(text);
        const auto before = liveWire.PinStates();
        const bool expectBlocked =
            useFilter && !SocketFilter->Recording() && blocked.count(trimmed) != 0;

        out.Clear();
        liveWire.HandleLine(text);
        queue.Drain();

        KIVO_CHECK(out.Logs.size() <= 1);
        if (!out.Logs.empty()) {
            KIVO_CHECK(out.Logs[0] == "LWRP: " + EscapeControls(trimmed));
            KIVO_CHECK(out.AllProtocol);
            // Nothing the host sends can break or forge a log line.
            for (char c : out.Logs[0])
                KIVO_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            // The filter records no message with a line break inside.
            if (useFilter && SocketFilter->Recording() &&
                trimmed.find_first_of("\r\n") == std::string::npos)
                blocked.insert(trimmed);
        }
        KIVO_CHECK(!(expectBlocked && !out.Logs.empty()));
        // Nothing happens on a line that is not a state line or is blocked.
        if (out.Logs.empty())
            KIVO_CHECK(out.Pins.empty());
        KIVO_CHECK(liveWire.PinStates().size() <= MaxAxiaChannels + 4);
        for (const auto& [key, states] : liveWire.PinStates())
            KIVO_CHECK(IsPinStateWord(states));
        int32_t lastPin = 0;
        for (const TPin& p : out.Pins) {
            KIVO_CHECK(p.Kind == "GPO" || p.Kind == "GPI");
            KIVO_CHECK(p.Channel >= 0 && p.Pin >= 1);
            KIVO_CHECK(p.Pin > lastPin); // rising order, each pin once
            lastPin = p.Pin;
            const std::string key = p.Kind + " " + std::to_string(p.Channel);
            const auto old = before.find(key);
            KIVO_CHECK(old != before.end()); // the first line of a channel raises nothing
            KIVO_CHECK(PinIsLow(liveWire.PinStates().at(key), p.Pin));
            KIVO_CHECK(!PinIsLow(old->second, p.Pin));
        }
        KIVO_CHECK(out.Triggers == Expected(config, out.Pins));

        // The same line again finds no new edge.
        out.Clear();
        liveWire.HandleLine(text);
        queue.Drain();
        KIVO_CHECK(out.Pins.empty() && out.Triggers.empty());
    }
    SocketFilter.reset();
    return 0;
}
