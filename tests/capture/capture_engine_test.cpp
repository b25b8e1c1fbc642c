// The capture engine on the real pipeline of the test session (Xvfb,
// PulseAudio, libx264), with faults forced through the real X server and
// sound server. Its logic alone runs on the fake backends in
// capture_engine_logic_test.cpp.
#include "Kelvane/capture/capture_engine.h"
#include "Kelvane/capture/screen_source.h"
#include "tests/capture/small_settings.h"

#include "Kelvane/clips/clip_compressor.h"
#include "Kelvane/clips/clip_export_service.h"
#include "Kelvane/clips/clip_writer.h"
#include "platform/core/notification_center.h"
#include "platform/media/host_clock.h"
#include "platform/mp4/mp4_reader.h"
#include "platform/screen/display_configuration_monitor.h"
#include "platform/screen/window_paint_tracker.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_tools.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"
#include "tests/support/x11_test_window.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Log category the tests filter on. The expected texts are matched word for word or by prefix, so
// rewording one of the engine's messages means changing it here as well.
constexpr const char *captureCategory = "app.kelvane.Kelvane.Capture";

// Polls the condition while the calling thread's event loop keeps running, which lets timers,
// signals and queued completions arrive during the wait. A plain sleep would hold them back.
// Returns false once the timeout passes with the condition still unmet.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = Bounds::hang)
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

// Runs an operation and waits for its completion.
void await(const std::function<void(CaptureEngine::Done)> &operation)
{
    bool done = false;
    operation([&] { done = true; });
    // A failed ASSERT leaves only this helper, and the test body goes on. Tests that depend on the
    // outcome therefore assert the engine's state after the call.
    ASSERT_TRUE(waitFor([&] { return done; }));
}

// Compares the kind alone. A recovering state also carries a reason text, so comparing whole
// states would need that text to match too.
bool isState(const CaptureEngine &engine, CaptureEngine::State::Kind kind)
{
    return engine.state().kind == kind;
}

// Counts the entries of a /proc folder: one per thread in /proc/self/task, one per open descriptor
// in /proc/self/fd.
int countEntries(const char *folder)
{
    // QDir::System matters for descriptors: sockets and pipes appear as links whose targets do not
    // exist as files, and Qt leaves such entries out without it. The listing may hold a descriptor
    // of its own, but it does so in each count, so comparing two counts still works.
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The sound server's record streams of this process: other programs may
// open and close theirs on the same server meanwhile.
int recordStreams()
{
    const QString listed = QString::fromUtf8(SoundServer::pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}));
    // The quotes are part of the search text, so process 432 does not match a stream that belongs
    // to process 4321.
    const QString ours = QStringLiteral("application.process.id = \"%1\"").arg(getpid());
    // Cuts the listing into one piece per stream, so that the process id found in a piece belongs
    // to that stream and a stream is counted once.
    const QStringList streams = listed.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts);
    return int(std::ranges::count_if(streams, [&](const QString &stream) { return stream.contains(ours); }));
}

// The X server's capture, as the program's backend drives it, with the
// stream's own counts for a test to read.
class WatchedScreenSource final : public ScreenSource
{
public:
    // Takes the same two arguments as Platform::makeScreenSource, so a test can put this class in
    // the place of the system's source and keep a handle on it.
    WatchedScreenSource(const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration)
        : m_stream(filter, configuration)
    { }

    void addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue) override
    {
        m_stream.addStreamOutput(std::move(output), queue);
    }
    std::expected<void, ScreenError> startCapture() override { return m_stream.startCapture(); }
    void stopCapture() override { m_stream.stopCapture(); }

    // Reads the stream's running counts: `empty` grows when a look at the window finds nothing to
    // give, `delivered` when a picture is handed on.
    ScreenStream::Statistics statistics() const { return m_stream.statistics(); }

private:
    ScreenStream m_stream;
};

// Gives each test a real platform with shortened waits and private notification centers. A test
// adjusts `platform` first and calls makeEngine() afterwards. The engine is a local of the test
// body, so it is gone before the centers it points to.
class CaptureEngineTest : public ::testing::Test
{
protected:
    // Checks for the X server and the sound server first, because the tests below draw real
    // windows and most of them record real sound.
    void SetUp() override
    {
        OMBRIX_REQUIRE(missingX11);
        OMBRIX_REQUIRE(missingPulseAudio);
        platform = CaptureEngine::Platform::system();
        // With centers of its own the engine hears of sleep or screen changes only through what is
        // posted to these two objects, so events of the session cannot restart a capture in the
        // middle of a test.
        platform.sleepCenter = &sleepCenter;
        platform.watchesSleep = true;
        platform.screenCenter = &screenCenter;
        // Shrinks the engine's waits to a hundredth: a first restart delay of 1 s becomes 10 ms,
        // the longest of 30 s becomes 300 ms. Tests that must observe the time between a failure
        // and its retry set this back to 1.0 before making the engine.
        platform.delayScale = 0.01;
    }

    // A window whose picture changes, so the encoder has something to do.
    void showMovingContent()
    {
        X11TestWindow::Options options;
        options.frame = QRect(0, 0, 640, 360);
        options.title = "moving content";
        content = std::make_unique<X11TestWindow>(options);
        // A new picture about every 30 ms, roughly 33 a second. It depends on the event loop
        // running, which waitFor and qWait see to.
        animation.start(30);
        QObject::connect(&animation, &QTimer::timeout, [this] {
            const int phase = ++frame;
            // Shifts an XOR texture sideways by 7 pixels a step. Multiplying by 0x010101 copies
            // the low byte into red, green and blue, giving a grey: at x = 0, y = 0 and phase 1
            // the value is 7, so the pixel is 0x070707.
            content->setPattern([phase](int x, int y) { return uint32_t(((x + phase * 7) ^ y) & 0xff) * 0x010101u; });
        });
    }

