#pragma once
// DHD core link: received blocks as hex text, and configured codes found in them.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

struct TConsoleConfig;

// Two upper-case hex digits per byte, no separators.
std::string BytesToHex(std::string_view ABytes);
// The code shown to the user: the last 8 characters (4 bytes) of a block.
std::string DhdDisplayCode(const std::string& AHex);
// Upper case, hex digits only, a "0" in front when odd; "" when nothing but zeros.
std::string NormalizeDhdCode(std::string_view ACode);
// True when the normalized code occurs in AHex on a byte boundary and ends past the
// first ANewFrom characters (the bytes kept from the previous block are not new).
bool ContainsDhdCode(const std::string& AHex, std::string_view ACode, std::size_t ANewFrom = 0);

// Hex characters of the previous block kept for the next one: one byte fewer than
// the longest configured code, so a code split over two blocks is found whole.
std::size_t DhdKeepLength(const TConsoleConfig& AConfig);

} // namespace kivo
