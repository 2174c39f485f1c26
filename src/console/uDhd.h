#pragma once
// DHD core link: received blocks as hex text, and configured codes found in them.
#include <string>
#include <string_view>

namespace kivo {

// Two upper-case hex digits per byte, no separators.
std::string BytesToHex(std::string_view ABytes);
// The code shown to the user: the last 8 characters (4 bytes) of a block.
std::string DhdDisplayCode(const std::string& AHex);
// Upper case, hex digits only, a "0" in front when odd; "" when nothing but zeros.
std::string NormalizeDhdCode(std::string_view ACode);
// True when the normalized code occurs in AHex on a byte boundary.
bool ContainsDhdCode(const std::string& AHex, std::string_view ACode);

} // namespace kivo