    // Builds the engine from the fixture's platform as it stands at this moment, so changes to
    // `delayScale` or `makeScreenSource` belong before the call.
    std::unique_ptr<CaptureEngine> makeEngine() { return std::make_unique<CaptureEngine>(platform); }

    // The centers are declared before `platform`, which holds pointers to them, and so are
    // destroyed after it.
    NotificationCenter sleepCenter;
    NotificationCenter screenCenter;
    CaptureEngine::Platform platform;
    // Declared before `animation`, so the timer is destroyed first and cannot fire into a window
    // that is already gone.
    std::unique_ptr<X11TestWindow> content;
    QTimer animation;
    int frame = 0;
};

} // namespace

// The expected rates are width x height x frame rate times a factor per codec, 0.065 for HEVC and
// 0.1 for H.264, held between 2.5 and 80 Mbit/s.
TEST(CaptureEngineRules, BitrateFollowsTheSizeRateAndCodecWithinItsLimits)
{
    struct Case
    {
        int width, height, fps;
        VideoCodec codec;
        std::int64_t expected;
    };
    // Worked through: 1920 x 1080 x 60 is 124,416,000 pixels a second, which gives 8,087,040 for
    // HEVC and 12,441,600 for H.264. At 1280 x 720 x 30 HEVC would get 1,797,120 and is raised to
    // the floor; 3840 x 2160 x 120 in H.264 would get 99,532,800 and is cut to the ceiling.
    const Case cases[] = {
        {1920, 1080, 60, VideoCodec::hevc, 8'087'040},
        {1920, 1080, 60, VideoCodec::h264, 12'441'600},
        {1280, 720, 30, VideoCodec::hevc, 2'500'000}, // the floor
        {3840, 2160, 120, VideoCodec::h264, 80'000'000}, // the ceiling
        {1670, 1080, 60, VideoCodec::hevc, 7'034'040},
        {1280, 720, 60, VideoCodec::hevc, 3'594'240},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CaptureSetup::bitrate(c.width, c.height, c.fps, c.codec), c.expected) << c.width << "x" << c.height << "@" << c.fps;
}

// Attempts count from 0 and the delay is 2 to the power of the attempt: attempt 4 waits 16 s,
// attempt 5 would wait 32 s and is held to 30. The delay for sound takes no attempt number, so it
// cannot grow.
TEST(CaptureEngineRules, RestartDelaysDoubleUpToThirtySecondsAndSystemAudioIsTriedEverySecond)
{
    const int expected[] = {1, 2, 4, 8, 16, 30, 30};
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(RestartPolicy::restartDelay(attempt).count(), expected[attempt]) << attempt;
    EXPECT_EQ(RestartPolicy::audioRestartDelay().count(), 1);
}

TEST(CaptureEngineRules, StreamConfigurationCarriesTheEncoderSize)
{
    // Scaling 3456 x 2234 to a height of 1080 gives a width of about 1670.8; the expected width is
    // the even number 1670. The same size must reach both encoder and stream, and the bitrate
    // follows from it: 1670 x 1080 x 60 x 0.065 = 7,034,040.
    const OutputSize size = outputSize(VideoResolution::p1080, 3456, 2234);
    const EncoderConfiguration encoder = EncoderConfiguration::forCapture(int(size.width), int(size.height), 60, VideoCodec::hevc);
    const ScreenStreamConfiguration configuration = CaptureSetup::makeStreamConfiguration(encoder);
    EXPECT_EQ(configuration.width, 1670);
    EXPECT_EQ(configuration.height, 1080);
    EXPECT_EQ(configuration.framesPerSecond, 60);
    EXPECT_EQ(configuration.pixelFormat, PixelFormat::nv12);
    EXPECT_EQ(configuration.queueDepth, 6);
    EXPECT_TRUE(configuration.showsCursor);
    EXPECT_EQ(encoder.bitrate, 7'034'040);
}

// The encoder configuration is asked for 120 frames a second and the stream must come out at 60
// with the picture size untouched. The stream has to take its rate from the encoder configuration,
// not from the request, or it would capture frames beyond the rate the encoder is set up for.
TEST(CaptureEngineRules, StreamConfigurationFollowsTheRateH264IsHeldTo)
{
    const EncoderConfiguration encoder = EncoderConfiguration::forCapture(3840, 2160, 120, VideoCodec::h264);
    const ScreenStreamConfiguration configuration = CaptureSetup::makeStreamConfiguration(encoder);
    EXPECT_EQ(configuration.width, 3840);
    EXPECT_EQ(configuration.height, 2160);
    EXPECT_EQ(configuration.framesPerSecond, 60);
}

// The newest buffered picture's time. The frame count stops growing once
// the buffer holds its whole length; this time does not.
static std::optional<MediaTime> newestPicture(const CaptureEngine &engine)
{
    // Having no snapshot and having a snapshot without pictures both give an empty optional, so
    // callers wait for has_value() before they compare times.
    const auto snapshot = engine.snapshot();
    return snapshot && !snapshot->video.empty() ? std::optional(snapshot->video.back().presentationTime) : std::nullopt;
}

