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

class THidapiDevice : public IHidDevice {
public:
    explicit THidapiDevice(hid_device* ADevice) : FDevice(ADevice) {}
    ~THidapiDevice() override { hid_close(FDevice); }
    THidapiDevice(const THidapiDevice&) = delete;
    THidapiDevice& operator=(const THidapiDevice&) = delete;

    bool WriteReport(const std::vector<uint8_t>& AReport) override {
        return !AReport.empty() && hid_write(FDevice, AReport.data(), AReport.size()) ==
                                       static_cast<int>(AReport.size());
    }

    int ReadReport(uint8_t* ABuffer, size_t AMaxBytes, uint32_t ATimeoutMs,
                   int& AErrorCode) override {
        AErrorCode = 0;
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
                path = d->path;
                break;
            }
        }
        hid_free_enumeration(list);
        return path;
    }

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

THidapiBackend& RealBackend() {
    static THidapiBackend backend;
    return backend;
}

std::atomic<IHidBackend*> CurrentBackend{nullptr};

} // namespace

IHidBackend& HidBackend() {
    IHidBackend* b = CurrentBackend.load();
    return b ? *b : RealBackend();
}

void SetHidBackend(IHidBackend* ABackend) {
    CurrentBackend.store(ABackend);
}

// ---- fake --------------------------------------------------------------------------

class TFakeHidBackend::TDevice : public IHidDevice {
public:
    TDevice(TFakeHidBackend& AOwner, std::string APath, uint64_t AEpoch)
        : FOwner(AOwner), FPath(std::move(APath)), FEpoch(AEpoch) {}

    ~TDevice() override {
        std::lock_guard lock(FOwner.FLock);
        FOwner.FEntries[FPath].Handles--;
        FOwner.FChanged.notify_all();
    }

    bool WriteReport(const std::vector<uint8_t>& AReport) override {
        std::lock_guard lock(FOwner.FLock);
        TEntry& e = FOwner.FEntries[FPath];
        if (!Alive(e))
            return false;
        e.Written.push_back(AReport);
        FOwner.FChanged.notify_all();
        return true;
    }

    int ReadReport(uint8_t* ABuffer, size_t AMaxBytes, uint32_t ATimeoutMs,
                   int& AErrorCode) override {
        AErrorCode = 0;
        std::unique_lock lock(FOwner.FLock);
        FOwner.FReadTimeouts.push_back(ATimeoutMs);
        FOwner.FWaitingReads++;
        FOwner.FChanged.notify_all();
        TEntry& e = FOwner.FEntries[FPath];
        FOwner.FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                                 [&] { return !e.Input.empty() || !Alive(e); });
        FOwner.FWaitingReads--;
        FOwner.FChanged.notify_all();
        if (!e.Input.empty() && e.Epoch == FEpoch) {
            TInput in = std::move(e.Input.front());
            e.Input.pop_front();
            if (in.Error != 0) {
                AErrorCode = in.Error;
                return -1;
            }
            size_t n = std::min(AMaxBytes, in.Report.size());
            std::copy_n(in.Report.begin(), n, ABuffer);
            return static_cast<int>(n);
        }
        if (!Alive(e)) {
            AErrorCode = ENODEV;
            return -1;
        }
        return 0;
    }

private:
    bool Alive(const TEntry& AEntry) const { return AEntry.Present && AEntry.Epoch == FEpoch; }

    TFakeHidBackend& FOwner;
    std::string FPath;
    uint64_t FEpoch;
};

std::string TFakeHidBackend::FindDevice(uint16_t AVendorId, uint16_t AProductId) {
    std::lock_guard lock(FLock);
    FFindCount++;
    FChanged.notify_all();
    for (const auto& path : FOrder) {
        const TEntry& e = FEntries[path];
        if (e.VendorId == AVendorId && e.ProductId == AProductId)
            return path;
    }
    return {};
}

std::unique_ptr<IHidDevice> TFakeHidBackend::Open(const std::string& APath, int& AErrorCode,
                                                  std::string& AError) {
    std::lock_guard lock(FLock);
    TEntry& e = FEntries[APath];
    AErrorCode = !e.Present ? ENOENT : e.OpenErrno;
    if (AErrorCode != 0) {
        AError = ErrnoText(AErrorCode);
        return nullptr;
    }
    AError.clear();
    e.Opens++;
    e.Handles++;
    FChanged.notify_all();
    return std::make_unique<TDevice>(*this, APath, e.Epoch);
}

void TFakeHidBackend::Plug(const std::string& APath, uint16_t AVendorId, uint16_t AProductId) {
    std::lock_guard lock(FLock);
    TEntry& e = FEntries[APath];
    if (e.Present)
        return;
    e.VendorId = AVendorId;
    e.ProductId = AProductId;
    e.Present = true;
    e.Epoch++;
    e.Input.clear();
    FOrder.push_back(APath);
    FChanged.notify_all();
}

void TFakeHidBackend::Unplug(const std::string& APath) {
    std::lock_guard lock(FLock);
    TEntry& e = FEntries[APath];
    e.Present = false;
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), APath), FOrder.end());
    FChanged.notify_all();
}

void TFakeHidBackend::FailOpen(const std::string& APath, int AErrno) {
    std::lock_guard lock(FLock);
    FEntries[APath].OpenErrno = AErrno;
}

void TFakeHidBackend::PushReport(const std::string& APath, std::vector<uint8_t> AReport) {
    std::lock_guard lock(FLock);
    FEntries[APath].Input.push_back({std::move(AReport), 0});
    FChanged.notify_all();
}

void TFakeHidBackend::PushReadError(const std::string& APath, int AErrno) {
    std::lock_guard lock(FLock);
    FEntries[APath].Input.push_back({{}, AErrno});
    FChanged.notify_all();
}

std::vector<std::vector<uint8_t>> TFakeHidBackend::Written(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? std::vector<std::vector<uint8_t>>{} : it->second.Written;
}

int TFakeHidBackend::OpenCount(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Opens;
}

int TFakeHidBackend::OpenHandles(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Handles;
}

int TFakeHidBackend::FindCount() const {
    std::lock_guard lock(FLock);
    return FFindCount;
}

std::vector<uint32_t> TFakeHidBackend::ReadTimeouts() const {
    std::lock_guard lock(FLock);
    return FReadTimeouts;
}

int TFakeHidBackend::WaitingReads() const {
    std::lock_guard lock(FLock);
    return FWaitingReads;
}

size_t TFakeHidBackend::PendingInput(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Input.size();
}

} // namespace kivo
