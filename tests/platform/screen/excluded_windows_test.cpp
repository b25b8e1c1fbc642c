/*
 * Opens X11 windows, some marked with this process's own pid, and compares what the grabber or a
 * stream captures, pixel by pixel, with a picture computed from the windows that should remain. A
 * test lists the other programs' windows as Shown records, sceneOf turns them into a colour
 * function, and matches or FrameChecker holds the captured pixels against it. Our windows are
 * painted in a colour that no scene contains, so a leak shows up as a difference. Windows stack in
 * the order they are created, which the tests use to put one above another.
 */
#include "platform/core/serial_queue.h"
#include "platform/screen/screen_stream.h"
#include "platform/screen/shareable_content.h"
#include "platform/screen/x11_grabber.h"
#include "tests/support/bounds.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t ours = 0xff00ff; // the colour of the windows left out
constexpr uint32_t black = 0x000000; // the test server's root

X11TestWindow::Pattern solid(uint32_t colour)
{
    return [colour](int, int) { return colour; };
}

// A window of another program as the capture should see it.
struct Shown
{
    QRect frame;
    X11TestWindow::Pattern pattern;
};

// The screen as it would be without our windows: the topmost of the others, else the root.
using Scene = std::function<uint32_t(int x, int y)>;

Scene sceneOf(
    std::vector<Shown> windows, Scene root = [](int, int) { return black; })
{
    return [windows = std::move(windows), root](int x, int y) {
        // The list runs from bottom to top, so the search goes backwards and the first hit is the
        // topmost window. Patterns take coordinates relative to their window: with a frame at
        // (200,100), screen pixel (225,100) asks the pattern for (25,0).
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->frame.contains(x, y))
                return it->pattern(x - it->frame.x(), y - it->frame.y());
        }
        return root(x, y);
    };
}

uint32_t pixelAt(const BgraView &view, int x, int y)
{
    // Pixels are stored as blue, green, red and an unused fourth byte, which is ignored; the bytes
    // ff 00 ff give 0xff00ff. The offset is computed in ptrdiff_t so that a large picture cannot
    // overflow an int.
    const uint8_t *p = view.data + std::ptrdiff_t(y) * view.stride + std::ptrdiff_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Every pixel of `area` against the scene; the first few differences.
::testing::AssertionResult matches(const BgraView &view, const QRect &area, const Scene &scene)
{
    int differences = 0;
    std::string first;
    // QRect's bottom and right are the last row and column inside it, hence the <=. An area 900
    // wide starting at 0 ends at column 899.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const uint32_t actual = pixelAt(view, x, y);
            const uint32_t expected = scene(x, y);
            // The count goes on past three for the total in the message; just the text stops
            // there.
            if (actual != expected && ++differences <= 3) {
                char text[96];
                std::snprintf(text, sizeof text, " (%d,%d) is %06x, not %06x;", x, y, actual, expected);
                first += text;
            }
        }
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " pixels differ:" << first;
}

// Gives nothing when the content cannot be read or when no display is named "screen"; SetUp turns
// that into a failure.
std::optional<ScreenDisplay> wholeScreen()
{
    const auto content = ShareableContent::current(true);
    if (!content)
        return std::nullopt;
    for (const auto &display : content->displays) {
        if (display.name == QLatin1String("screen"))
            return display;
    }
    return std::nullopt;
}

// A filter for the whole display without the windows of the given process. A process of 0 leaves
// nothing out.
ScreenContentFilter leavingOut(const ScreenDisplay &display, pid_t process)
{
    ScreenContentFilter filter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0};
    filter.excludedProcess = process;
    return filter;
}

// A connection of the test's own for what the helpers do not offer.
class RawConnection
{
public:
    RawConnection()
        : m_connection(xcb_connect(nullptr, nullptr))
    { }
    ~RawConnection() { xcb_disconnect(m_connection); }
    // The destructor closes the connection, so a copy would close it twice.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    uint32_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }
    // The server handles one connection's requests in order, so once this harmless question is
    // answered, the requests sent before it have been carried out. xcb allocates the reply with
    // malloc, which is why it goes to free.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    uint32_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        // Zero is no valid atom and stands for a failed request.
        const uint32_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }

