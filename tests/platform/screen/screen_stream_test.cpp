/*
 * Runs live capture against a real X server: a test paints windows with known pixels, streams them
 * through ScreenStream into a CollectingOutput, and checks the pictures, their times, the stream's
 * counters or the error it stopped with. Deliveries run apart from the test's thread, so the
 * output guards what it gathers with one mutex and wakes the waiting test through one condition
 * variable. An output is attached before capture starts, and a test then waits for further frames
 * whenever it has changed something on the screen. The last tests need a server they can kill or
 * strip of an extension, so they start one of their own.
 */
#include "platform/screen/screen_stream.h"

#include "platform/core/serial_queue.h"
#include "platform/media/host_clock.h"
#include "platform/screen/shareable_content.h"
#include "platform/screen/window_paint_tracker.h"
#include "tests/support/bounds.h"
#include "tests/support/test_display.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/x_client_program.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Four quadrants: red, green, blue, white.
uint32_t quadrants(int x, int y, int width, int height)
{
    // Integer halves put the seam at an exact pixel: for a width of 400, x = 199 is still left and
    // x = 200 is right.
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!bottom)
        return right ? 0x00ff00 : 0xff0000;
    return right ? 0xffffff : 0x0000ff;
}

// The size is captured by value because the returned pattern outlives this function's parameters.
X11TestWindow::Pattern quadrantPattern(int width, int height)
{
    return [width, height](int x, int y) { return quadrants(x, y, width, height); };
}

struct Frame
{
    PixelBuffer buffer;
    MediaTime presentationTime;
};

// Gathers what a stream delivers and lets a test block until enough has come. The callbacks and
// the waiting methods share one mutex and one condition variable. Since a held delivery, a frame
// count and a stop are all waited for on that variable, each change is announced with notify_all,
// and each waiter checks its own condition again.
class CollectingOutput final : public ScreenStreamOutput
{
public:
    // Blocks the delivering thread while the output is held. The wait gives up the mutex
    // meanwhile, so the test can still call frameCount() or hold(false). What is set as inspect
    // runs with the mutex locked, so it must not call a method of this output that locks it again.
    void streamDidOutputFrame(const PixelBuffer &frame, MediaTime presentationTime) override
    {
        std::unique_lock lock(mutex);
        // A held output is an encoder that fell behind: deliveries pile up.
        changed.wait(lock, [&] { return !held; });
        if (inspect)
            inspect(frame);
        // One time is added for each frame and none is removed, so the size of times is the total
        // number of frames, which the waiting methods count by. The pictures in recent can't serve
        // for that, as they are trimmed.
        times.push_back(presentationTime);
        // Only the newest pictures are kept: the stream's pool is capped, and
        // a consumer holding every picture would run it dry.
        recent.push_back(Frame {frame, presentationTime});
        // A fourth picture pushes out the oldest, which leaves three.
        if (recent.size() > 3)
            recent.pop_front();
        changed.notify_all();
    }
    // Keeps the latest error and counts the calls, so a test can tell a single report from a
    // repeated one.
    void streamDidStop(const ScreenError &error) override
    {
        std::lock_guard lock(mutex);
        stopError = error;
        ++stopCount;
        changed.notify_all();
    }

    // The newest frame once `count` frames arrived since the call.
    std::optional<Frame> waitForFrames(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The target counts from the frames already here: with 5 received and a count of 2 it is
        // 7. Pictures that came before the call never satisfy the wait, which is why tests wait
        // again after changing a window.
        const std::size_t target = times.size() + count;
        // Running out of time gives no frame instead of failing the test, so a caller that needs
        // the picture has to check for it.
        if (!changed.wait_for(lock, Bounds::hang, [&] { return times.size() >= target; }))
            return std::nullopt;
        // The calls here ask for at least one frame, so recent can't be empty at this point. More
        // frames than asked for may have arrived by now, and the newest is returned.
        return recent.back();
    }
    // Looks at the stored error and not at the moment of the call, so it returns at once when the
    // stream stopped earlier.
    bool waitForStop()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Bounds::hang, [&] { return stopError.has_value(); });
    }
    std::size_t frameCount()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Letting go has to notify, because a delivery blocked in streamDidOutputFrame checks held
    // again only when it is woken.
    void hold(bool on)
    {
        std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }

    // Read and written under the mutex, as the delivering thread waits on it.
    bool held = false;
    // Called with every picture as it arrives, before the output lets it go.
    std::function<void(const PixelBuffer &)> inspect;
    std::vector<MediaTime> times; // of every frame
    std::deque<Frame> recent;
    // Empty until the stream reports a stop; waitForStop depends on that.
    std::optional<ScreenError> stopError;
    int stopCount = 0;
};

