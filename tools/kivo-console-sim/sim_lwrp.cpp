// The LiveWire host: a TCP server speaking the GPIO part of the routing protocol.
// It answers ADD GPI and ADD GPO with the state line of every channel of that
// kind, then sends a state line to the subscribers whenever a pin changes, with
// the changed pins in upper case. Loopback only unless told otherwise.
#include "sim.h"

#include "ToolArgs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::sim {

namespace {

using TClock = std::chrono::steady_clock;

int GLwrpWake[2] = {-1, -1};

void OnLwrpSignal(int) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(GLwrpWake[1], &b, 1);
}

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
                 "  wait                 pause the script until a client has subscribed\n"
                 "  sleep MS             pause the script (stdin commands run at once)\n"
                 "  drop                 close every client connection\n"
                 "  quit                 end\n"
                 "Prints \"listening ADDRESS:PORT\" once ready, \"< line\" for what a client\n"
                 "sends and \"> line\" for what the host sends.\n");
}

struct TLwrpOptions {
    int Port = 93;
    std::string Bind = "127.0.0.1";
    std::string Script;
    std::map<std::string, std::string> Channels; // "GPI 1" -> "hhhhh"
};

std::string Upper(std::string A) {
    for (char& c : A)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return A;
}

std::string Lower(std::string A) {
    for (char& c : A)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return A;
}

bool IsStates(const std::string& A) {
    return !A.empty() && A.size() <= 64 && A.find_first_not_of("hHlLxX") == std::string::npos;
}

// "3" or "3=hhlhh" -> the channel key and its states.
bool ParseChannel(const std::string& AKind, const std::string& AText, TLwrpOptions& AOptions) {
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

std::optional<TLwrpOptions> LwrpParseArgs(int argc, char** argv) {
    TLwrpOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--port" && (v = next()) && tools::ParseInt(v, 0, 65535, o.Port))
            ;
        else if (a == "--bind" && (v = next()))
            o.Bind = v;
        else if (a == "--script" && (v = next()))
            o.Script = v;
        else if (a == "--gpi" && (v = next()) && ParseChannel("GPI", v, o))
            ;
        else if (a == "--gpo" && (v = next()) && ParseChannel("GPO", v, o))
            ;
        else
            return std::nullopt;
    }
    if (o.Channels.empty())
        for (const char* kind : {"GPI", "GPO"})
            for (int n = 1; n <= 3; ++n)
                o.Channels[std::string(kind) + " " + std::to_string(n)] = "hhhhh";
    return o;
}

