/*
 * Checks the two directions of picking a capture source: displays and windows become a list of
 * named choices, and a chosen target becomes a filter that a screen stream can use. The plain
 * tests feed hand-built content to targets() and filter(), so each rule can be tried with exact
 * sizes, owners and visibility. The fixture tests open real X11 windows and go through
 * availableTargets() and makeFilter(), and one of them streams the result and looks at the pixels.
 * The remaining tests cover a missing DISPLAY and the identifiers that tie a choice to its target.
 */
#include "Kelvane/capture/shareable_content_provider.h"

#include "tests/support/bounds.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/x_client_program.h"

#include "platform/core/serial_queue.h"
#include "platform/screen/screen_stream.h"

#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// Given to targets() as the calling program's process. The other owners in these tables use
// different ids, so a window is left out for this reason only where the table gives it this owner.
constexpr pid_t ownPid = 100;

RunningApplication application(pid_t pid, const char *name, const char *bundleID = "org.example.app")
{
    // The aggregate takes the bundle before the name, the reverse of this helper's parameters;
    // both are strings, so a swap would still compile.
    return RunningApplication {pid, QString::fromUtf8(bundleID), QString::fromUtf8(name)};
}

ScreenWindow window(uint32_t id, QRect frame, std::optional<RunningApplication> owner, const char *title = "x", bool onScreen = true)
{
    ScreenWindow w;
    w.id = id;
    w.title = QString::fromUtf8(title);
    w.frame = frame;
    w.isOnScreen = onScreen;
    w.owningApplication = owner;
    // A window without an owner gets pid 0, so the pid and the owning application never disagree
    // in these tables.
    w.pid = owner ? owner->pid : 0;
    return w;
}

// Reduces choices to their names, so that one comparison checks membership and order together.
QStringList names(const std::vector<CaptureTargetChoice> &choices)
{
    QStringList result;
    for (const auto &choice : choices)
        result << choice.name;
    return result;
}

} // namespace

TEST(ShareableContentProvider, ListsDisplaysFirstThenQualifyingWindowsByName)
{
    ShareableContent content;
    // The primary display stands second on purpose: the list keeps the order of the content, and
    // the number in "Display 1" is the position, not the id 501.
    content.displays = {ScreenDisplay {501, QStringLiteral("DP-1"), {0, 0, 1512, 982}, false},
        ScreenDisplay {502, QStringLiteral("HDMI-1"), {1512, 0, 2560, 1440}, true}};
    // Windows 10, 11, 12 and 17 qualify. Window 11 is exactly 200 by 200 and stays, while 13 is
    // 199 wide and goes despite its height. The others fail on one point each: 14 belongs to the
    // program itself, 15 has no owner and 16 is not on screen.
    content.windows = {
        window(10, {0, 0, 800, 600}, application(7, "App"), "10 \u2014 x"),
        window(11, {0, 0, 200, 200}, application(8, "App"), "9 \u2014 x"),
        window(12, {0, 0, 800, 600}, application(9, "app"), "2 \u2014 x"),
        window(13, {0, 0, 199, 800}, application(9, "Narrow")),
        window(14, {0, 0, 800, 600}, application(ownPid, "Ombrix")),
        window(15, {0, 0, 800, 600}, std::nullopt, "ownerless"),
        window(16, {0, 0, 800, 600}, application(9, "Hidden"), "hidden", false),
        window(17, {0, 0, 640, 480}, application(21, "Safari", "com.apple.Safari"), ""),
    };
    const auto choices = ShareableContentProvider::targets(content, ownPid);
    // Two displays and four windows; the exact count also guards the fixed indexes used below.
    ASSERT_EQ(choices.size(), 6u);
    EXPECT_EQ(choices[0].id, QStringLiteral("display-501"));
    EXPECT_EQ(choices[0].name, QStringLiteral("Display 1 \u00B7 1512\u00D7982"));
    EXPECT_EQ(choices[0].target, CaptureTarget::display(501));
    EXPECT_EQ(choices[1].id, QStringLiteral("display-502"));
    EXPECT_EQ(choices[1].name, QStringLiteral("Display 2 \u00B7 2560\u00D71440"));
    // The em dash in the titles makes "App — 10 — x" and friends; numbers compare by value.
    EXPECT_EQ(names({choices.begin() + 2, choices.end()}),
        QStringList({QStringLiteral("app \u2014 2 \u2014 x"), QStringLiteral("App \u2014 9 \u2014 x"),
            QStringLiteral("App \u2014 10 \u2014 x"), QStringLiteral("Safari \u2014 Window")}));
    // Window 17 has an empty title, so the word "Window" takes its place in the name. Its
    // identifier joins the window id and the process id, 17 and 21.
    const CaptureTargetChoice &safari = choices[5];
    EXPECT_EQ(safari.id, QStringLiteral("window-17-21"));
    EXPECT_EQ(
        safari.target, CaptureTarget::window(17, 21, QStringLiteral("com.apple.Safari"), QStringLiteral("Safari \u2014 Window"), false));
}