// Takes one engine through its whole life: start with a codec that has to fall back, fill the
// buffer, take a snapshot, stop. After the stop, the engine must have let go of its pipeline while
// the snapshot stays usable.
TEST_F(CaptureEngineTest, RunsTheRealPipelineUntilTheBufferHoldsTheReplayLengthAndStops)
{
    showMovingContent();
    // The tone lasts 12 s, well beyond the 3 s the buffer needs, so there is sound to record while
    // the test waits.
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 12);
    auto engine = makeEngine();
    // The spy and the log capture are created before start(), so the change to the starting state
    // and the first log line are recorded too.
    QSignalSpy states(engine.get(), &CaptureEngine::stateChanged);
    LogCapture log;
    CaptureSettings settings = smallSettings();
    settings.frameRate = FrameRate::fps60;
    settings.codec = VideoCodec::hevc; // no HEVC here: falls back to H.264
    settings.capturesSystemAudio = true;

    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    ASSERT_TRUE(engine->activeConfiguration());
    EXPECT_EQ(engine->activeConfiguration()->codec, VideoCodec::h264);
    EXPECT_EQ(engine->activeConfiguration()->width, 1280);
    EXPECT_EQ(engine->activeConfiguration()->height, 720);
    // 1280 x 720 x 60 x 0.1. Had the rate been worked out for the requested HEVC and kept after
    // the fallback, it would be 3,594,240.
    EXPECT_EQ(engine->activeConfiguration()->bitrate, 5'529'600); // H.264's factor, the codec that runs
    EXPECT_FALSE(engine->isHardwareAccelerated());
    EXPECT_GE(states.count(), 2); // starting, running

    EXPECT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 3.0; }, Bounds::hang));
    const ReplayBuffer::Statistics statistics = engine->bufferStatistics();
    // A clip has to open on a keyframe, so old frames can be dropped only up to one. The buffer
    // therefore runs over its length until the next keyframe allows a cut.
    EXPECT_LT(statistics.bufferedSeconds, 3.0 + 2.5); // the replay length plus at most one keyframe interval
    EXPECT_GT(statistics.audioFrameCount, 0);

    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_FALSE(snapshot->video.empty());
    // Without a keyframe in front, a decoder could not show the first pictures of a clip made from
    // this snapshot.
    EXPECT_TRUE(snapshot->video.front().isKeyframe);
    EXPECT_FALSE(snapshot->audio.empty());

    const auto texts = log.texts(captureCategory);
    EXPECT_NE(std::ranges::find(texts, QStringLiteral("Capture started: 1280x720 audio=true target=display")), texts.end());

    await([&](auto done) { engine->stop(done); });
    player.stop(); // needed only while capturing
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    // No snapshot, no configuration and no incoming sound: what these calls report belongs to a
    // running capture, and none of it may linger in the idle state.
    EXPECT_FALSE(engine->snapshot());
    EXPECT_FALSE(engine->activeConfiguration());
    EXPECT_FALSE(engine->isReceivingAudio());
    // The snapshot is a copy that outlives the pipeline.
    EXPECT_GT(snapshot->duration(), 2.5);
    EXPECT_GT(snapshot->video.back().sampleBuffer.data().size(), 0u);
}

// Follows a snapshot into a real MP4 and lets ffprobe judge the result, so the check does not rely
// on the program's own reader.
TEST_F(CaptureEngineTest, ASnapshotWrittenWithTheClipWriterPlaysForTheReplayLength)
{
    showMovingContent();
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 12);
    auto engine = makeEngine();
    CaptureSettings settings = smallSettings();
    settings.duration.rawValue = 4;
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    // Waits for the full length and for sound together. A snapshot taken before sound arrived
    // would give a clip without the audio stream that is expected below.
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 4.0 && engine->isReceivingAudio(); }, Bounds::hang));
    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    await([&](auto done) { engine->stop(done); });
    player.stop(); // needed only while capturing

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("replay.mp4"));
    ClipWriter writer;
    // Writes on another thread, while get() blocks this one until the result is there. The
    // snapshot, the writer and the path are captured by reference and outlive the call for that
    // reason. No events are processed here meanwhile.
    auto written = std::async(std::launch::async, [&] { return writer.write(*snapshot, path); });
    ASSERT_TRUE(written.get());

    const QJsonObject probe = MediaTools::probe(path);
    const double duration = probe.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    EXPECT_GE(duration, 4.0 - 0.1);
    EXPECT_LE(duration, 4.0 + 2.0 + 0.1); // at most one keyframe interval more
    ASSERT_EQ(MediaTools::probedStreams(probe, QStringLiteral("video")).size(), 1);
    EXPECT_EQ(MediaTools::probedStreams(probe, QStringLiteral("audio")).size(), 1);

    // `%+#1` makes ffprobe read a single packet, and `csv=p=0` prints the bare value without a
    // section name. The output thus starts with 1 for a keyframe; splitting at the comma drops any
    // further fields.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v"),
            QStringLiteral("-read_intervals"), QStringLiteral("%+#1"), QStringLiteral("-show_entries"), QStringLiteral("frame=key_frame"),
            QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    ASSERT_TRUE(ffprobe.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(ffprobe.readAllStandardOutput().trimmed().split(',').value(0), QByteArray("1")); // the clip starts on a keyframe
}

