// kivo-peer: connects to the hub like KIVO-Server, KIVO-Live or KIVO-Display would,
// prints every line it receives with a time stamp and sends the lines typed on its
// standard input. With --send/--expect it runs a script instead and exits 0 or 1,
// which is what tests and commissioning checks use.
#include "ToolArgs.h"
#include "uKivoProtocol.h"

#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: kivo-peer [options]\n"
    "  -H, --host HOST      hub address (default 127.0.0.1)\n"
    "  -p, --port PORT      hub port (default 5300)\n"
    "  -r, --role ROLE      say HELLO ROLE [NAME] once connected (SERVER, LIVE, DISPLAY)\n"
    "  -n, --name NAME      the name sent with HELLO (needs --role)\n"
    "  -k, --ping SECONDS   send PING every SECONDS so the hub's idle limit never hits\n"
    "  -s, --send LINE      script: send LINE\n"
    "  -e, --expect LINE    script: wait until LINE arrives (exact, without CR LF)\n"
    "  -t, --within MS      time allowed for each --expect (default 2000)\n"
    "  -q, --quiet          do not print the received lines\n"
    "  -h, --help           this text\n"
    "Without --send or --expect the lines of standard input are sent until it ends.\n"
    "With them the steps run in the order given; the exit code is 0 when every\n"
    "expected line came in time, 1 otherwise, 2 for bad arguments.\n";

struct TStep {
    bool Send = false;
    std::string Line;
};

struct TOptions {
    std::string Host = "127.0.0.1";
    int Port = 5300;
    std::string Role;
    std::string Name;
    int PingSeconds = 0;
    int WithinMs = 2000;
    bool Quiet = false;
    std::vector<TStep> Script;
};

[[noreturn]] void Usage(const std::string& AProblem) {
    if (!AProblem.empty())
        std::fprintf(stderr, "kivo-peer: %s\n", AProblem.c_str());
    std::fputs(kUsage, AProblem.empty() ? stdout : stderr);
    std::exit(AProblem.empty() ? 0 : 2);
}

using kivo::tools::ParseInt;

TOptions ParseArgs(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            Usage("");
        if (a == "-q" || a == "--quiet") {
            o.Quiet = true;
            continue;
        }
        static const char* const kWithValue[] = {"-H", "--host", "-p", "--port",  "-r", "--role",
                                                 "-n", "--name", "-k", "--ping",  "-t", "--within",
                                                 "-s", "--send", "-e", "--expect"};
        bool known = false;
        for (const char* w : kWithValue)
            known = known || a == w;
        if (!known)
            Usage("unknown option " + a);
        if (i + 1 >= argc)
            Usage("missing value after " + a);
        const char* v = argv[++i];
        if (a == "-H" || a == "--host") {
            o.Host = v;
        } else if (a == "-p" || a == "--port") {
            if (!ParseInt(v, 1, 65535, o.Port))
                Usage(fmt::format("bad port '{}'", v));
        } else if (a == "-r" || a == "--role") {
            o.Role = v;
        } else if (a == "-n" || a == "--name") {
            o.Name = v;
        } else if (a == "-k" || a == "--ping") {
            if (!ParseInt(v, 1, 86400, o.PingSeconds))
                Usage(fmt::format("bad ping interval '{}'", v));
        } else if (a == "-t" || a == "--within") {
            if (!ParseInt(v, 1, 3600000, o.WithinMs))
                Usage(fmt::format("bad time '{}'", v));
        } else if (a == "-s" || a == "--send") {
            o.Script.push_back({true, v});
        } else if (a == "-e" || a == "--expect") {
            o.Script.push_back({false, v});
        } else {
            Usage("unknown option " + a);
        }
    }
    if (!o.Name.empty() && o.Role.empty())
        Usage("--name needs --role");
    if (o.Role.find_first_of(" \r\n") != std::string::npos ||
        o.Name.find_first_of("\r\n") != std::string::npos)
        Usage("role and name must be single words");
    return o;
}

std::string TimeStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                       static_cast<int>(tv.tv_usec / 1000));
}

