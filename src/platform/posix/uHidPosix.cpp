/*
 * Finds, opens and talks to a HID device through hidapi, or offers a stub backend where its header
 * is absent. NativeHidBackend hands out one shared backend; the path from its FindDevice goes to
 * Open, which returns a device that the caller owns. Errors travel as errno values, with their
 * text when opening.
 */
#include "uHid.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <unistd.h>

#if __has_include(<hidapi/hidapi.h>)
#include <hidapi/hidapi.h>
#define KIVO_HAVE_HIDAPI 1
#elif __has_include(<hidapi.h>)
#include <hidapi.h>
#define KIVO_HAVE_HIDAPI 1
#endif

namespace kivo {

namespace {

std::string ErrnoText(int ACode) {
    return std::strerror(ACode);
}

#ifdef KIVO_HAVE_HIDAPI

// Owns the hidapi handle and closes it on destruction; copying is barred because two owners would
// close it twice.
class THidapiDevice : public IHidDevice {
public:
    explicit THidapiDevice(hid_device* ADevice) : FDevice(ADevice) {}
    ~THidapiDevice() override { hid_close(FDevice); }
    THidapiDevice(const THidapiDevice&) = delete;
    THidapiDevice& operator=(const THidapiDevice&) = delete;

    // Only a complete write succeeds: a short count and hidapi's -1 both differ from the report's
    // size.
    bool WriteReport(const std::vector<uint8_t>& AReport) override {
        return !AReport.empty() && hid_write(FDevice, AReport.data(), AReport.size()) ==
                                       static_cast<int>(AReport.size());
    }

    // Returns the bytes read, 0 when the time ran out, or -1 with AErrorCode set.
    int ReadReport(uint8_t* ABuffer, size_t AMaxBytes, uint32_t ATimeoutMs,
                   int& AErrorCode) override {
        AErrorCode = 0;
        // Cleared so that an error left by some earlier call is not taken for the cause of this
        // one.
        errno = 0;
        // hidapi takes an int; a time-out that large is "wait a very long time" anyway.
        int timeout = static_cast<int>(std::min<uint32_t>(ATimeoutMs, 0x7fffffff));
        int n = hid_read_timeout(FDevice, ABuffer, AMaxBytes, timeout);
        if (n < 0) {
            // A vanished hidraw node shows up as a poll error without errno on some kernels.
            AErrorCode = errno != 0 ? errno : ENODEV;
            return -1;
        }
        return n;
    }

private:
    hid_device* FDevice;
};

class THidapiBackend : public IHidBackend {
public:
    std::string FindDevice(uint16_t AVendorId, uint16_t AProductId) override {
        if (!Init())
            return {};
        std::string path;
        hid_device_info* list = hid_enumerate(AVendorId, AProductId);
        for (hid_device_info* d = list; d; d = d->next) {
            if (d->path && *d->path) {
                // Copied here because the text belongs to the list, which is freed below.
                path = d->path;
                break;
            }
        }
        hid_free_enumeration(list);
        return path;
    }

    // On failure returns null with both the code and its text set; on success the code is 0 and
    // the text empty.
    std::unique_ptr<IHidDevice> Open(const std::string& APath, int& AErrorCode,
                                     std::string& AError) override {
        AErrorCode = 0;
        AError.clear();
        if (!Init()) {
            AErrorCode = ENODEV;
            AError = ErrnoText(AErrorCode);
            return nullptr;
        }
        // hidapi only says that the open failed; asking the node first keeps the real
        // cause (usually a missing permission) for the user.
        if (::access(APath.c_str(), R_OK | W_OK) != 0) {
            AErrorCode = errno != 0 ? errno : EACCES;
            AError = ErrnoText(AErrorCode);
            return nullptr;
        }
        errno = 0;
        hid_device* dev = hid_open_path(APath.c_str());
        if (!dev) {
            AErrorCode = errno != 0 ? errno : EIO;
            AError = ErrnoText(AErrorCode);
            return nullptr;
        }
        return std::make_unique<THidapiDevice>(dev);
    }

private:
    static bool Init() {
        static std::once_flag once;
        static bool ok = false;
        // Concurrent first callers wait for this single attempt. Its result is kept, so a failed
        // start is not tried again.
        std::call_once(once, [] { ok = hid_init() == 0; });
        return ok;
    }
};

#else

// Built without hidapi: no desk is ever found.
class THidapiBackend : public IHidBackend {
public:
    std::string FindDevice(uint16_t, uint16_t) override { return {}; }
    std::unique_ptr<IHidDevice> Open(const std::string&, int& AErrorCode,
                                     std::string& AError) override {
        AErrorCode = ENOSYS;
        AError = ErrnoText(AErrorCode);
        return nullptr;
    }
};

#endif

} // namespace

bool HidAccessComesFromUdevRule() {
    return true;
}

IHidBackend& NativeHidBackend() {
    // Built on the first call and kept until the program ends, so the reference can be held.
    static THidapiBackend backend;
    return backend;
}

} // namespace kivo
