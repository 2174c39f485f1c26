#include "uShowRequest.h"

#include "uShowRequestOs.h"

#include "uWinText.h"

#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>

namespace kivo {

namespace {

using THandle = std::unique_ptr<void, decltype(&CloseHandle)>;

THandle Own(HANDLE AHandle) {
    return THandle(AHandle == INVALID_HANDLE_VALUE ? nullptr : AHandle, &CloseHandle);
}

std::string Failed(const std::string& AWhat) {
    return AWhat + ": " + win::ErrorText(GetLastError());
}

// The string form of the user this process runs as (S-1-5-21-...).
std::string UserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    const THandle token = Own(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* text = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    const std::string sid = win::Narrow(text);
    LocalFree(text);
    return sid;
}

// One overlapped call (ReadFile, WriteFile, ConnectNamedPipe) run to its end, or
// cancelled after ATimeoutMs or once AStop is set. The bytes moved, or -1.
template <typename TCall>
long Overlapped(HANDLE AFile, DWORD ATimeoutMs, HANDLE AStop, TCall ACall) {
    const THandle event = Own(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return -1;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (!ACall(&ov)) {
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_CONNECTED)
            return 0; // a client came between the pipe's creation and the call
        if (code != ERROR_IO_PENDING)
            return -1;
        const HANDLE waits[2] = {event.get(), AStop};
        if (WaitForMultipleObjects(AStop ? 2 : 1, waits, FALSE, ATimeoutMs) != WAIT_OBJECT_0)
            CancelIoEx(AFile, &ov);
    }
    DWORD moved = 0;
    return GetOverlappedResult(AFile, &ov, &moved, TRUE) ? static_cast<long>(moved) : -1;
}

// Reads until a line end, AMax bytes, the peer's end or the deadline.
std::string ReadLine(HANDLE APipe, std::size_t AMax, int ATimeoutMs, HANDLE AStop) {
    return os::ReadShortLine(
        AMax, ATimeoutMs, [APipe, AStop](char* ABuffer, std::size_t ASize, int ALeftMs) {
            const long got =
                Overlapped(APipe, static_cast<DWORD>(ALeftMs), AStop, [&](OVERLAPPED* AOv) {
                    return ReadFile(APipe, ABuffer, static_cast<DWORD>(ASize), nullptr, AOv);
                });
            return got > 0 ? got : -1L;
        });
}

bool WriteText(HANDLE APipe, const char* AText, int ATimeoutMs, HANDLE AStop) {
    const DWORD size = static_cast<DWORD>(std::strlen(AText));
    return Overlapped(APipe, static_cast<DWORD>(ATimeoutMs), AStop, [&](OVERLAPPED* AOv) {
               return WriteFile(APipe, AText, size, nullptr, AOv);
           }) == static_cast<long>(size);
}

} // namespace

std::string ShowRequestPipeName(const std::string& APath) {
    std::string base = APath.substr(APath.find_last_of("\\/") + 1);
    const std::string suffix = ".sock";
    if (base.size() > suffix.size() && base.ends_with(suffix))
        base.resize(base.size() - suffix.size());
    DWORD session = 0;
    const std::string sid = UserSid();
    if (base.empty() || sid.empty() || !ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return {};
    return "\\\\.\\pipe\\" + base + ".Show." + std::to_string(session) + "." + sid;
}

bool TShowRequestListener::Listen(std::string& AError) {
    const std::string name = ShowRequestPipeName(FPath);
    if (name.empty()) {
        AError = FPath + ": no pipe name for this user and session";
        return false;
    }
    // The first instance of the name or none: a pipe somebody else made first is not ours.
    // Its default security lets only this user, the system and administrators write to it
    // (others may read, and a reader cannot ask for anything); other PCs are refused.
    HANDLE pipe = CreateNamedPipeW(
        win::Widen(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0,
        nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        AError = Failed(name);
        return false;
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        AError = Failed("CreateEvent");
        CloseHandle(pipe);
        return false;
    }
    FPipe = pipe;
    FStopEvent = stop;
    return true;
}

bool TShowRequestListener::Listening() const {
    return FPipe != nullptr;
}

void TShowRequestListener::WakeListener() {
    SetEvent(FStopEvent);
}

void TShowRequestListener::CloseListener() {
    CloseHandle(FPipe);
    CloseHandle(FStopEvent);
    FPipe = FStopEvent = nullptr;
}

void TShowRequestListener::Run() {
    const HANDLE pipe = FPipe;
    const HANDLE stop = FStopEvent;
    while (!FStop) {
        // The one instance serves one client at a time and is then made free again.
        if (Overlapped(pipe, INFINITE, stop,
                       [&](OVERLAPPED* AOv) { return ConnectNamedPipe(pipe, AOv); }) < 0) {
            if (FStop)
                return;
            DisconnectNamedPipe(pipe);
            Sleep(100); // a pipe that fails at once must not spin
            continue;
        }
        if (ReadLine(pipe, 16, os::ShowRequestTimeoutMs, stop) == os::ShowRequestLine) {
            if (FOnShow)
                FOnShow();
            // The answer must be read before the pipe is let go, or it is thrown away:
            // the client closes once it has it.
            if (WriteText(pipe, os::ShowAnswerLine, os::ShowRequestTimeoutMs, stop))
                ReadLine(pipe, 1, os::ShowRequestTimeoutMs, stop);
        }
        DisconnectNamedPipe(pipe);
    }
}

bool SendShowRequest(const std::string& APath, int ATimeoutMs, std::string& AError) {
    const std::string name = ShowRequestPipeName(APath);
    if (name.empty()) {
        AError = APath + ": no pipe name for this user and session";
        return false;
    }
    const std::wstring wide = win::Widen(name);
    // The pipe's server may identify this user, but not impersonate it.
    const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    HANDLE raw = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             flags, nullptr);
    // The one instance is busy with another client for a moment at most.
    if (raw == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
        WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(ATimeoutMs)))
        raw = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          flags, nullptr);
    const THandle pipe = Own(raw);
    if (!pipe) {
        AError = Failed(name);
        return false;
    }
    // Windows lets only the program the user started last bring a window to the
    // foreground: this copy passes that right to the running one, or its window would
    // only flash in the task bar.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server))
        AllowSetForegroundWindow(server);
    if (!WriteText(pipe.get(), os::ShowRequestLine, ATimeoutMs, nullptr)) {
        AError = Failed(name);
        return false;
    }
    if (ReadLine(pipe.get(), 16, ATimeoutMs, nullptr) != os::ShowAnswerLine) {
        AError = name + ": no answer";
        return false;
    }
    return true;
}

} // namespace kivo