std::vector<std::string> Words(const std::string& A) {
    std::istringstream in(A);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

std::string Trim(const std::string& A);

// The text after the first ACount words, as typed.
std::string AfterWords(const std::string& A, int ACount) {
    std::size_t at = 0;
    for (int i = 0; i < ACount; ++i) {
        at = A.find_first_not_of(" \t", at);
        at = at == std::string::npos ? A.size() : A.find_first_of(" \t", at);
        if (at == std::string::npos)
            return {};
    }
    return Trim(A.substr(at));
}

std::string Trim(const std::string& A) {
    auto b = A.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return A.substr(b, A.find_last_not_of(" \t\r\n") - b + 1);
}

struct TClient {
    int Fd;
    std::string Peer;
    std::string Input;
    bool Gpi = false; // subscribed
    bool Gpo = false;
};

class TLwrpHost {
public:
    explicit TLwrpHost(TLwrpOptions AOptions) : FOptions(std::move(AOptions)) {}
    ~TLwrpHost() {
        for (auto& c : FClients)
            ::close(c.Fd);
        if (FListen >= 0)
            ::close(FListen);
    }

    bool Setup() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(FOptions.Port));
        if (::inet_pton(AF_INET, FOptions.Bind.c_str(), &addr.sin_addr) != 1) {
            std::fprintf(stderr, "kivo-console-sim: not an IPv4 address: %s\n",
                         FOptions.Bind.c_str());
            return false;
        }
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(FListen, 8) != 0) {
            std::fprintf(stderr, "kivo-console-sim: cannot listen on %s:%d: %s\n",
                         FOptions.Bind.c_str(), FOptions.Port, std::strerror(errno));
            return false;
        }
        socklen_t len = sizeof(addr);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        std::printf("listening %s:%d\n", FOptions.Bind.c_str(), ntohs(addr.sin_port));
        std::fflush(stdout);
        if (!FOptions.Script.empty()) {
            std::ifstream in(FOptions.Script);
            if (!in) {
                std::fprintf(stderr, "kivo-console-sim: cannot read %s\n", FOptions.Script.c_str());
                return false;
            }
            for (std::string line; std::getline(in, line);)
                FScript.push_back(line);
        }
        return true;
    }

    int Run() {
        std::string stdinBuffer;
        bool stdinOpen = true;
        while (!FQuit) {
            RunScript();
            if (FQuit)
                break;
            std::vector<pollfd> fds = {{FListen, POLLIN, 0}, {GLwrpWake[0], POLLIN, 0}};
            if (stdinOpen)
                fds.push_back({STDIN_FILENO, POLLIN, 0});
            const std::size_t firstClient = fds.size();
            for (auto& c : FClients)
                fds.push_back({c.Fd, POLLIN, 0});
            int timeout = -1;
            if (FPausedUntil) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*FPausedUntil -
                                                                                  TClock::now());
                timeout = static_cast<int>(std::max<long long>(0, left.count()));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return 1;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[0].revents & POLLIN)
                AcceptOne();
            if (stdinOpen && (fds[2].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
                if (n <= 0) {
                    stdinOpen = false; // keep serving; a script or a signal ends us
                } else {
                    stdinBuffer.append(buf, static_cast<std::size_t>(n));
                    for (auto lf = stdinBuffer.find('\n'); lf != std::string::npos;
                         lf = stdinBuffer.find('\n')) {
                        std::string line = stdinBuffer.substr(0, lf);
                        stdinBuffer.erase(0, lf + 1);
                        Execute(line, false);
                    }
                }
            }
            for (std::size_t i = fds.size(); i-- > firstClient;)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadClient(i - firstClient);
        }
        return 0;
    }