TEST(ShareableContentProvider, OrdersNamesLikeAFileBrowser)
{
    ShareableContent content;
    // Comparing plain character codes would give "App 10", "App 9", "app 2". Ignoring case and
    // reading digits as numbers gives 2, 9, 10 instead. Windows 3 and 4 have the same name in
    // order to show that the sort is stable.
    content.windows
        = {window(1, {0, 0, 300, 300}, application(7, "App 10"), "x"), window(2, {0, 0, 300, 300}, application(7, "App 9"), "x"),
            window(3, {0, 0, 300, 300}, application(7, "app 2"), "x"), window(4, {0, 0, 300, 300}, application(7, "app 2"), "x")};
    const auto choices = ShareableContentProvider::targets(content, ownPid);
    EXPECT_EQ(names(choices),
        QStringList({QStringLiteral("app 2 \u2014 x"), QStringLiteral("app 2 \u2014 x"), QStringLiteral("App 9 \u2014 x"),
            QStringLiteral("App 10 \u2014 x")}));
    EXPECT_EQ(choices[0].id, QStringLiteral("window-3-7")); // equal names keep their order
    EXPECT_EQ(choices[1].id, QStringLiteral("window-4-7"));
}

TEST(ShareableContentProvider, DisplayFilters)
{
    ShareableContent content;
    content.displays = {ScreenDisplay {501, QStringLiteral("DP-1"), {0, 0, 1512, 982}, false},
        ScreenDisplay {502, QStringLiteral("HDMI-1"), {1512, 0, 2560, 1440}, true}};
    // A display target without an id means the primary display, here the second entry, so taking
    // the first one would fail.
    const auto main = ShareableContentProvider::filter(CaptureTarget::display(), content);
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->filter.displayID, 502u);
    // The rectangle keeps the display's place on the desktop, with its left edge at 1512, while
    // the pixel size carries only width and height.
    EXPECT_EQ(main->filter.contentRect, QRect(1512, 0, 2560, 1440));
    EXPECT_EQ(main->pixelSize, QSizeF(2560, 1440));
    // The program's windows are left out of a display, even with none open now.
    EXPECT_EQ(main->filter.excludedProcess, getpid());

    content.displays[1].isPrimary = false; // no primary: the first display
    EXPECT_EQ(ShareableContentProvider::filter(CaptureTarget::display(), content)->filter.displayID, 501u);
    EXPECT_EQ(ShareableContentProvider::filter(CaptureTarget::display(502), content)->filter.displayID, 502u);

    // An id that is gone is an error and does not fall back to another display, so nobody records
    // a screen they did not choose.
    const auto missing = ShareableContentProvider::filter(CaptureTarget::display(999), content);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().errorDescription(), QStringLiteral("The selected display is unavailable. Select a capture target again."));

    // Having no displays at all is told apart from a missing id by its own message.
    const auto none = ShareableContentProvider::filter(CaptureTarget::display(), ShareableContent {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().errorDescription(), QStringLiteral("No displays are available to capture."));
}

