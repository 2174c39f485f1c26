#pragma once
// USB HID access: the few operations a desk needs, behind an interface so that the
// console link runs on hidapi in the program and on a scripted fake in tests
// (tests/common/TestFakeHid.h).
#include <cstddef>
#include <cstdint>
#include <memory>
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
// Whether the user gets read and write access to the desk through the program's udev rule
// (Linux); on Windows there is no such rule to install.
bool HidAccessComesFromUdevRule();
// Tests only, while no device is in use: ABackend must outlive its use; null restores the system's
// own.
void SetHidBackend(IHidBackend* ABackend);

} // namespace kivo