private:
    xcb_connection_t *m_connection;
};

class ExcludedWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        // Parks the pointer in the far corner, outside the areas the tests compare; the largest of
        // them ends at 1400 by 900.
        X11TestWindow::warpPointer(1919, 1079);
        display = wholeScreen();
        ASSERT_TRUE(display.has_value());
    }

    // Records a failure and returns null when the capture cannot be opened, so callers check the
    // pointer before using it. The default process is the test itself, whose pid the windows
    // marked as ours carry.
    std::unique_ptr<X11Grabber> open(pid_t process = getpid())
    {
        auto grabber = X11Grabber::open(leavingOut(*display, process), false);
        EXPECT_TRUE(grabber.has_value()) << (grabber ? std::string() : grabber.error().description().toStdString());
        return grabber ? std::move(*grabber) : nullptr;
    }

    // A fresh picture; fails the test when there is none.
    BgraView grab(X11Grabber &grabber)
    {
        auto picture = grabber.grab();
        EXPECT_TRUE(picture.has_value());
        // An ASSERT cannot be used in a function that returns a value, so the failure is added by
        // hand and the empty view returned. Callers must test its data before reading pixels.
        if (!picture || !picture->isFresh) {
            ADD_FAILURE() << "no fresh picture";
            return {};
        }
        return picture->view;
    }

    std::optional<ScreenDisplay> display;
};

} // namespace

TEST_F(ExcludedWindowsTest, OurWindowsShowWhatLiesBeneathThemAndEverythingElseStaysExact)
{
    const Shown game {{200, 100, 400, 300}, [](int x, int y) { return (x / 20 + y / 20) % 2 ? 0xcc2222u : 0x22cc22u; }};
    const Shown above {{550, 150, 200, 100}, solid(0x2222cc)};
    const Shown otherMachine {{100, 500, 150, 100}, solid(0x888888)};
    X11TestWindow gameWindow({.frame = game.frame, .pattern = game.pattern});
    auto grabber = open();
    ASSERT_NE(grabber, nullptr);

    // Ours: over the game and the bare root, under another program's window;
    // one opened after the capture started; one that looks like ours but
    // names another machine, so its pid is not ours.
    X11TestWindow panel({.frame = {300, 200, 400, 300}, .pid = getpid(), .pattern = solid(ours)});
    // Created after the panel and so above it. The two overlap from (550,200) to (699,249), where
    // this window's colour must stay visible.
    X11TestWindow aboveWindow({.frame = above.frame, .pattern = above.pattern});
    X11TestWindow notOurs(
        {.frame = otherMachine.frame, .pid = getpid(), .clientMachine = "elsewhere.invalid", .pattern = otherMachine.pattern});
    const Scene scene = sceneOf({game, above, otherMachine});
    const QRect checked(0, 0, 900, 700);

    BgraView picture = grab(*grabber);
    ASSERT_TRUE(picture.data);
    EXPECT_TRUE(matches(picture, checked, scene));
    // The panel lies over the game window alone: aboveWindow is on top of it, and notOurs begins
    // at y 500, just below the panel's last row, 499.
    EXPECT_EQ(grabber->redirectedWindows(), 1u) << "only the window beneath ours";

    // Opened between two grabs and over the bare root, so the grabber has to notice a new window
    // that has nothing but the root beneath it.
    X11TestWindow dialog({.frame = {20, 20, 120, 80}, .pid = getpid(), .pattern = solid(ours)});
    picture = grab(*grabber);
    ASSERT_TRUE(picture.data);
    EXPECT_TRUE(matches(picture, checked, scene));
}

