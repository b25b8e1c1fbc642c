/*
 * Replays hand-numbered event sequences against WindowPaintState and then FollowedWindow, and
 * checks what each reports along the way. A WindowPaintState starts from a phase and the sequence
 * number at which it was read; apply() moves the phase on and returns whether the event was a
 * first drawing. FollowedWindow starts from such a state for one window and also takes events
 * about other windows, choosing which window and area to read. The sequence numbers matter as much
 * as the event kinds: an event may arrive late and describe something already accounted for.
 * Events must therefore be applied in the order listed, with their numbers kept.
 */
#include "platform/screen/followed_window.h"
#include "platform/screen/window_paint_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Scripted event sequences, as the X server numbers them on the watcher's
// connection: no server needed.

namespace {

using Phase = WindowPaintState::Phase;
using PaintEvent = WindowPaintState::Event;

// One event and what must hold right after it. The steps of a script share one state, so a wrong
// phase in one step can also make the later ones fail.
struct Step
{
    PaintEvent event;
    std::uint32_t sequence;
    Phase phase; // after the step
    // Expected return value of apply(). It is left false except on the step that ends the wait for
    // a drawing, so a second damage report on a drawn window must return false.
    bool firstDrawing = false;
};

struct Script
{
    const char *name;
    // The phase and number handed to the constructor, as if the window's state had been read at
    // that point, before any step is applied.
    Phase seen;
    std::uint32_t seenAt;
    std::vector<Step> steps;
};

// Turns phases into words so that a failed comparison prints "drawn" rather than a bare enum
// value.
std::string phaseName(Phase phase)
{
    switch (phase) {
    case Phase::unmapped:
        return "unmapped";
    case Phase::awaitingPaint:
        return "awaiting paint";
    case Phase::drawn:
        return "drawn";
    }
    return "?";
}

} // namespace

TEST(WindowPaintState, FollowsMapsAndDrawingsAsTheServerNumberedThem)
{
    // Sixteen below the 32-bit limit, so the offsets used in the last script cross zero: nearWrap
    // + 2 is 0xfffffff2, nearWrap + 19 is 3 and nearWrap + 20 is 4. Compared as plain integers,
    // the map at 3 would look older than the unmap at 0xfffffff2 and be dropped.
    constexpr std::uint32_t nearWrap = 0xfffffff0u;
    // Equal numbers are the edge cases here. With a read at 20, an unmap at 19 is ignored but one
    // at 20 is applied. With a redirection that ended at 31 and a map at 30, a damage report at 31
    // is still not a drawing, while one at 32 is. A report that shares its number with the start
    // of the watch is ignored if the window was already awaiting paint, yet counts if the map
    // arrived after the watch began.
    const Script scripts[] = {
        {"watched before its map: awaits its first drawing, which counts whatever its number", Phase::unmapped, 5,
            {
                {PaintEvent::watchStarted, 6, Phase::unmapped},
                {PaintEvent::mapped, 6, Phase::awaitingPaint},
                {PaintEvent::damaged, 6, Phase::drawn, true},
                {PaintEvent::damaged, 9, Phase::drawn},
            }},
        {"a capture started on a window still loading: the watch's own report is no drawing", Phase::awaitingPaint, 11,
            {
                {PaintEvent::watchStarted, 10, Phase::awaitingPaint},
                {PaintEvent::damaged, 10, Phase::awaitingPaint},
                {PaintEvent::damaged, 12, Phase::drawn, true},
            }},
        {"mapped before the watch began: it may have drawn unseen, so it counts as drawn", Phase::unmapped, 3,
            {
                {PaintEvent::watchStarted, 8, Phase::unmapped},
                {PaintEvent::mapped, 7, Phase::drawn},
            }},
        {"map and unmap events older than the read are in it already", Phase::drawn, 20,
            {
                {PaintEvent::watchStarted, 18, Phase::drawn},
                {PaintEvent::unmapped, 19, Phase::drawn},
                {PaintEvent::mapped, 19, Phase::drawn},
                {PaintEvent::unmapped, 20, Phase::unmapped},
            }},
        {"unmapped, unredirected, mapped again after that: its first report after the map is a drawing", Phase::drawn, 2,
            {
                {PaintEvent::watchStarted, 1, Phase::drawn},
                {PaintEvent::unmapped, 30, Phase::unmapped},
                {PaintEvent::redirectionEnded, 31, Phase::unmapped},
                {PaintEvent::mapped, 33, Phase::awaitingPaint},
                {PaintEvent::damaged, 33, Phase::drawn, true},
            }},
        // The server handled the map while the window was still redirected:
        // its picture started as a copy of the screen, which the map and the
        // end of the redirection report. Only a drawing after the end counts.
        {"mapped again before its redirection ended: what it shows is what lay beneath it", Phase::drawn, 2,
            {
                {PaintEvent::watchStarted, 1, Phase::drawn},
                {PaintEvent::unmapped, 30, Phase::unmapped},
                {PaintEvent::redirectionEnded, 31, Phase::unmapped},
                {PaintEvent::mapped, 30, Phase::awaitingPaint},
                {PaintEvent::damaged, 30, Phase::awaitingPaint},
                {PaintEvent::damaged, 31, Phase::awaitingPaint},
                {PaintEvent::damaged, 32, Phase::drawn, true},
            }},
        {"redirected by another client at its map: counts as drawn", Phase::unmapped, 1,
            {
                {PaintEvent::watchStarted, 2, Phase::unmapped},
                {PaintEvent::redirectedElsewhere, 3, Phase::unmapped},
                {PaintEvent::mapped, 4, Phase::awaitingPaint},
                {PaintEvent::redirectedElsewhere, 5, Phase::drawn, true},
            }},
        {"no longer watched: a map cannot be followed by its drawing", Phase::unmapped, 1,
            {
                {PaintEvent::watchStarted, 2, Phase::unmapped},
                {PaintEvent::watchEnded, 3, Phase::unmapped},
                {PaintEvent::mapped, 4, Phase::drawn},
                {PaintEvent::unmapped, 5, Phase::unmapped},
            }},
        {"a report while unmapped is no drawing of a map to come", Phase::unmapped, 1,
            {
                {PaintEvent::watchStarted, 2, Phase::unmapped},
                {PaintEvent::damaged, 3, Phase::unmapped},
                {PaintEvent::mapped, 4, Phase::awaitingPaint},
            }},
        {"numbers that wrap around", Phase::drawn, nearWrap,
            {
                {PaintEvent::watchStarted, nearWrap - 1, Phase::drawn},
                {PaintEvent::unmapped, nearWrap + 2, Phase::unmapped},
                {PaintEvent::redirectionEnded, nearWrap + 20, Phase::unmapped},
                {PaintEvent::mapped, nearWrap + 19, Phase::awaitingPaint},
                {PaintEvent::damaged, nearWrap + 20, Phase::awaitingPaint},
                {PaintEvent::damaged, nearWrap + 21, Phase::drawn, true},
            }},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        WindowPaintState state(script.seen, script.seenAt);
        int index = 0;
        for (const Step &step : script.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // apply() has to run before phase() is read, since the expected phase is the one after
            // the step.
            EXPECT_EQ(state.apply(step.event, step.sequence), step.firstDrawing);
            EXPECT_EQ(phaseName(state.phase()), phaseName(step.phase));
        }
    }
}