TEST(ShareableContentProvider, ApplicationWindowFiltersUseTheLargestWindow)
{
    ShareableContent content;
    // Window 1 covers 480,000 pixels, windows 2 and 3 cover 2,073,600 each. Windows 4 and 5 are
    // larger, at 9,000,000, but one is hidden and the other belongs to process 8, so neither may
    // win.
    content.windows = {window(1, {0, 0, 800, 600}, application(7, "Game")), window(2, {0, 0, 1920, 1080}, application(7, "Game")),
        window(3, {0, 0, 1920, 1080}, application(7, "Game")), window(4, {0, 0, 3000, 3000}, application(7, "Game"), "hidden", false),
        window(5, {0, 0, 3000, 3000}, application(8, "Other"))};
    const auto filter = ShareableContentProvider::filter(CaptureTarget::applicationWindow(7, QStringLiteral("Game")), content);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->filter.kind, ScreenContentFilter::Kind::window);
    EXPECT_EQ(filter->filter.windowID, 2u); // the earlier of two equal areas
    EXPECT_EQ(filter->pixelSize, QSizeF(1920, 1080));

    // The process still has a visible window, but at 199 wide it is below the same minimum the
    // list uses, so the result is an error instead of a tiny capture.
    content.windows = {window(1, {0, 0, 199, 1000}, application(7, "Game"))};
    const auto unavailable = ShareableContentProvider::filter(CaptureTarget::applicationWindow(7, QStringLiteral("Game")), content);
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(
        unavailable.error().errorDescription(), QStringLiteral("Game's window is unavailable. Display capture has not been enabled."));
}

TEST(ShareableContentProvider, WindowFiltersNeedTheSameProcessBundleAndVisibility)
{
    ShareableContent content;
    // Windows 41 and 42 are both off screen and share process 9, so only the bundle can explain
    // why one is admitted and the other is not.
    content.windows = {window(40, {0, 0, 800, 600}, application(7, "Game", "org.example.game")),
        window(41, {0, 0, 1280, 720}, application(9, "GeForce NOW", "com.nvidia.gfnpc.streamer"), "stream", false),
        window(42, {0, 0, 1280, 720}, application(9, "Player", "org.example.player"), "off", false)};
    // The target's name is always "Name", which no window here carries. A match therefore rests on
    // id, process, bundle and visibility; the name serves only the error text.
    const auto find = [&](uint32_t id, pid_t pid, const char *bundle, bool offscreen) {
        return ShareableContentProvider::filter(
            CaptureTarget::window(id, pid, QString::fromUtf8(bundle), QStringLiteral("Name"), offscreen), content);
    };
    EXPECT_TRUE(find(40, 7, "org.example.game", false).has_value());
    EXPECT_FALSE(find(40, 8, "org.example.game", false).has_value()); // the id now belongs to another process
    EXPECT_FALSE(find(40, 7, "org.example.Game", false).has_value()); // bundle compared exactly
    // Being a cloud-gaming client is not enough: the target must also admit off-screen windows, as
    // the next line does.
    EXPECT_FALSE(find(41, 9, "com.nvidia.gfnpc.streamer", false).has_value());
    EXPECT_TRUE(find(41, 9, "com.nvidia.gfnpc.streamer", true).has_value());
    EXPECT_TRUE(find(41, 9, "com.nvidia.gfnpc.streamer", true)->filter.windowID == 41u);
    EXPECT_FALSE(find(42, 9, "org.example.player", true).has_value()); // only cloud-gaming clients off screen
    EXPECT_EQ(find(42, 9, "org.example.player", true).error().errorDescription(),
        QStringLiteral("Name's window is unavailable. Display capture has not been enabled."));
    // Recognising a client ignores letter case, unlike the exact bundle comparison between a
    // target and its window above.
    EXPECT_TRUE(ShareableContentProvider::isCloudGamingClient(QStringLiteral("COM.NVIDIA.GFNPC.MALL")));
}

