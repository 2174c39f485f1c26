#include "uIniDocument.h"

namespace kivo {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

bool SameName(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

std::vector<TRawLine> SplitLines(std::string_view AText) {
    std::vector<TRawLine> lines;
    size_t start = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r' || AText[i] == '\n') {
            const size_t endLength =
                (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ? 2 : 1;
            lines.push_back({AText.substr(start, i - start), AText.substr(i, endLength)});
            i += endLength - 1;
            start = i + 1;
        }
    }
    if (start < AText.size())
        lines.push_back({AText.substr(start), {}});
    return lines;
}

std::string OneLineValue(std::string_view AValue) {
    std::string out(AValue);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string ValueText(std::string_view AValue) {
    std::string text = SanitizeUtf8(AValue);
    return text == AValue ? text : Latin1ToUtf8(AValue);
}

std::string NameKey(std::string_view AName) {
    std::string key(AName);
    for (char& c : key)
        c = LowerAscii(c);
    return key;
}

} // namespace kivo