// Two windows lie on the same spot, the lower one magenta and the game green. While the game is
// mapped but has drawn nothing, capture must hand on no picture at all, so the clip's first frame
// can come only from the game's own drawing.
TEST_F(CaptureEngineTest, AGameFollowedAsItStartsGivesAClipThatOpensOnItsOwnPictureNotTheWindowBeneath)
{
    // Moves the pointer well outside the 640 x 360 windows, since the stream draws the cursor into
    // its pictures.
    X11TestWindow::warpPointer(1900, 1060);
    char host[256] = {};
    // Passing one byte less than the buffer holds keeps the last zero in place, so the name is
    // terminated even if it had to be cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // Magenta and green are opposites in all three channels, so the color test at the end cannot
    // mistake one for the other, even after lossy encoding.
    X11TestWindow beneath({.frame = {0, 0, 640, 360}, .pattern = [](int, int) { return 0xff00ffu; }});
    // The game maps its window at once and draws its first scene after loading.
    X11TestWindow game({.frame = {0, 0, 640, 360},
        .title = "Loading game",
        .pid = getpid(),
        .clientMachine = host,
        .pattern = [](int, int) { return 0x00ff00u; },
        .map = false,
        .drawsLate = true});
    // A weak pointer, so the test does not keep the source alive past the engine's teardown.
    std::weak_ptr<WatchedScreenSource> source; // the engine's, once made
    platform.makeScreenSource = [&source](const ScreenContentFilter &filter, const ScreenStreamConfiguration &configuration) {
        auto made = std::make_shared<WatchedScreenSource>(filter, configuration);
        source = made;
        return made;
    };
    auto engine = makeEngine(); // its platform watches windows being mapped
    // The order here matters: the window exists, then the engine is made, and only then is the
    // window mapped. The tracker has to be watching at the moment of mapping to know that a first
    // paint is still due.
    ASSERT_FALSE(WindowPaintTracker::shared().isAwaitingFirstPaint(game.id())); // watched since it was made; not mapped yet
    game.map();
    ASSERT_TRUE(WindowPaintTracker::shared().isAwaitingFirstPaint(game.id()));
    await([&](auto done) { engine->start(smallSettings(), CaptureTarget::applicationWindow(getpid(), QStringLiteral("Game")), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    // Still loading: the stream looks at the window at every frame time and
    // finds nothing drawn to give.
    const auto streamCounts = [&] { return source.lock() ? source.lock()->statistics() : ScreenStream::Statistics {}; };
    // Ends on either outcome. Ten empty looks show that the stream is running and withholding; one
    // delivered picture is already a failure and needs no wait until the timeout. The two checks
    // that follow tell which it was.
    ASSERT_TRUE(waitFor([&] { return streamCounts().empty >= 10 || streamCounts().delivered > 0; }));
    EXPECT_EQ(streamCounts().delivered, 0u) << "the stream gave pictures of what lies beneath the game";
    EXPECT_EQ(engine->bufferStatistics().frameCount, 0) << "the buffer holds pictures of what lies beneath the game";

    // The first drawing is what releases the stream. From here on pictures flow, and one second of
    // them is enough for a clip.
    game.draw();
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 1.0; }));
    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    await([&](auto done) { engine->stop(done); });
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("game.mp4"));
    ClipWriter writer;
    auto written = std::async(std::launch::async, [&] { return writer.write(*snapshot, path); });
    ASSERT_TRUE(written.get());

    // The clip's first picture, which is also its poster, is the game's.
    auto reader = Mp4Reader::open(path);
    ASSERT_TRUE(reader.has_value());
    const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(tracks.size(), 1u);
    const auto first = reader->firstVideoFrame(tracks.front());
    ASSERT_TRUE(first.has_value());
    // Encoding and color conversion shift the values a little, hence limits of 40 and 210 instead
    // of 0 and 255. Magenta from the lower window would show red and blue near 255 and green near
    // 0, and fail all three checks.
    const QColor centre = first->pixelColor(first->width() / 2, first->height() / 2);
    EXPECT_LT(centre.red(), 40) << centre.name().toStdString();
    EXPECT_GT(centre.green(), 210) << centre.name().toStdString();
    EXPECT_LT(centre.blue(), 40) << centre.name().toStdString();
}

// With nothing moving, capture gives few pictures. The buffer's length must still follow the
// clock, keyframes must still come, and the clip must keep the uneven frame times instead of
// spacing the frames evenly.
TEST_F(CaptureEngineTest, AStaticScreenKeepsKeyframesTheBufferGrowingAndItsClipOnTheCaptureTimes)
{
    X11TestWindow still({.frame = {0, 0, 640, 360}, .pattern = [](int x, int y) { return uint32_t((x ^ y) & 0xff) * 0x010101u; }});
    // A cursor over the window, or one that moved later, would be a change in the picture; it is
    // parked before capture starts.
    X11TestWindow::warpPointer(1900, 1060);
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 20);
    auto engine = makeEngine();
    CaptureSettings settings = smallSettings();
    // Longer than the roughly 7 s this test records, so nothing is trimmed and the growth of the
    // buffer can be set against elapsed time.
    settings.duration.rawValue = 10;
    settings.frameRate = FrameRate::fps60;
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 1.0 && engine->isReceivingAudio(); }, Bounds::hang));

    // Unchanged pictures are not encoded at every frame time, yet the
    // buffer's length follows the clock.
    const double bufferedBefore = engine->bufferStatistics().bufferedSeconds;
    const auto wallBefore = std::chrono::steady_clock::now();
    QTest::qWait(6000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double grown = engine->bufferStatistics().bufferedSeconds - bufferedBefore;
    // The lower bound is loose because the buffer grows in steps, one repeated picture at a time.
    // The upper bound of half a second over the clock catches times that run ahead.
    EXPECT_GE(grown, wall / 2) << "the buffer stopped growing on a static screen";
    EXPECT_LE(grown, wall + 0.5);

    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    await([&](auto done) { engine->stop(done); });
    player.stop();
    const std::vector<BufferedVideoFrame> &video = snapshot->video;
    ASSERT_GE(video.size(), 2u);
    const double span = (video.back().presentationTime - video.front().presentationTime).seconds();
    // At 60 frames a second a span of 7 s would hold about 420 pictures; the limit here is 140.
    // Repeats every 0.2 s come to about 35.
    EXPECT_LT(double(video.size()), span * 20) << "unchanged pictures were encoded at every frame time";
    // Keyframes by time still come: 2 s plus at most the repeat gap (and
    // some slack for a busy machine).
    std::optional<MediaTime> lastKeyframe;
    int keyframes = 0;
    for (const BufferedVideoFrame &frame : video) {
        if (!frame.isKeyframe)
            continue;
        ++keyframes;
        if (lastKeyframe) {
            EXPECT_LE((frame.presentationTime - *lastKeyframe).seconds(), 2.0 + 0.2 + 0.5);
        }
        lastKeyframe = frame.presentationTime;
    }
    // At most 2.7 s may lie between two keyframes, so about 7 s holds at least those near 0, 2.7
    // and 5.4 s.
    EXPECT_GE(keyframes, 3);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("static.mp4"));
    ClipWriter writer;
    auto written = std::async(std::launch::async, [&] { return writer.write(*snapshot, path); });
    ASSERT_TRUE(written.get());

    // The file's frames sit at their capture times, counted from the first
    // (the clip starts at the snapshot's first keyframe).
    const auto first = std::ranges::find_if(video, &BufferedVideoFrame::isKeyframe);
    ASSERT_NE(first, video.end());
    const QStringList packets = MediaTools::packetLines(path, QStringLiteral("v:0"));
    // One packet per buffered frame from the first keyframe on. With equal counts, the index can
    // pair packets and frames below.
    ASSERT_EQ(qsizetype(video.end() - first), packets.size());
    std::vector<double> times;
    for (const QString &line : packets)
        times.push_back(line.section(u',', 0, 0).toDouble());
    // Packets are listed in file order, which is decode order. If the encoder reorders frames,
    // their presentation times are not rising there, while the buffered frames are compared by
    // presentation time.
    std::ranges::sort(times);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double captured = (first[std::ptrdiff_t(i)].presentationTime - first->presentationTime).seconds();
        // Both sides are taken relative to their own first frame, because capture times count from
        // the host clock and the file's from near zero. The 2 ms leave room for rounding to the
        // file's time scale.
        ASSERT_NEAR(times[i] - times.front(), captured, 0.002) << "frame " << i;
    }
    // The last picture stays visible for its own duration, so the length runs to its end, not to
    // its start.
    const double videoLength = (video.back().presentationTime + video.back().duration - first->presentationTime).seconds();
    const QJsonObject probe = MediaTools::probe(path);
    const auto videoStreams = MediaTools::probedStreams(probe, QStringLiteral("video"));
    const auto audioStreams = MediaTools::probedStreams(probe, QStringLiteral("audio"));
    ASSERT_EQ(videoStreams.size(), 1);
    ASSERT_EQ(audioStreams.size(), 1);
    EXPECT_NEAR(videoStreams.front().value(QStringLiteral("duration")).toString().toDouble(), videoLength, 0.02);
    // The sound covers the same stretch.
    EXPECT_NEAR(audioStreams.front().value(QStringLiteral("duration")).toString().toDouble(), videoLength, 0.1);
}

