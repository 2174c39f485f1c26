#include "uAxia.h"

#include <fmt/printf.h>

#include <algorithm>
#include <vector>

#include "uConsole.h"
#include "uSocketFilter.h"

namespace kivo {

namespace {

std::string UpperAscii(std::string_view AText) {
    std::string s(AText);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
    return UpperAscii(A) == UpperAscii(B);
}

std::vector<std::string_view> SplitWords(std::string_view AText) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < AText.size()) {
        while (i < AText.size() && AText[i] == ' ')
            ++i;
        std::size_t b = i;
        while (i < AText.size() && AText[i] != ' ')
            ++i;
        if (i > b)
            words.push_back(AText.substr(b, i - b));
    }
    return words;
}

// A decimal integer, or -1 when the word is not one (or does not fit).
int32_t ParseChannel(std::string_view AWord) {
    std::size_t i = 0;
    bool negative = false;
    if (i < AWord.size() && (AWord[i] == '+' || AWord[i] == '-')) {
        negative = AWord[i] == '-';
        ++i;
    }
    if (i == AWord.size())
        return -1;
    int64_t value = 0;
    for (; i < AWord.size(); ++i) {
        if (AWord[i] < '0' || AWord[i] > '9')
            return -1;
        value = value * 10 + (AWord[i] - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return negative ? (value == 0 ? 0 : -1) : static_cast<int32_t>(value);
}

// Whether a trigger of the configuration listens to this kind and channel.
bool ChannelConfigured(const TConsoleConfig& AConfig, const std::string& AKind, int32_t AChannel) {
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        const TDeckTrigger& deck = AConfig.Decks[d];
        if (deck.AxiaChannel > 0 && deck.AxiaChannel == AChannel &&
            SameTextAscii(deck.AxiaKind, AKind))
            return true;
    }
    const TNextLiveTrigger& next = AConfig.NextLive;
    return next.AxiaChannel > 0 && next.AxiaChannel == AChannel &&
           SameTextAscii(next.AxiaKind, AKind);
}

} // namespace

bool PinIsLow(std::string_view AStates, int32_t AIndex) {
    if (AIndex < 1 || static_cast<std::size_t>(AIndex) > AStates.size())
        return false;
    char c = AStates[static_cast<std::size_t>(AIndex) - 1];
    return c == 'L' || c == 'l';
}

std::string LwrpLineText(std::string_view ALine) {
    // Hosts write UTF-8 or 8-bit text; 8-bit text with letters beyond ASCII is
    // hardly ever valid UTF-8, so a line that is valid UTF-8 is taken as such.
    std::string valid = SanitizeUtf8(ALine);
    return valid == ALine ? valid : Latin1ToUtf8(ALine);
}

bool IsPinStateWord(std::string_view AWord) {
    if (AWord.empty() || AWord.size() > MaxPinStateLength)
        return false;
    for (char c : AWord) {
        switch (c) {
        case 'h':
        case 'H':
        case 'l':
        case 'L':
        case 'x':
        case 'X':
            break;
        default:
            return false;
        }
    }
    return true;
}

void TLiveWireLink::Session(TTcpClient& AClient) {
    FStates.clear();
    if (!AClient.WriteLine("ADD GPO") || !AClient.WriteLine("ADD GPI"))
        throw TConsoleLinkError(AClient.LastError());
    FHeardAt = TickCount64();
    FBuffered = AClient.Buffered();
    FAskedAt.reset();
    std::string line;
    while (!FWorker.Terminated() && AClient.Connected()) {
        TTcpResult result = AClient.ReadLine(NextWaitMs(), line);
        if (result == TTcpResult::Closed || result == TTcpResult::TooLong)
            throw TConsoleLinkError(AClient.LastError());
        if (FWorker.Terminated())
            break;
        const uint64_t now = TickCount64();
        if (result == TTcpResult::Ok || AClient.Buffered() != FBuffered) {
            FHeardAt = now;
            FAskedAt.reset();
            FWorker.Heard();
            if (FWorker.State() == TConsoleLinkState::Silent)
                FWorker.Enter(TConsoleLinkState::Up);
        }
        FBuffered = AClient.Buffered();
        if (result != TTcpResult::Ok) {
            Quiet(AClient, now);
            continue;
        }
        // A whole line after the subscription (or the answer to VER): the host's software
        // answers, not only its TCP stack.
        MarkAnswered();
        std::string text = LwrpLineText(line); // UTF-8 from here on
        if (!TrimBlanks(text).empty()) {
            TPostBatch batch(FWorker.MainQueue());
            HandleLine(text);
        }
    }
}

