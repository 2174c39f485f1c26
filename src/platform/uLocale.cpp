#include "uLocale.h"

#include <cstring>

namespace kivo {

namespace {

constexpr std::string_view Flags = "-_0^#EO";

// The separator after the conversion at AFormat[AConv]: the text up to the next
// "%", when it is short enough to be a separator.
std::string TextAfter(std::string_view AFormat, size_t AConv, std::string_view AFallback) {
    const size_t end = AFormat.find('%', AConv + 1);
    const std::string_view sep = AFormat.substr(
        AConv + 1, end == std::string_view::npos ? std::string_view::npos : end - AConv - 1);
    return std::string((sep.empty() || sep.size() > 4) ? AFallback : sep);
}

// Calls AOnConversion(conversion letter, its index) for each conversion until it
// returns true; gives what it returned last, or the fallback.
template <class F>
std::string ScanFormat(std::string_view AFormat, std::string_view AFallback, F AOnConversion) {
    for (size_t i = 0; i + 1 < AFormat.size(); ++i) {
        if (AFormat[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < AFormat.size() && Flags.find(AFormat[j]) != std::string_view::npos)
            ++j;
        if (j >= AFormat.size())
            break;
        std::string result;
        if (AOnConversion(AFormat[j], j, result))
            return result;
        i = j;
    }
    return std::string(AFallback);
}

} // namespace

std::string TimeSeparatorOf(std::string_view AFormat, std::string_view AFallback) {
    return ScanFormat(AFormat, AFallback, [&](char AConv, size_t AIndex, std::string& AResult) {
        if (AConv == 'T' || AConv == 'R' || AConv == 'r') {
            AResult = ":";
            return true;
        }
        if (AConv == 'H' || AConv == 'I' || AConv == 'k' || AConv == 'l') {
            AResult = TextAfter(AFormat, AIndex, AFallback);
            return true;
        }
        return false;
    });
}

std::string DateSeparatorOf(std::string_view AFormat, std::string_view AFallback) {
    return ScanFormat(AFormat, AFallback, [&](char AConv, size_t AIndex, std::string& AResult) {
        if (AConv == 'D') {
            AResult = "/";
            return true;
        }
        if (AConv == 'F') {
            AResult = "-";
            return true;
        }
        if (std::strchr("demyYbB", AConv) != nullptr) {
            AResult = TextAfter(AFormat, AIndex, AFallback);
            return true;
        }
        return false;
    });
}

} // namespace kivo
