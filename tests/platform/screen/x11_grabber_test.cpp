#include "platform/screen/shareable_content.h"
#include "platform/screen/window_paint_tracker.h"
#include "platform/screen/x11_grabber.h"
#include "tests/support/bounds.h"
#include "tests/support/child_process.h"
#include "tests/support/fullscreen_game_windows.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/x_client_program.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

X11TestWindow::Pattern solid(uint32_t colour)
{
    return [colour](int, int) { return colour; };
}

uint32_t pixelAt(const BgraView &view, int x, int y)
{
    const uint8_t *p = view.data + std::ptrdiff_t(y) * view.stride + std::ptrdiff_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

std::optional<ScreenDisplay> displayNamed(const QString &name)
{
    const auto content = ShareableContent::current(true);
    if (!content)
        return std::nullopt;
    for (const auto &display : content->displays) {
        if (display.name == name)
            return display;
    }
    return std::nullopt;
}

std::unique_ptr<X11Grabber> open(const ScreenContentFilter &filter, bool showsCursor)
{
    auto grabber = X11Grabber::open(filter, showsCursor);
    EXPECT_TRUE(grabber.has_value()) << (grabber ? std::string() : grabber.error().description().toStdString());
    return grabber ? std::move(*grabber) : nullptr;
}

// Whether the grabber sees a change. Asked twice: the cursor check in the
// first answer is a round trip to the server, after which every event of
// what the test did before is in, so the second answer is final.
bool seesChange(X11Grabber &grabber)
{
    const auto first = grabber.hasChanges();
    const auto second = grabber.hasChanges();
    EXPECT_TRUE(first.has_value() && second.has_value());
    return (first && *first) || (second && *second);
}

// Reads a picture, after which nothing has changed.
void grabAndSettle(X11Grabber &grabber)
{
    auto picture = grabber.grab();
    ASSERT_TRUE(picture.has_value());
    EXPECT_FALSE(seesChange(grabber)) << "a change right after a picture was read";
}

struct Case
{
    const char *name;
    std::function<void()> act;
    bool changes;
};

class GrabberChangesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        X11TestWindow::warpPointer(1900, 1060); // off every captured area
    }
};

} // namespace

