// The LiveWire host: a TCP server speaking the GPIO part of the routing protocol.
// It answers ADD GPI and ADD GPO with the state line of every channel of that
// kind, then sends a state line to the subscribers whenever a pin changes, with
// the changed pins in upper case, and answers VER. "mute" makes it hang with its
// connections open. Loopback only unless told otherwise.
#include "sim.h"
#include "sim_common.h"

#include "ToolArgs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::sim {

namespace {

void LwrpUsage() {
    std::fprintf(stderr,
                 "usage: kivo-console-sim lwrp [options]\n"
                 "  --port N             TCP port to listen on (default 93; 0 picks a free one)\n"
                 "  --bind ADDRESS       address to listen on (default 127.0.0.1)\n"
                 "  --gpi N[=STATES]     a GPI channel and its pin states (default hhhhh);\n"
                 "                       may be given more than once\n"
                 "  --gpo N[=STATES]     the same for a GPO channel\n"
                 "  --script FILE        run the commands of FILE, then go on with stdin\n"
                 "Without --gpi and --gpo the host has GPI 1 to 3 and GPO 1 to 3.\n"
                 "Commands (standard input or script), one a line:\n"
                 "  gpi N PIN low|high   set one pin (1 to 5; l and h will do) and send the line\n"
                 "  gpi N STATES         set all pins (for example hhlhh) and send the line\n"
                 "  gpo ...              the same for GPO channels\n"
                 "  cmd gpi|gpo N TEXT   send GPI N CMD:\"TEXT\" (a text command)\n"
                 "  raw LINE             send LINE as it stands\n"
                 "  mute                 hang: answer nothing and send nothing, but keep\n"
                 "                       every connection open (a host that stopped)\n"
                 "  unmute               answer and send again\n"
                 "  wait                 pause the script until a client has subscribed\n"
                 "  sleep MS             pause the script (stdin commands run at once)\n"
                 "  drop                 close every client connection\n"
                 "  quit                 end\n"
                 "Prints \"listening ADDRESS:PORT\" once ready, \"< line\" for what a client\n"
                 "sends and \"> line\" for what the host sends.\n");
}

struct TLwrpOptions {
    TListenOptions Listen;
    std::map<std::string, std::string> Channels; // "GPI 1" -> "hhhhh"
};

// Accepts 1 to 64 letters out of h, l and x in either case. The upper limit matches the highest
// pin number that SetPins takes.
bool IsStates(const std::string& A) {
    return !A.empty() && A.size() <= 64 && A.find_first_not_of("hHlLxX") == std::string::npos;
}

// "3" or "3=hhlhh" -> the channel key and its states.
bool ParseChannel(const std::string& AKind, const std::string& AText, TLwrpOptions& AOptions) {
    // "3" keeps the default states, "3=HHL" gives "hhl", and "3=" is refused because the states
    // are empty. Naming a channel twice keeps the later states. They are stored in lower case
    // because upper case marks changed pins in the lines sent.
    std::string number = AText, states = "hhhhh";
    if (auto eq = AText.find('='); eq != std::string::npos) {
        number = AText.substr(0, eq);
        states = AText.substr(eq + 1);
    }
    int n = 0;
    if (!tools::ParseInt(number, 0, 65535, n) || !IsStates(states))
        return false;
    AOptions.Channels[AKind + " " + std::to_string(n)] = Lower(states);
    return true;
}

// The shared listening options are tried first; what they do not accept, a bad --port value
// included, must match --gpi or --gpo or the whole command line is refused.
std::optional<TLwrpOptions> LwrpParseArgs(int argc, char** argv) {
    TLwrpOptions o;
    o.Listen.Port = 93;
    for (int i = 1; i < argc; ++i) {
        if (ParseListenOption(argc, argv, i, o.Listen))
            continue;
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--gpi" && (v = next()) && ParseChannel("GPI", v, o))
            ;
        else if (a == "--gpo" && (v = next()) && ParseChannel("GPO", v, o))
            ;
        else
            return std::nullopt;
    }
    // The defaults apply only when no channel at all was given: with "--gpo 5" alone the host has
    // one GPO channel and no GPI.
    if (o.Channels.empty())
        for (const char* kind : {"GPI", "GPO"})
            for (int n = 1; n <= 3; ++n)
                o.Channels[std::string(kind) + " " + std::to_string(n)] = "hhhhh";
    return o;
}

// The text after the first ACount words, as typed.
std::string AfterWords(const std::string& A, int ACount) {
    // Each turn skips blanks and then one word. For "cmd gpi 3 a  b" and three words, at ends
    // behind the "3" and the result is "a  b" with both inner blanks, which joining the split
    // words would lose. With too few words the result is empty.
    std::size_t at = 0;
    for (int i = 0; i < ACount; ++i) {
        at = A.find_first_not_of(" \t", at);
        at = at == std::string::npos ? A.size() : A.find_first_of(" \t", at);
        if (at == std::string::npos)
            return {};
    }
    return Trim(A.substr(at));
}

// Separate bits, so that one client can subscribe to both kinds in its Topics.
constexpr unsigned TopicGpi = 1;
constexpr unsigned TopicGpo = 2;

// Whatever is not exactly "GPI" counts as GPO, so callers must pass the kind in upper case and
// deal with the empty kind themselves.
unsigned Topic(const std::string& AKind) {
    return AKind == "GPI" ? TopicGpi : TopicGpo;
}

// Keeps the state of the channels and answers from it. Requests from clients come in through
// Received and ServeInput, operator commands through Command; both run on the server's one thread,
// so FChannels and FMuted need no lock.
class TLwrpHost : public TSimServer {
public:
    explicit TLwrpHost(TLwrpOptions AOptions)
        : TSimServer(AOptions.Listen, "not a command"), FChannels(std::move(AOptions.Channels)) {}

protected:
    void Received(std::size_t AIndex, std::string_view AData) override {
        TSimClient& c = FClients[AIndex];
        c.Input.append(AData);
        if (c.Input.size() > 65536) { // no line is that long: a client gone astray
            // Close erases the client that c refers to, so the method has to return without
            // touching c again. The limit holds while muted as well, when unanswered text piles up
            // in Input.
            Close(AIndex);
            return;
        }
        // A host that hangs reads nothing; its kernel keeps what came for later.
        if (!FMuted)
            ServeInput(c);
    }