TEST(ShareableContentProvider, TargetsCompareByCaseAndEveryValue)
{
    EXPECT_EQ(CaptureTarget::display(), CaptureTarget::display());
    // No id and an explicit id are different targets, even if both would lead to the same display.
    EXPECT_NE(CaptureTarget::display(), CaptureTarget::display(1));
    // The name counts for equality, although captureChoiceIdentifier() ignores it; two unequal
    // targets can thus share one identifier.
    EXPECT_NE(CaptureTarget::window(1, 2, QStringLiteral("b"), QStringLiteral("n"), false),
        CaptureTarget::window(1, 2, QStringLiteral("b"), QStringLiteral("other"), false));
    EXPECT_NE(CaptureTarget::window(1, 2, QStringLiteral("b"), QStringLiteral("n"), false),
        CaptureTarget::window(1, 2, QStringLiteral("b"), QStringLiteral("n"), true));
    EXPECT_FALSE(CaptureTarget::display().isWindow());
    EXPECT_TRUE(CaptureTarget::applicationWindow(3, QStringLiteral("a")).isWindow());
}

class ShareableContentProviderOnX11 : public ::testing::Test
{
protected:
    // SetUp runs before each test body, so the need for X11 is dealt with before a window is
    // opened.
    void SetUp() override { OMBRIX_REQUIRE(missingX11); }
};

TEST_F(ShareableContentProviderOnX11, ListsAndFiltersRealWindowsOfOtherProcesses)
{
    // The window claims the parent process, so it is not one of ours.
    X11TestWindow game({.frame = {300, 200, 640, 480}, .title = "Level 3", .pid = getppid(), .className = "TestGame"});
    // Differs from the game window in its process, which is this one, so it must be missing from
    // the list below.
    X11TestWindow own({.frame = {300, 200, 640, 480}, .title = "own", .pid = getpid(), .className = "Own"});
    const auto choices = ShareableContentProvider::availableTargets();
    ASSERT_TRUE(choices.has_value()) << choices.error().errorDescription().toStdString();
    ASSERT_FALSE(choices->empty());
    EXPECT_TRUE(choices->front().id.startsWith(QStringLiteral("display-")));
    // Expects the X server's first display to be 1920 by 1080; another screen size fails here and
    // at the display filter below.
    EXPECT_EQ(choices->front().name, QStringLiteral("Display 1 \u00B7 1920\u00D71080"));
    const QString gameID = QStringLiteral("window-%1-%2").arg(game.id()).arg(getppid());
    // Looked up by identifier, not by position, since other windows on the same server would shift
    // the index.
    const auto listed = std::ranges::find(*choices, gameID, &CaptureTargetChoice::id);
    ASSERT_NE(listed, choices->end());
    EXPECT_EQ(listed->name, QStringLiteral("TestGame \u2014 Level 3"));
    EXPECT_EQ(
        std::ranges::find(*choices, QStringLiteral("window-%1-%2").arg(own.id()).arg(getpid()), &CaptureTargetChoice::id), choices->end());

    // Feeds the listed target straight back, which shows that an entry of the list is enough to
    // find its window again.
    const auto filter = ShareableContentProvider::makeFilter(listed->target);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->filter.windowID, game.id());
    EXPECT_EQ(filter->filter.excludedProcess, 0); // a window's own picture shows no other window
    EXPECT_EQ(filter->pixelSize, QSizeF(640, 480));
    const auto display = ShareableContentProvider::makeFilter(choices->front().target);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->pixelSize, QSizeF(1920, 1080));

    // The target in the list is now stale. makeFilter() must notice that the window is no longer
    // shown, and not rely on what was true when the list was made.
    game.unmap();
    const auto hidden = ShareableContentProvider::makeFilter(listed->target);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error().errorDescription(),
        QStringLiteral("TestGame \u2014 Level 3's window is unavailable. Display capture has not been enabled."));

    // Access concerns the display as a whole, so it still succeeds with the game window hidden.
    EXPECT_TRUE(ShareableContentProvider::verifyAccess().has_value());
}

