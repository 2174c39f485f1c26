#include "uSerialPort.h"

#include "uWinText.h"

#include <algorithm>

namespace kivo {

namespace {

HANDLE AsHandle(std::intptr_t AValue) {
    return reinterpret_cast<HANDLE>(AValue);
}

uint32_t MapOpenError(DWORD ACode) {
    switch (ACode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
        return TSerialPort::ErrorNotFound;
    // Windows opens a COM port for one program only: a second opener is refused.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return TSerialPort::ErrorInUse;
    default:
        return static_cast<uint32_t>(ACode);
    }
}

} // namespace

// On Windows a port that another program holds is refused with code 5, which is
// "in use"; there is no separate lack of permission to tell.
bool TSerialPort::NoPermission(uint32_t) {
    return false;
}

// Every COM name is tried, listed or not: some drivers never register their
// ports in SERIALCOMM, and CreateFileW tells whether the port is there.
bool TSerialPort::Open(int32_t APortNumber, int32_t ABaud) {
    if (APortNumber < 1) {
        Close();
        FLastError = ErrorNotFound;
        return false;
    }
    return OpenPath("\\\\.\\COM" + std::to_string(APortNumber), ABaud);
}

bool TSerialPort::OpenPath(const std::string& APath, int32_t ABaud) {
    Close();
    FLastError = 0;
    FBroken = false;
    const std::wstring path = win::Widen(APath);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FLastError = MapOpenError(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        CloseHandle(h); // not a serial line
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(ABaud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Many boards reset on DTR and only talk once it is up.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // The first byte may take the whole read bound; after it, the read ends once the
    // line has been quiet for a few character times (never longer than the gap bound).
    const uint32_t charGapMs = std::max<uint32_t>(2, 30000u / static_cast<uint32_t>(std::max(ABaud, 1)));
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = std::min(FInterByteMs, charGapMs);
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = FReadTotalMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = FWriteTotalMs;
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return false;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    FHandle = reinterpret_cast<std::intptr_t>(h);
    FBaud = ABaud;
    return true;
}

void TSerialPort::Close() {
    if (FHandle != -1) {
        CloseHandle(AsHandle(FHandle));
        FHandle = -1;
    }
    FBroken = false;
}

int32_t TSerialPort::BytesWaiting() {
    if (FHandle == -1)
        return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(AsHandle(FHandle), &errors, &stat)) {
        MarkBroken();
        return 0;
    }
    return static_cast<int32_t>(std::min<DWORD>(stat.cbInQue, 0x7fffffff));
}

std::string TSerialPort::ReadAvailable(int32_t AMaxLen) {
    std::string result;
    if (FHandle == -1 || AMaxLen <= 0)
        return result;
    result.resize(static_cast<size_t>(std::min(AMaxLen, 65536)));
    DWORD got = 0;
    // The port's time-outs bound the read; no bytes in time is a plain empty result.
    if (!ReadFile(AsHandle(FHandle), result.data(), static_cast<DWORD>(result.size()), &got,
                  nullptr)) {
        MarkBroken();
        got = 0;
    }
    result.resize(got);
    return result;
}

void TSerialPort::Write(const std::string& AText) {
    if (FHandle == -1 || AText.empty())
        return;
    const std::string bytes = ToLatin1(AText);
    DWORD put = 0;
    // A write time-out drops the rest, as on any serial driver; only an error breaks.
    if (!WriteFile(AsHandle(FHandle), bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                   nullptr) &&
        GetLastError() != ERROR_TIMEOUT)
        MarkBroken();
}

} // namespace kivo
