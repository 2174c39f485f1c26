#pragma once
// USB HID access: the few operations a desk needs, behind an interface so that the
// console link runs on hidapi in the program and on a scripted fake in tests.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

// One open device. Destroying it closes the device.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Sends an output report; AReport[0] is the report id.
    virtual bool WriteReport(const std::vector<uint8_t>& AReport) = 0;
    // Waits up to ATimeoutMs for one input report of at most AMaxBytes. Returns the number of
    // bytes read, 0 on a time-out, -1 on an error with the OS error code in AErrorCode.
    virtual int ReadReport(uint8_t* ABuffer, size_t AMaxBytes, uint32_t ATimeoutMs,
                           int& AErrorCode) = 0;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // The path of the first present device with these ids; empty when there is none.
    virtual std::string FindDevice(uint16_t AVendorId, uint16_t AProductId) = 0;
    // Opens a path for reading and writing. On failure: null, the OS error code in AErrorCode
    // and the system's one-line message for it in AError.
    virtual std::unique_ptr<IHidDevice> Open(const std::string& APath, int& AErrorCode,
                                             std::string& AError) = 0;
};

// The backend the program uses: the system's own unless a test put another one in place.
IHidBackend& HidBackend();
// The system's own: hidapi on Linux, SetupAPI and hid.dll on Windows.
IHidBackend& NativeHidBackend();
// Tests only, while no device is in use: ABackend must outlive its use; null restores the system's own.
void SetHidBackend(IHidBackend* ABackend);

// A scripted stand-in for the HID subsystem. Every operation is thread-safe, so a test can
// plug, unplug and feed reports while a worker thread reads.
class TFakeHidBackend : public IHidBackend {
public:
    std::string FindDevice(uint16_t AVendorId, uint16_t AProductId) override;
    std::unique_ptr<IHidDevice> Open(const std::string& APath, int& AErrorCode,
                                     std::string& AError) override;

    // A device appears (at the end of the enumeration order).
    void Plug(const std::string& APath, uint16_t AVendorId, uint16_t AProductId);
    // The device disappears: it is no longer found, and open handles fail their next read
    // with ENODEV once the reports queued before have been read.
    void Unplug(const std::string& APath);
    // Opening the path fails with this errno (0 lets it open again).
    void FailOpen(const std::string& APath, int AErrno);
    // The next reads of the open device return these reports, then this error, in order.
    void PushReport(const std::string& APath, std::vector<uint8_t> AReport);
    void PushReadError(const std::string& APath, int AErrno);

    // What was written to the path, oldest first, over all of its opens.
    std::vector<std::vector<uint8_t>> Written(const std::string& APath) const;
    int OpenCount(const std::string& APath) const;
    // Handles of the path that are open now.
    int OpenHandles(const std::string& APath) const;
    // How often FindDevice was asked.
    int FindCount() const;
    // Time-outs of every read so far, over all devices.
    std::vector<uint32_t> ReadTimeouts() const;
    // Reads that are waiting now.
    int WaitingReads() const;
    // Queued reports and errors that no read has taken yet.
    size_t PendingInput(const std::string& APath) const;

private:
    class TDevice;
    struct TInput {
        std::vector<uint8_t> Report;
        int Error = 0;
    };
    struct TEntry {
        uint16_t VendorId = 0, ProductId = 0;
        bool Present = false;
        int OpenErrno = 0;
        int Opens = 0;
        int Handles = 0;
        uint64_t Epoch = 0; // bumped by every plug, so handles of an earlier plug stay dead
        std::deque<TInput> Input;
        std::vector<std::vector<uint8_t>> Written;
    };

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FOrder; // enumeration order of present devices
    std::map<std::string, TEntry> FEntries;
    std::vector<uint32_t> FReadTimeouts;
    int FWaitingReads = 0;
    int FFindCount = 0;
};

} // namespace kivo
