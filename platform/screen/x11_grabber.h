#pragma once

#include "platform/screen/followed_window.h"
#include "platform/screen/frame_converter.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/screen_error.h"
#include "platform/screen/x11_connection.h"

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
// A window capture reads what FollowedWindow says: the window, or a
// fullscreen window of its own program that covers a monitor (the game's
// drawing moves there), each only once drawn since its map (with DAMAGE; a
// window just mapped shows what lay beneath it) and redirected only then.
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
    // Window capture: the window's and its program's other top-level
    // windows' state, read once the damage object is in place.
    std::expected<void, ScreenError> followWindow();
    std::expected<void, ScreenError> handleEvents();
    std::expected<void, ScreenError> handleEvent(const xcb_generic_event_t *event);
    // Window capture: an event about the followed window, a window of its
    // program or one of their children.
    std::expected<void, ScreenError> handleWindowEvent(const xcb_generic_event_t *event);
    void applyToWindows(const FollowedWindow::Event &event);
    // Makes the server hold what FollowedWindow asks: a DAMAGE object and
    // the children's events for each window of the program, a redirection
    // for each window drawn.
    void reconcileWindows();
    // Gives the window a DAMAGE object (and, for one of its program's, its
    // children's events); returns the request that made the object.
    uint32_t watchWindow(uint32_t window);
    // The children of a window of its program, as they are now.
    void readChildren(uint32_t window);
    // Takes what FollowedWindow says to read now.
    void updateSource();
    // Applies the events that came before the picture read by request
    // `sequence` and holds back the later ones for the next grab().
    std::expected<void, ScreenError> handleEventsBefore(uint32_t sequence);
    std::expected<void, ScreenError> followMonitor();
    std::vector<QRect> monitorFrames() const;
    // Names the pixmap of the window to read; false when it is not viewable.
    std::expected<bool, ScreenError> nameWindowPixmap(uint32_t window);
    void releaseWindowPixmap();
    // Drops the replies of the cursor requests grab() sent for a picture not kept.
    void discardCursorReplies(uint32_t cursorSequence, uint32_t pointerSequence);
    // Reads the replies of the cursor requests grab() sent (by sequence number) and draws the cursor.
    // `areaOrigin`: where the picture lies in the window read.
    void readCursor(const BgraView &picture, uint32_t cursorSequence, uint32_t pointerSequence, QPoint areaOrigin);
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

    // Window capture: what to read, and what the server holds for it.
    uint32_t m_window = 0;
    std::optional<FollowedWindow> m_followed;
    struct Watched
    {
        uint32_t damage = 0; // 0: none (no DAMAGE)
        bool redirected = false;
    };
    std::map<uint32_t, Watched> m_watched; // the followed window and its program's own
    FollowedWindow::Source m_source; // what the last picture was read from
    uint32_t m_pixmap = 0;
    uint32_t m_pixmapWindow = 0; // whose pixmap m_pixmap is
    QSize m_pixmapSize;
    bool m_pixmapStale = false;
    bool m_unviewable = false; // its pixmap could not be named: until a top-level window changes

    QSize m_contentSize;
    int m_failures = 0; // pictures that could not be read, in a row
    bool m_monitorsChanged = false;

    std::unique_ptr<X11ImageReader> m_reader;
    // Display capture that leaves a process's windows out.
    std::unique_ptr<X11ExcludedWindows> m_excluded;
    std::deque<X11Reply<xcb_generic_event_t>> m_heldEvents; // came after the last picture

    bool m_hasCursor = false;
    CursorImage m_cursor;

    // Change tracking (DAMAGE); m_damageEventBase -1: none, every picture is read.
    uint32_t m_damage = 0; // display capture: the root's
    int m_damageEventBase = -1;
    int m_xfixesEventBase = -1;
    uint32_t m_armedSequence = 0; // damage reported before this request is in the last picture
    bool m_changed = true; // since the last grab()
    std::size_t m_eventsHandled = 0;
    QPoint m_drawnPointer; // root position of the pointer when the cursor was last drawn
    bool m_pointerKnown = false;
};
