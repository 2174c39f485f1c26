#pragma once
// A serial (COM) port: 8N1 raw, opened exclusively, every read and write bounded in time.
// Failures on an open port set Broken instead of throwing; nothing here throws.
#include <cstdint>
#include <cstddef>
#include <string>

namespace kivo {

class TSerialPort {
public:
    // The time-outs: the longest gap between two received bytes within one read, the
    // longest a read may take in all, the longest a write may take in all.
    explicit TSerialPort(uint32_t AInterByteMs = 50, uint32_t AReadTotalMs = 100,
                         uint32_t AWriteTotalMs = 100);
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens COM APortNumber (see uComPorts.h) at ABaud, 8 data bits, no parity, one stop
    // bit. On failure LastError holds 2 (no such port), 5 (in use by another opener) or
    // the errno of the failed open; a device that is not a serial line fails with 0.
    bool Open(int32_t APortNumber, int32_t ABaud);
    // The same on a device path.
    bool OpenPath(const std::string& APath, int32_t ABaud);
    void Close();

    // Received bytes waiting in the driver; 0 when closed or on failure.
    int32_t BytesWaiting();
    // Up to AMaxLen received bytes (8-bit, byte n = character n). Waits up to the read
    // time-out for the first byte; empty when closed, on time-out or on failure.
    std::string ReadAvailable(int32_t AMaxLen);
    // Writes AText (UTF-8; sent as 8-bit, characters beyond Latin-1 become '?').
    void Write(const std::string& AText);

    bool IsOpen() const { return FHandle >= 0; }
    uint32_t LastError() const { return FLastError; }
    bool Broken() const { return FBroken; }

    uint32_t InterByteMs() const { return FInterByteMs; }
    uint32_t ReadTotalMs() const { return FReadTotalMs; }
    uint32_t WriteTotalMs() const { return FWriteTotalMs; }

    static constexpr uint32_t ErrorNotFound = 2;
    static constexpr uint32_t ErrorInUse = 5;
    // Whether an open failed because the user may not use the device (EACCES, EPERM).
    static bool NoPermission(uint32_t AError);

private:
    void MarkBroken() { FBroken = true; }
    // UTF-8 to 8-bit: code points up to U+00FF as one byte, anything else (and broken
    // sequences) as '?'.
    static std::string ToLatin1(const std::string& AText);

    // The descriptor (a HANDLE on Windows); -1 while closed.
    std::intptr_t FHandle = -1;
    uint32_t FLastError = 0;
    bool FBroken = false;
    uint32_t FInterByteMs;
    uint32_t FReadTotalMs;
    uint32_t FWriteTotalMs;
    int32_t FBaud = 9600;
};

} // namespace kivo
