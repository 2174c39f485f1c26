// The Arduino board: a pseudo-terminal that answers PING with PONG and sends START_n.
#include "sim.h"

#include "ToolArgs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kivo::sim {

namespace {

using TClock = std::chrono::steady_clock;

// Write end of the wake pipe. It is global because a signal handler receives nothing but the
// signal number; RunArduinoSim fills it before it installs the handlers.
int GWakeWrite = -1;

// Only writes one byte, since write is among the few calls allowed inside a signal handler. The
// byte is never read back: a readable pipe is enough to end Run, even when the signal arrives just
// before poll starts waiting.
void OnSignal(int) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(GWakeWrite, &b, 1);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: kivo-console-sim arduino [options]\n"
                 "  --dir FOLDER --com N  also make the link FOLDER/COMN to the terminal\n"
                 "                        (point KIVO_IO_COM_DIR at FOLDER)\n"
                 "  --pong-after N        answer from the N-th PING on (default 1)\n"
                 "  --no-pong             never answer PING\n"
                 "  --lower               answer \"pong\" instead of \"PONG\"\n"
                 "  --split[=MS]          answer in two writes, \"PO\" and MS ms later \"NG\"\n"
                 "                        (default 100)\n"
                 "  --script FILE         run the commands of FILE, then go on with stdin\n"
                 "Commands (standard input or script), one a line:\n"
                 "  1..9                  send START_n CR LF\n"
                 "  sleep MS              pause the script (stdin commands run at once)\n"
                 "  quit                  end\n"
                 "  anything else         sent as it stands, followed by CR LF\n"
                 "Prints \"pty PATH\" (and \"link PATH\") once ready, then \"< line\" for\n"
                 "what the program sends and \"> line\" for what the board sends.\n");
}

// Dir and Com belong together, and ParseArgs refuses one without the other; Com 0 means that no
// link was asked for.
struct TOptions {
    std::string Dir;
    int Com = 0;
    int PongAfter = 1;
    bool Pong = true;
    bool Lower = false;
    // Negative means the answer goes out in one write. 0 is a valid split, with the second half
    // due at once, so it cannot serve as the "off" value.
    int SplitMs = -1;
    std::string Script;
};

// Counts and pauses: never more than a million.
bool ParseInt(const char* AText, int AMin, int& AValue) {
    return tools::ParseInt(AText, AMin, 1000000, AValue);
}

// Each branch does its parsing inside its condition, so a missing or bad value makes the condition
// false and the chain runs down to the final else. "--com 0" therefore ends in nullopt just as an
// unknown option does.
std::optional<TOptions> ParseArgs(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i onto the value, so the loop does not take that value for an option. At the end
        // of the arguments it gives null, which fails the condition that called it.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--dir" && (v = next()))
            o.Dir = v;
        else if (a == "--com" && (v = next()) && ParseInt(v, 1, o.Com))
            ;
        else if (a == "--pong-after" && (v = next()) && ParseInt(v, 1, o.PongAfter))
            ;
        else if (a == "--no-pong")
            o.Pong = false;
        else if (a == "--lower")
            o.Lower = true;
        else if (a == "--split")
            o.SplitMs = 100;
        else if (a.rfind("--split=", 0) == 0 && ParseInt(a.c_str() + 8, 0, o.SplitMs))
            ;
        else if (a == "--script" && (v = next()))
            o.Script = v;
        else
            return std::nullopt;
    }
    // Both sides are true when neither option was given and false when both were; "--dir X" alone
    // compares false with true and is refused.
    if (o.Dir.empty() != (o.Com == 0))
        return std::nullopt;
    return o;
}

// Owns both ends of the terminal and the link to it. Setup must succeed before Run, and everything
// afterwards happens on one thread in Run's poll loop, so the fields need no locking.
class TBoard {
public:
    explicit TBoard(TOptions AOptions) : FOptions(std::move(AOptions)) {}
    // FLink is set only after Setup has created the link, so a failed Setup never removes a file
    // that belongs to something else.
    ~TBoard() {
        if (!FLink.empty())
            ::unlink(FLink.c_str());
        for (int fd : {FMaster, FSlave})
            if (fd >= 0)
                ::close(fd);
    }

