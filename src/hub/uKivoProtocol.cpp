#include "uKivoProtocol.h"

#include <charconv>
#include <limits>

namespace kivo {

std::string TKivoMessage::Arg(int AIndex, const std::string& ADefault) const {
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= Args.size())
        return ADefault;
    return Args[static_cast<std::size_t>(AIndex)];
}

int32_t TKivoMessage::ArgInt(int AIndex, int32_t ADefault) const {
    const std::string text = Arg(AIndex, "");
    if (text.empty())
        return ADefault;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no '+'; a leading plus is still a plain decimal number.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-')
            return ADefault;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return ADefault;
    return static_cast<int32_t>(value);
}

std::string TrimBlanks(std::string_view AText) {
    std::size_t begin = 0;
    std::size_t end = AText.size();
    while (begin < end && static_cast<unsigned char>(AText[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(AText[end - 1]) <= 0x20)
        --end;
    return std::string(AText.substr(begin, end - begin));
}

std::string UpperAscii(std::string_view AText) {
    std::string result(AText);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

TKivoMessage ParseMessage(const std::string& ALine) {
    TKivoMessage message;
    const std::string line = TrimBlanks(ALine);
    std::size_t pos = 0;
    bool first = true;
    while (pos < line.size()) {
        std::size_t next = line.find(' ', pos);
        if (next == std::string::npos)
            next = line.size();
        if (next > pos) {
            std::string piece = line.substr(pos, next - pos);
            if (first) {
                message.Command = UpperAscii(piece);
                first = false;
            } else {
                message.Args.push_back(std::move(piece));
            }
        }
        pos = next + 1;
    }
    return message;
}

std::string BuildLine(const std::string& ACommand, const std::vector<std::string>& AArgs) {
    std::string line = ACommand;
    for (const auto& arg : AArgs) {
        std::string piece = TrimBlanks(arg);
        for (char& c : piece)
            if (c == ' ')
                c = '_';
        line += ' ';
        line += piece;
    }
    return line;
}

std::string RoleDisplayName(const std::string& ARole) {
    if (ARole == "SERVER")
        return "KIVO-Server";
    if (ARole == "LIVE")
        return "KIVO-Live";
    if (ARole == "DISPLAY")
        return "KIVO-Display";
    return "?";
}

std::string PeerRole(const std::string& ARole) {
    if (ARole == "SERVER")
        return "LIVE";
    if (ARole == "LIVE")
        return "SERVER";
    return "";
}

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

} // namespace kivo