    // Handles every complete line in Input and leaves an unfinished one for the next data. It is
    // also called on unmute, with no new bytes. Lines other than VER and ADD GPI or GPO are
    // printed and get no answer.
    void ServeInput(TSimClient& c) {
        for (auto lf = c.Input.find('\n'); lf != std::string::npos; lf = c.Input.find('\n')) {
            std::string line = Trim(c.Input.substr(0, lf));
            c.Input.erase(0, lf + 1);
            std::printf("< %s\n", line.c_str());
            // Upper makes the protocol words match in any case, while the log above shows the line
            // as the client wrote it.
            auto w = Words(Upper(line));
            if (w.size() == 1 && w[0] == "VER") {
                // What a real host says about itself; clients use it to see it is alive.
                SendLine(c, "VER LWRP:1.0 DEVN:\"kivo-console-sim\" NUMGPI:" +
                                std::to_string(Count("GPI")) +
                                " NUMGPO:" + std::to_string(Count("GPO")));
                continue;
            }
            if (w.size() >= 2 && w[0] == "ADD" && (w[1] == "GPI" || w[1] == "GPO")) {
                // The subscription is only ever added to, so a repeated ADD changes nothing here
                // but gets the full list of states again.
                c.Topics |= Topic(w[1]);
                // The current state of every channel of that kind, as a real host answers.
                for (const auto& [key, states] : FChannels)
                    if (key.compare(0, 3, w[1]) == 0)
                        SendLine(c, key + " " + states);
            }
        }
        std::fflush(stdout);
    }

    // A mere connection is not enough here: a pin change sent before the client's ADD would reach
    // no subscriber and be missed by the test.
    bool WaitOver() const override {
        return std::any_of(FClients.begin(), FClients.end(),
                           [](const TSimClient& c) { return c.Topics != 0; });
    }

    bool Command(const std::string& ALine, const std::vector<std::string>& AWords) override {
        const std::string verb = Lower(AWords[0]);
        int channel = 0;
        if (verb == "gpi" || verb == "gpo")
            return SetPins(AWords);
        // At least four words are required, so TEXT is never empty. The channel need not exist in
        // FChannels, because a text command changes no pin state.
        if (verb == "cmd" && AWords.size() >= 4 &&
            (Lower(AWords[1]) == "gpi" || Lower(AWords[1]) == "gpo") &&
            tools::ParseInt(AWords[2], 0, 65535, channel)) {
            const std::string kind = Upper(AWords[1]);
            Broadcast(kind, kind + " " + std::to_string(channel) + " CMD:\"" +
                                AfterWords(ALine, 3) + "\"");
            return true;
        }
        if ((verb == "mute" || verb == "unmute") && AWords.size() == 1) {
            FMuted = verb == "mute";
            std::printf("%s\n", FMuted ? "muted" : "unmuted");
            // ServeInput removes no client, so walking FClients directly is possible here, unlike
            // in Broadcast.
            if (!FMuted) // what waited meanwhile is answered now, late, as a resumed host does
                for (TSimClient& c : FClients)
                    ServeInput(c);
            return true;
        }
        if (verb == "raw" && AWords.size() >= 2) {
            // The empty kind sends to every client, subscribed or not.
            Broadcast("", AfterWords(ALine, 1));
            return true;
        }
        return false;
    }

private:
    // Prints the line before trying to send it, and adds the CR LF that the log leaves out.
    // Broadcast uses the result to remove a client.
    static bool SendLine(const TSimClient& AClient, const std::string& ALine) {
        std::printf("> %s\n", ALine.c_str());
        return SendTo(AClient, ALine + "\r\n");
    }

