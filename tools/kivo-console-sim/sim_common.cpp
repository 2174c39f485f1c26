/*
 * Runs a small TCP server from a single poll loop and supplies the text and option helpers around
 * it. Serve prepares the wake pipe and the signals, then calls Setup and Run in that order. Each
 * round of Run first lets the script go as far as it may, then waits for a connection, client
 * data, typed input, a signal or the end of a pause. Script lines and typed lines meet in Execute,
 * which handles the common commands itself and passes the others to the derived class through
 * Command. Client bytes reach the derived class through Received.
 */
#include "sim_common.h"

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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kivo::sim {

namespace {

// Read end and write end of the pipe that carries a stop signal into the poll loop. Serve fills
// both before it installs OnSignal.
int GWake[2] = {-1, -1};

// Does nothing but write, which is allowed in a signal handler. Run leaves as soon as the pipe is
// readable and never takes the byte out.
void OnSignal(int) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(GWake[1], &b, 1);
}

} // namespace

std::string Trim(const std::string& A) {
    auto b = A.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    // The second search cannot fail, because the first one found a character to keep. For "  ab "
    // the positions are 2 and 3, which gives a length of 2.
    return A.substr(b, A.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> Words(const std::string& A) {
    std::istringstream in(A);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

std::string Upper(std::string A) {
    // The cast to unsigned char matters where char is signed: toupper is undefined for negative
    // values other than EOF, and bytes above 127 would be such values.
    for (char& c : A)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return A;
}

std::string Lower(std::string A) {
    for (char& c : A)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return A;
}

bool HelpAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// False means either "not one of mine" or "bad value". Callers need not tell them apart: they try
// their own options next, match none and end with the usage text.
bool ParseListenOption(int argc, char** argv, int& AIndex, TListenOptions& AOptions) {
    const std::string a = argv[AIndex];
    if (a != "--port" && a != "--bind" && a != "--script")
        return false;
    if (AIndex + 1 >= argc)
        return false;
    const char* v = argv[AIndex + 1];
    if (a == "--port" && !tools::ParseInt(v, 0, 65535, AOptions.Port))
        return false;
    if (a == "--bind")
        AOptions.Bind = v;
    else if (a == "--script")
        AOptions.Script = v;
    ++AIndex;
    return true;
}

// AUnknown is kept as a pointer, so the text must outlive the server; the consoles pass string
// literals.
TSimServer::TSimServer(TListenOptions AListen, const char* AUnknown)
    : FListenOptions(std::move(AListen)), FUnknown(AUnknown) {}

TSimServer::~TSimServer() {
    for (auto& c : FClients)
        ::close(c.Fd);
    if (FListen >= 0)
        ::close(FListen);
}

bool TSimServer::Setup() {
    const TListenOptions& o = FListenOptions;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.Port));
    if (::inet_pton(AF_INET, o.Bind.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "kivo-console-sim: not an IPv4 address: %s\n", o.Bind.c_str());
        return false;
    }
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a restarted simulator take its port again while connections of the
    // previous run are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(FListen, 8) != 0) {
        std::fprintf(stderr, "kivo-console-sim: cannot listen on %s:%d: %s\n", o.Bind.c_str(),
                     o.Port, std::strerror(errno));
        return false;
    }
    // Reads the address back from the socket, because with port 0 the system chooses the port and
    // the line below must show the real one.
    socklen_t len = sizeof(addr);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening %s:%d\n", o.Bind.c_str(), ntohs(addr.sin_port));
    std::fflush(stdout);
    if (!o.Script.empty()) {
        std::ifstream in(o.Script);
        if (!in) {
            std::fprintf(stderr, "kivo-console-sim: cannot read %s\n", o.Script.c_str());
            return false;
        }
        // The whole script is loaded before serving starts, so later changes to the file have no
        // effect on this run.
        for (std::string line; std::getline(in, line);)
            FScript.push_back(line);
    }
    return true;
}

