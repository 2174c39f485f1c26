// The DHD core: a TCP server that sends blocks of bytes, given as hex text, to
// every connected client. Loopback only unless told otherwise.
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
#include <optional>
#include <string>
#include <vector>

namespace kivo::sim {

namespace {

using TClock = std::chrono::steady_clock;

int GDhdWake[2] = {-1, -1};

void OnDhdSignal(int) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(GDhdWake[1], &b, 1);
}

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

struct TDhdOptions {
    int Port = 3008;
    std::string Bind = "127.0.0.1";
    std::string Script;
    bool AcceptClose = false;
};

std::optional<TDhdOptions> DhdParseArgs(int argc, char** argv) {
    TDhdOptions o;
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
        else if (a == "--accept-close")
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

std::string Trim(const std::string& A) {
    auto b = A.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return A.substr(b, A.find_last_not_of(" \t\r\n") - b + 1);
}

struct TClient {
    int Fd;
    std::string Peer;
};

class TDhdCore {
public:
    explicit TDhdCore(TDhdOptions AOptions) : FOptions(std::move(AOptions)) {}
    ~TDhdCore() {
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
            std::vector<pollfd> fds = {{FListen, POLLIN, 0}, {GDhdWake[0], POLLIN, 0}};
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
            // Clients only read: whatever they send is dropped, a close removes them.
            for (std::size_t i = fds.size(); i-- > firstClient;) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    Close(i - firstClient);
            }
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
        std::string name = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
        std::printf("connected %s\n", name.c_str());
        if (FOptions.AcceptClose) {
            ::close(fd);
            std::printf("closed %s\n", name.c_str());
        } else {
            FClients.push_back({fd, name});
        }
        std::fflush(stdout);
    }

    void Close(std::size_t AIndex) {
        std::printf("closed %s\n", FClients[AIndex].Peer.c_str());
        std::fflush(stdout);
        ::close(FClients[AIndex].Fd);
        FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(AIndex));
    }

    // Script lines run in order; sleep and wait hold back the ones after them.
    void RunScript() {
        while (!FScript.empty() && !FQuit) {
            if (FPausedUntil) {
                if (TClock::now() < *FPausedUntil)
                    return;
                FPausedUntil.reset();
            }
            if (FWaitClient) {
                if (FClients.empty())
                    return;
                FWaitClient = false;
            }
            std::string line = FScript.front();
            FScript.pop_front();
            Execute(line, true);
        }
    }

    void Execute(const std::string& ALine, bool AFromScript) {
        std::string line = Trim(ALine);
        if (line.empty() || line[0] == '#')
            return;
        int ms = 0;
        if (line == "quit") {
            FQuit = true;
        } else if (line == "drop") {
            while (!FClients.empty())
                Close(FClients.size() - 1);
        } else if (line == "wait") {
            FWaitClient = AFromScript;
        } else if (line.rfind("sleep ", 0) == 0 &&
                   tools::ParseInt(line.c_str() + 6, 0, 3600000, ms)) {
            if (AFromScript)
                FPausedUntil = TClock::now() + std::chrono::milliseconds(ms);
        } else if (auto bytes = HexToBytes(line)) {
            std::printf("> %s\n", ToHex(*bytes).c_str());
            for (std::size_t i = FClients.size(); i-- > 0;) {
                ssize_t n = ::send(FClients[i].Fd, bytes->data(), bytes->size(),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n != static_cast<ssize_t>(bytes->size()))
                    Close(i); // a client that cannot keep up with a few bytes is gone
            }
        } else {
            std::fprintf(stderr, "kivo-console-sim: not a command or hex bytes: %s\n",
                         line.c_str());
        }
        std::fflush(stdout);
    }

    TDhdOptions FOptions;
    int FListen = -1;
    std::vector<TClient> FClients;
    std::deque<std::string> FScript;
    std::optional<TClock::time_point> FPausedUntil;
    bool FWaitClient = false;
    bool FQuit = false;
};

} // namespace

int RunDhdSim(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            DhdUsage();
            return 0;
        }
    auto options = DhdParseArgs(argc, argv);
    if (!options) {
        DhdUsage();
        return 2;
    }
    if (::pipe2(GDhdWake, O_CLOEXEC) != 0)
        return 1;
    std::signal(SIGINT, OnDhdSignal);
    std::signal(SIGTERM, OnDhdSignal);
    std::signal(SIGPIPE, SIG_IGN);
    TDhdCore core(*options);
    if (!core.Setup())
        return 1;
    return core.Run();
}

} // namespace kivo::sim