    // Counts by the first three characters of the key, the same test by which ServeInput picks the
    // channels to list.
    std::size_t Count(const std::string& AKind) const {
        return static_cast<std::size_t>(
            std::count_if(FChannels.begin(), FChannels.end(), [&](const auto& AEntry) {
                return AEntry.first.compare(0, 3, AKind) == 0;
            }));
    }

    // AKind empty: every client; otherwise the subscribers of that kind.
    void Broadcast(const std::string& AKind, const std::string& ALine) {
        // The line is dropped, not queued. A pin change is already stored by then, so an ADD
        // answered after unmute reports the new state.
        if (FMuted) {
            std::printf("(muted) %s\n", ALine.c_str());
            return;
        }
        bool any = false;
        // Goes from the back because Close erases the entry, and clients still to be visited must
        // keep their index. The reference c is invalid after Close.
        for (std::size_t i = FClients.size(); i-- > 0;) {
            const TSimClient& c = FClients[i];
            if (!AKind.empty() && !(c.Topics & Topic(AKind)))
                continue;
            any = true;
            if (!SendLine(c, ALine))
                Close(i); // a client that cannot keep up with a line is gone
        }
        if (!any)
            std::printf("(no subscriber) %s\n", ALine.c_str());
    }

    // gpi/gpo N PIN low|high, or gpi/gpo N STATES.
    bool SetPins(const std::vector<std::string>& AWords) {
        const std::string kind = Upper(AWords[0]);
        int channel = 0;
        if (AWords.size() < 3 || !tools::ParseInt(AWords[1], 0, 65535, channel))
            return false;
        const std::string key = kind + " " + std::to_string(channel);
        // The count test keeps operator[] from creating an entry before the command has proved
        // valid. An unknown channel starts as "hhhhh" and comes into being when its state is
        // stored below.
        std::string old = FChannels.count(key) ? FChannels[key] : "hhhhh";
        std::string next = old;
        int pin = 0;
        if (AWords.size() == 4 && tools::ParseInt(AWords[2], 1, 64, pin)) {
            std::string level = Lower(AWords[3]);
            if (level != "l" && level != "low" && level != "h" && level != "high")
                return false;
            // A pin beyond the present width widens the channel with high pins: pin 7 on "hhhhh"
            // first gives "hhhhhhh", then position 6 takes the level.
            if (next.size() < static_cast<std::size_t>(pin))
                next.resize(static_cast<std::size_t>(pin), 'h');
            // The level was checked above, so its first letter is l or h whether it was written
            // short or long.
            next[static_cast<std::size_t>(pin) - 1] = level[0];
        } else if (AWords.size() == 3 && IsStates(AWords[2])) {
            next = Lower(AWords[2]);
        } else {
            return false;
        }
        FChannels[key] = next;
        // Marks the changes in a copy, leaving the stored state in lower case. From "hhhhh",
        // setting pin 2 low stores "hlhhh" and sends "hLhhh". Pins the channel did not have before
        // count as changed, and setting a pin to the level it already has sends a line with no
        // capitals.
        std::string shown = next;
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (i >= old.size() || old[i] != shown[i])
                shown[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[i])));
        Broadcast(kind, key + " " + shown);
        return true;
    }

    // Sorted by key as text, which is the order of the answer to ADD: "GPI 10" comes before "GPI
    // 2".
    std::map<std::string, std::string> FChannels;
    // Stops answers and broadcasts only; connections are still accepted and their text is still
    // collected in Input.
    bool FMuted = false;
};

} // namespace

// Returns 0 for help, 2 for bad arguments, and otherwise the exit code of Serve.
int RunLwrpSim(int argc, char** argv) {
    if (HelpAsked(argc, argv)) {
        LwrpUsage();
        return 0;
    }
    auto options = LwrpParseArgs(argc, argv);
    if (!options) {
        LwrpUsage();
        return 2;
    }
    TLwrpHost host(*options);
    return Serve(host);
}

} // namespace kivo::sim
