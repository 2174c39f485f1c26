#pragma once
// Small helpers the command-line tools share for their arguments and typed commands.
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kivo::tools {

// AText as a whole decimal number from AMin to AMax; false, with AValue untouched, otherwise.
inline bool ParseInt(const char* AText, int AMin, int AMax, int& AValue) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(AText, &end, 10);
    if (errno != 0 || end == AText || *end != '\0' || v < AMin || v > AMax)
        return false;
    AValue = static_cast<int>(v);
    return true;
}

inline bool ParseInt(const std::string& AText, int AMin, int AMax, int& AValue) {
    return ParseInt(AText.c_str(), AMin, AMax, AValue);
}

} // namespace kivo::tools
