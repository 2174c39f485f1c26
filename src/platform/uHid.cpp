#include "uHid.h"

#include <atomic>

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

} // namespace kivo
