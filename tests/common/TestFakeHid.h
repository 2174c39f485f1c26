#pragma once
// A scripted stand-in for the HID subsystem, for the tests and the fuzz targets: the
// program itself always runs on hidapi.
#include "uHid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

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

inline std::string TFakeHidBackend::FindDevice(uint16_t AVendorId, uint16_t AProductId) {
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

inline std::unique_ptr<IHidDevice> TFakeHidBackend::Open(const std::string& APath, int& AErrorCode,
                                                         std::string& AError) {
    std::lock_guard lock(FLock);
    TEntry& e = FEntries[APath];
    AErrorCode = !e.Present ? ENOENT : e.OpenErrno;
    if (AErrorCode != 0) {
        AError = std::strerror(AErrorCode);
        return nullptr;
    }
    AError.clear();
    e.Opens++;
    e.Handles++;
    FChanged.notify_all();
    return std::make_unique<TDevice>(*this, APath, e.Epoch);
}

inline void TFakeHidBackend::Plug(const std::string& APath, uint16_t AVendorId,
                                  uint16_t AProductId) {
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

inline void TFakeHidBackend::Unplug(const std::string& APath) {
    std::lock_guard lock(FLock);
    TEntry& e = FEntries[APath];
    e.Present = false;
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), APath), FOrder.end());
    FChanged.notify_all();
}

inline void TFakeHidBackend::FailOpen(const std::string& APath, int AErrno) {
    std::lock_guard lock(FLock);
    FEntries[APath].OpenErrno = AErrno;
}

inline void TFakeHidBackend::PushReport(const std::string& APath, std::vector<uint8_t> AReport) {
    std::lock_guard lock(FLock);
    FEntries[APath].Input.push_back({std::move(AReport), 0});
    FChanged.notify_all();
}

inline void TFakeHidBackend::PushReadError(const std::string& APath, int AErrno) {
    std::lock_guard lock(FLock);
    FEntries[APath].Input.push_back({{}, AErrno});
    FChanged.notify_all();
}

inline std::vector<std::vector<uint8_t>> TFakeHidBackend::Written(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? std::vector<std::vector<uint8_t>>{} : it->second.Written;
}

inline int TFakeHidBackend::OpenCount(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Opens;
}

inline int TFakeHidBackend::OpenHandles(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Handles;
}

inline int TFakeHidBackend::FindCount() const {
    std::lock_guard lock(FLock);
    return FFindCount;
}

inline std::vector<uint32_t> TFakeHidBackend::ReadTimeouts() const {
    std::lock_guard lock(FLock);
    return FReadTimeouts;
}

inline int TFakeHidBackend::WaitingReads() const {
    std::lock_guard lock(FLock);
    return FWaitingReads;
}

inline size_t TFakeHidBackend::PendingInput(const std::string& APath) const {
    std::lock_guard lock(FLock);
    auto it = FEntries.find(APath);
    return it == FEntries.end() ? 0 : it->second.Input.size();
}

} // namespace kivo
