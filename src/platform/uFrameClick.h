#pragma once
// A press on a window's frame (its title bar or border). On X11 the frame belongs to the
// window manager: the program sees no mouse press there, only the manager's message
// that gives the window the keyboard focus (WM_TAKE_FOCUS), which it sends for a press
// on the frame, also when the window has the focus already. On Windows the toolkit
// reports such a press itself, so this says no there.
#include <cstdint>

namespace kivo {

// Whether the native event AEvent of type AEventType (as the toolkit names it, e.g.
// "xcb_generic_event_t") is the window manager giving the window AWindow the keyboard focus.
// AConnection: the X connection the event came from (xcb_connection_t), or null.
bool IsWindowManagerTakeFocus(void* AConnection, const char* AEventType, const void* AEvent,
                              uint32_t AWindow);

} // namespace kivo
