/*
 * Tells whether a native xcb event is the window manager asking a given window to take the focus.
 * The event passes narrowing tests of kind, format, window and atoms, and is cast further only
 * after each test allows it. Builds without xcb answer false.
 */
#include "uFrameClick.h"

#include <cstdlib>
#include <cstring>

#if defined(KIVO_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace kivo {

#if defined(KIVO_HAVE_XCB)
namespace {

// The 1 asks only for an atom that already exists, so none is created. The reply belongs to the
// caller and is freed here.
xcb_atom_t Atom(xcb_connection_t* AConnection, const char* AName) {
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(AConnection, 1, static_cast<uint16_t>(std::strlen(AName)), AName);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(AConnection, cookie, nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace
#endif

bool IsWindowManagerTakeFocus(void* AConnection, const char* AEventType, const void* AEvent,
                              uint32_t AWindow) {
#if defined(KIVO_HAVE_XCB)
    if (AConnection == nullptr || AEvent == nullptr || AEventType == nullptr ||
        std::strcmp(AEventType, "xcb_generic_event_t") != 0)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(AEvent);
    // The top bit marks events sent by another client: 0xA1 becomes 0x21, which is 33, a client
    // message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(AEvent);
    // Only format 32 makes data32 the valid view of the payload.
    if (message->format != 32 || message->window != AWindow)
        return false;
    // Atoms belong to the X server: asked once, on the first message that could be one.
    auto* connection = static_cast<xcb_connection_t*>(AConnection);
    static const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
    static const xcb_atom_t takeFocus = Atom(connection, "WM_TAKE_FOCUS");
    return protocols != XCB_ATOM_NONE && message->type == protocols &&
           message->data.data32[0] == takeFocus;
#else
    (void)AConnection;
    (void)AEventType;
    (void)AEvent;
    (void)AWindow;
    return false;
#endif
}

} // namespace kivo