TEST_F(ExcludedWindowsTest, LeavesOutAWindowManagerFrameHoldingOurClient)
{
    const Shown game {{100, 100, 500, 400}, solid(0xcc2222)};
    X11TestWindow gameWindow({.frame = game.frame, .pattern = game.pattern});
    auto grabber = open();
    ASSERT_NE(grabber, nullptr);
    // A first picture is taken before the frame exists, so that the frame comes as a change to a
    // running capture.
    ASSERT_TRUE(grab(*grabber).data);

    // A frame of nobody's pid with a border and a title bar, holding our client.
    X11TestWindow frame({.frame = {250, 150, 300, 260}, .pattern = solid(0x444444), .map = false});
    X11TestWindow client({.frame = {0, 0, 280, 220}, .pid = getpid(), .pattern = solid(ours), .map = false});
    RawConnection wm;
    // At (10,30) the 280 by 220 client leaves 10 pixels of the 300 by 260 frame at the left, right
    // and bottom, and 30 at the top.
    xcb_reparent_window(wm.get(), client.id(), frame.id(), 10, 30);
    // Mapping the client first shows nothing while its parent is unmapped, so both appear together
    // when the frame is mapped.
    xcb_map_window(wm.get(), client.id());
    xcb_map_window(wm.get(), frame.id());
    // The grabber does not share this connection, and the server promises no order between
    // connections. Without the round trip, the grab could come before the frame is mapped.
    wm.sync();

    const BgraView picture = grab(*grabber);
    ASSERT_TRUE(picture.data);
    // The frame's own border and title bar must vanish along with the client, though the frame
    // carries no pid of ours.
    EXPECT_TRUE(matches(picture, QRect(0, 0, 800, 600), sceneOf({game})));
}

TEST_F(ExcludedWindowsTest, PaintsThePublishedWallpaperWhereNoWindowIsBeneath)
{
    // A wallpaper as desktops set it: the root's background pixmap, named
    // in _XROOTPMAP_ID.
    RawConnection desktop;
    xcb_connection_t *c = desktop.get();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t tile = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, tile, desktop.root(), 64, 64);
    const uint32_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, tile, 0, nullptr);
    // A checkerboard of 32-pixel squares repeating every 64. At (40,10) the two comparisons
    // differ, giving 0x996633; at (40,40) both are false and so equal, giving 0x336699.
    const auto wallpaper = [](int x, int y) { return (x % 64 < 32) == (y % 64 < 32) ? 0x336699u : 0x996633u; };
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            pixels.push_back(wallpaper(x, y));
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, tile, gc, 64, 64, 0, 0, 0, screen->root_depth, uint32_t(pixels.size() * 4),
        reinterpret_cast<const uint8_t *>(pixels.data()));
    xcb_change_window_attributes(c, desktop.root(), XCB_CW_BACK_PIXMAP, &tile);
    // A new background is not drawn until the window is cleared; a width and height of 0 reach to
    // the window's far edges.
    xcb_clear_area(c, 0, desktop.root(), 0, 0, 0, 0);
    const uint32_t rootPixmap = desktop.atom("_XROOTPMAP_ID");
    // The property holds just the pixmap's id. The pixmap belongs to this connection and is freed
    // when it closes, so desktop has to outlive the captures; being declared first, it is
    // destroyed last.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, desktop.root(), rootPixmap, XCB_ATOM_PIXMAP, 32, 1, &tile);
    desktop.sync();
    // Puts back the black root that the other scenes assume. It must run before the test can
    // return, whatever the outcome.
    const auto restore = [&] {
        const uint32_t blackPixel = screen->black_pixel;
        xcb_change_window_attributes(c, desktop.root(), XCB_CW_BACK_PIXEL, &blackPixel);
        xcb_delete_property(c, desktop.root(), rootPixmap);
        xcb_clear_area(c, 0, desktop.root(), 0, 0, 0, 0);
        desktop.sync();
    };

    auto grabber = open();
    X11TestWindow panel({.frame = {100, 100, 300, 200}, .pid = getpid(), .pattern = solid(ours)});
    // No ASSERT from here to restore: it would return early and leave the wallpaper on the server.
    // A missing grabber becomes an empty view, and the verdict is kept until after the clean-up.
    const BgraView picture = grabber ? grab(*grabber) : BgraView {};
    const ::testing::AssertionResult result
        = picture.data ? matches(picture, QRect(0, 0, 500, 400), sceneOf({}, wallpaper)) : ::testing::AssertionFailure() << "no picture";
    restore();
    EXPECT_TRUE(result);
}