namespace {

// The bits that vary within one X client's ids; the bits above them identify the client. Masking
// them off leaves 0x400000 for managed, fullscreen and drawing alike, but 0x600000 for
// otherClients, which is how a window can be told to belong to the same program.
constexpr std::uint32_t clientMask = 0x001fffff;
constexpr std::uint32_t root = 0x50d;
constexpr std::uint32_t managed = 0x400003; // the window a window manager frames
constexpr std::uint32_t fullscreen = 0x400002; // its program's override-redirect window
constexpr std::uint32_t drawing = 0x40000d; // where the program draws, moved between the two
constexpr std::uint32_t otherClients = 0x600002;
const QRect monitor(0, 0, 1920, 1080);

using Kind = FollowedWindow::Event::Kind;
using State = FollowedWindow::State;
using Source = FollowedWindow::Source;

// Builds the report of a new window, leaving mapped and drawn at their defaults. A test that needs
// a window already on screen spells the event out instead.
FollowedWindow::Event created(std::uint32_t window, std::uint32_t parent, QRect frame, bool overrideRedirect, std::uint32_t sequence)
{
    return {.kind = Kind::created,
        .window = window,
        .sequence = sequence,
        .parent = parent,
        .frame = frame,
        .overrideRedirect = overrideRedirect};
}

// Parent defaults to root because most events here concern top-level windows; events about the
// drawing window must name its parent explicitly.
FollowedWindow::Event event(Kind kind, std::uint32_t window, std::uint32_t sequence, std::uint32_t parent = root, QRect frame = {})
{
    return {.kind = kind, .window = window, .sequence = sequence, .parent = parent, .frame = frame};
}

// A game drawing in a window manager's frame, with the fullscreen window
// SDL 1.2 makes at its start (unmapped, 32x32) already watched.
FollowedWindow windowedGame()
{
    // The state is read at 10 and the watch begins at 9. In that order no drawing can slip in
    // between the read and the watch.
    FollowedWindow followed(managed, WindowPaintState(WindowPaintState::Phase::drawn, 10), clientMask, root, monitor);
    followed.setMonitors({monitor});
    followed.apply(event(Kind::watchStarted, managed, 9));
    followed.apply(created(fullscreen, root, QRect(0, 0, 32, 32), true, 12));
    // Watching before the map is what makes a later map await a drawing. A window mapped without a
    // watch counts as drawn at once.
    followed.apply(event(Kind::watchStarted, fullscreen, 13));
    return followed;
}

// What SDL 1.2 does to go fullscreen: its fullscreen window covers the
// monitor and is mapped, its drawing window moves in, centred.
void enterFullscreen(FollowedWindow &followed, std::uint32_t sequence)
{
    // The frame grows from 32x32 to the whole monitor before the map. All four events carry one
    // number, as happens when the watcher's connection has no request handled between them, so
    // only their order of arrival tells them apart.
    followed.apply(event(Kind::configured, fullscreen, sequence, root, monitor));
    followed.apply(event(Kind::mapped, fullscreen, sequence));
    // Centred on the monitor: (1920 - 640) / 2 = 640 and (1080 - 480) / 2 = 300.
    followed.apply(event(Kind::reparented, drawing, sequence, fullscreen, QRect(640, 300, 640, 480)));
    followed.apply(event(Kind::mapped, drawing, sequence, fullscreen));
}

} // namespace

