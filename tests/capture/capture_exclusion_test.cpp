// A display captured by the real engine leaves the program's own windows
// out: a saved clip shows what lies beneath them.
#include "Kelvane/capture/capture_engine.h"

#include "Kelvane/clips/clip_writer.h"
#include "platform/core/notification_center.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/capture/small_settings.h"
#include "tests/support/bounds.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

using namespace std::chrono_literals;

namespace {

// Waits in QTest::qWaitFor, which runs the Qt event loop between checks, so completions delivered
// through that loop can arrive. A condition still unmet at the timeout gives false.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = Bounds::hang)
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// Compression and the YUV round trip move flat colours by a few steps.
::testing::AssertionResult near(QRgb actual, QRgb expected)
{
    // Each channel may be off by 12 of 255. The colours here stay far apart: game and root differ
    // by 204 in red, game and overlay by 221 in blue.
    if (std::abs(qRed(actual) - qRed(expected)) <= 12 && std::abs(qGreen(actual) - qGreen(expected)) <= 12
        && std::abs(qBlue(actual) - qBlue(expected)) <= 12)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << QString::number(actual & 0xffffff, 16).toStdString() << " is not near "
                                         << QString::number(expected & 0xffffff, 16).toStdString();
}

} // namespace

TEST(CaptureEngineExclusion, AClipShowsTheWindowBeneathOurOverlayAndNotTheOverlay)
{
    OMBRIX_REQUIRE(missingX11);
    // Both centres are declared before the engine, which is given their addresses, so they are
    // destroyed after it.
    NotificationCenter sleepCenter;
    NotificationCenter screenCenter;
    CaptureEngine::Platform platform = CaptureEngine::Platform::system();
    platform.sleepCenter = &sleepCenter;
    platform.screenCenter = &screenCenter;
    CaptureEngine engine(platform);

    // Another program's window over the left half; the root shows on the right.
    constexpr QRgb game = 0xffcc2222;
    constexpr QRgb root = 0xff000000;
    X11TestWindow gameWindow({.frame = {0, 0, 960, 1080}, .pattern = [](int, int) { return 0xcc2222u; }});
    // The pointer waits in the bottom right corner, far from the sampled pixels.
    X11TestWindow::warpPointer(1919, 1079);

    bool started = false;
    engine.start(smallSettings(), CaptureTarget::display(), [&] { started = true; });
    ASSERT_TRUE(waitFor([&] { return started; }));
    ASSERT_EQ(engine.state(), CaptureEngine::State::running());

    // Our overlay opens over both while the engine records.
    X11TestWindow overlay({.frame = {480, 270, 960, 540}, .pid = getpid(), .pattern = [](int, int) { return 0xff00ffu; }});
    ASSERT_TRUE(waitFor([&] { return engine.bufferStatistics().bufferedSeconds >= 2.5; }, Bounds::hang));
    // The snapshot is taken while the engine still records, and the clip is written from it after
    // the stop.
    const auto snapshot = engine.snapshot();
    ASSERT_TRUE(snapshot);
    bool stopped = false;
    engine.stop([&] { stopped = true; });
    ASSERT_TRUE(waitFor([&] { return stopped; }));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("overlay.mp4"));
    ClipWriter writer;
    // get() blocks this thread without running Qt events, so the write has to finish without the
    // main event loop.
    auto written = std::async(std::launch::async, [&] { return writer.write(*snapshot, path); });
    ASSERT_TRUE(written.get());
    auto reader = Mp4Reader::open(path);
    ASSERT_TRUE(reader.has_value());
    const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(tracks.size(), 1u);
    const auto picture = reader->videoFrame(tracks.front(), reader->duration() - 0.2, 0.1, QSize(1280, 720));
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->size(), QSize(1280, 720));

    // 1920×1080 to 1280×720: the overlay spans x 320–960, y 180–540.
    EXPECT_TRUE(near(picture->pixel(480, 360), game)) << "under the overlay, over the game";
    // Times 1.5 this is (1200, 540) on the display: right of the game's edge at 960, inside the
    // overlay that ends at 1440. An overlay painted over in black would pass here too; only the
    // point over the game tells that from a real exclusion.
    EXPECT_TRUE(near(picture->pixel(800, 360), root)) << "under the overlay, over the root";
    EXPECT_TRUE(near(picture->pixel(160, 360), game)) << "beside the overlay";
    EXPECT_TRUE(near(picture->pixel(1100, 360), root)) << "beside the overlay";
    EXPECT_TRUE(near(picture->pixel(480, 100), game)) << "above the overlay";
}