// A still screen with moving stretches gives frames at irregular times.
// Its clip, and what trimmed export and compression make of it, keep each
// frame at its capture time with decode times rising, and the sound beside
// the picture in the file.
TEST_F(CaptureEngineTest, AStillScreenWithMovingStretchesGoesDownEveryClipRoad)
{
    X11TestWindow window({.frame = {0, 0, 640, 360}, .pattern = [](int x, int y) { return uint32_t((x ^ y) & 0xff) * 0x010101u; }});
    X11TestWindow::warpPointer(1900, 1060);
    // Moving for 1.2 s of every 3 s, still otherwise.
    QTimer animation;
    int phase = 0;
    QObject::connect(&animation, &QTimer::timeout, [&] {
        // 90 ticks of 33 ms make a cycle of about 3 s, and the first 36 of them, about 1.2 s, move
        // the picture. In the other ticks setPattern is not called, so the window stays untouched.
        if (++phase % 90 < 36)
            window.setPattern([phase](int x, int y) { return uint32_t(((x + phase * 5) ^ y) & 0xff) * 0x010101u; });
    });
    animation.start(33);
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 30);
    auto engine = makeEngine();
    CaptureSettings settings = smallSettings();
    settings.duration.rawValue = 14;
    settings.frameRate = FrameRate::fps60;
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    // Asks for more than the 14 s set above. The buffer gets there because it may hold up to one
    // keyframe interval beyond its length, and it leaves trimmed(14) something to cut.
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 14.5 && engine->isReceivingAudio(); }, Bounds::hang));
    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    await([&](auto done) { engine->stop(done); });
    animation.stop();
    player.stop();

    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("Recorded.mp4"));
    ClipWriter writer;
    auto written = std::async(std::launch::async, [&] { return writer.write(snapshot->trimmed(14), clip); });
    ASSERT_TRUE(written.get());

    const auto source = MediaTools::packetTimes(clip, QStringLiteral("v:0"));
    ASSERT_GT(source.size(), 20u);
    // The clip's presentation times, in ticks of 1/90000 s, serve as the reference for the three
    // files checked below. They are sorted so that neighbours can be subtracted.
    std::vector<std::int64_t> captured;
    for (const auto &packet : source)
        captured.push_back(packet.pts);
    std::ranges::sort(captured);
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < captured.size(); ++i)
        longest = std::max(longest, captured[i] - captured[i - 1]);
    // Frames at 60 a second are 1,500 ticks apart, and a still screen repeats its picture after
    // 0.2 s, or 18,000 ticks. A gap of at least 9,000 shows that the recording really has a still
    // stretch; without one, the checks on irregular times would prove little.
    EXPECT_GE(longest, 90000 / 10) << "the screen was never still";

    // `offset`: where the output's zero lies in the clip, in ticks of 1/90000 s.
    const auto expectOnTheSourceTimes = [&](const QString &path, std::int64_t offset) {
        // Adds the file's name to failures, since the same checks run for the clip, the export and
        // the compressed copy.
        SCOPED_TRACE(path.section(u'/', -1).toStdString());
        const QJsonObject probe = MediaTools::probe(path);
        const auto video = MediaTools::probedStreams(probe, QStringLiteral("video"));
        const auto audio = MediaTools::probedStreams(probe, QStringLiteral("audio"));
        ASSERT_EQ(video.size(), 1);
        ASSERT_EQ(audio.size(), 1);
        // The comparison below is in raw ticks, so it has meaning only if the output uses the same
        // time base as the clip.
        ASSERT_EQ(video.front().value(QStringLiteral("time_base")).toString(), QStringLiteral("1/90000"));
        const auto packets = MediaTools::packetTimes(path, QStringLiteral("v:0"));
        ASSERT_GT(packets.size(), 20u);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // Decode times must rise strictly, also across the long gaps between still pictures;
            // equal or falling ones are not valid in a track.
            if (i > 0) {
                ASSERT_LT(packets[i - 1].dts, packets[i].dts) << "packet " << i;
            }
            // A frame has to be decoded before it can be shown.
            EXPECT_LE(packets[i].dts, packets[i].pts) << "packet " << i;
            // At a capture time, or at the start where a frame was already showing.
            const std::int64_t at = packets[i].pts + offset;
            // Moves the packet's time back onto the clip's time line and looks for a captured
            // frame there. One tick of difference is allowed for rounding.
            const bool onASourceTime = std::ranges::any_of(captured, [&](std::int64_t ticks) { return std::llabs(ticks - at) <= 1; });
            EXPECT_TRUE(onASourceTime || packets[i].pts == 0) << "a frame at " << double(packets[i].pts) / 90000;
        }
        // The sound covers the picture. A still screen gives its picture again
        // only every 0.2 s, so the last one may start that long before the end
        // the sound reaches.
        const double audioLength = audio.front().value(QStringLiteral("duration")).toString().toDouble();
        const double videoLength = video.front().value(QStringLiteral("duration")).toString().toDouble();
        EXPECT_GE(audioLength, videoLength - 0.1);
        EXPECT_LE(audioLength, videoLength + 0.3);
        // Bounds how far sound and picture drift apart in the order they are stored. A player that
        // reads the file front to back would have to buffer that much to play them together.
        const double lag = MediaTools::interleavingLag(path);
        EXPECT_GE(lag, 0);
        EXPECT_LE(lag, 0.5);
    };
    expectOnTheSourceTimes(clip, 0);

    ClipExportService exporter;
    const QString exported = folder.filePath(QStringLiteral("Exported.mp4"));
    // The cut at 1.5 s need not fall on a captured frame. The picture showing at that moment then
    // opens the export at time 0, which the check accepts as its one exception.
    const auto done = exporter.exportClip(QUrl::fromLocalFile(clip), {1.5, 12.5}, QUrl::fromLocalFile(exported), [](double) {});
    ASSERT_TRUE(done.has_value()) << done.error().description().toStdString();
    // 1.5 s x 90,000 ticks. A frame at 4,500 in the export must thus match one at 139,500 in the
    // clip.
    expectOnTheSourceTimes(exported, 135000);

    ClipCompressor compressor;
    const auto compressed = compressor.compress(
        clip, {.mode = CompressionMode::targetSize, .targetMegabytes = 1, .codec = VideoCodec::h264, .keepsOriginal = true}, 6'000'000);
    ASSERT_TRUE(compressed.has_value()) << compressed.error().description().toStdString();
    // The compressor can hand back the clip itself when its copy is no smaller. The check after
    // this would then only look at the same file a second time.
    ASSERT_NE(compressed->url, clip) << "the copy came out no smaller than the clip";
    expectOnTheSourceTimes(compressed->url, 0);
}