TEST(FollowedWindow, AGameThatGoesFullscreenInAWindowOfItsOwnIsReadThereAndBackAgain)
{
    FollowedWindow followed = windowedGame();
    EXPECT_EQ(followed.state(), State::shown);
    // The followed window itself is read with an empty rectangle; a fullscreen window comes with
    // the area to read inside it.
    EXPECT_EQ(followed.source(), (Source {managed, {}, true}));
    EXPECT_TRUE(followed.wantsRedirection(managed));
    EXPECT_FALSE(followed.wantsRedirection(fullscreen));
    EXPECT_EQ(followed.ownWindows(), std::vector<std::uint32_t> {fullscreen});

    enterFullscreen(followed, 40);
    // Mapped, not drawn: it shows what lay beneath it.
    EXPECT_EQ(followed.state(), State::coveredByFullscreen);
    EXPECT_EQ(followed.source(), (Source {fullscreen, QRect(640, 300, 640, 480), false}));
    // Being the source is not enough: redirection is wanted only once the window has been drawn,
    // as the check after the damage below shows.
    EXPECT_FALSE(followed.wantsRedirection(fullscreen));

    EXPECT_TRUE(followed.apply(event(Kind::damaged, fullscreen, 41))); // the game's next frame
    EXPECT_EQ(followed.source(), (Source {fullscreen, QRect(640, 300, 640, 480), true}));
    EXPECT_TRUE(followed.wantsRedirection(fullscreen));
    // True again for a second drawing, unlike WindowPaintState::apply(), which returns true only
    // for the first: here the result reports a change in what is read.
    EXPECT_TRUE(followed.apply(event(Kind::damaged, fullscreen, 42)));
    EXPECT_FALSE(followed.apply(event(Kind::damaged, managed, 42))) << "the window left behind is not read";

    // Back in its window: the drawing window moves back, the fullscreen one goes.
    followed.apply(event(Kind::reparented, drawing, 50, managed, QRect(0, 0, 640, 480)));
    // True because the source switches back to the managed window, although nothing was drawn by
    // this event.
    EXPECT_TRUE(followed.apply(event(Kind::unmapped, fullscreen, 50)));
    EXPECT_EQ(followed.state(), State::shown);
    EXPECT_EQ(followed.source(), (Source {managed, {}, true}));
    EXPECT_FALSE(followed.wantsRedirection(fullscreen));
    // The end at 51 precedes the map at 60, so the report at 60 below counts as a drawing even
    // though it shares the map's number.
    followed.apply(event(Kind::redirectionEnded, fullscreen, 51));

    // Fullscreen again: awaits the game's drawing there again.
    followed.apply(event(Kind::mapped, fullscreen, 60));
    // No configured event comes this time, so the frame set on the first entry must have outlived
    // the unmap. The drawing window also arrives after the map.
    followed.apply(event(Kind::reparented, drawing, 60, fullscreen, QRect(640, 300, 640, 480)));
    followed.apply(event(Kind::mapped, drawing, 60, fullscreen));
    EXPECT_EQ(followed.source(), (Source {fullscreen, QRect(640, 300, 640, 480), false}));
    EXPECT_TRUE(followed.apply(event(Kind::damaged, fullscreen, 60)));
    EXPECT_TRUE(followed.source().isDrawn);
}