namespace {

// The pictures a stream gives, the newest kept.
class Pictures final : public ScreenStreamOutput
{
public:
    // Only the newest frame is kept. The count rises with each one, so a waiter can tell a new
    // frame from one it has already examined, and the lock keeps frame and count in step.
    void streamDidOutputFrame(const PixelBuffer &frame, MediaTime) override
    {
        std::lock_guard lock(m_mutex);
        m_frame = frame;
        ++m_count;
        m_changed.notify_all();
    }
    // A stop is not recorded: waitFor() then gets no further frames and ends by its deadline.
    void streamDidStop(const ScreenError &) override { }

    // The first picture that `matches`; else, after a hang's bound, the last one.
    std::optional<PixelBuffer> waitFor(const std::function<bool(const PixelBuffer &)> &matches)
    {
        // One deadline covers the whole wait, so frames that do not match do not restart the time.
        const auto deadline = std::chrono::steady_clock::now() + Bounds::hang;
        std::unique_lock lock(m_mutex);
        // Starting at 0 makes a frame that came before this call count as new. If three are
        // already in, seen jumps from 0 to 3 and only the third is examined.
        std::size_t seen = 0;
        while (m_changed.wait_until(lock, deadline, [&] { return m_count > seen; })) {
            seen = m_count;
            // Runs with the lock held, so the frame cannot be replaced during the check, but
            // delivery of the next one waits for it. The frame is set here, because the count only
            // passes 0 once one is stored.
            if (matches(*m_frame))
                break;
        }
        // Empty only if no frame came at all. A frame that never matched is returned too, so
        // callers must check the content again.
        return m_frame;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<PixelBuffer> m_frame;
    std::size_t m_count = 0;
};

} // namespace

TEST_F(ShareableContentProviderOnX11, AThirdPartyClientIsListedAndItsWindowCapturedThroughItsProcess)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    // Width and height are given as 0 and the real size is read back from client.frame(), so no
    // pixel size is fixed here.
    XClientProgram client({.title = QStringLiteral("Shooter"), .frame = {80, 60, 0, 0}, .background = QStringLiteral("#3366cc")});
    ASSERT_NE(client.window(), 0u) << "xterm showed no window";

    const auto choices = ShareableContentProvider::availableTargets();
    ASSERT_TRUE(choices.has_value());
    const auto listed
        = std::ranges::find(*choices, QStringLiteral("window-%1-%2").arg(client.window()).arg(client.pid()), &CaptureTargetChoice::id);
    ASSERT_NE(listed, choices->end());
    // Only the title part is checked; the application name in front of it is left open.
    EXPECT_TRUE(listed->name.endsWith(QStringLiteral(" \u2014 Shooter"))) << listed->name.toStdString();

    // The road of a game chosen by its process.
    const auto filter = ShareableContentProvider::makeFilter(CaptureTarget::applicationWindow(client.pid(), QStringLiteral("XTerm")));
    ASSERT_TRUE(filter.has_value()) << filter.error().errorDescription().toStdString();
    // The target held only a process id, so reaching this window proves the search by process.
    EXPECT_EQ(filter->filter.windowID, client.window());
    EXPECT_EQ(filter->pixelSize, QSizeF(client.frame().size()));

