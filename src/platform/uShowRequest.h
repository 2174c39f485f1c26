#pragma once
// The running copy's window brought forward by a second start: the copy that holds
// the single-instance lock listens on a local socket beside the lock file (on Windows
// a named pipe of the user and logon session), and a second copy sends it one "show"
// line before it ends. Only requests of the same user's processes are taken (the folder
// is the user's own, and the peer is checked; the pipe lets only its user write).
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kivo {

// The socket beside a lock file: its name with ".sock" for ".lock".
std::string ShowRequestPathFor(const std::string& ALockPath);
#ifdef _WIN32
// The pipe a path stands for: \\.\pipe\<last part of the path, less ".sock">.Show.
// <session>.<user SID>, one per user and logon session; empty if these are unknown.
std::string ShowRequestPipeName(const std::string& APath);
#endif

class TShowRequestListener {
public:
    explicit TShowRequestListener(std::string APath);
    ~TShowRequestListener();
    TShowRequestListener(const TShowRequestListener&) = delete;
    TShowRequestListener& operator=(const TShowRequestListener&) = delete;

    // Listens from now on; AOnShow runs on the listener's own thread for every
    // request (post it to the main thread). Call it only while holding the lock:
    // a socket left at the path by an ended copy is replaced. False, with the
    // reason, when the socket cannot be made; a second start then only says so.
    bool Start(std::function<void()> AOnShow, std::string& AError);
    // Stops listening and removes the socket; safe to call more than once.
    void Stop();
    const std::string& Path() const { return FPath; }

private:
    // What each system does: makes the socket (or pipe) and what wakes the listener's
    // thread, false with the reason; tells whether it is there; wakes the thread; and
    // closes and removes all of it.
    bool Listen(std::string& AError);
    bool Listening() const;
    void WakeListener();
    void CloseListener();
    // The listener's thread: one request after the other until Stop.
    void Run();

    std::string FPath;
    std::function<void()> FOnShow;
#ifdef _WIN32
    void* FPipe = nullptr;      // HANDLE of the pipe's one instance
    void* FStopEvent = nullptr; // HANDLE that Stop sets
#else
    int FListenFd = -1;
    int FWake[2] = {-1, -1};
#endif
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

// Asks the copy that listens at APath to show its window and waits up to
// ATimeoutMs for its answer. False, with the reason, when none came.
bool SendShowRequest(const std::string& APath, int ATimeoutMs, std::string& AError);

} // namespace kivo
