/*
 * Lists the serial ports as numbered entries from one of two sources. A folder named in
 * KIVO_IO_COM_DIR gives each port the number in its own name; without one, /dev is searched by
 * driver prefix and the finds are counted from 1. A directory error ends that scan with what was
 * found so far.
 */
#include "uComPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kivo {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// Digits after APrefix as a number, -1 when the rest is not a plain decimal number.
long long SuffixNumber(const std::string& AName, const std::string& APrefix) {
    // At most six digits, so value stays below 1000000: "ttyUSB12" after "ttyUSB" gives 12,
    // "ttyUSB" alone gives -1.
    if (!StartsWith(AName, APrefix) || AName.size() == APrefix.size() ||
        AName.size() > APrefix.size() + 6)
        return -1;
    long long value = 0;
    for (size_t i = APrefix.size(); i < AName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(AName[i])))
            return -1;
        value = value * 10 + (AName[i] - '0');
    }
    return value;
}

std::vector<TComPortEntry> FromFolder(const std::string& AFolder) {
    std::vector<TComPortEntry> result;
    std::error_code ec;
    fs::directory_iterator it(AFolder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        int32_t number = ParseComName(name);
        if (number < 1)
            continue;
        // A dangling link is a device that is not plugged in.
        std::error_code statError;
        // statError is kept apart from ec, so a failed check skips this entry and does not end the
        // loop.
        if (!fs::exists(it->path(), statError))
            continue;
        result.push_back({number, it->path().string()});
    }
    // unique drops only neighbours, so equal numbers must stand together; the path settles which
    // of them comes first.
    std::sort(result.begin(), result.end(), [](const TComPortEntry& A, const TComPortEntry& B) {
        return A.Number != B.Number ? A.Number < B.Number : A.Path < B.Path;
    });
    // Two names for one number ("COM3" and "com3"): the first one wins.
    result.erase(std::unique(result.begin(), result.end(),
                             [](const TComPortEntry& A, const TComPortEntry& B) {
                                 return A.Number == B.Number;
                             }),
                 result.end());
    return result;
}

// The 8250 driver makes ttyS0..ttyS31 whether or not a UART is there; sysfs reports the
// port type, 0 meaning none.
bool HasRealUart(const std::string& AName) {
    std::ifstream in("/sys/class/tty/" + AName + "/type");
    int type = 0;
    // A type file that is missing or unreadable counts as no UART.
    return in && (in >> type) && type != 0;
}

std::vector<std::string> DevicesOfGroup(const std::string& APrefix) {
    std::vector<std::pair<long long, std::string>> found;
    std::error_code ec;
    fs::directory_iterator it("/dev", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        long long n = SuffixNumber(name, APrefix);
        if (n < 0)
            continue;
        if (APrefix == "ttyS" && !HasRealUart(name))
            continue;
        found.emplace_back(n, it->path().string());
    }
    // Sorted by number first, so ttyUSB2 comes before ttyUSB10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> result;
    for (auto& f : found)
        result.push_back(f.second);
    return result;
}

std::vector<TComPortEntry> FromDevices() {
    std::vector<TComPortEntry> result;
    // One count runs through all the prefixes: ttyACM0, ttyUSB0 and ttyUSB1 become 1, 2 and 3, and
    // without ttyACM0 the other two become 1 and 2.
    int32_t number = 0;
    for (const char* prefix : {"ttyACM", "ttyUSB", "ttyAMA", "ttyS"})
        for (auto& path : DevicesOfGroup(prefix))
            result.push_back({++number, path});
    return result;
}

} // namespace

std::vector<TComPortEntry> EnumerateComPorts() {
    // An empty variable counts as unset; a folder that cannot be read gives an empty list, not the
    // devices.
    if (const char* folder = std::getenv("KIVO_IO_COM_DIR"); folder && *folder)
        return FromFolder(folder);
    return FromDevices();
}

} // namespace kivo
