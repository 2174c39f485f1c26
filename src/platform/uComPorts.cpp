#include "uComPorts.h"

#include <cctype>

namespace kivo {

namespace {

constexpr int32_t MaxComNumber = 9999;

} // namespace

int32_t ParseComName(const std::string& AName) {
    if (AName.size() < 4)
        return 0;
    std::string prefix = AName.substr(0, 3);
    for (auto& c : prefix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (prefix != "COM" || AName[3] == '0')
        return 0;
    if (AName.size() > 3 + 6)
        return 0;
    long long n = 0;
    for (size_t i = 3; i < AName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(AName[i])))
            return 0;
        n = n * 10 + (AName[i] - '0');
    }
    return n >= 1 && n <= MaxComNumber ? static_cast<int32_t>(n) : 0;
}

std::vector<int32_t> ComPortNumbers() {
    std::vector<int32_t> result;
    for (auto& entry : EnumerateComPorts())
        result.push_back(entry.Number);
    return result;
}

std::string ComPortPath(int32_t ANumber) {
    if (ANumber < 1)
        return {};
    for (auto& entry : EnumerateComPorts())
        if (entry.Number == ANumber)
            return entry.Path;
    return {};
}

} // namespace kivo
