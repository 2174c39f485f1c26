#include "uFrameClick.h"

namespace kivo {

// Qt on Windows reports a press on the title bar as a non-client mouse press.
bool IsWindowManagerTakeFocus(void*, const char*, const void*, uint32_t) {
    return false;
}

} // namespace kivo
