#pragma once

#include "platform/screen/screen_error.h"

#include <expected>

// Whether this session lets the program capture the screen. X11 has no
// per-application permission: capture is allowed wherever an X server is
// reachable, except in a Wayland session, where the X server (XWayland)
// shows only its own clients. Nothing here ever asks the user.
namespace ScreenCaptureAccess {

// The preflight: an X11 display this program can connect to, in a session
// that is not Wayland. The error says why not.
std::expected<void, ScreenError> preflight();

// The capture itself: reads one pixel of the root window. Fails when the
// server refuses pictures to this client (an untrusted connection) or is gone.
std::expected<void, ScreenError> verifyCapture();

} // namespace ScreenCaptureAccess
