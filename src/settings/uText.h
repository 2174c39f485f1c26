#pragma once
// Text helpers that every layer needs for what comes from outside: one copy each,
// so the hub, the console links and the settings files repair and show text alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

// Valid UTF-8 with U+FFFD in place of each ill-formed sequence (maximal subparts).
std::string SanitizeUtf8(std::string_view AText);
// The length in bytes of the control character that starts at AIndex of UTF-8
// AText, 0 when none does: C0, DEL, C1, the line and paragraph separators
// (U+2028, U+2029), the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) and U+FEFF. Each of them can break a line or
// reorder what a reader sees, so none may pass to a peer or a log as it is.
std::size_t ControlCharLength(std::string_view AText, std::size_t AIndex);
// Control characters written as \xHH (C0, DEL, C1) or \uHHHH (the others above)
// so a log line stays one honest line.
std::string EscapeControls(std::string_view AText);
// EscapeControls, and at most AMaxChars characters: a longer text is cut on a
// character boundary, never inside an escape, and ends in "...". Only what is
// kept is looked at, so a long text costs no more than a short one.
std::string ShownText(std::string_view AText, std::size_t AMaxChars);
// AText (UTF-8) when it has at most AMaxChars characters; else its first
// AMaxChars - 3 characters followed by "...".
std::string CutText(std::string_view AText, std::size_t AMaxChars);
// 8-bit text (byte n = character n) as UTF-8.
std::string Latin1ToUtf8(std::string_view AText);
// Removes every character up to and including U+0020 from both ends.
std::string_view TrimView(std::string_view AText);
std::string TrimBlanks(std::string_view AText);

} // namespace kivo