TEST_F(GrabberChangesTest, DisplayCaptureSeesChangesInsideItsMonitorOnly)
{
    X11TestWindow inside({.frame = {50, 550, 100, 100}, .pattern = solid(0xff0000)});
    X11TestWindow outside({.frame = {1000, 550, 100, 100}, .pattern = solid(0x00ff00)});
    X11TestWindow::setMonitor("DAMAGE-1", {0, 500, 600, 300});
    const auto display = displayNamed(QStringLiteral("DAMAGE-1"));
    ASSERT_TRUE(display.has_value());
    auto grabber = open({ScreenContentFilter::Kind::display, display->id, 0, display->frame, 1.0}, true);
    ASSERT_NE(grabber, nullptr);

    const Case cases[] = {
        {"nothing happens", [] {}, false},
        {"a window inside is repainted", [&] { inside.setPattern(solid(0x0000ff)), inside.sync(); }, true},
        {"a window on another part of the screen is repainted", [&] { outside.setPattern(solid(0xffffff)), outside.sync(); }, false},
        {"a window appears inside",
            [&] {
                outside.setGeometry({300, 600, 100, 100}), outside.sync();
            },
            true},
        {"a window outside goes away",
            [&] {
                X11TestWindow({.frame = {1200, 100, 50, 50}}).sync();
            },
            false},
        {"the pointer moves into the monitor", [] { X11TestWindow::warpPointer(200, 650); }, true},
        {"the pointer moves within it", [] { X11TestWindow::warpPointer(210, 660); }, true},
        {"the pointer leaves it", [] { X11TestWindow::warpPointer(1900, 1060); }, true},
        {"the pointer moves elsewhere outside", [] { X11TestWindow::warpPointer(1500, 200); }, false},
        {"the monitor changes its size",
            [] {
                X11TestWindow::deleteMonitor("DAMAGE-1");
                X11TestWindow::setMonitor("DAMAGE-1", {0, 500, 640, 300});
            },
            true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        grabAndSettle(*grabber);
        c.act();
        EXPECT_EQ(seesChange(*grabber), c.changes);
    }
    // A change is read: the picture shows the window as repainted.
    auto picture = grabber->grab();
    ASSERT_TRUE(picture.has_value() && picture->isFresh);
    EXPECT_EQ(grabber->contentSize(), QSize(640, 300));
    EXPECT_EQ(pixelAt(picture->view, 100, 100), 0x0000ffu);
    X11TestWindow::deleteMonitor("DAMAGE-1");
}

TEST_F(GrabberChangesTest, WindowCaptureSeesItsOwnPaintingAndShapeOnly)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = solid(0xff0000)});
    X11TestWindow other({.frame = {600, 100, 100, 100}, .pattern = solid(0x00ff00)});
    auto grabber = open({ScreenContentFilter::Kind::window, 0, window.id(), QRect(0, 0, 320, 240), 1.0}, true);
    ASSERT_NE(grabber, nullptr);

    const Case cases[] = {
        {"nothing happens", [] {}, false},
        {"the window is repainted", [&] { window.setPattern(solid(0x0000ff)), window.sync(); }, true},
        {"another window is repainted", [&] { other.setPattern(solid(0xffffff)), other.sync(); }, false},
        // Covered parts of the window are still read from its own picture.
        {"another window moves over it",
            [&] {
                other.setGeometry({150, 150, 100, 100}), other.sync();
            },
            false},
        {"the pointer moves into it", [] { X11TestWindow::warpPointer(200, 200); }, true},
        {"the pointer leaves it", [] { X11TestWindow::warpPointer(1900, 1060); }, true},
        {"the window is resized",
            [&] {
                window.setGeometry({100, 100, 400, 240}), window.sync();
            },
            true},
        {"the window is unmapped", [&] { window.unmap(), window.sync(); }, true},
        {"the window stays unmapped", [] {}, false},
        {"the window is mapped again", [&] { window.map(), window.sync(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        grabAndSettle(*grabber);
        c.act();
        EXPECT_EQ(seesChange(*grabber), c.changes);
    }
    auto picture = grabber->grab();
    ASSERT_TRUE(picture.has_value() && picture->isFresh);
    EXPECT_EQ(grabber->contentSize(), QSize(400, 240));
    EXPECT_EQ(pixelAt(picture->view, 80, 80), 0x0000ffu);
}

TEST_F(GrabberChangesTest, WithoutTheCursorDrawnItsMovesAreNoChange)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = solid(0xff0000)});
    auto grabber = open({ScreenContentFilter::Kind::window, 0, window.id(), QRect(0, 0, 320, 240), 1.0}, false);
    ASSERT_NE(grabber, nullptr);
    grabAndSettle(*grabber);
    X11TestWindow::warpPointer(200, 200);
    window.sync();
    EXPECT_FALSE(seesChange(*grabber));
    window.setPattern(solid(0x00ff00));
    window.sync();
    EXPECT_TRUE(seesChange(*grabber));
}

TEST_F(GrabberChangesTest, ReportsAClosedWindowAsTheGrabDoes)
{
    auto window = std::make_unique<X11TestWindow>(X11TestWindow::Options {.frame = {100, 100, 320, 240}});
    auto grabber = open({ScreenContentFilter::Kind::window, 0, window->id(), QRect(0, 0, 320, 240), 1.0}, true);
    ASSERT_NE(grabber, nullptr);
    grabAndSettle(*grabber);
    window.reset();
    X11TestWindow({}).sync(); // the destruction is through
    std::expected<bool, ScreenError> changes = true;
    for (int i = 0; i < 2 && changes; ++i)
        changes = grabber->hasChanges();
    ASSERT_FALSE(changes.has_value());
    EXPECT_EQ(changes.error().code, ScreenError::Code::windowClosed);
}