    bool Setup() {
        // Non-blocking: a program that stops reading must not hang the board.
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 ||
            ::ptsname_r(FMaster, name, sizeof name) != 0) {
            std::fprintf(stderr, "kivo-console-sim: no pseudo-terminal: %s\n",
                         std::strerror(errno));
            return false;
        }
        // Our own slave descriptor keeps the terminal alive while the program closes and
        // reopens its side, and puts it in raw mode before anyone else looks at it.
        FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (FSlave < 0 || ::tcgetattr(FSlave, &tio) != 0) {
            std::fprintf(stderr, "kivo-console-sim: %s: %s\n", name, std::strerror(errno));
            return false;
        }
        ::cfmakeraw(&tio);
        ::tcsetattr(FSlave, TCSANOW, &tio);
        std::printf("pty %s\n", name);
        if (!FOptions.Dir.empty()) {
            std::string link = FOptions.Dir + "/COM" + std::to_string(FOptions.Com);
            std::error_code ec;
            // Only a symbolic link is cleared away. An ordinary file of that name stays, and then
            // create_symlink fails and Setup reports it.
            if (std::filesystem::is_symlink(link, ec))
                std::filesystem::remove(link, ec); // a stale link of an earlier run
            // This call sets or clears ec anew, so the test below judges the creation alone and
            // not the two calls before it.
            std::filesystem::create_symlink(name, link, ec);
            if (ec) {
                std::fprintf(stderr, "kivo-console-sim: %s: %s\n", link.c_str(),
                             ec.message().c_str());
                return false;
            }
            FLink = link;
            std::printf("link %s\n", link.c_str());
        }
        // Needed when standard output is a pipe, where the lines would otherwise stay in the
        // buffer. Coming last, it lets a waiting program see the path only when terminal and link
        // are both ready.
        std::fflush(stdout);
        return true;
    }

    // AWake is the read end of the wake pipe. The result is 0 after quit or a signal, and 1 when
    // the script cannot be read or poll fails.
    int Run(int AWake) {
        if (!FOptions.Script.empty()) {
            std::ifstream in(FOptions.Script);
            if (!in) {
                std::fprintf(stderr, "kivo-console-sim: cannot read %s\n", FOptions.Script.c_str());
                return 1;
            }
            for (std::string line; std::getline(in, line);)
                FScript.push_back(line);
        }
        bool stdinOpen = true;
        std::string stdinText;
        while (!FQuit) {
            RunScript();
            if (FQuit)
                break;
            // The three slots keep their places: poll skips an entry with a negative descriptor
            // and leaves its revents at 0, so a closed stdin needs no renumbering.
            pollfd fds[3] = {{FMaster, POLLIN, 0},
                             {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
                             {AWake, POLLIN, 0}};
            // An interrupted poll is no error. The revents are still 0, so nothing is handled in
            // this round, and the next poll finds the byte that OnSignal wrote.
            if (::poll(fds, 3, NextWaitMs()) < 0 && errno != EINTR)
                return 1;
            if (fds[2].revents != 0)
                break;
            if (fds[0].revents & POLLIN)
                ReadMaster();
            // A closed pipe may report POLLHUP without POLLIN. Reading in that case too returns 0
            // and retires stdin; otherwise poll would return at once forever.
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buf[512];
                ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) {
                    stdinOpen = false; // keep answering until a signal or quit
                } else {
                    stdinText.append(buf, static_cast<size_t>(n));
                    // Only complete lines run. After "1\nqu" the 1 is sent and "qu" waits in
                    // stdinText for the rest of its line.
                    for (size_t p; (p = stdinText.find('\n')) != std::string::npos;) {
                        Command(stdinText.substr(0, p));
                        stdinText.erase(0, p + 1);
                    }
                }
            }
            // Checked after every wakeup, whatever caused it, so busy input does not hold back the
            // second half of an answer.
            if (FSplitAt && TClock::now() >= *FSplitAt) {
                FSplitAt.reset();
                Send(FSplitRest);
            }
        }
        return 0;
    }