TEST_F(ExcludedWindowsTest, FollowsOurWindowAsItMovesAppearsAndGoes)
{
    const Shown left {{100, 100, 300, 400}, solid(0xcc2222)};
    // Three colours split at column 150 and row 200, so that a piece taken from the wrong offset
    // shows. The local point (160,250) is 0xcccc22.
    const Shown right {{700, 100, 300, 400}, [](int x, int y) { return x < 150 ? 0x22cc22u : y < 200 ? 0x2222ccu : 0xcccc22u; }};
    X11TestWindow leftWindow({.frame = left.frame, .pattern = left.pattern});
    X11TestWindow rightWindow({.frame = right.frame, .pattern = right.pattern});
    const Scene scene = sceneOf({left, right});
    const QRect checked(0, 0, 1200, 700);
    auto grabber = open();
    ASSERT_NE(grabber, nullptr);

    X11TestWindow panel({.frame = {0, 150, 250, 200}, .pid = getpid(), .pattern = solid(ours)});
    // Sixteen positions, from the left window across the bare root to the right one, each grabbed
    // straight after the move. The panel also sinks from y 150 to 240, so both coordinates change.
    for (int x = 0; x <= 900; x += 60) {
        panel.setGeometry({x, 150 + x / 10, 250, 200});
        const BgraView picture = grab(*grabber);
        ASSERT_TRUE(picture.data);
        ASSERT_TRUE(matches(picture, checked, scene)) << "panel at x = " << x;
    }
    // Under another program's window: unmapped, mapped again, destroyed.
    panel.setGeometry({350, 300, 500, 150});
    // Created after the panel and so above it. The panel now spans x 350 to 849, reaching over
    // both the left and the right window with the cover in between.
    X11TestWindow cover({.frame = {600, 250, 100, 300}, .pattern = solid(0x777777)});
    const Scene covered = sceneOf({left, right, Shown {{600, 250, 100, 300}, solid(0x777777)}});
    std::size_t redirectedWhileMapped = 0;
    struct Step
    {
        std::function<void()> act;
        bool mapped;
    };
    // The expected picture is the same for all three steps, because the panel must not show in any
    // state. The count is taken during the mapped step, as the later destroy takes away the need
    // for it.
    for (const Step &step :
        {Step {[&] { panel.unmap(); }, false}, Step {[&] { panel.map(); }, true}, Step {[&] { panel.destroy(); }, false}}) {
        step.act();
        const BgraView picture = grab(*grabber);
        ASSERT_TRUE(picture.data);
        ASSERT_TRUE(matches(picture, checked, covered));
        if (step.mapped)
            redirectedWhileMapped = grabber->redirectedWindows();
    }
    // Mapped again over the capture, ours needed the windows beneath.
    EXPECT_GT(redirectedWhileMapped, 0u);

    // Once no window of ours is over the capture, the windows beneath are
    // given back to the server.
    const auto deadline = std::chrono::steady_clock::now() + Bounds::hang;
    // Giving back may take some time, so the loop keeps grabbing until the count reaches zero or
    // the time is up. The check after it tells the two apart.
    while (grabber->redirectedWindows() > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(grab(*grabber).data);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(grabber->redirectedWindows(), 0u);
    // One more picture after the release, since the windows beneath must still come out exact when
    // no longer redirected.
    const BgraView picture = grab(*grabber);
    ASSERT_TRUE(picture.data);
    EXPECT_TRUE(matches(picture, checked, covered));
}

TEST_F(ExcludedWindowsTest, WithoutAnExcludedProcessOurWindowsShow)
{
    X11TestWindow panel({.frame = {100, 100, 200, 100}, .pid = getpid(), .pattern = solid(ours)});
    auto grabber = open(0);
    ASSERT_NE(grabber, nullptr);
    const BgraView picture = grab(*grabber);
    ASSERT_TRUE(picture.data);
    // The point lies inside the panel, which covers 100 to 299 by 100 to 199.
    EXPECT_EQ(pixelAt(picture, 150, 150), ours);
    EXPECT_EQ(grabber->redirectedWindows(), 0u);
}

TEST(ExcludedWindowsWithoutComposite, TheRootsBackgroundStandsInForOurWindows)
{
    // A server of the test's own without XComposite: the windows beneath
    // cannot be read, and ours still never show.
    QProcess server;
    // With -displayfd 1 the server picks a free display number and prints it on its standard
    // output. -noreset keeps it from resetting when its last client leaves.
    server.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-extension"),
            QStringLiteral("Composite")});
    ASSERT_TRUE(server.waitForStarted(Bounds::hangMs));
    // Output may arrive in pieces, so this waits for a whole line; a timeout or the server's exit
    // ends the loop.
    while (!server.canReadLine() && server.waitForReadyRead(Bounds::hangMs)) { }
    const QByteArray number = server.readLine().trimmed();
    ASSERT_FALSE(number.isEmpty());
    struct Restore
    {
        QByteArray display = qgetenv("DISPLAY");
        // A destructor, so that DISPLAY is put back even when an ASSERT leaves the test early.
        ~Restore() { qputenv("DISPLAY", display); }
    } restore;
    // Has to come before the windows and the grabber connect. The block below closes them again
    // before the server is ended.
    qputenv("DISPLAY", ":" + number);
    {
        const Shown game {{0, 0, 320, 480}, solid(0xcc2222)};
        X11TestWindow gameWindow({.frame = game.frame, .pattern = game.pattern});
        X11TestWindow panel({.frame = {200, 100, 300, 200}, .pid = getpid(), .pattern = solid(ours)});
        const auto content = ShareableContent::current(true);
        ASSERT_TRUE(content && !content->displays.empty());
        auto grabber = X11Grabber::open(leavingOut(content->displays.front(), getpid()), false);
        ASSERT_TRUE(grabber.has_value());
        auto picture = (*grabber)->grab();
        ASSERT_TRUE(picture && picture->isFresh);
        const QRect covered(200, 100, 300, 200);
        // The panel's whole area is black, even over the game: (250,150) lies in both and is
        // expected black, while (100,150) shows the game's colour.
        EXPECT_TRUE(matches(picture->view, QRect(0, 0, 640, 480), [&](int x, int y) {
            return covered.contains(x, y) ? black : game.frame.contains(x, y) ? 0xcc2222u : black;
        }));
        EXPECT_EQ((*grabber)->redirectedWindows(), 0u);
    }
    server.terminate();
    server.waitForFinished(Bounds::hangMs);
}