TEST(FollowedWindow, StartedFullscreenItIsReadFromItsFullscreenWindowAtOnce)
{
    FollowedWindow followed(managed, WindowPaintState(WindowPaintState::Phase::drawn, 10), clientMask, root, monitor);
    followed.setMonitors({monitor});
    // Already mapped and drawn when first reported, so the watch that starts next must not put it
    // back to awaiting paint.
    followed.apply({.kind = Kind::created,
        .window = fullscreen,
        .sequence = 11,
        .parent = root,
        .frame = monitor,
        .overrideRedirect = true,
        .mapped = true,
        .drawn = true});
    followed.apply(event(Kind::watchStarted, fullscreen, 12));
    // A mapped child narrows the area read from the whole monitor to the child's frame.
    followed.apply({.kind = Kind::created,
        .window = drawing,
        .sequence = 13,
        .parent = fullscreen,
        .frame = QRect(640, 300, 640, 480),
        .mapped = true});
    EXPECT_EQ(followed.state(), State::coveredByFullscreen);
    EXPECT_EQ(followed.source(), (Source {fullscreen, QRect(640, 300, 640, 480), true}));

    // Closed: the window left behind is read again.
    followed.apply(event(Kind::destroyed, drawing, 20, fullscreen));
    EXPECT_EQ(followed.source(), (Source {fullscreen, monitor, true})) << "nothing drawn into inside it: all of it";
    EXPECT_TRUE(followed.apply(event(Kind::destroyed, fullscreen, 21)));
    EXPECT_EQ(followed.state(), State::shown);
    // A destroyed window must also leave the list of own windows, not merely stop being the
    // source.
    EXPECT_TRUE(followed.ownWindows().empty());
}

// Each row varies owner, override-redirect, frame or monitors, and a window has to pass on all of
// them to be read.
TEST(FollowedWindow, OnlyAWindowOfItsOwnProgramThatCoversAMonitorIsRead)
{
    struct Case
    {
        const char *name;
        std::uint32_t window;
        bool overrideRedirect;
        QRect frame;
        // When empty, the root geometry given to the constructor stands in. When filled, it takes
        // precedence: the 640x480 row covers its monitor although the root is still passed as
        // 1920x1080.
        std::vector<QRect> monitors;
        bool covers;
    };
    const Case cases[] = {
        {"its fullscreen window", fullscreen, true, monitor, {monitor}, true},
        {"its menu", fullscreen, true, QRect(100, 100, 200, 300), {monitor}, false},
        {"another program's fullscreen window", otherClients, true, monitor, {monitor}, false},
        {"a managed window of its own", fullscreen, false, monitor, {monitor}, false},
        {"the second of two monitors", fullscreen, true, QRect(1920, 0, 1280, 1024), {monitor, QRect(1920, 0, 1280, 1024)}, true},
        {"a mode switched to 640x480", fullscreen, true, QRect(0, 0, 640, 480), {QRect(0, 0, 640, 480)}, true},
        {"no monitor known: the root's size", fullscreen, true, monitor, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FollowedWindow followed(managed, WindowPaintState(WindowPaintState::Phase::drawn, 10), clientMask, root, monitor);
        followed.setMonitors(c.monitors);
        followed.apply(created(c.window, root, c.frame, c.overrideRedirect, 11));
        // No watch is started for this window, and none is needed: the covered state depends on
        // its being mapped and covering a monitor, not on whether it has drawn.
        followed.apply(event(Kind::mapped, c.window, 12));
        EXPECT_EQ(followed.state(), c.covers ? State::coveredByFullscreen : State::shown);
        EXPECT_EQ(followed.source().window, c.covers ? c.window : managed);
    }
}

TEST(FollowedWindow, TheFollowedWindowsOwnStatesWithoutAFullscreenWindow)
{
    FollowedWindow followed(managed, WindowPaintState(WindowPaintState::Phase::unmapped, 10), clientMask, root, monitor);
    followed.apply(event(Kind::watchStarted, managed, 9));
    EXPECT_EQ(followed.state(), State::unmapped);
    EXPECT_FALSE(followed.wantsRedirection(managed));
    // The event names the window itself as parent instead of root, and must still be followed. It
    // returns false because a map alone brings no picture to read.
    EXPECT_FALSE(followed.apply(event(Kind::mapped, managed, 11, managed)));
    EXPECT_EQ(followed.state(), State::awaitingPaint);
    EXPECT_FALSE(followed.source().isDrawn);
    EXPECT_TRUE(followed.apply(event(Kind::damaged, managed, 12)));
    EXPECT_EQ(followed.state(), State::shown);
    EXPECT_TRUE(followed.wantsRedirection(managed));
    // Losing the picture is a change too, so this returns true even though there is nothing left
    // to read.
    EXPECT_TRUE(followed.apply(event(Kind::unmapped, managed, 13, managed)));
    EXPECT_EQ(followed.state(), State::unmapped);
    EXPECT_FALSE(followed.wantsRedirection(managed));
}