// Gives a pixel as 0xRRGGBB without its alpha byte: the bytes 80 14 00 ff become 0x001480. Rows
// are stepped by bytesPerRow, since a row may be longer than four bytes times the width.
uint32_t bgraAt(const PixelBuffer &buffer, int x, int y)
{
    const uint8_t *p = buffer.planeData(0) + y * buffer.bytesPerRow(0) + x * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Scaling filters may miss a channel by a step or two.
::testing::AssertionResult near(uint32_t actual, uint32_t expected)
{
    // Compares blue, green and red in turn, at shifts 0, 8 and 16. A difference of 3 passes and 4
    // does not: 0xfc0000 is near 0xff0000, 0xfb0000 is not.
    for (int shift = 0; shift <= 16; shift += 8) {
        if (std::abs(int(actual >> shift & 0xff) - int(expected >> shift & 0xff)) > 3)
            return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
    }
    return ::testing::AssertionSuccess();
}

// BT.601 video range, as libyuv converts.
struct Yuv
{
    int y, u, v;
};
// The factors are scaled by 256, and each added constant joins the offset to a half for rounding:
// 0x1080 is 16 * 256 + 128 and 0x8080 is 128 * 256 + 128. Pure red gives y = (66 * 255 + 4224) >>
// 8 = 82, u = (32896 - 38 * 255) >> 8 = 90 and v = (112 * 255 + 32896) >> 8 = 240. The chroma sums
// stay positive for every colour, so no negative number is shifted.
Yuv expectedYuv(uint32_t rgb)
{
    const int r = int(rgb >> 16 & 0xff), g = int(rgb >> 8 & 0xff), b = int(rgb & 0xff);
    return {
        (66 * r + 129 * g + 25 * b + 0x1080) >> 8, (112 * b - 74 * g - 38 * r + 0x8080) >> 8, (112 * r - 94 * g - 18 * b + 0x8080) >> 8};
}
// The second plane has half the resolution both ways and holds U and V side by side. For (220,
// 120) the luma is byte 220 of row 120, and the chroma is the pair at byte 220 of row 60. Four
// neighbouring pixels share that pair.
Yuv yuvAt(const PixelBuffer &buffer, int x, int y)
{
    const uint8_t *uv = buffer.planeData(1) + (y / 2) * buffer.bytesPerRow(1) + (x / 2) * 2;
    return {buffer.planeData(0)[y * buffer.bytesPerRow(0) + x], uv[0], uv[1]};
}

// The rectangle starts at 0,0 wherever the window stands on the screen, so tests probe pictures in
// the window's own coordinates.
ScreenContentFilter windowFilter(const X11TestWindow &window, QSize size)
{
    return ScreenContentFilter {ScreenContentFilter::Kind::window, 0, window.id(), QRect(QPoint(0, 0), size), 1.0};
}

// Asks the server anew on each call, so it follows the monitors and the DISPLAY variable as they
// are now; streamOnPrivateServer depends on this. A failed query and an unknown name both give an
// empty result.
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

// The display's own frame is passed on, so a monitor that does not start at 0,0 is captured from
// where it stands.
ScreenContentFilter displayFilter(const ScreenDisplay &display)
{
    return ScreenContentFilter {ScreenContentFilter::Kind::display, display.id, 0, display.frame, 1.0};
}

class ScreenStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { OMBRIX_REQUIRE(missingX11); }

    // Starts a stream into `output`; fails the test when it cannot start.
    std::unique_ptr<ScreenStream> start(
        const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration, std::shared_ptr<CollectingOutput> output)
    {
        auto stream = std::make_unique<ScreenStream>(filter, configuration);
        // Attached before the start, so the first picture has somewhere to go. The test keeps its
        // own shared pointer to the output and can read it after the stream is gone.
        stream->addStreamOutput(std::move(output), queue);
        const auto started = stream->startCapture();
        EXPECT_TRUE(started.has_value()) << (started ? std::string() : started.error().description().toStdString());
        // The expectation above records a failure but does not leave the function, so null is
        // returned as well and the caller has to assert on it before using the stream.
        return started ? std::move(stream) : nullptr;
    }

    // A member of the fixture, so it outlives the streams, which are locals of the test bodies.
    SerialQueue queue {"app.kelvane.capture.video"};
};

} // namespace

