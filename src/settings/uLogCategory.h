#pragma once
// Which part of the program a log line comes from, and for a link which way its
// traffic went. The tag is short and fixed: it stands in the log file line
// ("[stamp] INFO: [console.lwrp.in] text"; the program's own lines, App, carry
// none) and in the page's event stream, so that a support call can filter what it
// needs with grep or on the page.
#include <cstdint>
#include <string_view>

namespace kivo {

enum class TLogCategory : uint8_t {
    App,            // the program itself: start, settings applied, window
    Settings,       // the settings file
    Status,         // the status server and its page
    HubPeer,        // a peer connected, said who it is, was refused or left
    HubIn,          // what a peer sent (commands, relayed texts)
    HubOut,         // what the hub sent (fader lines, relayed texts)
    ConsoleDhd,     // the DHD core link
    ConsoleLwrpIn,  // what a LiveWire host sent
    ConsoleLwrpOut, // what we sent a LiveWire host
    ConsoleArduino, // the Arduino board
    ConsoleAirence, // the Airence desk
};

inline constexpr TLogCategory AllLogCategories[] = {
    TLogCategory::App,
    TLogCategory::Settings,
    TLogCategory::Status,
    TLogCategory::HubPeer,
    TLogCategory::HubIn,
    TLogCategory::HubOut,
    TLogCategory::ConsoleDhd,
    TLogCategory::ConsoleLwrpIn,
    TLogCategory::ConsoleLwrpOut,
    TLogCategory::ConsoleArduino,
    TLogCategory::ConsoleAirence,
};

constexpr std::string_view LogCategoryTag(TLogCategory ACategory) {
    switch (ACategory) {
    case TLogCategory::App:
        return "app";
    case TLogCategory::Settings:
        return "settings";
    case TLogCategory::Status:
        return "status";
    case TLogCategory::HubPeer:
        return "hub.peer";
    case TLogCategory::HubIn:
        return "hub.in";
    case TLogCategory::HubOut:
        return "hub.out";
    case TLogCategory::ConsoleDhd:
        return "console.dhd";
    case TLogCategory::ConsoleLwrpIn:
        return "console.lwrp.in";
    case TLogCategory::ConsoleLwrpOut:
        return "console.lwrp.out";
    case TLogCategory::ConsoleArduino:
        return "console.arduino";
    case TLogCategory::ConsoleAirence:
        return "console.airence";
    }
    return "app";
}

} // namespace kivo
