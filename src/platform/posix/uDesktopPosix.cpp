/*
 * Hands three display variables to DisplayNamed, null where unset, for its verdict.
 */
#include "uDesktop.h"

#include <cstdlib>

namespace kivo {

bool DesktopAvailable() {
    return DisplayNamed(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                        std::getenv("WAYLAND_DISPLAY"));
}

} // namespace kivo
