#include "uText.h"

#include <algorithm>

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

std::size_t ControlCharLength(std::string_view AText, std::size_t AIndex) {
    const std::size_t n = AText.size();
    if (AIndex >= n)
        return 0;
    const auto b = [&](std::size_t AAt) {
        return AAt < n ? static_cast<unsigned char>(AText[AAt]) : 0u;
    };
    const unsigned c = b(AIndex);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && b(AIndex + 1) >= 0x80 && b(AIndex + 1) <= 0x9F)
        return 2; // U+0080..U+009F
    if (c == 0xE2 && b(AIndex + 1) == 0x80 && b(AIndex + 2) >= 0xA8 && b(AIndex + 2) <= 0xAE)
        return 3; // U+2028..U+202E
    if (c == 0xE2 && b(AIndex + 1) == 0x81 && b(AIndex + 2) >= 0xA6 && b(AIndex + 2) <= 0xA9)
        return 3; // U+2066..U+2069
    if (c == 0xEF && b(AIndex + 1) == 0xBB && b(AIndex + 2) == 0xBF)
        return 3; // U+FEFF
    return 0;
}

namespace {

// Bytes of the UTF-8 sequence that starts with AByte (1 for a stray byte).
std::size_t CharBytes(unsigned char AByte) {
    if (AByte >= 0xF0)
        return 4;
    if (AByte >= 0xE0)
        return 3;
    if (AByte >= 0xC0)
        return 2;
    return 1;
}

// The escape of the control character of ALength bytes at AText[AIndex].
std::string EscapeOf(std::string_view AText, std::size_t AIndex, std::size_t ALength) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto at = [&](std::size_t AOff) {
        return static_cast<unsigned>(static_cast<unsigned char>(AText[AIndex + AOff]));
    };
    unsigned cp = 0;
    if (ALength == 1)
        cp = at(0);
    else if (ALength == 2)
        cp = ((at(0) & 0x1Fu) << 6) | (at(1) & 0x3Fu);
    else
        cp = ((at(0) & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    std::string out = cp <= 0xFF ? "\\x" : "\\u";
    for (int shift = cp <= 0xFF ? 4 : 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0x0Fu];
    return out;
}

} // namespace

std::string EscapeControls(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size();) {
        const std::size_t control = ControlCharLength(AText, i);
        if (control > 0) {
            out += EscapeOf(AText, i, control);
            i += control;
        } else {
            out += AText[i];
            ++i;
        }
    }
    return out;
}

std::string ShownText(std::string_view AText, std::size_t AMaxChars) {
    static const std::string_view kMore = "...";
    // Pieces of the text as shown, with their width in characters; an escape is
    // one piece, so a cut never splits it.
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    // Where the text stood when it still had room for "..." after it.
    std::size_t fitBytes = 0;
    const std::size_t room = AMaxChars > kMore.size() ? AMaxChars - kMore.size() : 0;
    while (i < AText.size()) {
        const std::size_t control = ControlCharLength(AText, i);
        std::string piece;
        std::size_t width = 0;
        if (control > 0) {
            piece = EscapeOf(AText, i, control);
            width = piece.size();
            i += control;
        } else {
            const std::size_t len =
                std::min(CharBytes(static_cast<unsigned char>(AText[i])), AText.size() - i);
            piece.assign(AText.substr(i, len));
            width = 1;
            i += len;
        }
        if (chars + width > AMaxChars) {
            out.resize(fitBytes);
            out += kMore;
            return out;
        }
        out += piece;
        chars += width;
        if (chars <= room)
            fitBytes = out.size();
    }
    return out;
}

std::string CutText(std::string_view AText, std::size_t AMaxChars) {
    static const std::string_view kMore = "...";
    std::size_t chars = 0;
    std::size_t fitBytes = 0;
    const std::size_t room = AMaxChars > kMore.size() ? AMaxChars - kMore.size() : 0;
    for (std::size_t i = 0; i < AText.size();) {
        const std::size_t len =
            std::min(CharBytes(static_cast<unsigned char>(AText[i])), AText.size() - i);
        if (chars + 1 > AMaxChars)
            return std::string(AText.substr(0, fitBytes)) + std::string(kMore);
        i += len;
        ++chars;
        if (chars <= room)
            fitBytes = i;
    }
    return std::string(AText);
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
