#include "uText.h"

#include <algorithm>

namespace kivo {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The sequence a byte at or above 0x80 starts: its length in bytes (0 when it
// starts none) and the range its second byte must lie in, so that overlong
// forms, surrogates and values above U+10FFFF are refused early.
struct TLead {
    std::size_t Length;
    unsigned Low, High;
};

TLead LeadOf(unsigned char AByte) {
    if (AByte >= 0xC2 && AByte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (AByte == 0xE0)
        return {3, 0xA0, 0xBF}; // no overlong form
    if (AByte == 0xED)
        return {3, 0x80, 0x9F}; // no surrogate
    if (AByte >= 0xE1 && AByte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (AByte == 0xF0)
        return {4, 0x90, 0xBF}; // no overlong form
    if (AByte == 0xF4)
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    if (AByte >= 0xF1 && AByte <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// How many of the ALeft bytes at AText belong to the well-formed start of the
// sequence ALead begins: at least its lead byte, at most ALead.Length. The
// second byte must lie in the lead's range, the others are continuation bytes.
std::size_t ValidPrefix(const unsigned char* AText, std::size_t ALeft, const TLead& ALead) {
    if (ALeft < 2 || AText[1] < ALead.Low || AText[1] > ALead.High)
        return 1;
    std::size_t k = 2;
    while (k < ALead.Length && k < ALeft && AText[k] >= 0x80 && AText[k] <= 0xBF)
        ++k;
    return k;
}

// The first byte at or after AFrom that is not ASCII, or AText's end.
std::size_t AsciiRunEnd(std::string_view AText, std::size_t AFrom) {
    while (AFrom < AText.size() && static_cast<unsigned char>(AText[AFrom]) < 0x80)
        ++AFrom;
    return AFrom;
}

// The byte at AAt of AText, 0 past its end.
unsigned ByteAt(std::string_view AText, std::size_t AAt) {
    return AAt < AText.size() ? static_cast<unsigned char>(AText[AAt]) : 0u;
}

bool InRange(unsigned AByte, unsigned ALow, unsigned AHigh) {
    return AByte >= ALow && AByte <= AHigh;
}

// The three-byte control at AIndex that starts with ALead, 0 when there is none:
// U+2028..U+202E, U+2066..U+2069 and U+FEFF.
std::size_t ThreeByteControlLength(std::string_view AText, std::size_t AIndex, unsigned ALead) {
    if (ALead != 0xE2 && ALead != 0xEF)
        return 0;
    const unsigned second = ByteAt(AText, AIndex + 1);
    const unsigned third = ByteAt(AText, AIndex + 2);
    if (ALead == 0xEF)
        return second == 0xBB && third == 0xBF ? 3 : 0;
    if (second == 0x80)
        return InRange(third, 0xA8, 0xAE) ? 3 : 0;
    return second == 0x81 && InRange(third, 0xA6, 0xA9) ? 3 : 0;
}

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

std::string SanitizeUtf8(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    std::size_t i = 0;
    while (i < AText.size()) {
        // ASCII is most of what arrives: one append per run of it.
        const std::size_t ascii = AsciiRunEnd(AText, i);
        out.append(AText.data() + i, ascii - i);
        i = ascii;
        if (i == AText.size())
            break;
        // Take the longest valid prefix; a broken sequence is replaced once and
        // the byte that broke it starts afresh.
        const TLead lead = LeadOf(s[i]);
        const std::size_t k = lead.Length == 0 ? 1 : ValidPrefix(s + i, AText.size() - i, lead);
        if (k == lead.Length)
            out.append(AText.data() + i, k);
        else
            out += kReplacement;
        i += k;
    }
    return out;
}

std::size_t ControlCharLength(std::string_view AText, std::size_t AIndex) {
    if (AIndex >= AText.size())
        return 0;
    const unsigned c = ByteAt(AText, AIndex);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c < 0x80)
        return 0;
    if (c == 0xC2)
        return InRange(ByteAt(AText, AIndex + 1), 0x80, 0x9F) ? 2 : 0; // U+0080..U+009F
    return ThreeByteControlLength(AText, AIndex, c);
}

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