TEST_F(GrabberChangesTest, WhileALeftOutProcessHasAWindowOverTheAreaEveryPictureIsRead)
{
    const auto display = displayNamed(QStringLiteral("screen"));
    ASSERT_TRUE(display.has_value());
    ScreenContentFilter filter {ScreenContentFilter::Kind::display, display->id, 0, display->frame, 1.0};
    filter.excludedProcess = getpid();
    auto grabber = open(filter, false);
    ASSERT_NE(grabber, nullptr);
    grabAndSettle(*grabber);

    X11TestWindow ours({.frame = {100, 100, 200, 200}, .pid = getpid(), .pattern = solid(0xff00ff)});
    ours.sync();
    for (int picture = 0; picture < 3; ++picture) {
        EXPECT_TRUE(seesChange(*grabber)) << picture;
        ASSERT_TRUE(grabber->grab().has_value());
    }
}

namespace {

// The centre of the picture grab() reads; nothing when it gives none.
std::optional<uint32_t> grabCentre(X11Grabber &grabber)
{
    auto picture = grabber.grab();
    EXPECT_TRUE(picture.has_value());
    if (!picture || !picture->isFresh)
        return std::nullopt;
    return pixelAt(picture->view, grabber.contentSize().width() / 2, grabber.contentSize().height() / 2);
}

constexpr uint32_t beneathColour = 0xff00ff;
constexpr uint32_t gameColour = 0x00ff00;

} // namespace

TEST_F(GrabberChangesTest, AWindowMappedWhileCapturedGivesNoPictureUntilItDraws)
{
    X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(beneathColour)});
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(gameColour), .map = false, .drawsLate = true});
    auto grabber = open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
    ASSERT_NE(grabber, nullptr);

    struct Step
    {
        const char *name;
        std::function<void()> act;
        bool changes;
        std::optional<uint32_t> picture;
    };
    const Step steps[] = {
        {"unmapped when the capture starts", [] {}, true, std::nullopt},
        // Until it draws it shows what lies beneath it.
        {"mapped, nothing drawn", [&] { game.map(); }, true, std::nullopt},
        {"still nothing drawn", [] {}, false, std::nullopt},
        {"the window beneath it changes", [&] { beneath.setPattern(solid(0xffff00)); }, false, std::nullopt},
        {"it draws", [&] { game.draw(); }, true, gameColour},
        {"it draws the same again", [&] { game.draw(); }, true, gameColour},
        {"unmapped", [&] { game.unmap(); }, true, std::nullopt},
        {"mapped again, nothing drawn", [&] { game.map(); }, true, std::nullopt},
        {"it draws after the map", [&] { game.draw(); }, true, gameColour},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(seesChange(*grabber), step.changes);
        EXPECT_EQ(grabCentre(*grabber), step.picture);
    }
}

// Hidden and shown again before the capture read either: the server maps
// it while still redirected, so its picture starts as a copy of what lay
// beneath it, and ending the redirection puts that on the screen. Only its
// next drawing is read.
TEST_F(GrabberChangesTest, AWindowShownAgainBeforeTheCaptureSawItHiddenIsReadOnlyOnceItDrawsAgain)
{
    X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(beneathColour)});
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(gameColour), .drawsLate = true});
    game.draw();
    auto grabber = open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
    ASSERT_NE(grabber, nullptr);
    ASSERT_EQ(grabCentre(*grabber), gameColour);

    game.unmap();
    game.map();
    for (int look = 0; look < 3; ++look) {
        SCOPED_TRACE(look);
        (void)seesChange(*grabber);
        EXPECT_EQ(grabCentre(*grabber), std::nullopt) << "what lay beneath it";
    }
    game.draw();
    EXPECT_TRUE(seesChange(*grabber));
    EXPECT_EQ(grabCentre(*grabber), gameColour);
}

TEST_F(GrabberChangesTest, AWindowMappedJustBeforeTheCaptureWaitsForItsFirstDrawingOnlyWhenItHasNotDrawn)
{
    WindowPaintTracker &tracker = WindowPaintTracker::shared(); // as the capture engine starts it
    ASSERT_TRUE(tracker.isWatching());
    for (const bool drewBefore : {true, false}) {
        SCOPED_TRACE(drewBefore ? "drawn before the capture" : "not drawn yet");
        X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(beneathColour)});
        X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(gameColour), .map = false, .drawsLate = true});
        ASSERT_FALSE(tracker.isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
        game.map();
        ASSERT_TRUE(tracker.isAwaitingFirstPaint(game.id()));
        if (drewBefore)
            game.draw();
        auto grabber = open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
        ASSERT_NE(grabber, nullptr);
        if (drewBefore) {
            EXPECT_EQ(grabCentre(*grabber), gameColour); // at once, though nothing is drawn any more
            continue;
        }
        EXPECT_EQ(grabCentre(*grabber), std::nullopt);
        EXPECT_FALSE(seesChange(*grabber));
        EXPECT_EQ(grabCentre(*grabber), std::nullopt);
        game.draw();
        EXPECT_TRUE(seesChange(*grabber));
        EXPECT_EQ(grabCentre(*grabber), gameColour);
    }
}