int Connect(const TOptions& AOptions) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(AOptions.Port);
    int rc = getaddrinfo(AOptions.Host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        std::fprintf(stderr, "kivo-peer: %s: %s\n", AOptions.Host.c_str(), gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        std::fprintf(stderr, "kivo-peer: cannot connect to %s:%d: %s\n", AOptions.Host.c_str(),
                     AOptions.Port, std::strerror(err));
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class TLink {
public:
    TLink(int AFd, bool AQuiet) : FFd(AFd), FQuiet(AQuiet) {}

    bool Send(const std::string& ALine) {
        const std::string data = ALine + "\r\n";
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what is there (the socket was reported readable); false when the hub closed.
    bool Receive() {
        char buf[65536];
        ssize_t n = recv(FFd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        FIn.append(buf, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = FIn.find('\n')) != std::string::npos) {
            std::string line = FIn.substr(0, lf);
            FIn.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!FQuiet)
                std::printf("%s %s\n", TimeStamp().c_str(),
                            kivo::EscapeControls(kivo::SanitizeUtf8(line)).c_str());
            FLines.push_back(std::move(line));
        }
        if (!FQuiet)
            std::fflush(stdout);
        return true;
    }

    // Takes lines up to and including ALine; true when it was among them.
    bool Consume(const std::string& ALine) {
        while (!FLines.empty()) {
            const bool hit = FLines.front() == ALine;
            FLines.erase(FLines.begin());
            if (hit)
                return true;
        }
        return false;
    }
    void DropLines() { FLines.clear(); }
    int Fd() const { return FFd; }

private:
    int FFd;
    bool FQuiet;
    std::string FIn;
    std::vector<std::string> FLines;
};

int RunScript(const TOptions& AOptions, TLink& ALink, Clock::time_point& ANextPing) {
    for (const auto& step : AOptions.Script) {
        if (step.Send) {
            if (!ALink.Send(step.Line)) {
                std::fprintf(stderr, "kivo-peer: sending '%s' failed\n", step.Line.c_str());
                return 1;
            }
            continue;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(AOptions.WithinMs);
        while (!ALink.Consume(step.Line)) {
            auto now = Clock::now();
            if (now >= deadline) {
                std::fprintf(stderr, "kivo-peer: '%s' did not arrive within %d ms\n",
                             step.Line.c_str(), AOptions.WithinMs);
                return 1;
            }
            if (AOptions.PingSeconds > 0 && now >= ANextPing) {
                ALink.Send("PING");
                ANextPing = now + std::chrono::seconds(AOptions.PingSeconds);
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (AOptions.PingSeconds > 0)
                wait = std::min(
                    wait, std::chrono::duration_cast<std::chrono::milliseconds>(ANextPing - now));
            pollfd p{ALink.Fd(), POLLIN, 0};
            int rc = poll(&p, 1, static_cast<int>(wait.count()) + 1);
            if (rc > 0 && !ALink.Receive()) {
                if (ALink.Consume(step.Line))
                    break; // it came with the last bytes before the close
                std::fprintf(stderr,
                             "kivo-peer: the hub closed the connection while waiting for '%s'\n",
                             step.Line.c_str());
                return 1;
            }
        }
    }
    return 0;
}

int RunInteractive(const TOptions& AOptions, TLink& ALink, Clock::time_point& ANextPing) {
    std::string typed;
    for (;;) {
        int timeout = -1;
        if (AOptions.PingSeconds > 0) {
            auto now = Clock::now();
            if (now >= ANextPing) {
                if (!ALink.Send("PING"))
                    return 1;
                ANextPing = now + std::chrono::seconds(AOptions.PingSeconds);
            }
            timeout = static_cast<int>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(ANextPing - now)
                              .count()) +
                      1;
        }
        pollfd p[2] = {{ALink.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int rc = poll(p, 2, timeout);
        if (rc < 0 && errno != EINTR)
            return 1;
        if (rc <= 0)
            continue;
        if (p[0].revents) {
            if (!ALink.Receive()) {
                std::fprintf(stderr, "kivo-peer: the hub closed the connection\n");
                return 1;
            }
            ALink.DropLines();
        }
        if (p[1].revents) {
            char buf[4096];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0; // end of input: done
            typed.append(buf, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = typed.find('\n')) != std::string::npos) {
                std::string line = typed.substr(0, lf);
                typed.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!ALink.Send(line))
                    return 1;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const TOptions options = ParseArgs(argc, argv);
    int fd = Connect(options);
    if (fd < 0)
        return 1;
    TLink link(fd, options.Quiet);
    if (!options.Role.empty()) {
        std::vector<std::string> args{options.Role};
        if (!options.Name.empty())
            args.push_back(options.Name);
        link.Send(kivo::BuildLine("HELLO", args));
    }
    auto nextPing = Clock::now() + std::chrono::seconds(options.PingSeconds);
    int rc = options.Script.empty() ? RunInteractive(options, link, nextPing)
                                    : RunScript(options, link, nextPing);
    close(fd);
    return rc;
}
