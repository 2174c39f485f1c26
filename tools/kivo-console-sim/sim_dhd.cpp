// The DHD core: a TCP server that sends blocks of bytes, given as hex text, to
// every connected client. Loopback only unless told otherwise.
#include "sim.h"
#include "sim_common.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::sim {

namespace {

void DhdUsage() {
    std::fprintf(stderr,
                 "usage: kivo-console-sim dhd [options]\n"
                 "  --port N          TCP port to listen on (default 3008; 0 picks a free one)\n"
                 "  --bind ADDRESS    address to listen on (default 127.0.0.1)\n"
                 "  --script FILE     run the commands of FILE, then go on with stdin\n"
                 "  --accept-close    close every connection right after accepting it\n"
                 "Commands (standard input or script), one a line:\n"
                 "  HEX               bytes as hex digits, blanks and dashes allowed\n"
                 "                    (\"0a 1b 2c 3d\"), sent as one block to every client\n"
                 "  wait              pause the script until a client is connected\n"
                 "  sleep MS          pause the script (stdin commands run at once)\n"
                 "  drop              close every client connection\n"
                 "  quit              end\n"
                 "Prints \"listening ADDRESS:PORT\" once ready, \"connected PEER\" and\n"
                 "\"closed PEER\" for clients, and \"> HEX\" for every block sent.\n");
}

std::optional<TListenOptions> DhdParseArgs(int argc, char** argv) {
    TListenOptions o;
    o.Port = 3008;
    for (int i = 1; i < argc; ++i) {
        if (ParseListenOption(argc, argv, i, o))
            continue;
        if (std::string(argv[i]) == "--accept-close")
            o.AcceptClose = true;
        else
            return std::nullopt;
    }
    return o;
}

// "0a 1b-2c" -> the bytes 0A 1B 2C; nullopt when something else is in the text
// or the digits are odd in number.
std::optional<std::string> HexToBytes(const std::string& AText) {
    std::string digits;
    for (char c : AText) {
        if (c == ' ' || c == '\t' || c == '-' || c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string ToHex(const std::string& ABytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : ABytes) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Clients only read: whatever they send is dropped, a close removes them.
class TDhdCore : public TSimServer {
public:
    explicit TDhdCore(TListenOptions AOptions)
        : TSimServer(std::move(AOptions), "not a command or hex bytes") {}

protected:
    bool Command(const std::string& ALine, const std::vector<std::string>&) override {
        auto bytes = HexToBytes(ALine);
        if (!bytes)
            return false;
        std::printf("> %s\n", ToHex(*bytes).c_str());
        for (std::size_t i = FClients.size(); i-- > 0;)
            if (!SendTo(FClients[i], *bytes))
                Close(i); // a client that cannot keep up with a few bytes is gone
        return true;
    }
};

} // namespace

int RunDhdSim(int argc, char** argv) {
    if (HelpAsked(argc, argv)) {
        DhdUsage();
        return 0;
    }
    auto options = DhdParseArgs(argc, argv);
    if (!options) {
        DhdUsage();
        return 2;
    }
    TDhdCore core(*options);
    return Serve(core);
}

} // namespace kivo::sim