// Follows two failures in a row: first the stream reports that its window closed, then the restart
// finds no window to capture. Both leave the engine recovering, but with different reasons, and
// the buffered frames last only until the restart.
TEST_F(CaptureEngineTest, TheCapturedWindowClosingPutsTheEngineIntoRecovery)
{
    X11TestWindow::Options options;
    options.frame = QRect(50, 50, 400, 300);
    options.title = "Game";
    // A made-up process id; it has to agree with the one in the capture target below.
    options.pid = 4242;
    auto window = std::make_unique<X11TestWindow>(options);
    // The test publishes the window list itself, and empties it after destroying the window so
    // that the restart finds no entry for it.
    X11TestWindow::setClientList({window->id()});
    platform.delayScale = 1.0; // watch the state before the restart
    auto engine = makeEngine();
    const CaptureTarget target = CaptureTarget::window(window->id(), 4242, {}, QStringLiteral("Game"), false);
    await([&](auto done) { engine->start(smallSettings(), target, done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->activeConfiguration()->width, 400);
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().frameCount > 10; }));

    window->destroy();
    X11TestWindow::setClientList({});
    ASSERT_TRUE(waitFor([&] { return isState(*engine, CaptureEngine::State::Kind::recovering); }));
    EXPECT_EQ(engine->state().reason, ScreenError(ScreenError::Code::windowClosed).description());
    // Until the restart, the frames buffered before the failure stay.
    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_GT(snapshot->video.size(), 10u);

    // The restart finds no window: recovering again, with the filter's text.
    const QString unavailable = CaptureError::windowUnavailable(QStringLiteral("Game")).errorDescription();
    // The kind of state is the same before and after the failed restart, so the change of reason
    // is what shows that the restart has been tried.
    ASSERT_TRUE(waitFor([&] { return engine->state().reason == unavailable; }, Bounds::hang));
    EXPECT_EQ(engine->state().kind, CaptureEngine::State::Kind::recovering);
    // The restart replaced the old pipeline and its buffer, while the copy taken earlier keeps its
    // frames.
    EXPECT_FALSE(engine->snapshot());
    EXPECT_GT(snapshot->duration(), 0.2); // still valid after the teardown
    // Stopping must also call off the retry that is pending, or the engine would leave idle again.
    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
}

