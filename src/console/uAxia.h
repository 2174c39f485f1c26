#pragma once
// Axia LiveWire link: GPIO state lines of the LWRP protocol.
#include <cstdint>
#include <string>
#include <string_view>

#include "uText.h"

namespace kivo {

// True when AIndex (1-based) lies within AStates and that pin is "L" or "l".
bool PinIsLow(std::string_view AStates, int32_t AIndex);
// One received line as UTF-8: as it is when it is valid UTF-8, else read as 8-bit text.
std::string LwrpLineText(std::string_view ALine);
// A pin-state word holds only h, l and x in either letter case; text commands
// (CMD:"...") and anything else are not states.
bool IsPinStateWord(std::string_view AWord);

} // namespace kivo