int TSimServer::Run() {
    std::string stdinBuffer;
    bool stdinOpen = true;
    while (!FQuit) {
        RunScript();
        if (FQuit)
            break;
        // Built anew each round, since clients come and go. The listener is slot 0, the wake pipe
        // slot 1, stdin slot 2 while it is open, and the clients follow.
        std::vector<pollfd> fds = {{FListen, POLLIN, 0}, {GWake[0], POLLIN, 0}};
        if (stdinOpen)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        const std::size_t firstClient = fds.size();
        for (auto& c : FClients)
            fds.push_back({c.Fd, POLLIN, 0});
        // Without a pause poll waits with no limit. A script held by "wait" needs no timeout,
        // because what ends the wait arrives on a socket and wakes poll anyway.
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
        // stdinOpen has to be tested first: once stdin is closed, slot 2 belongs to the first
        // client or does not exist.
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

void TSimServer::Received(std::size_t, std::string_view) {}

bool TSimServer::WaitOver() const {
    return !FClients.empty();
}

// One attempt with no retry: a partial send counts as failure too, and the unsent rest is not
// kept. MSG_NOSIGNAL turns a broken connection into an error result instead of SIGPIPE.
bool TSimServer::SendTo(const TSimClient& AClient, const std::string& AData) {
    return ::send(AClient.Fd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(AData.size());
}

// Erasing moves every later client down by one index, which is why the loops that close clients
// while walking the list run from the back.
void TSimServer::Close(std::size_t AIndex) {
    std::printf("closed %s\n", FClients[AIndex].Peer.c_str());
    std::fflush(stdout);
    ::close(FClients[AIndex].Fd);
    FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(AIndex));
}

void TSimServer::AcceptOne() {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
    TSimClient c;
    c.Fd = fd;
    c.Peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
    std::printf("connected %s\n", c.Peer.c_str());
    // The client sees its connection succeed and then end. It never enters FClients, so it does
    // not satisfy a script's wait.
    if (FListenOptions.AcceptClose) {
        ::close(fd);
        std::printf("closed %s\n", c.Peer.c_str());
    } else {
        FClients.push_back(std::move(c));
    }
    std::fflush(stdout);
}

void TSimServer::ReadClient(std::size_t AIndex) {
    char buf[4096];
    ssize_t n = ::recv(FClients[AIndex].Fd, buf, sizeof(buf), MSG_DONTWAIT);
    // 0 means the peer has closed. EAGAIN and EINTR only mean that there is nothing to read now,
    // so the client stays; other errors remove it.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(AIndex);
        return;
    }
    if (n > 0)
        Received(AIndex, std::string_view(buf, static_cast<std::size_t>(n)));
}

// The holds are checked again before each line, because the line just executed may have set one. A
// hold that is not over leaves the remaining lines queued for a later round.
void TSimServer::RunScript() {
    while (!FScript.empty() && !FQuit) {
        if (FPausedUntil) {
            if (TClock::now() < *FPausedUntil)
                return;
            FPausedUntil.reset();
        }
        if (FWaitClient) {
            if (!WaitOver())
                return;
            FWaitClient = false;
        }
        std::string line = FScript.front();
        FScript.pop_front();
        Execute(line, true);
    }
}

void TSimServer::Execute(const std::string& ALine, bool AFromScript) {
    const std::string line = Trim(ALine);
    if (line.empty() || line[0] == '#')
        return;
    const auto w = Words(line);
    const std::string verb = Lower(w[0]);
    int ms = 0;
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
    } else if (!Command(line, w)) {
        std::fprintf(stderr, "kivo-console-sim: %s: %s\n", FUnknown, line.c_str());
    }
    std::fflush(stdout);
}

// The pipe must exist before the handlers that write to it. A signal that arrives during Setup is
// not lost: its byte waits in the pipe for Run's first poll.
int Serve(TSimServer& AServer) {
    if (::pipe2(GWake, O_CLOEXEC) != 0)
        return 1;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    if (!AServer.Setup())
        return 1;
    return AServer.Run();
}

} // namespace kivo::sim
