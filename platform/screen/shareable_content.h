#pragma once

#include "platform/screen/screen_error.h"

#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

// What the X server shows that can be captured, read fresh on each call:
// the RandR monitors, the client windows of the window manager's EWMH list
// (or, without a window manager, the top-level windows), and the
// applications that own them, grouped by process. Desktop windows are left
// out. Pixels and points are the same on X11 (scale 1).
struct ScreenDisplay
{
    uint32_t id = 0; // RandR monitor identifier (its name atom)
    QString name; // "HDMI-1"
    QRect frame; // root coordinates, pixels
    bool isPrimary = false;

    bool operator==(const ScreenDisplay &) const = default;
};

struct RunningApplication
{
    pid_t pid = 0;
    // From ApplicationIdentity: the Steam app, Flatpak or desktop id (empty
    // for none) and the name. A browser window streaming a cloud game is
    // owned by "com.nvidia.gfnpc.streamer" ("GeForce NOW").
    QString bundleIdentifier;
    QString applicationName;

    bool operator==(const RunningApplication &) const = default;
};

// Window layers follow the usual stacking bands: 0 for ordinary application
// windows (fullscreen included), above and below for the EWMH states, and
// higher bands for panels, notifications and menus.
namespace WindowLayer {
inline constexpr int below = -1;
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int dock = 20;
inline constexpr int notification = 25;
inline constexpr int popUpMenu = 101;
} // namespace WindowLayer

struct ScreenWindow
{
    uint32_t id = 0; // X window id of the client window
    QString title; // control characters removed; empty when the window has none
    pid_t pid = 0; // 0 when unknown or on another machine
    QString instanceName; // WM_CLASS instance
    QString className; // WM_CLASS class
    QRect frame; // root coordinates, pixels
    bool isOnScreen = false;
    int layer = WindowLayer::normal;
    bool skipsTaskbar = false; // _NET_WM_STATE_SKIP_TASKBAR
    std::optional<RunningApplication> owningApplication;

    bool operator==(const ScreenWindow &) const = default;
};

struct ShareableContent
{
    std::vector<ScreenDisplay> displays;
    std::vector<ScreenWindow> windows; // in the order of the client list
    std::vector<RunningApplication> applications; // one per owning process, in window order
    uint32_t activeWindow = 0; // the window manager's _NET_ACTIVE_WINDOW; 0 for none

    // Blocks for a few pipelined round trips to the X server; call it off
    // the main thread where a frozen window would show. Thread-safe: each
    // call uses its own connection.
    static std::expected<ShareableContent, ScreenError> current(bool onScreenWindowsOnly);

    // The title as the layer keeps it: control characters removed, at most
    // 1024 characters. Exposed for tests.
    static QString cleanTitle(const QByteArray &utf8);
};
