#include "uDesktop.h"

namespace kivo {

bool DesktopAvailable() {
    return true;
}

} // namespace kivo
