#pragma once
// Axia LiveWire link: GPIO state lines of the LWRP protocol.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uText.h"

namespace kivo {

// A host sends one character per pin of a port, a handful; a longer word is not a
// pin state, so a host cannot make the table hold long words.
constexpr std::size_t MaxPinStateLength = 32;
// Channels kept in the pin table of one connection; the channels of the configured
// triggers are kept beyond that, so a flood of other channels never costs a fader.
constexpr std::size_t MaxAxiaChannels = 1024;

// True when AIndex (1-based) lies within AStates and that pin is "L" or "l".
bool PinIsLow(std::string_view AStates, int32_t AIndex);
// One received line as UTF-8: as it is when it is valid UTF-8, else read as 8-bit text.
std::string LwrpLineText(std::string_view ALine);
// A pin-state word holds only h, l and x in either letter case, at most
// MaxPinStateLength of them; text commands (CMD:"...") and anything else are not states.
bool IsPinStateWord(std::string_view AWord);

} // namespace kivo
