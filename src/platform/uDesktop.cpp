#include "uDesktop.h"

namespace kivo {

namespace {

bool Set(const char* AValue) {
    return AValue != nullptr && *AValue != '\0';
}

} // namespace

bool DisplayNamed(const char* AQpaPlatform, const char* ADisplay, const char* AWaylandDisplay) {
    return Set(AQpaPlatform) || Set(ADisplay) || Set(AWaylandDisplay);
}

} // namespace kivo
