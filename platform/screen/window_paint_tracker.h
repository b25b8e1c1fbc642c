#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

// Which top-level windows have been mapped and not drawn into since. A
// window the X server has just mapped shows whatever lay beneath it until
// its program draws (a game loading its first scene can take seconds), and
// a Composite pixmap named then holds that too, so a window capture that
// starts in that moment must wait for the first drawing. The server keeps
// no such history: this watches from its own start, on a connection and
// thread of its own, giving each new top-level window a DAMAGE object while
// it is unmapped or not yet drawn. A window it did not see being mapped
// (one that was there before it started, or one mapped before its watch
// was in place) counts as drawn, so a capture of it is never held back;
// so does an InputOnly window, which has nothing to draw.
class WindowPaintTracker final
{
public:
    static constexpr std::chrono::milliseconds defaultAnswerLimit {2000};

    // Starts watching $DISPLAY; without an X server it watches nothing. A
    // question waits at most `answerLimit` for the server.
    explicit WindowPaintTracker(std::chrono::milliseconds answerLimit = defaultAnswerLimit);
    // Stops the watch and its thread; a question waiting meanwhile is
    // answered "drawn" at once. No question may begin once the destructor has.
    ~WindowPaintTracker();

    WindowPaintTracker(const WindowPaintTracker &) = delete;
    WindowPaintTracker &operator=(const WindowPaintTracker &) = delete;

    // The process's tracker, made on first use and kept to the end of the
    // process; the capture engine starts it, so games launched later are seen.
    static WindowPaintTracker &shared();
    // isAwaitingFirstPaint() of the shared tracker, false when it was never
    // made. Any thread.
    static bool sharedIsAwaitingFirstPaint(std::uint32_t window);

    // An X connection is open and watched.
    bool isWatching() const;

    // The window was mapped while watched and nothing has been drawn into it
    // since (the server painting its background counts as drawing). Every
    // drawing the server did before the call counts: it waits for two round
    // trips of the watch's connection, both within the answer limit, and
    // answers false when the server does not answer in time. Any thread.
    bool isAwaitingFirstPaint(std::uint32_t window);

    // Questions waiting for the server now: for tests.
    std::size_t waitingQuestions() const;

private:
    struct Watch;

    std::unique_ptr<Watch> m_watch;
};