namespace {

// Compares each delivered frame with a fixed picture and remembers the first mismatch. The test
// thread waits and reads while frames arrive, so the mutex guards the count and the failure text.
// The expected pixels are filled in the constructor and just read afterwards, so they need no
// lock.
class FrameChecker final : public ScreenStreamOutput
{
public:
    // The expected picture is drawn once: frames come faster than a scene is walked.
    FrameChecker(const Scene &scene, QRect area)
        : m_area(area)
        , m_expected(std::size_t(area.width()) * std::size_t(area.height()))
    {
        // Stored row by row relative to the area: with a width of 1400, the point 10 across and 2
        // down has index 2810.
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                m_expected[std::size_t(y * area.width() + x)] = scene(area.x() + x, area.y() + y);
        }
    }

    void streamDidOutputFrame(const PixelBuffer &frame, MediaTime) override
    {
        // The view wants a pointer to writable bytes, hence the cast; the pixels are just read
        // here.
        const BgraView view {const_cast<uint8_t *>(frame.planeData(0)), frame.bytesPerRow(0), frame.width(), frame.height()};
        int differences = 0;
        std::string first;
        for (int y = 0; y < m_area.height(); ++y) {
            for (int x = 0; x < m_area.width(); ++x) {
                const uint32_t actual = pixelAt(view, m_area.x() + x, m_area.y() + y);
                const uint32_t expected = m_expected[std::size_t(y * m_area.width() + x)];
                if (actual != expected && ++differences == 1)
                    first = std::to_string(m_area.x() + x) + "," + std::to_string(m_area.y() + y) + " shows " + std::to_string(actual);
            }
        }
        // Taken after the comparison, so the test thread is not held up while a frame is walked.
        std::lock_guard lock(m_mutex);
        ++m_frames;
        // An empty text means no failure so far, so later bad frames do not replace the first one.
        if (differences && m_failure.empty())
            m_failure = "frame " + std::to_string(m_frames) + ": " + std::to_string(differences) + " pixels differ, first " + first;
        m_changed.notify_all();
    }
    void streamDidStop(const ScreenError &error) override
    {
        std::lock_guard lock(m_mutex);
        m_failure = "the stream stopped: " + error.description().toStdString();
        m_changed.notify_all();
    }