namespace {

// The first picture a capture reads; nothing when none comes within 10 s.
std::optional<uint32_t> firstPicture(X11Grabber &grabber)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto changes = grabber.hasChanges();
        if (!changes)
            return std::nullopt;
        if (*changes) {
            if (const auto centre = grabCentre(grabber))
                return centre;
        }
        QThread::msleep(10);
    }
    return std::nullopt;
}

// Whether a client other than the test (a compositing manager) redirects
// the mapped window: only then has it a pixmap of its own to name.
bool isRedirected(uint32_t window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const uint32_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t *error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
    const bool redirected = error == nullptr && !xcb_connection_has_error(c);
    std::free(error);
    if (redirected)
        xcb_free_pixmap(c, pixmap);
    xcb_disconnect(c);
    return redirected;
}

// xcompmgr, a compositing manager, on the display; returned once it
// redirects the mapped window `probe` (or after 10 s).
std::unique_ptr<ChildProcess> startCompositor(const TestDisplay &display, uint32_t probe)
{
    auto compositor = std::make_unique<ChildProcess>(ChildProcess::Options {
        .program = QStringLiteral("/usr/bin/xcompmgr"), .arguments = {}, .environment = {QStringLiteral("DISPLAY=") + display.name()}});
    (void)Bounds::pollUntil([&] { return compositor->pid() <= 0 || isRedirected(probe); }, std::chrono::milliseconds(20));
    return compositor;
}

} // namespace

// The server reports a window's map as damage of its own when the window
// is redirected automatically (by another capture program, say), not when
// a compositing manager redirects it, nor when nothing does: whichever,
// the program's one drawing, right after its map, is what the capture reads.
TEST(GrabberFirstDrawing, AWindowThatDrawsOnceRightAfterItsMapIsCapturedWhetherOrNotItsMapIsReported)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/xcompmgr"))) << "xcompmgr is not installed (scripts/install-deps)";
    enum class Setting { alone, compositingManager, anotherCapture };
    for (const Setting setting : {Setting::alone, Setting::compositingManager, Setting::anotherCapture}) {
        SCOPED_TRACE(setting == Setting::alone           ? "nothing redirects it"
                : setting == Setting::compositingManager ? "a compositing manager redirects it"
                                                         : "another capture redirects it");
        TestDisplay display;
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        const TestDisplay::Current current(display);
        X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = solid(beneathColour)});
        std::unique_ptr<ChildProcess> compositor;
        if (setting == Setting::compositingManager) {
            compositor = startCompositor(display, beneath.id());
            ASSERT_TRUE(isRedirected(beneath.id())) << "xcompmgr did not start compositing";
        }
        X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = solid(gameColour), .map = false, .drawsLate = true});
        std::optional<X11Redirection> anotherCapture;
        if (setting == Setting::anotherCapture)
            anotherCapture.emplace(game.id(), false);
        auto grabber = open({ScreenContentFilter::Kind::window, 0, game.id(), QRect(0, 0, 320, 240), 1.0}, false);
        ASSERT_NE(grabber, nullptr);
        EXPECT_EQ(grabCentre(*grabber), std::nullopt);

        // Mapped and drawn once, with no capture call in between; it never draws again.
        game.map();
        game.draw();
        EXPECT_EQ(firstPicture(*grabber), gameColour);
    }
}

namespace {

// Maps or unmaps a window of another program, as a window manager does, on a connection of its own.
void setMapped(uint32_t window, bool mapped)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (mapped)
        xcb_map_window(c, window);
    else
        xcb_unmap_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

} // namespace

