#include "uHid.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kivo {

namespace {

std::atomic<IHidBackend*> CurrentBackend{nullptr};

} // namespace

IHidBackend& HidBackend() {
    IHidBackend* b = CurrentBackend.load();
    return b ? *b : NativeHidBackend();
}

void SetHidBackend(IHidBackend* ABackend) {
    CurrentBackend.store(ABackend);
}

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
        AError = std::strerror(AErrorCode);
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
