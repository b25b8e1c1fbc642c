#pragma once

#include "platform/screen/frame_converter.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/screen_error.h"
#include "platform/screen/x11_connection.h"

#include <cstdint>
#include <expected>
#include <memory>

struct xcb_get_image_reply_t;

// Reads the pictures of one capture filter from the X server on a
// connection of its own: a monitor's region by MIT-SHM GetImage of the root,
// a window by XComposite's named pixmap of the window (renamed after every
// resize and map). Follows RandR changes of a captured monitor and the
// structure events of a captured window. Used by one thread at a time.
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
        bool isFresh = true; // false: the window is unmapped and nothing new could be read
    };

    // Handles pending X events, then reads the current picture. An error
    // ends the capture: the window closed, the monitor went away or the
    // connection broke. A picture that cannot be read this time (a window
    // between unmap and map) comes back as not fresh.
    std::expected<Picture, ScreenError> grab();

    // The size of the captured content now (it follows resizes).
    QSize contentSize() const { return m_contentSize; }

private:
    X11Grabber() = default;

    std::expected<void, ScreenError> start(const ScreenContentFilter &filter, bool showsCursor);
    std::expected<void, ScreenError> handleEvents();
    std::expected<void, ScreenError> followMonitor();
    std::expected<void, ScreenError> nameWindowPixmap();
    void releaseWindowPixmap();
    std::expected<void, ScreenError> ensureSharedMemory(std::size_t bytes);
    void releaseSharedMemory();
    // Reads the replies of the cursor requests grab() sent (by sequence number) and draws the cursor.
    void readCursor(const BgraView &picture, uint32_t cursorSequence, uint32_t pointerSequence);
    std::expected<void, ScreenError> checkFormat(uint8_t depth) const;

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
    bool m_windowMapped = true;
    bool m_pixmapStale = false;

    QSize m_contentSize;
    int m_failures = 0; // pictures that could not be read, in a row

    // MIT-SHM segment the server writes into; without MIT-SHM the picture
    // is read in place from the last plain GetImage reply.
    bool m_hasSharedMemory = false;
    uint32_t m_segment = 0;
    uint8_t *m_sharedMemory = nullptr;
    std::size_t m_sharedMemorySize = 0;
    X11Reply<xcb_get_image_reply_t> m_imageReply;

    bool m_hasCursor = false;
    CursorImage m_cursor;
};