TEST_F(ScreenStreamTest, DisplayCaptureShowsTheScreenInBGRAAndNV12)
{
    X11TestWindow window({.frame = {200, 100, 400, 300}, .pattern = quadrantPattern(400, 300)});
    X11TestWindow::warpPointer(1900, 1060); // keep the pointer off the pattern
    const auto display = displayNamed(QStringLiteral("screen"));
    ASSERT_TRUE(display.has_value());

    auto bgraOutput = std::make_shared<CollectingOutput>();
    // The output has the size of the display, so nothing is scaled and pixels can be compared
    // exactly.
    auto bgra = start(displayFilter(*display), {1920, 1080, 30, PixelFormat::bgra, false, 6}, bgraOutput);
    ASSERT_NE(bgra, nullptr);
    const auto bgraFrame = bgraOutput->waitForFrames(2);
    // The pixels are checked after the stream has stopped, so the buffer kept in the frame must
    // stay readable beyond the capture.
    bgra->stopCapture();
    ASSERT_TRUE(bgraFrame.has_value());
    EXPECT_EQ(bgraFrame->buffer.width(), 1920);
    EXPECT_EQ(bgraFrame->buffer.format(), PixelFormat::bgra);
    // The window starts at 200,100, hence the subtraction. The last two points sit on either side
    // of the centre: (399, 249) is pattern pixel (199, 149), the last red one, and (400, 250) is
    // (200, 150), the first white one. A picture shifted by a single pixel would fail at one of
    // them.
    for (const auto &[x, y] : {std::pair {210, 110}, {590, 110}, {210, 390}, {590, 390}, {399, 249}, {400, 250}})
        EXPECT_EQ(bgraAt(bgraFrame->buffer, x, y), quadrants(x - 200, y - 100, 400, 300)) << x << "," << y;
    // Alpha is the fourth byte of a pixel, which bgraAt leaves out, so it is read directly.
    EXPECT_EQ(bgraFrame->buffer.planeData(0)[110 * bgraFrame->buffer.bytesPerRow(0) + 210 * 4 + 3], 0xff); // opaque

    auto nv12Output = std::make_shared<CollectingOutput>();
    auto nv12 = start(displayFilter(*display), {1920, 1080, 30, PixelFormat::nv12, false, 6}, nv12Output);
    ASSERT_NE(nv12, nullptr);
    const auto nv12Frame = nv12Output->waitForFrames(2);
    nv12->stopCapture();
    ASSERT_TRUE(nv12Frame.has_value());
    EXPECT_EQ(nv12Frame->buffer.format(), PixelFormat::nv12);
    // These points lie about 20 pixels inside the corners, far from the seams, so each chroma pair
    // comes from one colour only. The tolerance of 2 leaves room for rounding in the conversion.
    for (const auto &[x, y] : {std::pair {220, 120}, {580, 120}, {220, 380}, {580, 380}}) {
        const Yuv expected = expectedYuv(quadrants(x - 200, y - 100, 400, 300));
        const Yuv actual = yuvAt(nv12Frame->buffer, x, y);
        EXPECT_NEAR(actual.y, expected.y, 2) << x << "," << y;
        EXPECT_NEAR(actual.u, expected.u, 2) << x << "," << y;
        EXPECT_NEAR(actual.v, expected.v, 2) << x << "," << y;
    }
}

TEST_F(ScreenStreamTest, WindowCaptureShowsOnlyTheWindowEvenWhenCovered)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = quadrantPattern(320, 240)});
    auto output = std::make_shared<CollectingOutput>();
    auto stream = start(windowFilter(window, {320, 240}), {320, 240, 30, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    // Mapped once the stream is running, it hides the part of the window from (50, 50) to (249,
    // 239) in the window's coordinates. Reading the screen instead of the window would give grey
    // there.
    X11TestWindow cover({.frame = {150, 150, 200, 200}, .pattern = [](int, int) { return 0x777777u; }});
    // Lets three frames go by after the cover appears, so that the one checked below is not a
    // picture from before it.
    output->waitForFrames(3);
    const auto frame = output->waitForFrames(1);
    stream->stopCapture();
    ASSERT_TRUE(frame.has_value());
    // A step of 7 checks 35 rows of 46 points, which reaches every quadrant and the covered area.
    // ASSERT ends the test at the first wrong pixel, where EXPECT could print over a thousand
    // failures.
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 7)
            ASSERT_EQ(bgraAt(frame->buffer, x, y), quadrants(x, y, 320, 240)) << x << "," << y;
    }
}