// The stop is issued before the event loop has turned once since start(), so it meets a start
// still on its way. The later request must decide the outcome.
TEST_F(CaptureEngineTest, AStopRightAfterAStartWinsAndLeavesNothingRunning)
{
    auto engine = makeEngine();
    const int outputs = recordStreams();
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    bool started = false;
    engine->start(settings, CaptureTarget::display(), [&] { started = true; });
    await([&](auto done) { engine->stop(done); });
    // A start that was overtaken still has to report completion; a caller waiting for it would
    // hang otherwise.
    ASSERT_TRUE(waitFor([&] { return started; }));
    // Gives a late step of the abandoned start time to show itself before the state is checked.
    QTest::qWait(300);
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_FALSE(engine->snapshot());
    // The sound server drops a closed stream a little later, so its count is waited for instead of
    // read once.
    EXPECT_TRUE(waitFor([&] { return recordStreams() == outputs; }, Bounds::hang));
}

// Mixes starts and stops at different moments, then compares threads, descriptors and record
// streams with the numbers after one complete round.
TEST_F(CaptureEngineTest, QuickStopsAndStartsLeakNoThreadDescriptorOrStream)
{
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    auto engine = makeEngine();
    // One full round first, so lazily made process-wide things exist.
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    await([&](auto done) { engine->stop(done); });
    QTest::qWait(300);
    const int threads = countEntries("/proc/self/task");
    const int descriptors = countEntries("/proc/self/fd");
    const int outputs = recordStreams();

    for (int round = 0; round < 12; ++round) {
        engine->start(settings, CaptureTarget::display());
        // Rounds 0, 3, 6 and 9 give the start 5 ms to get partway; the others stop it at once.
        // This hits the teardown at different stages of the setup.
        if (round % 3 == 0)
            QTest::qWait(5);
        engine->stop();
        // After rounds 0, 4 and 8 a start is awaited to its end, so the start of the next round
        // meets an engine that is already running.
        if (round % 4 == 0)
            await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    }
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());

    // Not more than before, rather than equal: fewer is fine, as idle helpers may have ended
    // since. Waiting gives threads and connections that close in the background time to go.
    EXPECT_TRUE(waitFor([&] { return countEntries("/proc/self/task") <= threads; }, Bounds::hang))
        << countEntries("/proc/self/task") << " > " << threads;
    EXPECT_TRUE(waitFor([&] { return countEntries("/proc/self/fd") <= descriptors; }, Bounds::hang))
        << countEntries("/proc/self/fd") << " > " << descriptors;
    EXPECT_TRUE(waitFor([&] { return recordStreams() <= outputs; }, Bounds::hang)) << recordStreams() << " > " << outputs;
}

// Changes the X screen's real size during capture. The monitor posts the change to the fixture's
// center, the engine listens there, and capture must come back at the new size.
TEST_F(CaptureEngineTest, AScreenResizeRestartsCaptureAtTheNewSize)
{
    if (QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--query")}) != 0)
        GTEST_SKIP() << "xrandr is not installed (scripts/install-deps)";
    const auto xrandr = [](const QStringList &arguments) { return QProcess::execute(QStringLiteral("xrandr"), arguments) == 0; };
    // The results of adding the mode are ignored, because it may exist from an earlier run; the
    // assertion on the switch itself decides. The timing gives 60 Hz: 74.48 MHz / (1664 x 746).
    xrandr({QStringLiteral("--newmode"), QStringLiteral("1280x720"), QStringLiteral("74.48"), QStringLiteral("1280"),
        QStringLiteral("1336"), QStringLiteral("1472"), QStringLiteral("1664"), QStringLiteral("720"), QStringLiteral("721"),
        QStringLiteral("724"), QStringLiteral("746")});
    xrandr({QStringLiteral("--addmode"), QStringLiteral("screen"), QStringLiteral("1280x720")});
    // Puts the screen back even when an assertion leaves the test early, since later tests count
    // on 1920 x 1080. Being declared before the monitor and the engine, it runs after both are
    // gone.
    struct Restore
    {
        std::function<bool(const QStringList &)> xrandr;
        ~Restore()
        {
            xrandr({QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), QStringLiteral("1920x1080")});
        }
    } restore {xrandr};

    // Uses the same center the platform points to; with another one the engine would not hear of
    // the change.
    DisplayConfigurationMonitor monitor(screenCenter);
    ASSERT_TRUE(monitor.isWatching());
    auto engine = makeEngine();
    LogCapture log;
    CaptureSettings settings = smallSettings();
    // With the native resolution the output width equals the screen's, so 1920 turning into 1280
    // shows the restart directly.
    settings.resolution = VideoResolution::native;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    ASSERT_EQ(engine->activeConfiguration()->width, 1920);
    const auto before = engine->snapshot();

    ASSERT_TRUE(xrandr({QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), QStringLiteral("1280x720")}))
        << "this Xvfb cannot change its screen size";
    // During the restart there may be no active configuration at all, hence the test before
    // reading its width.
    ASSERT_TRUE(waitFor([&] { return engine->activeConfiguration() && engine->activeConfiguration()->width == 1280; }));
    EXPECT_EQ(engine->activeConfiguration()->height, 720);
    EXPECT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    const auto texts = log.texts(captureCategory);
    EXPECT_NE(std::ranges::find(texts, QStringLiteral("Display configuration changed; restarting capture")), texts.end());
    EXPECT_TRUE(before);
    await([&](auto done) { engine->stop(done); });
}

