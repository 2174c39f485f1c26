#pragma once
// Text helpers that every layer needs for what comes from outside: one copy each,
// so the hub, the console links and the settings files repair and show text alike.
#include <string>
#include <string_view>

namespace kivo {

// Valid UTF-8 with U+FFFD in place of each ill-formed sequence (maximal subparts).
std::string SanitizeUtf8(std::string_view AText);
// Control characters (C0, DEL, C1) written as \xHH so a log line stays one honest line.
std::string EscapeControls(std::string_view AText);
// 8-bit text (byte n = character n) as UTF-8.
std::string Latin1ToUtf8(std::string_view AText);
// Removes every character up to and including U+0020 from both ends.
std::string_view TrimView(std::string_view AText);
std::string TrimBlanks(std::string_view AText);

} // namespace kivo
