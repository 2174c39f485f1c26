#include "uText.h"

namespace kivo {

std::string SanitizeUtf8(std::string_view AText) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(AText.size());
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const std::size_t n = AText.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte, so that
        // overlong forms, surrogates and values above U+10FFFF are refused early.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take the longest valid prefix; a broken sequence is replaced once and
        // the byte that broke it starts afresh.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const unsigned char b = s[i + k];
            const unsigned char bl = (k == 1) ? lo : 0x80;
            const unsigned char bh = (k == 1) ? hi : 0xBF;
            if (b < bl || b > bh)
                break;
            ++k;
        }
        if (k == len) {
            out.append(AText.data() + i, len);
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

std::string EscapeControls(std::string_view AText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        const bool c1 = c == 0xC2 && i + 1 < AText.size() &&
                        static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(AText[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else if (c1) {
            // U+0080..U+009F: shown as the code point, the bytes are dropped.
            const auto cp = static_cast<unsigned char>(AText[i + 1]);
            out += "\\x";
            out += kHex[cp >> 4];
            out += kHex[cp & 0x0F];
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (char c : AText) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string_view TrimView(std::string_view AText) {
    std::size_t begin = 0;
    std::size_t end = AText.size();
    while (begin < end && static_cast<unsigned char>(AText[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(AText[end - 1]) <= 0x20)
        --end;
    return AText.substr(begin, end - begin);
}

std::string TrimBlanks(std::string_view AText) {
    return std::string(TrimView(AText));
}

} // namespace kivo