// Stops the sound server under a running capture. Sound has to drop out and return by itself,
// while the picture goes on in the same buffer.
TEST_F(CaptureEngineTest, SystemAudioSurvivesTheSoundServerDyingAndComingBack)
{
    // A server of its own can be stopped without touching the one the other tests use. The
    // override is in place before the engine is made, so that its connections go there.
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    SoundServer::ServerOverride override(server.address());
    showMovingContent();
    platform.delayScale = 1.0; // the first retry comes 1 s after the stop
    auto engine = makeEngine();
    LogCapture log;
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    {
        SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 1.0);
        ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));
        player.wait();
    }
    // A full buffer, as after any real while (its frame count no longer grows).
    ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().bufferedSeconds >= 2.9; }, Bounds::hang));
    // Kept to compare with the newest picture after the outage; a later time proves that pictures
    // went on arriving.
    const auto videoBefore = newestPicture(*engine);
    ASSERT_TRUE(videoBefore);

    server.stop();
    ASSERT_TRUE(waitFor([&] { return !engine->isReceivingAudio(); }));
    ASSERT_TRUE(server.start());
    // The first tone ended before the outage, so a new one is needed for sound to arrive again.
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 6.0);
    ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }, Bounds::hang));
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    const auto videoAfter = newestPicture(*engine);
    ASSERT_TRUE(videoAfter);
    EXPECT_GT(*videoAfter, *videoBefore); // the same buffer kept filling
    const auto texts = log.texts(captureCategory);
    EXPECT_TRUE(
        std::ranges::any_of(texts, [](const QString &text) { return text.startsWith(QStringLiteral("System audio stream stopped: ")); }));
    await([&](auto done) { engine->stop(done); });
    player.stop(); // needed only while capturing
}

// The server stays away for good here. With waits cut to a hundredth the retries fail quickly, and
// none of them may pull the video down with the sound.
TEST_F(CaptureEngineTest, SystemAudioThatCannotComeBackLeavesVideoRunning)
{
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    SoundServer::ServerOverride override(server.address());
    auto engine = makeEngine();
    LogCapture log;
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    server.stop();
    // The engine's state stays running throughout, so the log is where a failed retry can be seen.
    ASSERT_TRUE(waitFor([&] {
        const auto texts = log.texts(captureCategory);
        return std::ranges::any_of(
            texts, [](const QString &text) { return text.startsWith(QStringLiteral("Could not start system audio: ")); });
    }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_FALSE(engine->isReceivingAudio());
    ASSERT_TRUE(waitFor([&] { return newestPicture(*engine).has_value(); }));
    const auto before = newestPicture(*engine);
    // Comparing an empty optional with a time yields false, so a moment without a snapshot reads
    // as not there yet. No window is animated in this test; the repeats of a still screen are
    // enough to move the time on.
    EXPECT_TRUE(waitFor([&] { return newestPicture(*engine) > *before + MediaTime(1, 6); }));
    await([&](auto done) { engine->stop(done); });
}

// Keeps the server away for 16 s at real delays. That is long enough to tell a retry every second
// from one whose waits keep doubling, and to check that the log does not fill up with failures.
TEST_F(CaptureEngineTest, SystemAudioResumesSoonAfterTheSoundServerReturnsFromALongOutage)
{
    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    SoundServer::ServerOverride override(server.address());
    showMovingContent();
    platform.delayScale = 1.0; // the program's own waits: a longer back-off would still be waiting below
    auto engine = makeEngine();
    LogCapture log;
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    {
        SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 1.0);
        ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));
    }
    ASSERT_TRUE(waitFor([&] { return newestPicture(*engine).has_value(); }));
    const auto videoBefore = newestPicture(*engine);

    server.stop();
    ASSERT_TRUE(waitFor([&] { return !engine->isReceivingAudio(); }));
    QElapsedTimer away;
    away.start();
    // Looks at the state four times a second through the whole outage, so a brief restart of the
    // capture would most likely be caught as well.
    while (away.elapsed() < 16000) {
        QTest::qWait(250);
        ASSERT_EQ(engine->state(), CaptureEngine::State::running());
        ASSERT_FALSE(engine->isReceivingAudio()); // what the status reads to warn of missing audio
    }
    // What the log says is true: the first failures, then once that the
    // sound stays away while it is still tried.
    const QString stillAway
        = QStringLiteral("System audio did not recover after 3 attempts; clips will be silent until it does (trying again every second)");
    const auto failedTries = [&] {
        return std::ranges::count_if(log.texts(captureCategory),
            [](const QString &text) { return text.startsWith(QStringLiteral("Could not start system audio: ")); });
    };
    // About sixteen tries fall into the outage, but only the first three are logged as failures.
    // After those a single line says that the sound is still away.
    EXPECT_EQ(failedTries(), 3);
    EXPECT_EQ(std::ranges::count(log.texts(captureCategory), stillAway), 1);

    ASSERT_TRUE(server.start());
    // Taken from the host clock so it can be compared with the buffer's presentation times. Sound
    // later than this cannot be left over from before the outage.
    const MediaTime returned = HostClock::now();
    SoundServer::OutsidePlayer player(SoundServer::sine(0.3, 440), 12.0);
    // Tried every second: back well within this; the old back-off had its
    // next try 16 s after the server went away.
    ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }, Bounds::hang));
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    // The sound played since the return is in the buffer, beside the picture.
    ASSERT_TRUE(waitFor([&] {
        const auto snapshot = engine->snapshot();
        return snapshot && !snapshot->audio.empty() && snapshot->audio.back().presentationTime > returned + MediaTime(1, 2);
    }));
    const auto videoAfter = newestPicture(*engine);
    ASSERT_TRUE(videoAfter);
    EXPECT_GT(*videoAfter, *videoBefore);
    const auto texts = log.texts(captureCategory);
    // Still three: the return added no failure line to the log.
    EXPECT_EQ(failedTries(), 3);
    // Searches from this line onward, so that a line about the stream running from before the
    // outage cannot satisfy the check.
    const auto said = std::ranges::find(texts, stillAway);
    ASSERT_NE(said, texts.end());
    EXPECT_TRUE(
        std::any_of(said, texts.end(), [](const QString &text) { return text.startsWith(QStringLiteral("System audio stream running")); }));
    EXPECT_EQ(std::ranges::count_if(texts, [](const QString &text) { return text.startsWith(QStringLiteral("Capture started: ")); }),
        1); // the picture ran on all along
    await([&](auto done) { engine->stop(done); });
    player.stop();
}
