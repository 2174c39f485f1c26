#pragma once
// The version resource of the running program's own file. Windows keeps it in the
// executable; on Linux there is none, and the program uses the copy the build
// generated.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

struct TVersionResource {
    bool HasFixedInfo = false;
    uint16_t FileVersion[4] = {0, 0, 0, 0};
    std::vector<std::pair<uint16_t, uint16_t>> Translations; // language, code page
    // The asked names of the first translation, keyed "\StringFileInfo\llllcccc\Name".
    std::map<std::string, std::string> Strings;
};

// False when the file carries no version resource (always on Linux).
bool ReadOwnVersionResource(const std::vector<std::string>& ANames, TVersionResource& AResource);

} // namespace kivo
