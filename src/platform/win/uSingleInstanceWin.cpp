#include "uSingleInstance.h"

#include "uWinText.h"

namespace kivo {

std::string DefaultSingleInstanceLockPath() {
    // "Local\" confines the name to this logon: another user's copy is not ours.
    return "Local\\QUEX.KIVOIO.SingleInstance";
}

TSingleInstance::TSingleInstance(std::string ALockPath) : FLockPath(std::move(ALockPath)) {}

TSingleInstance::~TSingleInstance() {
    Release();
}

TSingleInstanceResult TSingleInstance::Acquire() {
    if (FHandle != -1)
        return TSingleInstanceResult::Acquired;
    FLastError.clear();
    const std::wstring name = win::Widen(FLockPath);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD code = GetLastError();
    if (mutex == nullptr) {
        // Another object of that name (or no right to it): run without the guard.
        FLastError = FLockPath + ": " + win::ErrorText(code);
        return TSingleInstanceResult::Unguarded;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return TSingleInstanceResult::AlreadyRunning;
    }
    FHandle = reinterpret_cast<std::intptr_t>(mutex);
    return TSingleInstanceResult::Acquired;
}

void TSingleInstance::Release() {
    if (FHandle == -1)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FHandle = -1;
}

} // namespace kivo
