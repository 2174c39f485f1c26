#pragma once
// What the simulator's TCP consoles share: a listening socket, its clients, the
// commands typed on standard input or read from a script, and the stop signals, all
// served by one poll loop on one thread.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::sim {

// A without the blanks and line ends around it.
std::string Trim(const std::string& A);
// The blank-separated words of A.
std::vector<std::string> Words(const std::string& A);
std::string Upper(std::string A);
std::string Lower(std::string A);

// True when --help is among the arguments.
bool HelpAsked(int argc, char** argv);

// Where a TCP console listens and what it runs first.
struct TListenOptions {
    int Port = 0;
    std::string Bind = "127.0.0.1";
    std::string Script;
    bool AcceptClose = false; // close every connection right after accepting it
};

// --port N, --bind ADDRESS or --script FILE at argv[AIndex]: true when it is one of
// them with a good value, and then AIndex stands on that value; otherwise AIndex stays.
bool ParseListenOption(int argc, char** argv, int& AIndex, TListenOptions& AOptions);

struct TSimClient {
    int Fd = -1;
    std::string Peer;    // ADDRESS:PORT
    std::string Input;   // received text not yet ended by a line feed
    unsigned Topics = 0; // what the client subscribed to, one bit per kind
};

class TSimServer {
public:
    // AUnknown ends the complaint about a line that is no command.
    TSimServer(TListenOptions AListen, const char* AUnknown);
    virtual ~TSimServer();
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    // Listens, prints "listening ADDRESS:PORT" and reads the script; false with the
    // reason on standard error.
    bool Setup();
    // Serves until quit, SIGINT or SIGTERM: 0, or 1 when polling fails.
    int Run();

protected:
    // A command other than quit, drop, wait and sleep; AWords are its blank-separated
    // words (at least one). False when it is no command either.
    virtual bool Command(const std::string& ALine, const std::vector<std::string>& AWords) = 0;
    // Bytes from the client at AIndex; by default they are dropped.
    virtual void Received(std::size_t AIndex, std::string_view AData);
    // Whether a script's wait is over: by default once a client is connected.
    virtual bool WaitOver() const;

    // Sends all of AData at once without blocking; false when the client cannot take it.
    static bool SendTo(const TSimClient& AClient, const std::string& AData);
    void Close(std::size_t AIndex);

    std::vector<TSimClient> FClients;

private:
    void AcceptOne();
    void ReadClient(std::size_t AIndex);
    // Script lines run in order; sleep and wait hold back the ones after them.
    void RunScript();
    void Execute(const std::string& ALine, bool AFromScript);

    using TClock = std::chrono::steady_clock;

    TListenOptions FListenOptions;
    const char* FUnknown;
    int FListen = -1;
    std::deque<std::string> FScript;
    std::optional<TClock::time_point> FPausedUntil;
    bool FWaitClient = false;
    bool FQuit = false;
};

// Catches SIGINT and SIGTERM so that they end Run, ignores SIGPIPE, then sets up and
// runs AServer: the mode's exit code.
int Serve(TSimServer& AServer);

} // namespace kivo::sim
