#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QRect>

#include <optional>

class QWindow;

// The few EWMH requests Qt has no flag for, on the xcb platform. Elsewhere
// (offscreen, Wayland) each call does nothing and answers false.
namespace X11Window {

// True when the application runs on the xcb platform.
bool available();

// True when the application runs on the xcb platform and its connection to
// the X server has failed: the server went away.
bool connectionBroken();

// Adds or removes _NET_WM_STATE atoms ("_NET_WM_STATE_SKIP_TASKBAR", ...).
// Before the window is mapped the property is written directly (Qt keeps
// atoms it does not manage when it maps); afterwards the window manager is
// asked with a client message, as EWMH requires. Creates the native window
// when it does not exist yet.
bool setStates(QWindow &window, const QByteArrayList &states, bool on);

// Asks the window manager to activate the window with source indication 2
// (a user's request), so it comes forward although the request comes from a
// program that is not active.
bool requestActivation(QWindow &window);

// The work area of the desktop in view (_NET_WORKAREA's entry for
// _NET_CURRENT_DESKTOP, else its first): the root window less the panels
// that reserve room, in the server's pixels across all monitors. None
// without a window manager that publishes it.
std::optional<QRect> workArea();

// Read back from the server: the window's _NET_WM_STATE atom names and
// WM_WINDOW_ROLE. Empty when unavailable.
QByteArrayList states(const QWindow &window);
QByteArray windowRole(const QWindow &window);

} // namespace X11Window