private:
    void AcceptOne() {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
        TClient c{fd, std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port)), {}};
        std::printf("connected %s\n", c.Peer.c_str());
        std::fflush(stdout);
        FClients.push_back(std::move(c));
    }

    void Close(std::size_t AIndex) {
        std::printf("closed %s\n", FClients[AIndex].Peer.c_str());
        std::fflush(stdout);
        ::close(FClients[AIndex].Fd);
        FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(AIndex));
    }

    void ReadClient(std::size_t AIndex) {
        char buf[4096];
        ssize_t n = ::recv(FClients[AIndex].Fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Close(AIndex);
            return;
        }
        if (n < 0)
            return;
        TClient& c = FClients[AIndex];
        c.Input.append(buf, static_cast<std::size_t>(n));
        if (c.Input.size() > 65536) { // no line is that long: a client gone astray
            Close(AIndex);
            return;
        }
        for (auto lf = c.Input.find('\n'); lf != std::string::npos; lf = c.Input.find('\n')) {
            std::string line = Trim(c.Input.substr(0, lf));
            c.Input.erase(0, lf + 1);
            std::printf("< %s\n", line.c_str());
            auto w = Words(Upper(line));
            if (w.size() >= 2 && w[0] == "ADD" && (w[1] == "GPI" || w[1] == "GPO")) {
                (w[1] == "GPI" ? c.Gpi : c.Gpo) = true;
                // The current state of every channel of that kind, as a real host answers.
                for (const auto& [key, states] : FOptions.Channels)
                    if (key.compare(0, 3, w[1]) == 0)
                        SendTo(c, key + " " + states);
            }
        }
        std::fflush(stdout);
    }

    bool SendTo(TClient& AClient, const std::string& ALine) {
        std::string data = ALine + "\r\n";
        std::printf("> %s\n", ALine.c_str());
        return ::send(AClient.Fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(data.size());
    }

    // AKind empty: every client; otherwise the subscribers of that kind.
    void Broadcast(const std::string& AKind, const std::string& ALine) {
        bool any = false;
        for (std::size_t i = FClients.size(); i-- > 0;) {
            TClient& c = FClients[i];
            if (!AKind.empty() && !(AKind == "GPI" ? c.Gpi : c.Gpo))
                continue;
            any = true;
            if (!SendTo(c, ALine))
                Close(i); // a client that cannot keep up with a line is gone
        }
        if (!any)
            std::printf("(no subscriber) %s\n", ALine.c_str());
    }

    bool Subscribed() const {
        return std::any_of(FClients.begin(), FClients.end(),
                           [](const TClient& c) { return c.Gpi || c.Gpo; });
    }

    void RunScript() {
        while (!FScript.empty() && !FQuit) {
            if (FPausedUntil) {
                if (TClock::now() < *FPausedUntil)
                    return;
                FPausedUntil.reset();
            }
            if (FWaitClient) {
                if (!Subscribed())
                    return;
                FWaitClient = false;
            }
            std::string line = FScript.front();
            FScript.pop_front();
            Execute(line, true);
        }
    }

    // gpi/gpo N PIN low|high, or gpi/gpo N STATES.
    bool SetPins(const std::vector<std::string>& AWords) {
        const std::string kind = Upper(AWords[0]);
        int channel = 0;
        if (AWords.size() < 3 || !tools::ParseInt(AWords[1], 0, 65535, channel))
            return false;
        const std::string key = kind + " " + std::to_string(channel);
        std::string old = FOptions.Channels.count(key) ? FOptions.Channels[key] : "hhhhh";
        std::string next = old;
        int pin = 0;
        if (AWords.size() == 4 && tools::ParseInt(AWords[2], 1, 64, pin)) {
            std::string level = Lower(AWords[3]);
            if (level != "l" && level != "low" && level != "h" && level != "high")
                return false;
            if (next.size() < static_cast<std::size_t>(pin))
                next.resize(static_cast<std::size_t>(pin), 'h');
            next[static_cast<std::size_t>(pin) - 1] = level[0];
        } else if (AWords.size() == 3 && IsStates(AWords[2])) {
            next = Lower(AWords[2]);
        } else {
            return false;
        }
        FOptions.Channels[key] = next;
        std::string shown = next;
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (i >= old.size() || old[i] != shown[i])
                shown[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[i])));
        Broadcast(kind, key + " " + shown);
        return true;
    }

    void Execute(const std::string& ALine, bool AFromScript) {
        std::string line = Trim(ALine);
        if (line.empty() || line[0] == '#')
            return;
        auto w = Words(line);
        const std::string verb = Lower(w[0]);
        int ms = 0;
        bool ok = true;
        if (verb == "quit") {
            FQuit = true;
        } else if (verb == "drop") {
            while (!FClients.empty())
                Close(FClients.size() - 1);
        } else if (verb == "wait") {
            FWaitClient = AFromScript;
        } else if (verb == "sleep" && w.size() == 2 && tools::ParseInt(w[1], 0, 3600000, ms)) {
            if (AFromScript)
                FPausedUntil = TClock::now() + std::chrono::milliseconds(ms);
        } else if (verb == "gpi" || verb == "gpo") {
            ok = SetPins(w);
        } else if (verb == "cmd" && w.size() >= 4 &&
                   (Lower(w[1]) == "gpi" || Lower(w[1]) == "gpo") &&
                   tools::ParseInt(w[2], 0, 65535, ms)) {
            Broadcast(Upper(w[1]), Upper(w[1]) + " " + std::to_string(ms) + " CMD:\"" +
                                       AfterWords(line, 3) + "\"");
        } else if (verb == "raw" && w.size() >= 2) {
            Broadcast("", AfterWords(line, 1));
        } else {
            ok = false;
        }
        if (!ok)
            std::fprintf(stderr, "kivo-console-sim: not a command: %s\n", line.c_str());
        std::fflush(stdout);
    }

    TLwrpOptions FOptions;
    int FListen = -1;
    std::vector<TClient> FClients;
    std::deque<std::string> FScript;
    std::optional<TClock::time_point> FPausedUntil;
    bool FWaitClient = false;
    bool FQuit = false;
};

} // namespace

int RunLwrpSim(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            LwrpUsage();
            return 0;
        }
    auto options = LwrpParseArgs(argc, argv);
    if (!options) {
        LwrpUsage();
        return 2;
    }
    if (::pipe2(GLwrpWake, O_CLOEXEC) != 0)
        return 1;
    std::signal(SIGINT, OnLwrpSignal);
    std::signal(SIGTERM, OnLwrpSignal);
    std::signal(SIGPIPE, SIG_IGN);
    TLwrpHost host(*options);
    if (!host.Setup())
        return 1;
    return host.Run();
}

} // namespace kivo::sim
