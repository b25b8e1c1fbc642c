#pragma once

#include "platform/screen/frame_converter.h"
#include "platform/screen/x11_image_reader.h"

#include <QRect>

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class X11Connection;

// Keeps one process's windows out of a display capture. It follows the
// root's children in stacking order (a top-level is the process's when it,
// or a client window up to two levels inside it such as a window manager's
// frame holds, carries the process's _NET_WM_PID on this machine). Where
// such a window is the topmost over part of the captured region, that part
// of the picture is painted again from what lies beneath: the other
// windows' own pictures, kept by XComposite (automatic redirection, so the
// screen looks the same) while one of the process's windows is over the
// region, on the root's background.
//
// Costs nothing per frame while none of the process's windows is over the
// region; otherwise a fill, a copy per window and rectangle, and one more
// GetImage of the covered box. Lives on the grabber's connection and thread.
class X11ExcludedWindows final
{
public:
    // Without Composite the root's background stands in for the windows beneath.
    X11ExcludedWindows(X11Connection &connection, pid_t process, bool hasComposite);
    ~X11ExcludedWindows();

    X11ExcludedWindows(const X11ExcludedWindows &) = delete;
    X11ExcludedWindows &operator=(const X11ExcludedWindows &) = delete;

    // Asks for the root's structure and property events (the monitor
    // changes' events stay selected) and reads the root's children.
    void start();

    // Applies one event read from the connection; others' are ignored.
    void handleEvent(const xcb_generic_event_t *event);

    // Paints the process's windows out of `picture`, the root's `region`
    // read after every event handled so far and before any event not yet
    // handled. False when the picture could not be cleaned this time (it
    // must not be used then).
    bool patch(const BgraView &picture, const QRect &region);

    // Windows redirected for the pictures beneath: for tests and benchmarks.
    std::size_t redirectedWindows() const;

    // Whether pictures of `region` must be read every time: while windows
    // are redirected, or one of the process's windows (or one whose owner
    // is not known yet) is over it.
    bool needsEveryPicture(const QRect &region) const;

private:
    enum class Owner : uint8_t { unknown, excluded, other };

    struct TopLevel
    {
        uint32_t id = 0;
        QRect rect; // outer, border included, root coordinates
        bool mapped = false;
        bool inputOnly = false;
        bool sizeKnown = true; // false: reparented to the root, size not read yet
        uint8_t depth = 0; // 0: not read yet
        Owner owner = Owner::unknown;
        bool redirected = false; // by this connection
        uint32_t pixmap = 0; // named pixmap of a redirected window; 0: none yet
    };

    // Part of the region and the window that is topmost over it (-1: the root).
    struct Piece
    {
        QRect rect;
        int window = -1;
    };

    int indexOf(uint32_t window) const;
    void remove(int index);
    void releasePixmap(TopLevel &window);
    void unredirectAll();
    void resolveOwners();
    void findTopLevelsOfParents();
    void readBackground();
    bool isExcluded(uint32_t pid, const QByteArray &machine) const;
    std::vector<Piece> topmostPieces(std::vector<QRect> area) const;
    bool namePixmaps(const std::vector<int> &windows);
    bool compose(const std::vector<QRect> &rects, const BgraView &picture, const QRect &region);

    X11Connection &m_connection;
    const pid_t m_process;
    const bool m_hasComposite;
    QByteArray m_hostName;
    uint32_t m_pidAtom = 0;
    uint32_t m_rootPixmapAtom = 0;
    uint32_t m_setRootPixmapAtom = 0;

    std::vector<TopLevel> m_windows; // the root's children, bottom first
    bool m_ownersUnknown = false; // some mapped window's owner is not read yet
    std::vector<uint32_t> m_parentsToFind; // a client went into these; their top-levels are read again

    bool m_backgroundStale = true;
    uint32_t m_background = 0; // the root's background pixmap as published (_XROOTPMAP_ID); 0: black
    uint32_t m_fillGc = 0;
    uint32_t m_copyGc = 0;
    uint32_t m_scratch = 0;
    QSize m_scratchSize;
    X11ImageReader m_reader;
    std::chrono::steady_clock::time_point m_lastCovered;
};