TEST_F(ScreenStreamTest, ScalesToFitTheOutputWithBlackBars)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = quadrantPattern(320, 240)});
    auto output = std::make_shared<CollectingOutput>();
    // 4:3 into 16:9: 960x720 centred at x = 160.
    auto stream = start(windowFilter(window, {320, 240}), {1280, 720, 30, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    const auto frame = output->waitForFrames(2);
    stream->stopCapture();
    ASSERT_TRUE(frame.has_value());
    // The scale is the smaller of 1280 / 320 = 4 and 720 / 240 = 3, so the picture spans x = 160
    // to 1119 and both of these points fall in the bars. The bars are filled and not scaled, so
    // they are compared exactly.
    EXPECT_EQ(bgraAt(frame->buffer, 80, 360), 0x000000u);
    EXPECT_EQ(bgraAt(frame->buffer, 1200, 360), 0x000000u);
    // Output (400, 180) is window pixel ((400 - 160) / 3, 180 / 3) = (80, 60), the middle of the
    // red quadrant. The other three points are the middles of theirs.
    EXPECT_TRUE(near(bgraAt(frame->buffer, 400, 180), 0xff0000u));
    EXPECT_TRUE(near(bgraAt(frame->buffer, 880, 180), 0x00ff00u));
    EXPECT_TRUE(near(bgraAt(frame->buffer, 400, 540), 0x0000ffu));
    EXPECT_TRUE(near(bgraAt(frame->buffer, 880, 540), 0xffffffu));
}

TEST_F(ScreenStreamTest, AStaticScreenStillGivesFramesAtTheRateWithMonotonicTimes)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}});
    auto output = std::make_shared<CollectingOutput>();
    // Read from the host clock before the start, so the first presentation time can't be earlier
    // if the stream uses the same clock.
    const MediaTime before = HostClock::now();
    auto stream = start(windowFilter(window, {320, 240}), {320, 240, 30, PixelFormat::nv12, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    std::this_thread::sleep_for(1s);
    stream->stopCapture();
    // Taken right after stopCapture returns. The count must still be the same 100 ms later, as no
    // delivery may follow the stop; that also lets the times be read below without the lock.
    const std::size_t count = output->frameCount();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->frameCount(), count) << "a frame arrived after stopCapture returned";
    // Frames keep coming, never faster than the rate; how many fewer a
    // loaded machine gives is the capture benchmark's business.
    EXPECT_GE(count, 2u);
    // One second at 30 a second gives about 30 frames; the two above that allow for the start and
    // for a sleep that runs over.
    EXPECT_LE(count, 32u);
    ASSERT_GE(output->times.size(), 2u);
    EXPECT_GE(output->times.front(), before);
    std::vector<double> intervals;
    // Each interval needs the frame before it, so n frames give n - 1 intervals; the two frames
    // asserted above make sure there is at least one.
    for (std::size_t i = 1; i < output->times.size(); ++i) {
        intervals.push_back((output->times[i] - output->times[i - 1]).seconds());
        EXPECT_GT(intervals.back(), 0.0) << "frame " << i;
    }
    // The median is judged and not the shortest interval, because a late frame followed by one on
    // time leaves a short gap without the rate being exceeded. The limit is 1/30 - 0.005, about 28
    // ms.
    std::ranges::nth_element(intervals, intervals.begin() + std::ptrdiff_t(intervals.size() / 2));
    EXPECT_GE(intervals[intervals.size() / 2], 1.0 / 30 - 0.005);
}

TEST_F(ScreenStreamTest, ReadsOnlyChangedPicturesAndGivesAStaticOneAgainAFewTimesASecond)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0x000080u; }});
    auto output = std::make_shared<CollectingOutput>();
    // The centre and a corner of every picture, to check below.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Set before the start so that no picture is missed, and needed because the output keeps only
    // the last three. The vector is declared ahead of the stream, so on an early return the stream
    // is destroyed first.
    output->inspect = [&seen](const PixelBuffer &picture) { seen.emplace_back(bgraAt(picture, 160, 120), bgraAt(picture, 10, 10)); };
    auto stream = start(windowFilter(window, {320, 240}), {320, 240, 60, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(output->waitForFrames(1).has_value());

    // Static: frames keep coming, the same picture again, far fewer than the 60 a second of the rate.
    const auto staticBefore = stream->statistics();
    const std::size_t framesBefore = output->frameCount();
    std::this_thread::sleep_for(1s);
    const auto staticAfter = stream->statistics();
    const std::size_t staticFrames = output->frameCount() - framesBefore;
    EXPECT_GE(staticFrames, 2u);
    EXPECT_LE(staticFrames, 15u);
    // Both counters must grow by the same amount: if delivered goes from 1 to 5, repeated has to
    // go up by 4 too. Any gap would be a picture read from a window that had not changed.
    EXPECT_EQ(staticAfter.repeated - staticBefore.repeated, staticAfter.delivered - staticBefore.delivered) << "a static picture was read";
    EXPECT_GT(staticAfter.unchanged, staticBefore.unchanged);

    // Changing ten times a second: each change is read once (or twice when
    // its painting falls across a frame time), every other frame time skipped.
    constexpr int changes = 10;
    const auto changingBefore = stream->statistics();
    for (int i = 1; i <= changes; ++i) {
        // Only green changes, from 0x001480 for the first step to 0x00c880 for the tenth. Red
        // stays 0 and blue 0x80, as in the first pattern, and the check at the end relies on that.
        const uint32_t colour = uint32_t(i * 20) << 8 | 0x80;
        window.setPattern([colour](int, int) { return colour; });
        window.sync();
        bool shown = false;
        // Pictures of the former colour may still come first, so a change gets up to 100 frames to
        // show.
        for (int waits = 0; waits < 100 && !shown; ++waits) {
            const auto frame = output->waitForFrames(1);
            ASSERT_TRUE(frame.has_value()) << "frames stopped";
            shown = bgraAt(frame->buffer, 160, 120) == colour;
        }
        ASSERT_TRUE(shown) << "change " << i << " never showed";
        std::this_thread::sleep_for(100ms);
    }
    const auto changingAfter = stream->statistics();
    stream->stopCapture();
    // Delivered frames that were not repeats, which are the pictures read anew.
    const auto fresh = [](const ScreenStream::Statistics &s) { return s.delivered - s.repeated; };
    EXPECT_GE(fresh(changingAfter) - fresh(changingBefore), std::uint64_t(changes));
    // With 10 changes, between 10 and 22 new pictures are accepted: two for each change and two to
    // spare.
    EXPECT_LE(fresh(changingAfter) - fresh(changingBefore), std::uint64_t(2 * changes + 2));
    EXPECT_GT(changingAfter.unchanged, changingBefore.unchanged);
    // Every picture shows the window as it was painted at some point.
    std::lock_guard lock(output->mutex);
    // The output inspects every frame it counts, so both lists must be equally long.
    ASSERT_EQ(seen.size(), output->times.size());
    for (const auto &[centre, corner] : seen) {
        // Each pattern fills the window with one colour, so a differing corner would mean a
        // picture that mixes two paintings.
        EXPECT_EQ(corner, centre);
        // The mask drops green, the one channel that changes; what is left must be 0x80 for every
        // pattern used here.
        EXPECT_EQ(centre & 0xff00ffu, 0x80u) << std::hex << centre;
    }
}

TEST_F(ScreenStreamTest, AChangeWhileTheOutputIsBehindIsDeliveredOnceItCatchesUp)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0xff0000u; }});
    auto output = std::make_shared<CollectingOutput>();
    auto stream = start(windowFilter(window, {320, 240}), {320, 240, 60, PixelFormat::bgra, false, 2}, output);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(output->waitForFrames(1).has_value());

    // The output stalls; the static picture's repeats fill its queue.
    output->hold(true);
    // Drops are the sign that the queue is full, since the output itself can't tell while its
    // delivery is blocked.
    const auto behind = [&] { return stream->statistics().dropped; };
    (void)Bounds::pollUntil([&] { return behind() != 0; });
    // The poll's own result is ignored because this line checks the counter itself and says what
    // went wrong.
    ASSERT_GT(behind(), 0u) << "the queue never filled";

    // The window changes while the stream is behind, then stays still.
    window.setPattern([](int, int) { return 0x0000ffu; });
    window.sync();
    // Waits for one more drop after the change, so that a frame time meets the new picture while
    // there is no room for it. A stream that took the dropped picture as delivered would then
    // never show it, because the window does not change again.
    const auto droppedAtChange = behind();
    (void)Bounds::pollUntil([&] { return behind() > droppedAtChange; });
    output->hold(false);

    // The change must arrive without any further one.
    bool shown = false;
    // Repeats of the red picture queued during the stall come out first, so several frames may
    // pass before the blue one.
    for (int frames = 0; frames < 40 && !shown; ++frames) {
        const auto frame = output->waitForFrames(1);
        ASSERT_TRUE(frame.has_value()) << "frames stopped";
        shown = bgraAt(frame->buffer, 160, 120) == 0x0000ffu;
    }
    stream->stopCapture();
    EXPECT_TRUE(shown) << "the stream kept giving the picture from before the change";
}

