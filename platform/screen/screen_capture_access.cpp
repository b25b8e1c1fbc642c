/*
 * Tests whether capture can work, in two steps of rising cost, each on a short-lived connection of
 * its own. `preflight` looks at the session type and connects; `verifyCapture` actually fetches a
 * pixel.
 */
#include "platform/screen/screen_capture_access.h"

#include "platform/screen/x11_connection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ScreenCaptureAccess {

std::expected<void, ScreenError> preflight()
{
    // An unset variable does not count as Wayland; the connection then decides.
    const char *session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0)
        return std::unexpected(ScreenError(ScreenError::Code::waylandSession));
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    return {};
}

std::expected<void, ScreenError> verifyCapture()
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    xcb_connection_t *c = connection->get();
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply
        = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection->root(), 0, 0, 1, 1, ~0u), &error);
    const bool read = reply && xcb_get_image_data_length(reply) > 0;
    std::free(reply);
    std::free(error);
    // A failed read has two causes, told apart by the connection: broken means the server is gone,
    // intact means the request was refused.
    if (!read)
        return std::unexpected(ScreenError(connection->hasFailed() ? ScreenError::Code::connectionLost : ScreenError::Code::grabFailed));
    return {};
}

} // namespace ScreenCaptureAccess
