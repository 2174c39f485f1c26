#pragma once
// What the status page, the JSON and the metrics show: one copy of what the
// main window shows, published by the main thread and only read by the server.
#include "uLogCategory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo {

// One status card as the window draws it.
struct TStatusCard {
    std::string Title;
    std::string Text;
    std::string Colour; // "#rrggbb" of the dot
    bool operator==(const TStatusCard&) const = default;
};

struct TStatusPeer {
    std::string Role;
    std::string Name;
    std::string Address;
    bool operator==(const TStatusPeer&) const = default;
};

struct TStatusTrigger {
    std::string Time;     // ISO 8601 local time with its offset
    std::string TimeText; // the same in the program's own format (the log stamp)
    std::string Action;   // deck_start, deck_stop or next_live
    int32_t Player = 0;
    std::string Source;
    std::string Words; // what the event log said of it
    bool operator==(const TStatusTrigger&) const = default;
};

// What the peer's system said of the last DECK or NEXTLIVE line the hub wrote.
struct TStatusDelivery {
    std::string Line;
    std::string Peer;      // the peer's name
    bool Measured = false; // false: the system cannot tell
    bool Acked = false;
    double AckMs = 0; // from the write to the acknowledgement, when Acked
    bool operator==(const TStatusDelivery&) const = default;
};

// The health of one link as the window shows it.
struct TStatusLink {
    std::string Key;       // hub, console, server, live, status
    std::string Title;     // as the user knows it, in the program's language
    std::string State;     // off, connecting, connected, lost
    std::string StateText; // the state in the program's language
    int64_t SinceMs = 0;   // Unix time of the last change, in ms
    std::string Since;     // the same as ISO 8601 local time with its offset
    std::string SinceText; // the same in the program's own format
    std::string Reason;    // why it is not up now; empty while up
    uint64_t Losses = 0;
    std::string Retry = {};    // while lost: the last retry's failure when it is not the loss's
    std::string Detail = {};   // a remark while up ("connected, no answer to PING")
    int64_t LastLossMs = 0;    // 0: never lost
    std::string LastLoss = {}; // its time as ISO 8601 local time with its offset
    std::string LastLossReason = {};
    std::string LastLossText = {};  // "last lost 14:07:25: closed by the peer"
    std::string RetryText = {};     // "retrying: connection refused"
    int64_t LastHeardMs = 0;        // 0: not known
    std::string LastHeard = {};     // ISO 8601
    std::string LastHeardText = {}; // "last heard 14:07:25"
    bool operator==(const TStatusLink&) const = default;
};

// Upper bounds, in seconds, of the trigger-to-wire histogram's buckets.
inline constexpr std::array<double, 12> TriggerToWireBuckets = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0};

struct TStatusCounters {
    // (action, player) -> fader and button actions that reached the window.
    std::map<std::pair<std::string, int32_t>, uint64_t> Triggers;
    std::map<std::string, uint64_t> DeckCommands; // PLAY, STOP... sent to KIVO-Live
    uint64_t DeckCommandsUnsent = 0;              // KIVO-Live was not connected
    uint64_t DeckCommandsUnacknowledged = 0;      // written, not acknowledged in time
    uint64_t ConsoleLosses = 0;
    uint64_t ConnectionsRefused = 0;
    uint64_t LogLinesDropped = 0;
    std::array<uint64_t, TriggerToWireBuckets.size()> WireBuckets{}; // not cumulative
    uint64_t WireCount = 0;
    double WireSum = 0;
    bool operator==(const TStatusCounters&) const = default;
};

struct TStatusSnapshot {
    std::string Version;
    std::string Commit;               // the build's commit, or "unknown"
    std::string Language;             // nl, fr, en or de
    std::array<TStatusCard, 4> Cards; // server, live, console, next
    bool HubListening = false;
    int32_t HubPort = 0;
    std::vector<TStatusPeer> Peers;
    std::string ServerMode;
    bool NextLivePending = false;
    std::string ConsoleType; // its name; "" when none is configured
    bool ConsoleConnected = false;
    uint64_t TriggersTotal = 0;
    bool HasLastTrigger = false;
    TStatusTrigger LastTrigger;
    bool HasLastDelivery = false;
    TStatusDelivery LastDelivery;
    std::vector<TStatusLink> Links; // every link, configured or not, in a fixed order
    int64_t StartedMs = 0;          // when the program started, Unix ms
    std::string Started;            // the same as ISO 8601 with offset
    std::string StartedText;        // the same in the program's own format
    // Why the settings file could not be read at start (the program then runs on
    // the defaults and saves nothing); empty when it was read.
    std::string SettingsError;
    // The page's own headings in the program's language, and the window's palette.
    std::map<std::string, std::string> Texts;
    std::map<std::string, std::string> Palette;
    TStatusCounters Counters;
    bool operator==(const TStatusSnapshot&) const = default;
};

struct TStatusLogLine {
    uint64_t Seq = 0; // 1, 2, ... in the order the window added them
    std::string Time;
    std::string Text;
    TLogCategory Category = TLogCategory::App;
};

} // namespace kivo