int32_t TLiveWireLink::NextWaitMs() const {
    const TConsoleTimings& timings = FWorker.Timings();
    const uint64_t due =
        FAskedAt ? *FAskedAt + timings.LwrpAnswerMs : FHeardAt + timings.LwrpIdleMs;
    const uint64_t now = TickCount64();
    return static_cast<int32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(std::max(timings.LwrpWaitMs, 0)), due > now ? due - now : 0));
}

void TLiveWireLink::Quiet(TTcpClient& AClient, uint64_t ANow) {
    const TConsoleTimings& timings = FWorker.Timings();
    if (FAskedAt && ANow - *FAskedAt >= timings.LwrpAnswerMs)
        throw TConsoleLinkError(NoAnswerText("VER", timings.LwrpAnswerMs));
    if (!FAskedAt && ANow - FHeardAt >= timings.LwrpIdleMs) {
        if (!AClient.WriteLine("VER"))
            throw TConsoleLinkError(AClient.LastError());
        FAskedAt = ANow;
        // A host that was up is silent now; one that never answered is still awaited.
        if (FWorker.State() == TConsoleLinkState::Up)
            FWorker.Enter(TConsoleLinkState::Silent);
    }
}

void TLiveWireLink::HandleLine(const std::string& ALine) {
    const std::string trimmed = TrimBlanks(ALine);
    const auto words = SplitWords(trimmed);
    if (words.size() < 3)
        return;
    const std::string kind = UpperAscii(words[0]);
    if (kind != "GPO" && kind != "GPI")
        return;
    const int32_t channel = ParseChannel(words[1]);
    if (channel < 0)
        return;
    const std::string states(words[2]);
    // GPI/GPO lines that carry a text command (CMD:"...") are not pin states;
    // storing them would make the next real state line raise a second edge.
    if (!IsPinStateWord(states))
        return;
    const std::string key = kind + " " + std::to_string(channel);
    const bool blocked = SocketFilter && SocketFilter->Blocked(ALine);
    // The host's text reaches the event log and the log file: a CR, ESC or NUL in it
    // must not forge or hide a line there.
    if (!blocked)
        FWorker.Traffic("LWRP: " + EscapeControls(trimmed), TLogCategory::ConsoleLwrpIn);
    auto it = FStates.find(key);
    if (it == FStates.end()) {
        // First line of this channel since the connection: only the baseline. A full
        // table takes no further channel but those of the triggers.
        if (FStates.size() < MaxAxiaChannels || ChannelConfigured(FWorker.Config(), kind, channel))
            FStates.emplace(key, states);
        return;
    }
    const std::string old = it->second;
    it->second = states;
    // A filtered line's edges are not acted on; those that match a trigger leave a trace.
    for (int32_t i = 1; i <= static_cast<int32_t>(states.size()); ++i) {
        if (PinIsLow(states, i) && !PinIsLow(old, i))
            HandlePin(kind, channel, i, blocked);
    }
}

void TLiveWireLink::HandlePin(const std::string& AKind, int32_t AChannel, int32_t APin,
                              bool AFiltered) {
    if (!AFiltered)
        FWorker.AxiaPin(AKind, AChannel, APin);
    const std::string source = fmt::sprintf("Axia IQ %s %d pin %d", AKind, AChannel, APin);
    auto act = [&](TConsoleAction AAction, int32_t ADeck) {
        if (AFiltered)
            FWorker.Filtered(AAction, ADeck, source);
        else
            FWorker.Trigger(AAction, ADeck, source);
    };
    const TConsoleConfig& config = FWorker.Config();
    for (int32_t d = 1; d <= TDeckTriggers::Count; ++d) {
        const TDeckTrigger& deck = config.Decks[d];
        if (deck.AxiaChannel <= 0 || deck.AxiaChannel != AChannel ||
            !SameTextAscii(deck.AxiaKind, AKind))
            continue;
        if (APin == deck.AxiaStartPin)
            act(caDeckStart, d);
        else if (deck.AxiaStopPin > 0 && APin == deck.AxiaStopPin)
            act(caDeckStop, d);
    }
    const TNextLiveTrigger& next = config.NextLive;
    if (next.AxiaChannel > 0 && next.AxiaChannel == AChannel &&
        SameTextAscii(next.AxiaKind, AKind) && APin == next.AxiaPin)
        act(caNextLive, 0);
}

} // namespace kivo