    const QSize size = client.frame().size();
    // Declared before the stream and therefore destroyed after it, so the queue outlives the
    // stream that was given it.
    SerialQueue queue("app.kelvane.capture.video");
    auto output = std::make_shared<Pictures>();
    // The stream is asked for the window's own size, which lets share() walk the picture with the
    // same bounds, and for BGRA, which fixes the byte order read there.
    ScreenStream stream(filter->filter, {size.width(), size.height(), 30, PixelFormat::bgra, false, 6});
    stream.addStreamOutput(output, queue);
    ASSERT_TRUE(stream.startCapture().has_value());
    // xterm paints its whole window in the background colour (text and
    // cursor drawn in the same colour), once it has had its first expose.
    const auto share = [&](const PixelBuffer &picture) {
        // Gives the part of sampled pixels that have the background colour, taking every fifth
        // pixel in both directions. If the size were empty, the total would stay 0 and the result
        // would be not-a-number, which fails the 0.9 comparison.
        int matching = 0;
        int total = 0;
        for (int y = 0; y < size.height(); y += 5) {
            for (int x = 0; x < size.width(); x += 5) {
                // Rows are stepped by bytesPerRow, since a row may be longer than width times 4.
                // In BGRA, byte 0 is blue and byte 2 is red, so #3366cc reads as 204, 102, 51; red
                // passes from 47 to 55.
                const uint8_t *pixel = picture.planeData(0) + y * picture.bytesPerRow(0) + x * 4;
                // (within the converter's rounding)
                matching += std::abs(pixel[2] - 0x33) <= 4 && std::abs(pixel[1] - 0x66) <= 4 && std::abs(pixel[0] - 0xcc) <= 4;
                ++total;
            }
        }
        return double(matching) / total;
    };
    // Early frames may show the window before it is painted, so the test waits for a matching one
    // and does not judge the first.
    const auto picture = output->waitFor([&](const PixelBuffer &picture) { return share(picture) > 0.9; });
    // Stopped ahead of the assertions, because a failing ASSERT leaves the test at once.
    stream.stopCapture();
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width(), size.width());
    // Used only in the failure message, to show which colour was there instead.
    const uint8_t *middle = picture->planeData(0) + size.height() / 2 * picture->bytesPerRow(0) + size.width() / 2 * 4;
    EXPECT_GT(share(*picture), 0.9) << "the middle is " << int(middle[2]) << "," << int(middle[1]) << "," << int(middle[0]);
}

TEST(ShareableContentProviderWithoutX11, AsksForPermissionAndExplainsTheMissingDisplay)
{
    // All three calls are made before the first assertion, so a failing ASSERT cannot leave
    // DISPLAY unset for later tests. If it was unset or empty before, it stays unset.
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto choices = ShareableContentProvider::availableTargets();
    const auto access = ShareableContentProvider::verifyAccess();
    const auto filter = ShareableContentProvider::makeFilter(CaptureTarget::display());
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    ASSERT_FALSE(choices.has_value());
    // Listing asks for permission, while verifyAccess() names the actual cause, the unset DISPLAY.
    EXPECT_EQ(choices.error().errorDescription(), QStringLiteral("Allow screen capture before refreshing capture targets."));
    ASSERT_FALSE(access.has_value());
    EXPECT_EQ(access.error().errorDescription(), QStringLiteral("No X11 display is available to capture: DISPLAY is not set."));
    ASSERT_FALSE(filter.has_value());
    EXPECT_EQ(filter.error().code, CaptureError::Code::screen);
}

TEST(ShareableContentProvider, NamesEveryTargetByTheOnePickerRule)
{
    // An explicit display 0 must not be taken for "no id given". The id 4294967295 is the largest
    // 32-bit unsigned value and would print as -1 if it were handled as signed.
    const struct
    {
        CaptureTarget target;
        const char *id;
    } rows[] = {
        {CaptureTarget::display(), "automatic"}, // the main display is no specific source
        {CaptureTarget::display(0), "display-0"},
        {CaptureTarget::display(4294967295u), "display-4294967295"},
        {CaptureTarget::window(4711, 512, QStringLiteral("org.example.Game"), QStringLiteral("Game"), false), "window-4711-512"},
        {CaptureTarget::window(4711, 512, {}, {}, true), "window-4711-512"}, // the name and off-screen admission do not count
        {CaptureTarget::applicationWindow(512, QStringLiteral("Game")), "app-512"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(captureChoiceIdentifier(row.target), QString::fromUtf8(row.id)) << row.id;
    EXPECT_EQ(automaticCaptureChoice, QStringLiteral("automatic"));

    // The provider's entries carry the same identifiers.
    ShareableContent content;
    content.displays = {ScreenDisplay {77, QStringLiteral("DP-1"), {0, 0, 800, 600}, true}};
    content.windows = {window(4711, {0, 0, 800, 600}, application(512, "Game"))};
    // Compares each entry's stored id with one computed from its target, for a display and a
    // window. If the two rules drifted apart, a saved choice could no longer be found in the list.
    for (const CaptureTargetChoice &choice : ShareableContentProvider::targets(content, ownPid))
        EXPECT_EQ(choice.id, captureChoiceIdentifier(choice.target)) << choice.name.toStdString();
}