private:
    // Gives poll the nearer of two deadlines, or -1 to wait without limit. With the split due in
    // 40 ms and the script in 250 ms the result is 40. A deadline already past gives 0, never a
    // negative number that poll would take for "forever".
    int NextWaitMs() const {
        auto until = [](TClock::time_point t) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - TClock::now());
            return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
        };
        int wait = -1;
        if (FSplitAt)
            wait = until(*FSplitAt);
        if (!FScript.empty() && FScriptAt) {
            int w = until(*FScriptAt);
            wait = wait < 0 ? w : std::min(wait, w);
        }
        return wait;
    }

    // Runs lines until the script is empty, quits or sleeps. Sleep is handled here because Command
    // ignores it: for "1", "sleep 200", "2" the first call sends START_1 and returns, and a call
    // at least 200 ms later sends START_2.
    void RunScript() {
        while (!FScript.empty() && !FQuit) {
            if (FScriptAt && TClock::now() < *FScriptAt)
                return;
            FScriptAt.reset();
            std::string line = FScript.front();
            FScript.pop_front();
            int ms = 0;
            if (line.rfind("sleep ", 0) == 0 && ParseInt(line.c_str() + 6, 0, ms)) {
                FScriptAt = TClock::now() + std::chrono::milliseconds(ms);
                return;
            }
            Command(line);
        }
    }

    void Command(std::string ALine) {
        while (!ALine.empty() && (ALine.back() == '\r' || ALine.back() == ' '))
            ALine.pop_back();
        if (ALine.empty())
            return;
        if (ALine == "quit") {
            FQuit = true;
            return;
        }
        int ms = 0;
        if (ALine.rfind("sleep ", 0) == 0 && ParseInt(ALine.c_str() + 6, 0, ms))
            return; // only scripts pause; typed commands run at once
        // "3" becomes "START_3", while "0" and "12" fail the test and go out unchanged.
        if (ALine.size() == 1 && ALine[0] >= '1' && ALine[0] <= '9')
            ALine = "START_" + ALine;
        Send(ALine + "\r\n");
    }

    // Writes to the master side, so the text arrives as input at the terminal. A short write is
    // continued; when the buffer is full the non-blocking write fails and the rest is dropped,
    // which keeps the loop running.
    void Send(const std::string& AText) {
        size_t done = 0;
        while (done < AText.size()) {
            ssize_t n = ::write(FMaster, AText.data() + done, AText.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        std::string shown = AText;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        std::printf("> %s\n", shown.c_str());
        std::fflush(stdout);
    }

    // Feeds the same bytes into two buffers: FLine cuts them into lines for the log, FPingText
    // looks for PING. Keeping them apart lets a PING be answered even when no line end follows it.
    void ReadMaster() {
        char buf[512];
        ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n <= 0)
            return;
        FLine.append(buf, static_cast<size_t>(n));
        for (size_t p; (p = FLine.find('\n')) != std::string::npos;) {
            std::string line = FLine.substr(0, p);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::printf("< %s\n", line.c_str());
            FLine.erase(0, p + 1);
        }
        std::fflush(stdout);
        FPingText.append(buf, static_cast<size_t>(n));
        for (size_t p; (p = FPingText.find("PING")) != std::string::npos;) {
            // Removes everything up to the end of this PING, so it is counted once and the search
            // goes on with the text behind it.
            FPingText.erase(0, p + 4);
            ++FPings;
            if (FOptions.Pong && FPings >= FOptions.PongAfter)
                Answer();
        }
        // Three bytes are enough to keep the start of a PING cut by the read and too few to hold a
        // whole one. "xxPI" leaves "xPI", and a following "NG" completes it.
        if (FPingText.size() > 3)
            FPingText.erase(0, FPingText.size() - 3);
        if (FLine.size() > 4096)
            FLine.clear(); // no line end in sight: noise
    }

    // Sends the answer whole, or sends "PO" and leaves "NG" with the line end to Run's deadline. A
    // PING that comes in between still counts in FPings but gets no answer of its own.
    void Answer() {
        std::string pong = FOptions.Lower ? "pong" : "PONG";
        if (FOptions.SplitMs < 0) {
            Send(pong + "\r\n");
            return;
        }
        if (FSplitAt)
            return; // the previous answer is still half out
        Send(pong.substr(0, 2));
        FSplitRest = pong.substr(2) + "\r\n";
        FSplitAt = TClock::now() + std::chrono::milliseconds(FOptions.SplitMs);
    }

    TOptions FOptions;
    int FMaster = -1;
    int FSlave = -1;
    std::string FLink;
    std::string FLine;
    std::string FPingText;
    int FPings = 0;
    bool FQuit = false;
    std::deque<std::string> FScript;
    // End of the current script pause; empty when the next line may run.
    std::optional<TClock::time_point> FScriptAt;
    std::optional<TClock::time_point> FSplitAt;
    std::string FSplitRest;
};

} // namespace

// Help is looked for before parsing, so it works even beside a wrong option. The exit code is 0
// for help, 2 for bad arguments, and otherwise 1 on failure or what Run returns.
int RunArduinoSim(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage();
            return 0;
        }
    auto options = ParseArgs(argc, argv);
    if (!options) {
        Usage();
        return 2;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    // Must come before the handlers are installed, since OnSignal writes to this descriptor.
    GWakeWrite = wake[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int rc = 1;
    {
        // The inner block ends the board's life here, so its link and descriptors are gone before
        // the wake pipe is closed.
        TBoard board(*options);
        if (board.Setup())
            rc = board.Run(wake[0]);
    }
    ::close(wake[0]);
    ::close(wake[1]);
    return rc;
}

} // namespace kivo::sim
