#pragma once
// How the Windows half reads the answers about the named mutex, kept apart from the
// calls so that the choice can be tested on its own.
#include <windows.h>

namespace kivo::win {

enum class TMutexStep {
    Acquired,       // the mutex is ours: this is the only copy
    AlreadyRunning, // another copy holds it
    Unguarded,      // no guard can be had: run without it
    OpenToCheck,    // the name exists but is not ours to create: open it to be sure
    CreateAgain,    // the other copy ended between the two calls: create it again
};

// After CreateMutexW: whether it gave a handle, and GetLastError() of the call.
TMutexStep MutexStepAfterCreate(bool AGotHandle, DWORD AError);
// After OpenMutexW (asked only for SYNCHRONIZE): whether it gave a handle, and the error.
TMutexStep MutexStepAfterOpen(bool AGotHandle, DWORD AError);

} // namespace kivo::win
