#pragma once

#include "platform/screen/window_paint_state.h"

#include <QRect>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// What a window capture reads, told from the X events about the window it
// follows and about the other top-level windows of the same X client. A
// program that plays fullscreen in an override-redirect window of its own
// that covers a monitor (SDL 1.2 does, and moves its drawing there) leaves
// its managed window behind it with nothing new drawn: while such a window
// is mapped, the capture reads it instead, cut to the windows the program
// draws into inside it, so the picture keeps its size and the capture goes
// on without a restart.
//
// Each window's paint is a WindowPaintState: a window shows what lay
// beneath it from its map until its program draws, and is read only after.
// The grabber applies the events in the order the server sent them, makes
// the requests this asks for (a DAMAGE object for each window followed,
// a redirection for each one drawn) and reports those back as events.
// Nothing here talks to the server.
class FollowedWindow final
{
public:
    enum class State : std::uint8_t {
        unmapped, // nothing to read
        awaitingPaint, // mapped, not drawn since: what lay beneath it
        shown, // its own picture
        coveredByFullscreen, // a fullscreen window of its program covers a monitor: that window's picture
    };

    struct Event
    {
        enum class Kind : std::uint8_t {
            // A window was made (`parent` is the root for a top-level one),
            // or found at the capture's start (`mapped` and `drawn` then say
            // how, as of `sequence`).
            created,
            mapped,
            unmapped,
            configured, // `frame`: its new place and size inside its parent
            reparented, // into `parent`, at `frame`
            destroyed,
            damaged,
            // The grabber's own requests about `window`, by request `sequence`.
            watchStarted,
            redirectionEnded,
        };
        Kind kind;
        std::uint32_t window = 0;
        std::uint32_t sequence = 0;
        std::uint32_t parent = 0;
        QRect frame {};
        bool overrideRedirect = false;
        bool mapped = false;
        bool drawn = true;
    };

    // What to read: `area` of `window`'s picture, once it is drawn.
    struct Source
    {
        std::uint32_t window = 0;
        QRect area {};
        bool isDrawn = false;
        bool operator==(const Source &) const = default;
    };

    // Follows `window` (mapped and drawn as `paint` says), a window of the
    // client whose resource ids share the bits outside `clientMask`;
    // `monitors` are the root's monitors (none: the root window's own
    // rectangle is one).
    FollowedWindow(std::uint32_t window, WindowPaintState paint, std::uint32_t clientMask, std::uint32_t root, QRect rootFrame);

    // Applies one event about a window or its children; events about
    // windows of other clients change nothing. True when the picture to
    // read may have changed: a drawing in it or another source.
    bool apply(const Event &event);
    void setMonitors(std::vector<QRect> monitors);

    State state() const;
    Source source() const;

    // Top-level windows of the program that a fullscreen one may be, by
    // id: each needs a DAMAGE object and its children's structure events.
    std::vector<std::uint32_t> ownWindows() const;
    bool isOwnWindow(std::uint32_t window) const { return m_own.contains(window); }
    // Whether the grabber should hold `window` redirected (it is drawn and
    // may be read), for the followed window and the program's own.
    bool wantsRedirection(std::uint32_t window) const;
    // Whether a window of this id would be the program's own.
    bool isOfClient(std::uint32_t window) const { return (window & ~m_clientMask) == m_clientBase; }
    std::uint32_t window() const { return m_window; }

private:
    struct Child
    {
        QRect frame;
        bool mapped = false;
    };
    struct OwnWindow
    {
        WindowPaintState paint;
        QRect frame;
        std::uint64_t mappedOrder = 0; // later maps lie above
        std::map<std::uint32_t, Child> children;
    };

    bool coversMonitor(const QRect &frame) const;
    std::optional<std::uint32_t> fullscreenWindow() const;
    bool applyToChild(const Event &event);

    const std::uint32_t m_window;
    WindowPaintState m_paint;
    const std::uint32_t m_clientMask;
    const std::uint32_t m_clientBase;
    const std::uint32_t m_root;
    QRect m_rootFrame;
    std::vector<QRect> m_monitors;
    std::map<std::uint32_t, OwnWindow> m_own;
    std::uint64_t m_maps = 0;
};
