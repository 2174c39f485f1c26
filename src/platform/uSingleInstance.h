#pragma once
// One running copy per user session: an exclusive flock on a lock file in the
// user's runtime folder, held for the life of the process.
#include <string>

namespace kivo {

enum class TSingleInstanceResult {
    Acquired,       // this process is the only copy
    AlreadyRunning, // another process holds the lock
    Unguarded,      // the lock could not be set up; run without the guard
};

// $XDG_RUNTIME_DIR/QUEX.KIVOIO.SingleInstance.lock, or the same name inside a
// private per-user folder of the temporary folder when XDG_RUNTIME_DIR is unset.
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
    bool Held() const { return FFd >= 0; }
    const std::string& LockPath() const { return FLockPath; }
    // Why Acquire gave Unguarded; empty otherwise.
    const std::string& LastError() const { return FLastError; }

private:
    std::string FLockPath;
    std::string FLastError;
    int FFd = -1;
};

} // namespace kivo
