#pragma once
// One running copy per user session, held for the life of the process: an exclusive
// flock on a lock file in the user's runtime folder, or on Windows the named mutex
// Local\QUEX.KIVOIO.SingleInstance (the lock path then names the mutex).
#include <cstdint>
#include <string>

namespace kivo {

enum class TSingleInstanceResult {
    Acquired,       // this process is the only copy
    AlreadyRunning, // another process holds the lock
    Unguarded,      // the lock could not be set up; run without the guard
};

// $XDG_RUNTIME_DIR/QUEX.KIVOIO.SingleInstance.lock, or the same name inside a
// private per-user folder of the temporary folder when XDG_RUNTIME_DIR is unset;
// on Windows the mutex name, which the logon already scopes.
std::string DefaultSingleInstanceLockPath();

class TSingleInstance {
public:
    explicit TSingleInstance(std::string ALockPath = DefaultSingleInstanceLockPath());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the lock without waiting. Calling it again while held gives Acquired.
    TSingleInstanceResult Acquire();
    // Lets a new copy start; safe to call more than once.
    void Release();
    bool Held() const { return FHandle != -1; }
    const std::string& LockPath() const { return FLockPath; }
    // Why Acquire gave Unguarded; empty otherwise.
    const std::string& LastError() const { return FLastError; }

private:
    std::string FLockPath;
    std::string FLastError;
    std::intptr_t FHandle = -1; // descriptor of the lock file, or the mutex HANDLE
};

} // namespace kivo
