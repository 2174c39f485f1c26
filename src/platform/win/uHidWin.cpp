#include "uHid.h"

#include "uWinText.h"

#include <setupapi.h>
#include <winternl.h> // NTSTATUS, which the HID headers use without including it

// The HID headers include nothing they need: this order is theirs.
extern "C" {
#include <hidusage.h>

#include <hidpi.h>

#include <hidsdi.h>
}

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kivo {

namespace {

constexpr DWORD ShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Windows' reasons as the codes the console link knows. A desk that another program
// opened for itself alone is "busy"; "access denied" (Windows keeps the device for
// itself, or the user may not use it) is said as on Linux.
int CodeOf(DWORD AError) {
    switch (AError) {
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
        return EBUSY;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
        return ENODEV;
    default:
        return win::ErrnoOf(AError);
    }
}

class TOverlapped {
public:
    TOverlapped() { FOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~TOverlapped() {
        if (FOverlapped.hEvent)
            CloseHandle(FOverlapped.hEvent);
    }
    TOverlapped(const TOverlapped&) = delete;
    TOverlapped& operator=(const TOverlapped&) = delete;
    OVERLAPPED* Get() {
        ResetEvent(FOverlapped.hEvent);
        FOverlapped.Offset = FOverlapped.OffsetHigh = 0;
        return &FOverlapped;
    }
    bool Valid() const { return FOverlapped.hEvent != nullptr; }

private:
    OVERLAPPED FOverlapped{};
};

// Waits up to ATimeoutMs for an overlapped transfer; on a time-out it is cancelled
// (and waited for, so the buffer is ours again). The bytes moved, 0 on a time-out,
// -1 on an error with its code in AError.
int Finish(HANDLE AHandle, OVERLAPPED* AOverlapped, BOOL AStarted, DWORD ATimeoutMs,
           DWORD& AError) {
    AError = 0;
    if (!AStarted && GetLastError() != ERROR_IO_PENDING) {
        AError = GetLastError();
        return -1;
    }
    DWORD moved = 0;
    if (WaitForSingleObject(AOverlapped->hEvent, ATimeoutMs) != WAIT_OBJECT_0) {
        CancelIo(AHandle);
        if (!GetOverlappedResult(AHandle, AOverlapped, &moved, TRUE)) {
            if (GetLastError() == ERROR_OPERATION_ABORTED)
                return 0;
            AError = GetLastError();
            return -1;
        }
        return static_cast<int>(moved);
    }
    if (!GetOverlappedResult(AHandle, AOverlapped, &moved, FALSE)) {
        AError = GetLastError();
        return -1;
    }
    return static_cast<int>(moved);
}

class TWinHidDevice : public IHidDevice {
public:
    TWinHidDevice(HANDLE AHandle, size_t AInputLength)
        : FHandle(AHandle), FInputLength(AInputLength) {}
    ~TWinHidDevice() override {
        CancelIo(FHandle);
        CloseHandle(FHandle);
    }
    TWinHidDevice(const TWinHidDevice&) = delete;
    TWinHidDevice& operator=(const TWinHidDevice&) = delete;

    bool WriteReport(const std::vector<uint8_t>& AReport) override {
        if (AReport.empty() || !FWrite.Valid())
            return false;
        OVERLAPPED* ov = FWrite.Get();
        const BOOL started =
            WriteFile(FHandle, AReport.data(), static_cast<DWORD>(AReport.size()), nullptr, ov);
        DWORD error = 0;
        return Finish(FHandle, ov, started, 1000, error) == static_cast<int>(AReport.size());
    }

    int ReadReport(uint8_t* ABuffer, size_t AMaxBytes, uint32_t ATimeoutMs,
                   int& AErrorCode) override {
        AErrorCode = 0;
        if (!FRead.Valid()) {
            AErrorCode = ENOMEM;
            return -1;
        }
        // Windows hands out whole reports only: the buffer holds the longest one.
        FBuffer.assign(std::max(FInputLength, AMaxBytes), 0);
        OVERLAPPED* ov = FRead.Get();
        const BOOL started =
            ReadFile(FHandle, FBuffer.data(), static_cast<DWORD>(FBuffer.size()), nullptr, ov);
        DWORD error = 0;
        const int n = Finish(FHandle, ov, started, ATimeoutMs, error);
        if (n < 0) {
            AErrorCode = CodeOf(error);
            return -1;
        }
        const size_t count = std::min(static_cast<size_t>(n), AMaxBytes);
        std::copy_n(FBuffer.begin(), count, ABuffer);
        return static_cast<int>(count);
    }

private:
    HANDLE FHandle;
    size_t FInputLength;
    TOverlapped FRead;
    TOverlapped FWrite;
    std::vector<uint8_t> FBuffer;
};

class TWinHidBackend : public IHidBackend {
public:
    std::string FindDevice(uint16_t AVendorId, uint16_t AProductId) override {
        GUID guid{};
        HidD_GetHidGuid(&guid);
        HDEVINFO set =
            SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            return {};
        std::string found;
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        for (DWORD i = 0;
             found.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &item); ++i) {
            DWORD need = 0;
            SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &need, nullptr);
            if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                continue;
            std::vector<unsigned char> buffer(need);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, need, nullptr, nullptr))
                continue;
            // No access rights needed to read the ids: a desk that another program holds
            // open is still found, and its open then says why it cannot be used.
            HANDLE h = CreateFileW(detail->DevicePath, 0, ShareReadWrite, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == AVendorId &&
                attributes.ProductID == AProductId)
                found = win::Narrow(detail->DevicePath);
            CloseHandle(h);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    std::unique_ptr<IHidDevice> Open(const std::string& APath, int& AErrorCode,
                                     std::string& AError) override {
        AErrorCode = 0;
        AError.clear();
        const std::wstring path = win::Widen(APath);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, ShareReadWrite, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            AErrorCode = CodeOf(error);
            AError = win::ErrorText(error);
            return nullptr;
        }
        size_t inputLength = 0;
        PHIDP_PREPARSED_DATA data = nullptr;
        if (HidD_GetPreparsedData(h, &data)) {
            HIDP_CAPS caps{};
            if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS)
                inputLength = caps.InputReportByteLength;
            HidD_FreePreparsedData(data);
        }
        return std::make_unique<TWinHidDevice>(h, inputLength);
    }
};

} // namespace

bool HidAccessComesFromUdevRule() {
    return false;
}

IHidBackend& NativeHidBackend() {
    static TWinHidBackend backend;
    return backend;
}

} // namespace kivo