// A program no one here made, hidden and shown again as a window manager
// does: each time it is shown, the capture waits for its painting and then
// reads it, composited or not.
TEST(GrabberFirstDrawing, AThirdPartyWindowShownAgainIsCapturedAgainWithOrWithoutACompositingManager)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "xterm is not installed (scripts/install-deps)";
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/xcompmgr"))) << "xcompmgr is not installed (scripts/install-deps)";
    constexpr uint32_t terminalColour = 0x3366cc; // its background, and its text in the same colour
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "compositing manager" : "no compositing manager");
        TestDisplay display;
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        const TestDisplay::Current current(display);
        X11TestWindow beneath({.frame = {0, 0, 640, 480}, .pattern = solid(beneathColour)});
        std::unique_ptr<ChildProcess> compositor;
        if (composited) {
            compositor = startCompositor(display, beneath.id());
            ASSERT_TRUE(isRedirected(beneath.id())) << "xcompmgr did not start compositing";
        }
        XClientProgram terminal({.frame = {40, 40, 0, 0}});
        ASSERT_NE(terminal.window(), 0u);
        const QRect frame(QPoint(0, 0), terminal.frame().size());
        auto grabber = open({ScreenContentFilter::Kind::window, 0, terminal.window(), frame, 1.0}, false);
        ASSERT_NE(grabber, nullptr);
        EXPECT_EQ(firstPicture(*grabber), terminalColour);
        for (int shown = 0; shown < 2; ++shown) {
            setMapped(terminal.window(), false);
            EXPECT_TRUE(seesChange(*grabber)) << shown;
            EXPECT_EQ(grabCentre(*grabber), std::nullopt) << shown;
            setMapped(terminal.window(), true);
            EXPECT_EQ(firstPicture(*grabber), terminalColour) << shown;
        }
    }
}

namespace {

// Reads pictures until one shows `colour` at the centre and in a corner of
// its content (10 s at most); false when none did.
bool readsSolid(X11Grabber &grabber, uint32_t colour)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto changes = grabber.hasChanges();
        if (!changes)
            return false;
        if (*changes) {
            auto picture = grabber.grab();
            if (!picture)
                return false;
            const QSize size = grabber.contentSize();
            if (picture->isFresh && pixelAt(picture->view, size.width() / 2, size.height() / 2) == colour
                && pixelAt(picture->view, 1, 1) == colour && pixelAt(picture->view, size.width() - 2, size.height() - 2) == colour)
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

} // namespace

// A capture of the fixture game's managed window, once its first picture
// (the game drawn green) is read; none when either fails.
std::unique_ptr<X11Grabber> openOnWindowedGame(FullscreenGameWindows &game, QSize size)
{
    game.draw(0x00ff00);
    auto grabber = open({ScreenContentFilter::Kind::window, 0, game.managed(), QRect(QPoint(0, 0), size), 1.0}, false);
    if (!grabber || !readsSolid(*grabber, 0x00ff00))
        return nullptr;
    return grabber;
}

// SDL 1.2 plays fullscreen in an override-redirect window of its own that
// covers the screen and moves its drawing there; its managed window stays
// mapped behind, black. The capture of the managed window reads the game's
// drawing there, at the size it had, and back in its window afterwards,
// without ending.
TEST_F(GrabberChangesTest, AGameGoingFullscreenInAWindowOfItsOwnIsReadThereAtItsSizeAndBackAgain)
{
    const QRect frame(100, 100, 320, 240);
    FullscreenGameWindows game(frame);
    auto grabber = openOnWindowedGame(game, frame.size());
    ASSERT_NE(grabber, nullptr) << "no grabber, or no green picture from it";

    constexpr uint32_t colours[] = {0xff0000, 0x0000ff, 0xffff00};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        game.enterFullscreen();
        for (const uint32_t colour : colours) {
            game.draw(colour);
            EXPECT_TRUE(readsSolid(*grabber, colour)) << std::hex << colour;
            EXPECT_EQ(grabber->contentSize(), frame.size()) << "the part it draws into, not the black around it";
        }
        game.leaveFullscreen();
        game.draw(0x00ffff);
        EXPECT_TRUE(readsSolid(*grabber, 0x00ffff));
        EXPECT_EQ(grabber->contentSize(), frame.size());
    }
}

