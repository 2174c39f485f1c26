#include "uSingleInstance.h"

#include "uSingleInstanceWin.h"
#include "uWinText.h"

namespace kivo {

namespace win {

TMutexStep MutexStepAfterCreate(bool AGotHandle, DWORD AError) {
    if (AGotHandle)
        return AError == ERROR_ALREADY_EXISTS ? TMutexStep::AlreadyRunning : TMutexStep::Acquired;
    // A copy started elevated (by a setup program, say) made the mutex with rights
    // that a normal start does not get: the name is there, so a copy runs.
    if (AError == ERROR_ACCESS_DENIED)
        return TMutexStep::OpenToCheck;
    return TMutexStep::Unguarded;
}

TMutexStep MutexStepAfterOpen(bool AGotHandle, DWORD AError) {
    // Even waiting on it may be refused: the mutex is there all the same.
    if (AGotHandle || AError == ERROR_ACCESS_DENIED)
        return TMutexStep::AlreadyRunning;
    if (AError == ERROR_FILE_NOT_FOUND)
        return TMutexStep::CreateAgain;
    // ERROR_INVALID_HANDLE: the name belongs to an object of another kind.
    return TMutexStep::Unguarded;
}

} // namespace win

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
    // Two rounds at most: a copy that ends between our two calls frees the name.
    for (int round = 0; round < 2; ++round) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        DWORD code = GetLastError();
        win::TMutexStep step = win::MutexStepAfterCreate(mutex != nullptr, code);
        if (step == win::TMutexStep::OpenToCheck) {
            HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
            code = GetLastError();
            step = win::MutexStepAfterOpen(other != nullptr, code);
            if (other != nullptr)
                CloseHandle(other);
        }
        switch (step) {
        case win::TMutexStep::Acquired:
            FHandle = reinterpret_cast<std::intptr_t>(mutex);
            return TSingleInstanceResult::Acquired;
        case win::TMutexStep::AlreadyRunning:
            if (mutex != nullptr)
                CloseHandle(mutex);
            return TSingleInstanceResult::AlreadyRunning;
        case win::TMutexStep::CreateAgain:
            continue;
        case win::TMutexStep::OpenToCheck:
        case win::TMutexStep::Unguarded:
            break;
        }
        // Another object of that name, or no right to it: run without the guard.
        FLastError = FLockPath + ": " + win::ErrorText(code);
        return TSingleInstanceResult::Unguarded;
    }
    FLastError = FLockPath + ": " + win::ErrorText(ERROR_FILE_NOT_FOUND);
    return TSingleInstanceResult::Unguarded;
}

void TSingleInstance::Release() {
    if (FHandle == -1)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FHandle = -1;
}

} // namespace kivo
