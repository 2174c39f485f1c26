#include "uHid.h"

#include "uWinText.h"

#include <cerrno>

namespace kivo {

namespace {

// Until the desk is reached through SetupAPI and hid.dll, no desk is ever found.
class TWinHidBackend : public IHidBackend {
public:
    std::string FindDevice(uint16_t, uint16_t) override { return {}; }
    std::unique_ptr<IHidDevice> Open(const std::string&, int& AErrorCode,
                                     std::string& AError) override {
        AErrorCode = ERROR_DEV_NOT_EXIST;
        AError = win::ErrorText(ERROR_DEV_NOT_EXIST);
        return nullptr;
    }
};

} // namespace

IHidBackend& NativeHidBackend() {
    static TWinHidBackend backend;
    return backend;
}

} // namespace kivo
