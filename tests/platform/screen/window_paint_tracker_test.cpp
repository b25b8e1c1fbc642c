#include "platform/screen/window_paint_tracker.h"
#include "platform/screen/x11_grabber.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <QThread>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>

namespace {

X11TestWindow::Pattern solid(uint32_t colour)
{
    return [colour](int, int) { return colour; };
}

// A top-level InputOnly window (one that takes input over others and is
// never drawn), on a connection of its own.
class InputOnlyWindow
{
public:
    InputOnlyWindow()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        xcb_connection_t *c = m_connection.get();
        m_window = xcb_generate_id(c);
        xcb_create_window(c, 0, m_window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 100, 100, 320, 240, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        sync();
    }

    uint32_t id() const { return m_window; }
    void map() { xcb_map_window(m_connection.get(), m_window), sync(); }
    void unmap() { xcb_unmap_window(m_connection.get(), m_window), sync(); }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr)); }

    struct Disconnect
    {
        void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    uint32_t m_window = 0;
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
        const X11Redirection compositor(game.id(), update == XCB_COMPOSITE_REDIRECT_MANUAL);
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

TEST_F(WindowPaintTrackerTest, AnInputOnlyWindowNeverReadsAsAwaitingItsFirstDrawing)
{
    // Nothing is ever drawn into it, so nothing would ever end the wait.
    WindowPaintTracker tracker;
    ASSERT_TRUE(tracker.isWatching());
    InputOnlyWindow window;
    EXPECT_FALSE(tracker.isAwaitingFirstPaint(window.id()));
    for (int map = 0; map < 2; ++map) {
        window.map();
        EXPECT_FALSE(tracker.isAwaitingFirstPaint(window.id())) << map;
        window.unmap();
    }
    // A window that does draw, mapped after it, still awaits its drawing.
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(0x00ff00), .map = false, .drawsLate = true});
    ASSERT_FALSE(tracker.isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
    game.map();
    EXPECT_TRUE(tracker.isAwaitingFirstPaint(game.id()));
}

TEST(WindowPaintTrackerStop, AQuestionWaitingForAStoppedServerIsAnsweredWhenTheTrackerStops)
{
    TestDisplay display;
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    const TestDisplay::Current current(display);
    // A limit far beyond the test's bounds: only the stop can answer.
    auto tracker = std::make_unique<WindowPaintTracker>(std::chrono::minutes(10));
    ASSERT_TRUE(tracker->isWatching());
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(0x00ff00), .map = false, .drawsLate = true});
    ASSERT_FALSE(tracker->isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
    game.map();
    ASSERT_TRUE(tracker->isAwaitingFirstPaint(game.id()));

    display.pause();
    auto answer = std::async(std::launch::async, [&] { return tracker->isAwaitingFirstPaint(game.id()); });
    (void)Bounds::pollUntil([&] { return tracker->waitingQuestions() != 0; });
    ASSERT_EQ(tracker->waitingQuestions(), 1u);
    auto stopped = std::async(std::launch::async, [&] { tracker.reset(); });
    // Bounded only so that a question left waiting fails here instead of
    // hanging the test; the stop takes milliseconds.
    const bool answered = answer.wait_for(Bounds::hang) == std::future_status::ready;
    const bool stoppedInTime = stopped.wait_for(Bounds::hang) == std::future_status::ready;
    display.resume();
    ASSERT_TRUE(answered && stoppedInTime);
    EXPECT_FALSE(answer.get()); // it cannot tell: "drawn", so no capture is held back
}
