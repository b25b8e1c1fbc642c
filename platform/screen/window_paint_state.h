#pragma once

#include <cstdint>

// Whether a top-level window shows its program's drawing, as the X events
// about it tell. A window just mapped shows whatever lay beneath it until
// its program draws (the server painting its background counts as drawing),
// and a capture must not take that for the window. DAMAGE reports say when
// something was drawn; a watcher's own requests (making or emptying its
// DAMAGE object, ending its redirection of the window) cause reports too,
// which are no drawing.
//
// Events are applied in the order the server sent them, each with its
// sequence number on the watcher's connection: for an event, the last of
// the watcher's requests the server had handled; for the watcher's own
// requests, the request. Nothing here talks to the server.
class WindowPaintState final
{
public:
    enum class Phase : std::uint8_t {
        unmapped,
        awaitingPaint, // mapped, nothing drawn since: shows what lay beneath it
        drawn,
    };

    enum class Event : std::uint8_t {
        // A DAMAGE object on the window was made: drawings before it were
        // not seen, and what it reports up to its request is the window as
        // it was.
        watchStarted,
        // The watcher's DAMAGE object is gone: a map from now on cannot be
        // followed by its drawing, so it counts as drawn.
        watchEnded,
        // The watcher ended its own redirection of the window by the request,
        // and empties its damage right after. Mapped, the window then shows
        // its redirected picture, which is what lay beneath it when the
        // server handled the map while the redirection was still in force
        // (the picture starts as a copy of the screen). That map and the
        // redirection's end are reported as damage up to the request.
        redirectionEnded,
        mapped,
        unmapped,
        damaged, // a DAMAGE report
        // Another client redirects the window: its new picture at a map is
        // reported as damage that no report tells apart from a drawing, so
        // the window counts as drawn rather than being held back for good.
        redirectedElsewhere,
    };

    // A window first seen in `phase` by a read the server answered after
    // handling request `sequence`: map and unmap events it sent before that
    // are already in the phase.
    WindowPaintState(Phase phase, std::uint32_t sequence);

    // Applies one event. True when the window's first drawing since its map
    // came with it.
    bool apply(Event event, std::uint32_t sequence);

    Phase phase() const { return m_phase; }
    bool isMapped() const { return m_phase != Phase::unmapped; }
    bool isDrawn() const { return m_phase == Phase::drawn; }

private:
    Phase m_phase;
    bool m_watching = false;
    std::uint32_t m_seenThrough; // map and unmap events before this are in the phase
    std::uint32_t m_watchSince = 0; // a map before this request came before the DAMAGE object
    std::uint32_t m_quietThrough = 0; // reports up to this request may be no drawing
    bool m_quietPassed = false; // mapped after it: every report since is a drawing
};