    bool waitForFrames(int count)
    {
        std::unique_lock lock(m_mutex);
        // The target counts from the frames already seen, so a second call waits for new ones. A
        // stream that stops does not meet it, and the wait then runs out and gives false.
        const int target = m_frames + count;
        return m_changed.wait_for(lock, Bounds::hang, [&] { return m_frames >= target; });
    }
    std::string failure()
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    const QRect m_area;
    std::vector<uint32_t> m_expected;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    std::string m_failure;
};

} // namespace

TEST_F(ExcludedWindowsTest, AStreamNeverShowsOurWindowMovingAcrossTheCapture)
{
    const Shown game {{100, 100, 1000, 600}, [](int x, int y) { return (x / 50 + y / 50) % 2 ? 0xcc2222u : 0x22cc22u; }};
    X11TestWindow gameWindow({.frame = game.frame, .pattern = game.pattern});
    SerialQueue queue("app.kelvane.capture.video");
    // The checker compares positions one to one, so the stream below is set to BGRA at 1920 by
    // 1080, the display's own size.
    auto checker = std::make_shared<FrameChecker>(sceneOf({game}), QRect(0, 0, 1400, 900));
    ScreenStream stream(leavingOut(*display, getpid()), {1920, 1080, 60, PixelFormat::bgra, false, 6});
    stream.addStreamOutput(checker, queue);
    ASSERT_TRUE(stream.startCapture().has_value());

    // Moved on its own connection while frames are read, as the overlay is
    // dragged, until enough frames were checked.
    X11TestWindow overlay({.frame = {0, 0, 300, 200}, .pid = getpid(), .pattern = solid(ours)});
    // Atomic because the test thread clears it while the mover reads it.
    std::atomic<bool> moving = true;
    std::thread mover([&] {
        for (int step = 0; moving; ++step) {
            const int phase = step % 120;
            // Phase runs from 0 to 119 and then starts over. At phase 10 the overlay is at
            // (90,100) and 330 wide, as 10 % 7 * 10 adds 30; the changing width makes it resize as
            // well as move.
            overlay.setGeometry({phase * 9, 50 + phase * 5, 300 + phase % 7 * 10, 200});
            // Once per round it vanishes and returns at once, so that a frame may fall between the
            // two.
            if (phase == 60) {
                overlay.unmap();
                overlay.map();
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool checked = checker->waitForFrames(40);
    // The thread is stopped and joined before anything is checked or destroyed: it uses overlay by
    // reference, and destroying a thread that is still joinable ends the program. The result of
    // the wait is therefore kept in checked.
    moving = false;
    mover.join();
    overlay.destroy();
    EXPECT_TRUE(checked);
    // Three more frames with the overlay gone, to catch a picture that goes wrong once nothing has
    // to be left out.
    EXPECT_TRUE(checker->waitForFrames(3));
    stream.stopCapture();
    // Read after stopCapture, so it also covers the frames that came in while the test was winding
    // down.
    EXPECT_EQ(checker->failure(), "");
}
