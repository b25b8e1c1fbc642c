#pragma once

#include "platform/screen/frame_converter.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/screen_error.h"
#include "platform/screen/x11_connection.h"

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>

class X11ExcludedWindows;
class X11ImageReader;

// Reads the pictures of one capture filter from the X server on a
// connection of its own: a monitor's region by MIT-SHM GetImage of the root,
// a window by XComposite's named pixmap of the window (renamed after every
// resize and map). Follows RandR changes of a captured monitor and the
// structure events of a captured window. A display filter's excluded
// process has its windows painted out of each picture (X11ExcludedWindows).
// With the DAMAGE extension it also tells whether the captured area may have
// changed since the last picture, so an unchanged screen costs no read.
// A window just mapped shows what lay beneath it until its program draws:
// with DAMAGE no picture is read before that first drawing, neither after a
// map seen here nor from a window that WindowPaintTracker saw mapped and not
// drawn into yet; until then the window is not redirected.
// Used by one thread at a time; nothing in it waits for the server but
// open(), grab() and hasChanges().
class X11Grabber final
{
public:
    static std::expected<std::unique_ptr<X11Grabber>, ScreenError> open(const ScreenContentFilter &filter, bool showsCursor);
    ~X11Grabber();

    X11Grabber(const X11Grabber &) = delete;
    X11Grabber &operator=(const X11Grabber &) = delete;

    struct Picture
    {
        BgraView view; // valid until the next grab(); the cursor is drawn in
        bool isFresh = true; // false: the window is unmapped or not drawn yet, and nothing new could be read
    };

    // Handles pending X events, then reads the current picture. An error
    // ends the capture: the window closed, the monitor went away or the
    // connection broke. A picture that cannot be read this time (a window
    // between unmap and map, or mapped and not drawn into yet) comes back
    // as not fresh.
    std::expected<Picture, ScreenError> grab();

    // Handles pending X events (so a closed window or a removed monitor
    // ends the capture here as in grab()) and says whether the captured
    // area may differ from the last grab(): damage inside it, a resize, a
    // map or monitor change, the drawn cursor moving or changing shape, or
    // windows being painted out. Always true without DAMAGE, and before the
    // first grab().
    std::expected<bool, ScreenError> hasChanges();

    // The size of the captured content now (it follows resizes).
    QSize contentSize() const { return m_contentSize; }

    // Windows redirected to paint the excluded process's windows out: for
    // tests and benchmarks.
    std::size_t redirectedWindows() const;
    // X events handled so far: for benchmarks.
    std::size_t eventsHandled() const { return m_eventsHandled; }

private:
    X11Grabber();

    std::expected<void, ScreenError> start(const ScreenContentFilter &filter, bool showsCursor);
    // Window capture: whether the window is mapped and has drawn, read once
    // the damage object is in place.
    std::expected<void, ScreenError> followWindow();
    void redirectWindow();
    std::expected<void, ScreenError> handleEvents();
    std::expected<void, ScreenError> handleEvent(const xcb_generic_event_t *event);
    // Applies the events that came before the picture read by request
    // `sequence` and holds back the later ones for the next grab().
    void handleEventsBefore(uint32_t sequence);
    std::expected<void, ScreenError> followMonitor();
    std::expected<void, ScreenError> nameWindowPixmap();
    void releaseWindowPixmap();
    // Reads the replies of the cursor requests grab() sent (by sequence number) and draws the cursor.
    void readCursor(const BgraView &picture, uint32_t cursorSequence, uint32_t pointerSequence);
    std::expected<void, ScreenError> checkFormat(uint8_t depth) const;
    void startChangeTracking();
    void handleDamage(const xcb_generic_event_t *event);
    // Whether the pointer moved since the cursor was last drawn, in a way that changes the area.
    bool cursorMoved();

    std::unique_ptr<X11Connection> m_connection;
    ScreenContentFilter::Kind m_kind = ScreenContentFilter::Kind::display;
    bool m_showsCursor = false;

    // Display capture.
    uint32_t m_displayID = 0;
    QRect m_region;
    int m_randrEventBase = -1;

    // Window capture.
    uint32_t m_window = 0;
    uint32_t m_pixmap = 0;
    bool m_isRedirected = false;
    uint32_t m_unredirectedAt = 0; // the request that last ended the redirection; 0: none
    bool m_windowMapped = true;
    bool m_pixmapStale = false;

    QSize m_contentSize;
    int m_failures = 0; // pictures that could not be read, in a row
    bool m_monitorsChanged = false;

    std::unique_ptr<X11ImageReader> m_reader;
    // Display capture that leaves a process's windows out.
    std::unique_ptr<X11ExcludedWindows> m_excluded;
    std::deque<X11Reply<xcb_generic_event_t>> m_heldEvents; // came after the last picture

    bool m_hasCursor = false;
    CursorImage m_cursor;

    // Change tracking (DAMAGE); m_damage 0: none, every picture is read.
    uint32_t m_damage = 0;
    int m_damageEventBase = -1;
    int m_xfixesEventBase = -1;
    uint32_t m_armedSequence = 0; // damage reported before this request is in the last picture
    uint32_t m_damageSince = 0; // the request that made m_damage
    // Window capture: the window shows what lay beneath it until its
    // program draws; it is neither redirected nor read before.
    bool m_awaitingPaint = false;
    bool m_changed = true; // since the last grab()
    std::size_t m_eventsHandled = 0;
    QPoint m_drawnPointer; // root position of the pointer when the cursor was last drawn
    bool m_pointerKnown = false;
};
