/*
 * Even a failed xcb_connect returns a connection object, so its error state gives the answer
 * before disconnecting.
 */
#include "platform/screen/x11_display_check.h"

#include <xcb/xcb.h>

bool x11DisplayAccepts(const char *displayName)
{
    xcb_connection_t *connection = xcb_connect(displayName && *displayName ? displayName : nullptr, nullptr);
    const bool accepted = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return accepted;
}
