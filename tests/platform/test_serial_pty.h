#pragma once
// A board on the far side of a pseudo-terminal, for serial tests: the program under test
// opens the slave side through a COMn link in a folder that KIVO_IO_COM_DIR names.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kivo::test {

// A fresh folder under the system's temporary folder, removed with the object, and named by
// KIVO_IO_COM_DIR while it lives, so no test ever reaches the machine's own serial ports.
class TComFolder {
public:
    TComFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "kivo-com-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = templ;
        ::setenv("KIVO_IO_COM_DIR", FPath.c_str(), 1);
    }
    ~TComFolder() {
        ::setenv("KIVO_IO_COM_DIR", (FPath + "/none").c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }
    std::string Entry(const std::string& AName) const { return FPath + "/" + AName; }
    void Link(const std::string& AName, const std::string& ATarget) const {
        std::filesystem::create_symlink(ATarget, Entry(AName));
    }

private:
    std::string FPath;
};

// One pseudo-terminal. The board keeps a slave descriptor of its own open (in raw mode), so
// the terminal survives the program closing and reopening its side.
class TPtyBoard {
public:
    struct TOptions {
        bool AnswerPing = false; // answer PING with PONG
        int PongAfter = 1;       // the first PING answered (1: the first one)
        bool LowerCase = false;  // "pong"
        int SplitPauseMs = -1;   // >= 0: write "PO", pause, then "NG"
        bool Listen = true;      // false: never read, so the program's output piles up
        std::string PongTail;    // sent in the same write right after the PONG line
    };

    TPtyBoard() : TPtyBoard(TOptions{}) {}
    explicit TPtyBoard(TOptions AOptions) : FOptions(AOptions) {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (::ptsname_r(FMaster, name, sizeof name) != 0)
            throw std::runtime_error("ptsname failed");
        FSlavePath = name;
        FSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlave < 0)
            throw std::runtime_error("slave open failed");
        termios tio{};
        ::tcgetattr(FSlave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(FSlave, TCSANOW, &tio);
        if (::pipe2(FWake, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        FThread = std::thread([this] { Run(); });
    }
    ~TPtyBoard() { Unplug(); }
    TPtyBoard(const TPtyBoard&) = delete;
    TPtyBoard& operator=(const TPtyBoard&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }
    // The board's own descriptor of the terminal: its line settings are the terminal's.
    int SlaveHandle() const { return FSlave; }

    // Writes to the program, as the board would.
    void Send(const std::string& AText) {
        std::lock_guard<std::mutex> lock(FWriteLock);
        if (FMaster >= 0)
            WriteAll(AText);
    }
    // Everything the program sent so far.
    std::string Received() {
        std::lock_guard<std::mutex> lock(FLock);
        return FReceived;
    }
    int Pings() {
        std::lock_guard<std::mutex> lock(FLock);
        return FPings;
    }
    // A board that hangs: it stays plugged in and reads, but answers nothing.
    void SetMuted(bool AMuted) { FMuted = AMuted; }
    // The board goes away: both sides of the terminal are closed by the board.
    void Unplug() {
        if (FThread.joinable()) {
            char b = 1;
            [[maybe_unused]] auto n = ::write(FWake[1], &b, 1);
            FThread.join();
        }
        std::lock_guard<std::mutex> lock(FWriteLock);
        for (int* fd : {&FMaster, &FSlave, &FWake[0], &FWake[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

private:
    void WriteAll(const std::string& AText) {
        size_t done = 0;
        while (done < AText.size()) {
            ssize_t n = ::write(FMaster, AText.data() + done, AText.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    void Answer() {
        std::string pong = FOptions.LowerCase ? "pong" : "PONG";
        if (FOptions.SplitPauseMs < 0) {
            Send(pong + "\r\n" + FOptions.PongTail);
            return;
        }
        Send(pong.substr(0, 2));
        // The shape of the stimulus, not a synchronisation: the halves must arrive apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.SplitPauseMs));
        Send(pong.substr(2) + "\r\n" + FOptions.PongTail);
    }

    void Run() {
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{FOptions.Listen ? FMaster : -1, POLLIN, 0}, {FWake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            char buf[512];
            ssize_t n = ::read(FMaster, buf, sizeof buf);
            if (n <= 0)
                continue;
            int newPings = 0;
            {
                std::lock_guard<std::mutex> lock(FLock);
                FReceived.append(buf, static_cast<size_t>(n));
                pending.append(buf, static_cast<size_t>(n));
                for (size_t p; (p = pending.find("PING")) != std::string::npos;) {
                    pending.erase(0, p + 4);
                    ++FPings;
                    if (FOptions.AnswerPing && FPings >= FOptions.PongAfter && !FMuted)
                        ++newPings;
                }
                if (pending.size() > 3)
                    pending.erase(0, pending.size() - 3);
            }
            for (int i = 0; i < newPings; ++i)
                Answer();
        }
    }

    TOptions FOptions;
    int FMaster = -1;
    int FSlave = -1;
    int FWake[2] = {-1, -1};
    std::string FSlavePath;
    std::mutex FLock;
    std::mutex FWriteLock;
    std::string FReceived;
    int FPings = 0;
    std::atomic<bool> FMuted{false};
    std::thread FThread;
};

} // namespace kivo::test