TEST_F(ScreenStreamTest, FollowsAResizeAndHoldsTheLastPictureWhileUnmapped)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0xff0000u; }});
    auto output = std::make_shared<CollectingOutput>();
    auto stream = start(windowFilter(window, {320, 240}), {320, 240, 30, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(output->waitForFrames(2).has_value());

    // Twice as wide, in another colour: the picture fills the width, with bars above and below.
    window.setPattern([](int, int) { return 0x00ff00u; });
    // 640x240 fits into 320x240 at half size, as 320x120 from y = 60 to 179. The point (160, 120)
    // is therefore in the picture and (160, 20) in the bar above it.
    window.setGeometry({100, 100, 640, 240});
    output->waitForFrames(3);
    const auto resized = output->waitForFrames(1);
    ASSERT_TRUE(resized.has_value());
    EXPECT_TRUE(near(bgraAt(resized->buffer, 160, 120), 0x00ff00u));
    EXPECT_EQ(bgraAt(resized->buffer, 160, 20), 0x000000u);

    window.unmap();
    // Read after the window was unmapped, so a growing count shows that the frames below repeat
    // the held picture.
    const auto repeatedBefore = stream->statistics().repeated;
    const auto held = output->waitForFrames(6);
    ASSERT_TRUE(held.has_value()) << "frames stopped while the window was unmapped";
    EXPECT_GT(stream->statistics().repeated, repeatedBefore);
    EXPECT_TRUE(near(bgraAt(held->buffer, 160, 120), 0x00ff00u));

    // Changed while the window is hidden, so blue can only come from a picture read after it is
    // mapped again.
    window.setPattern([](int, int) { return 0x0000ffu; });
    window.map();
    output->waitForFrames(3);
    const auto back = output->waitForFrames(1);
    stream->stopCapture();
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(near(bgraAt(back->buffer, 160, 120), 0x0000ffu));
    // Being unmapped is no reason to stop, unlike being closed.
    EXPECT_FALSE(output->stopError.has_value());
}

TEST_F(ScreenStreamTest, TheFirstFrameOfAWindowMappedAMomentAgoIsItsOwnDrawingNeverWhatLayBeneathIt)
{
    // Fetched before either window is made, so the game's window is watched from its creation on.
    WindowPaintTracker &tracker = WindowPaintTracker::shared(); // as the capture engine starts it
    ASSERT_TRUE(tracker.isWatching());
    // Has the same frame as the game in a colour used nowhere else in this test, so a picture
    // taken before the game draws would give itself away.
    X11TestWindow beneath({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0xff00ffu; }});
    // A game that maps its window and draws its first scene only later.
    X11TestWindow game({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0x00ff00u; }, .map = false, .drawsLate = true});
    ASSERT_FALSE(tracker.isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
    game.map();
    ASSERT_TRUE(tracker.isAwaitingFirstPaint(game.id()));

    auto output = std::make_shared<CollectingOutput>();
    std::vector<uint32_t> seen;
    output->inspect = [&seen](const PixelBuffer &picture) { seen.push_back(bgraAt(picture, 160, 120)); };
    auto stream = start(windowFilter(game, {320, 240}), {320, 240, 60, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    // Frame times go by with nothing to give while the game loads.
    (void)Bounds::pollUntil([&] { return stream->statistics().unchanged >= 10; });
    // Ten frame times at 60 a second are about a sixth of a second in which a picture could have
    // been taken. Without this count, no frames could just mean that the stream had not got going.
    ASSERT_GE(stream->statistics().unchanged, 10u);
    EXPECT_EQ(output->frameCount(), 0u) << "a picture of what lies beneath the window";

    game.draw();
    ASSERT_TRUE(output->waitForFrames(3).has_value());
    stream->stopCapture();
    std::lock_guard lock(output->mutex);
    ASSERT_FALSE(seen.empty());
    // The inspector was set before the start, so this is the very first picture the stream gave.
    EXPECT_EQ(seen.front(), 0x00ff00u);
    EXPECT_EQ(std::ranges::count(seen, 0xff00ffu), 0);
}

TEST_F(ScreenStreamTest, AThirdPartyWindowMappedAgainShowsItselfAndNeverWhatIsBeneathIt)
{
    ASSERT_TRUE(QFileInfo::exists(XClientProgram::path())) << "scripts/install-deps installs xterm";
    // Reaches well beyond xterm's place at 100,100, so that magenta is what lies beneath its
    // centre.
    X11TestWindow beneath({.frame = {40, 40, 900, 700}, .pattern = [](int, int) { return 0xff00ffu; }});
    XClientProgram xterm(
        {.title = QStringLiteral("Third-party client"), .frame = {100, 100, 0, 0}, .background = QStringLiteral("#3366cc")});
    ASSERT_NE(xterm.window(), 0u);
    // Clearing the lowest bit makes both sides even: 485 becomes 484. The same size serves as
    // source and output, so the picture is not scaled.
    const QSize size(xterm.frame().width() & ~1, xterm.frame().height() & ~1);
    auto output = std::make_shared<CollectingOutput>();
    std::vector<uint32_t> seen;
    output->inspect = [&seen, size](const PixelBuffer &picture) { seen.push_back(bgraAt(picture, size.width() / 2, size.height() / 2)); };
    auto stream = start(ScreenContentFilter {ScreenContentFilter::Kind::window, 0, xterm.window(), QRect(QPoint(0, 0), size), 1.0},
        {size.width(), size.height(), 60, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    // Drawn long ago: its picture comes at once, with nothing drawn since.
    ASSERT_TRUE(output->waitForFrames(1).has_value());

    // Hidden and shown again by someone else, as a window manager does.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // A round trip: the server handles the requests of a connection in order, so once this reply
    // arrives, the map or unmap sent before it has been carried out. The reply belongs to the
    // caller, hence the free.
    const auto sync = [c] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    const auto fresh = [&] { return stream->statistics().delivered - stream->statistics().repeated; };
    xcb_unmap_window(c, xterm.window());
    sync();
    ASSERT_TRUE(output->waitForFrames(2).has_value()); // the last picture, held
    // Taken while the window is still hidden, so that any increase afterwards comes from a picture
    // read after the map.
    const auto freshBeforeMap = fresh();
    xcb_map_window(c, xterm.window());
    sync();
    xcb_disconnect(c);
    // It shows itself again: its own drawing after the map is read.
    bool shown = false;
    for (int frames = 0; frames < 100 && !shown; ++frames) {
        ASSERT_TRUE(output->waitForFrames(1).has_value()) << "frames stopped";
        // The counter is used and not the colour, because the held picture and the new one look
        // the same.
        shown = fresh() > freshBeforeMap;
    }
    ASSERT_TRUE(shown) << "no new picture after the window was mapped again";
    ASSERT_TRUE(output->waitForFrames(2).has_value());
    stream->stopCapture();
    std::lock_guard lock(output->mutex);
    ASSERT_FALSE(seen.empty());
    // Covers every picture since the start, including those around the unmap and the map, when the
    // magenta window was exposed.
    for (const uint32_t colour : seen)
        EXPECT_TRUE(near(colour, 0x3366ccu)); // never what lies beneath it
}

TEST_F(ScreenStreamTest, StopsWithAnErrorWhenTheWindowCloses)
{
    // Held by pointer so that the test can destroy the window in the middle of the capture.
    auto window = std::make_unique<X11TestWindow>(X11TestWindow::Options {.frame = {100, 100, 320, 240}});
    auto output = std::make_shared<CollectingOutput>();
    auto stream = start(windowFilter(*window, {320, 240}), {320, 240, 60, PixelFormat::nv12, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(output->waitForFrames(2).has_value());
    window.reset();
    ASSERT_TRUE(output->waitForStop());
    EXPECT_EQ(output->stopError->code, ScreenError::Code::windowClosed);
    EXPECT_EQ(output->stopError->description(), QStringLiteral("The captured window was closed."));
    stream->stopCapture();
    // The stream has already reported its own stop, so the call to stopCapture must not report a
    // second one.
    EXPECT_EQ(output->stopCount, 1);
}

TEST_F(ScreenStreamTest, KeepsCapturingItsMonitorAndStopsWhenItIsRemoved)
{
    // Fills exactly the area that TEST-2 is given below, so the stream of that monitor is red all
    // over.
    X11TestWindow left({.frame = {0, 600, 400, 200}, .pattern = [](int, int) { return 0xff0000u; }});
    X11TestWindow::setMonitor("TEST-2", {0, 600, 400, 200});
    X11TestWindow::setMonitor("TEST-3", {1000, 600, 400, 200});
    const auto display = displayNamed(QStringLiteral("TEST-2"));
    ASSERT_TRUE(display.has_value());
    auto output = std::make_shared<CollectingOutput>();
    auto stream = start(displayFilter(*display), {400, 200, 30, PixelFormat::bgra, false, 6}, output);
    ASSERT_NE(stream, nullptr);
    const auto first = output->waitForFrames(2);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(bgraAt(first->buffer, 200, 100), 0xff0000u);

    // Another monitor going away changes nothing for this one.
    X11TestWindow::deleteMonitor("TEST-3");
    // Four more frames give the stream time to notice the change of monitors before the missing
    // error counts.
    ASSERT_TRUE(output->waitForFrames(4).has_value());
    EXPECT_FALSE(output->stopError.has_value());

    X11TestWindow::deleteMonitor("TEST-2");
    ASSERT_TRUE(output->waitForStop());
    EXPECT_EQ(output->stopError->code, ScreenError::Code::displayRemoved);
    EXPECT_EQ(output->stopError->description(), QStringLiteral("The captured display was disconnected."));
    stream->stopCapture();
}

TEST_F(ScreenStreamTest, DrawsTheCursorOnlyWhenAsked)
{
    X11TestWindow window({.frame = {100, 100, 320, 240}, .pattern = [](int, int) { return 0x336699u; }});
    // In the window's coordinates this is (160, 120), the middle of the 40x40 area searched below.
    X11TestWindow::warpPointer(260, 220);
    const auto differing = [&](bool showsCursor) {
        auto output = std::make_shared<CollectingOutput>();
        auto stream = start(windowFilter(window, {320, 240}), {320, 240, 30, PixelFormat::bgra, showsCursor, 6}, output);
        // Minus one fails both expectations. Zero would let a stream that never started pass as
        // one without a cursor.
        if (!stream)
            return -1;
        const auto frame = output->waitForFrames(2);
        stream->stopCapture();
        if (!frame)
            return -1;
        int count = 0;
        for (int y = 100; y < 140; ++y) {
            for (int x = 140; x < 180; ++x)
                count += bgraAt(frame->buffer, x, y) != 0x336699u;
        }
        return count;
    };
    EXPECT_EQ(differing(false), 0);
    // Only a lower limit, since the number of pixels covered depends on the cursor's shape.
    EXPECT_GT(differing(true), 10);
}

TEST_F(ScreenStreamTest, RefusesBadConfigurationsAndMissingTargets)
{
    X11TestWindow window({});
    const auto refused = [&](const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration) {
        ScreenStream stream(filter, configuration);
        stream.addStreamOutput(std::make_shared<CollectingOutput>(), queue);
        const auto started = stream.startCapture();
        return started ? std::optional<ScreenError>() : started.error();
    };
    const ScreenContentFilter filter = windowFilter(window, {320, 240});
    // Each of these four changes a single value of a configuration that other tests start with: an
    // odd width for NV12, a width of 0, a rate of 0 and a last value of 0.
    EXPECT_EQ(refused(filter, {321, 240, 30, PixelFormat::nv12, false, 6})->code, ScreenError::Code::invalidConfiguration);
    EXPECT_EQ(refused(filter, {0, 240, 30, PixelFormat::bgra, false, 6})->code, ScreenError::Code::invalidConfiguration);
    EXPECT_EQ(refused(filter, {320, 240, 0, PixelFormat::nv12, false, 6})->code, ScreenError::Code::invalidConfiguration);
    EXPECT_EQ(refused(filter, {320, 240, 30, PixelFormat::nv12, false, 0})->code, ScreenError::Code::invalidConfiguration);
    // A target that does not exist at the start is reported with the same code as one lost during
    // capture, here for a window and below for a display.
    EXPECT_EQ(refused(ScreenContentFilter {ScreenContentFilter::Kind::window, 0, 0x3fffff0, {0, 0, 10, 10}, 1.0},
                  {320, 240, 30, PixelFormat::nv12, false, 6})
                  ->code,
        ScreenError::Code::windowClosed);
    EXPECT_EQ(refused(ScreenContentFilter {ScreenContentFilter::Kind::display, 12345, 0, {0, 0, 10, 10}, 1.0},
                  {320, 240, 30, PixelFormat::nv12, false, 6})
                  ->code,
        ScreenError::Code::displayRemoved);
}

namespace {

// An X server of the test's own, so it can be killed under a stream. Xvfb
// picks a display number no other server holds; a killed one leaves its
// lock and socket, which the next server on that number finds stale.
class PrivateXServer
{
public:
    // `withDamage` false: a server without the DAMAGE extension.
    explicit PrivateXServer(bool withDamage = true)
        : m_server(withDamage ? QStringList {} : QStringList {QStringLiteral("-extension"), QStringLiteral("DAMAGE")})
    {
        // The name stays empty when the server failed to start, and streamOnPrivateServer takes
        // that as the sign to try again.
        if (m_server.failure().isEmpty())
            m_display = m_server.name().toStdString();
    }
    void stop() { m_server.kill(); }
    const std::string &display() const { return m_display; }

private:
    TestDisplay m_server;
    std::string m_display;
};

// A 640x480 display stream on a private server. A server that cannot be
// reached is replaced by a fresh one, twice at most.
struct PrivateStream
{
    // Members are destroyed in reverse order, so the stream goes before the server it is connected
    // to.
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<ScreenStream> stream;
    std::shared_ptr<CollectingOutput> output;
    // The reason of the latest failed attempt. It is not cleared when a later one succeeds, so
    // success is told by stream and not by this being empty.
    std::string failure;
};

// Points DISPLAY at the private server only while a stream is being set up, because displayNamed
// finds its server through that variable. When no attempt succeeds, stream is null and failure
// says why.
PrivateStream streamOnPrivateServer(SerialQueue &queue, bool withDamage, bool showsCursor)
{
    PrivateStream result;
    const QByteArray saved = qgetenv("DISPLAY");
    for (int attempt = 0; attempt < 3 && !result.stream; ++attempt) {
        // Replaces the server of a failed attempt, which is destroyed by the assignment.
        result.server = std::make_unique<PrivateXServer>(withDamage);
        if (result.server->display().empty()) {
            result.failure = "Xvfb did not start";
            continue;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(result.server->display()));
        const auto display = displayNamed(QStringLiteral("screen"));
        // A new output for each attempt, so nothing collected from a failed one is counted.
        result.output = std::make_shared<CollectingOutput>();
        if (display) {
            auto candidate = std::make_unique<ScreenStream>(
                displayFilter(*display), ScreenStreamConfiguration {640, 480, 30, PixelFormat::nv12, showsCursor, 6});
            candidate->addStreamOutput(result.output, queue);
            const auto started = candidate->startCapture();
            if (started)
                result.stream = std::move(candidate);
            else
                result.failure = started.error().description().toStdString();
        } else {
            result.failure = "the private display was not listed";
        }
        // Restored whether or not the stream started. The early continue above needs no restoring,
        // as it leaves before the variable is changed.
        qputenv("DISPLAY", saved);
    }
    return result;
}

} // namespace

TEST_F(ScreenStreamTest, StopsWithAnErrorWhenTheXServerGoesAway)
{
    // What is tested is the loss of a server that ran.
    const PrivateStream run = streamOnPrivateServer(queue, true, true);
    ASSERT_NE(run.stream, nullptr) << run.failure;
    // Frames must have come before the kill, otherwise a failed start could pass for a lost
    // connection.
    ASSERT_TRUE(run.output->waitForFrames(2).has_value());
    run.server->stop();
    ASSERT_TRUE(run.output->waitForStop());
    EXPECT_EQ(run.output->stopError->code, ScreenError::Code::connectionLost);
    // Stopping has to work even though the server at the other end is gone.
    run.stream->stopCapture();
}

TEST_F(ScreenStreamTest, WithoutDamageEveryFrameTimeIsReadAsBefore)
{
    const PrivateStream run = streamOnPrivateServer(queue, false, false);
    ASSERT_NE(run.stream, nullptr) << run.failure;
    // A static screen, yet every picture is read: nothing says it did not change.
    ASSERT_TRUE(run.output->waitForFrames(10).has_value());
    run.stream->stopCapture();
    const auto statistics = run.stream->statistics();
    EXPECT_GE(statistics.delivered, 10u);
    // A repeat needs the knowledge that nothing changed, which this server can't give, so each of
    // the ten or more frames must have been read.
    EXPECT_EQ(statistics.repeated, 0u);
}