TEST_F(GrabberChangesTest, AGameStartedFullscreenInAWindowOfItsOwnIsReadThereFromItsFirstPicture)
{
    WindowPaintTracker::shared(); // as the capture engine starts it, before the game
    const QRect frame(100, 100, 320, 240);
    FullscreenGameWindows game(frame);
    game.enterFullscreen();
    game.draw(0xff0000);
    auto grabber = open({ScreenContentFilter::Kind::window, 0, game.managed(), QRect(QPoint(0, 0), frame.size()), 1.0}, false);
    ASSERT_NE(grabber, nullptr);
    EXPECT_TRUE(readsSolid(*grabber, 0xff0000));
    EXPECT_EQ(grabber->contentSize(), frame.size());
    game.draw(0x0000ff);
    EXPECT_TRUE(readsSolid(*grabber, 0x0000ff));
    game.leaveFullscreen();
    game.draw(0x00ff00);
    EXPECT_TRUE(readsSolid(*grabber, 0x00ff00));
}

// The game moves its drawing into its fullscreen window while a picture is
// being read: the server handles the move before the read, and the capture
// sees it only after. That picture (the whole screen-sized window, not cut to
// where the game draws) is never given; the next one is the game's.
TEST_F(GrabberChangesTest, APictureReadWhileTheGameMovedItsDrawingIsNotGiven)
{
    const QRect frame(100, 100, 320, 240);
    FullscreenGameWindows game(frame);
    auto grabber = openOnWindowedGame(game, frame.size());
    ASSERT_NE(grabber, nullptr) << "no grabber, or no green picture from it";

    // The fullscreen window shows, black, with nothing in it yet: read whole.
    game.showFullscreenWindow();
    ASSERT_TRUE(readsSolid(*grabber, 0x000000));
    // The next read is sent while the server handles only the game, which
    // then moves its drawing in and draws before letting the read through.
    game.holdServer();
    std::optional<QSize> givenSize;
    std::optional<uint32_t> givenCorner;
    std::thread reading([&] {
        auto picture = grabber->grab();
        if (picture && picture->isFresh) {
            givenSize = grabber->contentSize();
            givenCorner = pixelAt(picture->view, 1, 1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the read is on its way, waiting
    game.moveDrawingIntoFullscreen();
    game.draw(0x0000ff);
    game.releaseServer();
    reading.join();
    if (givenSize) {
        EXPECT_EQ(*givenSize, frame.size()) << "a picture of the whole fullscreen window";
        EXPECT_EQ(givenCorner, 0x0000ffu);
    }
    EXPECT_TRUE(readsSolid(*grabber, 0x0000ff));
    EXPECT_EQ(grabber->contentSize(), frame.size());
}

// The end of a capture waits for nothing from the server, so neither a
// server that stopped answering nor one that died holds it: here the
// capture ends while the window it follows awaits its first drawing.
TEST(GrabberEnd, ACaptureEndsAtOnceWhenItsServerStoppedOrDied)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        TestDisplay display;
        ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
        const TestDisplay::Current current(display);
        auto game = std::make_unique<X11TestWindow>(
            X11TestWindow::Options {.frame = {100, 100, 320, 240}, .pattern = solid(gameColour), .map = false, .drawsLate = true});
        auto grabber = open({ScreenContentFilter::Kind::window, 0, game->id(), QRect(0, 0, 320, 240), 1.0}, false);
        ASSERT_NE(grabber, nullptr);
        game->map();
        EXPECT_TRUE(seesChange(*grabber)); // the map is read: the window shows what is beneath it
        EXPECT_EQ(grabCentre(*grabber), std::nullopt);

        if (killed)
            display.kill();
        else
            display.pause();
        auto ended = std::async(std::launch::async, [&] { grabber.reset(); });
        // Bounded only so that a capture stuck on the server fails here
        // instead of hanging the test; the end takes milliseconds.
        const bool endedWhileStopped = ended.wait_for(Bounds::hang) == std::future_status::ready;
        display.resume();
        ended.wait();
        EXPECT_TRUE(endedWhileStopped);
        game.reset();
    }
}
