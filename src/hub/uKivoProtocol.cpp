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
        const std::string piece = TrimBlanks(arg);
        // A control character other than TAB counts as a blank, and like every inner
        // blank it becomes one "_": a CR, NEL or line separator inside an argument
        // never lets a peer read two lines, a direction override never reorders
        // what a display shows, and the argument stays one argument.
        line += ' ';
        for (std::size_t i = 0; i < piece.size();) {
            const std::size_t control = piece[i] == '\t' ? 0 : ControlCharLength(piece, i);
            if (piece[i] == ' ' || control > 0) {
                line += '_';
                i += control > 0 ? control : 1;
            } else {
                line += piece[i];
                ++i;
            }
        }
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

} // namespace kivo
