#pragma once
// The hub's line protocol: parsing a received line, building a line to send,
// and the three peer roles. No I/O here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uText.h"

namespace kivo {

// One parsed line: the command upper-cased (ASCII only), the arguments as sent.
struct TKivoMessage {
    std::string Command;           // empty for an empty line
    std::vector<std::string> Args; // never holds an empty piece

    // The argument at zero-based AIndex, or ADefault when there is none.
    std::string Arg(int AIndex, const std::string& ADefault) const;
    // Arg(AIndex, "") as a signed 32-bit decimal (optional sign, digits only);
    // ADefault when missing, not a number or out of range.
    int32_t ArgInt(int AIndex, int32_t ADefault) const;
};

// Trims every character up to and including U+0020 from both ends, then splits at blanks.
TKivoMessage ParseMessage(const std::string& ALine);

// ACommand as given, then per argument one blank and the argument trimmed with its
// inner blanks, and its control characters other than TAB (taken as blanks, see
// ControlCharLength), each turned into one "_". An empty argument still adds its blank.
std::string BuildLine(const std::string& ACommand, const std::vector<std::string>& AArgs);

// "KIVO-Server", "KIVO-Live", "KIVO-Display" for SERVER, LIVE, DISPLAY (exact), else "?".
std::string RoleDisplayName(const std::string& ARole);
// LIVE for SERVER, SERVER for LIVE, empty for anything else.
std::string PeerRole(const std::string& ARole);

// ASCII a-z to A-Z; everything else unchanged.
std::string UpperAscii(std::string_view AText);

} // namespace kivo
