#include "platform/screen/window_paint_tracker.h"
#include "platform/screen/x11_grabber.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

X11TestWindow::Pattern solid(uint32_t colour)
{
    return [colour](int, int) { return colour; };
}

// A redirection of one window, as a compositing manager or a capture makes it, on a connection of its own.
class Redirection
{
public:
    Redirection(uint32_t window, xcb_composite_redirect_t update)
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        xcb_connection_t *c = m_connection.get();
        std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        xcb_composite_redirect_window(c, window, update);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

private:
    struct Disconnect
    {
        void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
};

class WindowPaintTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override { OMBRIX_REQUIRE(missingX11); }
};

} // namespace

TEST_F(WindowPaintTrackerTest, AWindowMappedWhileWatchedAwaitsItsFirstDrawingEachTimeItIsMapped)
{
    WindowPaintTracker tracker;
    ASSERT_TRUE(tracker.isWatching());
    X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(0xff00ff)});
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(0x00ff00), .map = false, .drawsLate = true});

    struct Step
    {
        const char *name;
        std::function<void()> act;
        bool awaiting;
    };
    const Step steps[] = {
        {"made, not mapped", [] {}, false},
        {"mapped: it shows what is beneath it", [&] { game.map(); }, true},
        {"asked again, with nothing drawn", [] {}, true},
        {"another window draws", [&] { beneath.setPattern(solid(0xffff00)); }, true},
        {"it draws", [&] { game.draw(); }, false},
        {"unmapped", [&] { game.unmap(); }, false},
        {"mapped again", [&] { game.map(); }, true},
        {"it draws again", [&] { game.draw(); }, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(tracker.isAwaitingFirstPaint(game.id()), step.awaiting);
    }
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(beneath.id()));
}

TEST_F(WindowPaintTrackerTest, TheServersOwnPaintingCountsAndWhatItDidNotSeeCountsAsDrawn)
{
    // Made before the watch began: its map is no news to the tracker.
    X11TestWindow older({.frame = {100, 100, 320, 240}, .map = false, .drawsLate = true});
    WindowPaintTracker tracker;
    ASSERT_TRUE(tracker.isWatching());
    older.map();
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(older.id()));

    // A background the server paints at the map is the window's own picture.
    X11TestWindow painted({.frame = {500, 100, 320, 240}, .pattern = solid(0x0000ff)});
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(painted.id()));

    EXPECT_FALSE(tracker.isAwaitingFirstPaint(0));
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(0x7fffffff)); // no such window
}

TEST_F(WindowPaintTrackerTest, AWindowRedirectedWhenMappedCountsAsDrawn)
{
    // Its own pixmap may be reported as damage at the map, which no report
    // tells apart from a drawing: a capture of it is never held back.
    for (const auto update : {XCB_COMPOSITE_REDIRECT_AUTOMATIC, XCB_COMPOSITE_REDIRECT_MANUAL}) {
        SCOPED_TRACE(update == XCB_COMPOSITE_REDIRECT_AUTOMATIC ? "automatic" : "manual");
        WindowPaintTracker tracker;
        ASSERT_TRUE(tracker.isWatching());
        X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(0x00ff00), .map = false, .drawsLate = true});
        const Redirection compositor(game.id(), update);
        ASSERT_FALSE(tracker.isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
        game.map();
        EXPECT_FALSE(tracker.isAwaitingFirstPaint(game.id()));
        game.draw();
        EXPECT_FALSE(tracker.isAwaitingFirstPaint(game.id()));
    }
}

TEST_F(WindowPaintTrackerTest, ACaptureThatComesAndGoesIsNoDrawingSoTheNextOneWaitsToo)
{
    WindowPaintTracker &tracker = WindowPaintTracker::shared(); // the one captures tell
    ASSERT_TRUE(tracker.isWatching());
    X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(0xff00ff)});
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(0x00ff00), .map = false, .drawsLate = true});
    ASSERT_FALSE(tracker.isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
    game.map();
    ASSERT_TRUE(tracker.isAwaitingFirstPaint(game.id()));
    // A capture restarted while the game loads.
    for (int capture = 0; capture < 3; ++capture) {
        auto grabber = X11Grabber::open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
        ASSERT_TRUE(grabber.has_value());
        auto picture = (*grabber)->grab();
        ASSERT_TRUE(picture.has_value());
        EXPECT_FALSE(picture->isFresh) << capture;
        EXPECT_TRUE(tracker.isAwaitingFirstPaint(game.id())) << capture;
    }
    EXPECT_TRUE(tracker.isAwaitingFirstPaint(game.id()));

    // One that sees the first drawing leaves the window drawn.
    {
        auto grabber = X11Grabber::open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
        ASSERT_TRUE(grabber.has_value());
        game.draw();
        ASSERT_TRUE((*grabber)->hasChanges().has_value());
    }
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(game.id()));
}
