#pragma once

#include <QRect>
#include <QSizeF>

#include <sys/types.h>

#include <cstdint>

// What a screen stream captures: one RandR monitor's region of the root
// window, or one client window's own contents (through XComposite, so other
// windows in front of it do not show). Made by the capture targets' filter
// step from fresh shareable content.
struct ScreenContentFilter
{
    enum class Kind { display, window };

    Kind kind = Kind::display;
    uint32_t displayID = 0; // display: the monitor's identifier
    uint32_t windowID = 0; // window: the X window id
    QRect contentRect; // display: its frame on the root; window: its size at (0, 0)
    double pointPixelScale = 1.0; // X11 counts in pixels
    // display: the windows of this process (by _NET_WM_PID) never show;
    // what lies beneath them does. 0: none left out.
    pid_t excludedProcess = 0;

    QSizeF pixelSize() const { return QSizeF(contentRect.width() * pointPixelScale, contentRect.height() * pointPixelScale); }

    bool operator==(const ScreenContentFilter &) const = default;
};
