// The encoder on this machine's real libavcodec: no GPU here, so HEVC falls
// back to H.264 and H.264 runs on libx264. Output is decoded back.
#include "Kelvane/capture/video_encoder.h"

#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/clips/clip_writer.h"

#include "tests/capture/video_decoder.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>

namespace {

constexpr const char *encoderCategory = "app.kelvane.Kelvane.Encoder";

// Collects what an encoder hands out, from its output thread.
struct Collector
{
    // Guards both lists while the encoder is running. The tests read them without the lock, which
    // holds only because they first call invalidate or release the encoder, and either one waits
    // for the pending output.
    std::mutex mutex;
    std::vector<BufferedVideoFrame> frames;
    std::vector<VideoEncoder::EncoderError> failures;

    VideoEncoder::FrameHandler onFrame()
    {
        // Points back to the Collector, which therefore has to be declared before the encoder and
        // outlive it.
        return [this](const BufferedVideoFrame &frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        };
    }
    VideoEncoder::FailureHandler onFailure()
    {
        return [this](const VideoEncoder::EncoderError &error) {
            std::lock_guard lock(mutex);
            failures.push_back(error);
        };
    }
};

// The working configuration that most tests start from. Other values can be derived from it: 30
// fps makes 30 frames a second of output and 60 frames the longest keyframe interval.
EncoderConfiguration small(VideoCodec codec = VideoCodec::h264)
{
    return {.width = 640, .height = 360, .frameRate = 30, .codec = codec, .bitrate = 2'500'000};
}

// The self-test's picture: a diagonal ramp crossed by a moving bright bar.
PixelBuffer nv12Picture(int n, int width = 640, int height = 360)
{
    auto picture = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    // The bar moves 11 columns per picture and wraps at the right edge: picture 58 has it at 638,
    // picture 59 at 649 % 640 = 9.
    const int x = (11 * n) % width;
    for (int r = 0; r < height; ++r) {
        // Rows are found through bytesPerRow, since a row in memory may be longer than the picture
        // is wide.
        std::uint8_t *row = picture.planeData(0) + r * picture.bytesPerRow(0);
        for (int c = 0; c < width; ++c)
            row[c] = std::abs(c - x) < 40 ? 235 : std::uint8_t((r + c) / 4 + 16);
    }
    // The second NV12 plane holds U and V in turn at half the resolution, so a row still has width
    // bytes and c moves on by one pair. U cycles through 112 to 143 every 32 pictures while V
    // stays neutral at 128.
    for (int r = 0; r < picture.planeHeight(1); ++r) {
        std::uint8_t *row = picture.planeData(1) + r * picture.bytesPerRow(1);
        for (int c = 0; c < width; c += 2) {
            row[c] = std::uint8_t(112 + n % 32);
            row[c + 1] = 128;
        }
    }
    return picture;
}

// The colour arguments follow the byte order in memory, blue first, so pure red is 0, 0, 255.
PixelBuffer solidBgra(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    auto picture = *PixelBuffer::allocate(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = picture.planeData(0) + y * picture.bytesPerRow(0);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return picture;
}

} // namespace

TEST(VideoEncoder, RunsH264InSoftwareWhenNoHardwareOpens)
{
    LogCapture log;
    Collector collector;
    auto encoder = VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    // error() is valid only when make has failed; gtest evaluates the streamed message only in
    // that case.
    ASSERT_TRUE(encoder) << encoder.error().description().toStdString();
    EXPECT_FALSE((*encoder)->isHardwareAccelerated());
    // A full match shows that make ran the request as it was, with no fallback and no change of
    // bitrate.
    EXPECT_EQ((*encoder)->configuration(), small());
    const auto lines = log.lines(encoderCategory);
    ASSERT_FALSE(lines.empty());
    // libx264 takes every option it is given.
    for (const auto &line : lines)
        EXPECT_FALSE(line.text.startsWith("Encoder rejected")) << line.text.toStdString();
    EXPECT_EQ(lines.back().type, QtInfoMsg);
    // The bitrate is logged in whole megabits, so 2,500,000 appears as 2Mbps.
    EXPECT_EQ(lines.back().text, "Encoder ready: 640x360 @30fps h264 2Mbps hardware=false");
}

TEST(VideoEncoder, FallsBackFromHevcToH264)
{
    LogCapture log;
    Collector collector;
    auto encoder = VideoEncoder::make(small(VideoCodec::hevc), collector.onFrame(), collector.onFailure());
    ASSERT_TRUE(encoder) << encoder.error().description().toStdString();
    EXPECT_EQ((*encoder)->configuration().codec, VideoCodec::h264);
    const auto texts = log.texts(encoderCategory);
    EXPECT_EQ(std::ranges::count(texts, QString("HEVC unavailable on this hardware; falling back to H.264")), 1);

    (*encoder)->encode(nv12Picture(0), MediaTime::zero(), MediaTime(1, 30));
    (*encoder)->invalidate();
    // Safe to read without the lock because invalidate has returned, and it has also delivered the
    // one picture that was sent.
    ASSERT_EQ(collector.frames.size(), 1u);
    EXPECT_EQ(collector.frames[0].sampleBuffer.formatDescription()->codecName(), "h264");
}

TEST(VideoEncoder, AFallbackFromHevcRunsAtTheH264Bitrate)
{
    // The capture's configuration for 1080p60 HEVC: 8,087,040 bit/s. H.264
    // needs its own 12,441,600 for the same picture.
    const EncoderConfiguration asked = EncoderConfiguration::forCapture(1920, 1080, 60, VideoCodec::hevc);
    // Checks the starting point first: if the request did not carry HEVC's bitrate, the comparison
    // below would prove nothing about the fallback.
    ASSERT_EQ(asked.bitrate, 8'087'040);
    Collector collector;
    auto encoder = VideoEncoder::make(asked, collector.onFrame(), collector.onFailure());
    ASSERT_TRUE(encoder) << encoder.error().description().toStdString();
    // A machine with a hardware HEVC encoder has no fallback to check, so the test is skipped
    // there rather than failed.
    if ((*encoder)->configuration().codec == VideoCodec::hevc)
        GTEST_SKIP() << "this machine encodes HEVC in hardware";
    EXPECT_EQ((*encoder)->configuration(), (EncoderConfiguration {1920, 1080, 60, VideoCodec::h264, 12'441'600}));
    EXPECT_FALSE((*encoder)->isHardwareAccelerated());
}

TEST(VideoEncoder, H264At2160pAnd120FpsIsWrittenWithinLevel52)
{
    const EncoderConfiguration configuration = EncoderConfiguration::forCapture(3840, 2160, 120, VideoCodec::h264);
    // forCapture has already lowered 120 fps to 60 for H.264, so the frame times below step by
    // 1/60 s.
    ASSERT_EQ(configuration.frameRate, 60);
    // Declared before the encoder because the frame handler holds a reference to it, and the
    // encoder may still deliver frames while it is being released.
    ReplayBuffer buffer(10, configuration.bitrate);
    Collector collector;
    auto encoder = VideoEncoder::make(
        configuration, [&buffer](const BufferedVideoFrame &frame) { buffer.append(frame); }, collector.onFailure());
    ASSERT_TRUE(encoder) << encoder.error().description().toStdString();
    for (int n = 0; n < 6; ++n)
        (*encoder)->encode(nv12Picture(n, 3840, 2160), MediaTime(n, 60), MediaTime(1, 60));
    (*encoder)->invalidate();
    EXPECT_TRUE(collector.failures.empty());

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("2160p.mp4"));
    ClipWriter writer;
    const ReplaySnapshot snapshot = buffer.snapshot();
    // Stops here if nothing was buffered, so that an empty clip is not mistaken for a fault in the
    // writer.
    ASSERT_FALSE(snapshot.video.empty());
    // The writer runs on another thread and borrows writer, snapshot and path by reference; get()
    // on the next line waits for it before any of them goes away.
    auto written = std::async(std::launch::async, [&] { return writer.write(snapshot, path); });
    ASSERT_TRUE(written.get());

    const auto video = MediaTools::probedStreams(MediaTools::probe(path), QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[0].value("pix_fmt").toString(), QStringLiteral("yuv420p"));
    EXPECT_EQ(video[0].value("width").toInt(), 3840);
    EXPECT_EQ(video[0].value("height").toInt(), 2160);
    // A missing level reads as 0, which the upper bound alone would let through. Levels are given
    // as ten times their number, so 52 is level 5.2.
    EXPECT_GT(video[0].value("level").toInt(), 0);
    EXPECT_LE(video[0].value("level").toInt(), 52);
}

TEST(VideoEncoder, EncodesEveryFrameInOrderWithKeyframesEveryTwoSeconds)
{
    Collector collector;
    auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    // Six seconds at 30 fps, long enough for the keyframe interval to run out more than once.
    for (int n = 0; n < 180; ++n)
        encoder->encode(nv12Picture(n), MediaTime(n, 30), MediaTime(1, 30));
    encoder->invalidate(); // every pending frame has arrived when it returns

    ASSERT_EQ(collector.frames.size(), 180u);
    EXPECT_TRUE(collector.failures.empty());
    // Stays at -1 until a keyframe is seen, so the check inside the loop fails on frame 0 unless
    // that frame is a keyframe.
    std::int64_t lastKeyframe = -1;
    for (std::size_t n = 0; n < collector.frames.size(); ++n) {
        const BufferedVideoFrame &frame = collector.frames[n];
        EXPECT_EQ(frame.presentationTime, MediaTime(std::int64_t(n), 30));
        EXPECT_EQ(frame.duration, MediaTime(1, 30));
        EXPECT_EQ(frame.byteCount, std::int64_t(frame.sampleBuffer.totalSampleSize()));
        EXPECT_EQ(frame.sampleBuffer.decodeTime(), frame.presentationTime); // no reordering
        if (frame.isKeyframe)
            lastKeyframe = std::int64_t(n);
        ASSERT_GE(lastKeyframe, 0) << "the first frame must be a keyframe";
        // With a keyframe at 0, frame 59 still passes, but frame 60 has to be a keyframe itself.
        EXPECT_LT(std::int64_t(n) - lastKeyframe, 60) << "a keyframe at least every 2 s (60 frames)";
    }
    const auto &format = *collector.frames[0].sampleBuffer.formatDescription();
    EXPECT_EQ(format.codecName(), "h264");
    EXPECT_EQ(format.width(), 640);
    // For H.264 the extradata carries the parameter sets; decodeAll opens its decoder from this
    // description.
    EXPECT_FALSE(format.extradata().empty());

    const auto pictures = TestDecoder::decodeAll(collector.frames);
    ASSERT_TRUE(pictures);
    // One picture per encoded frame shows that the decoder neither lost nor held back any of the
    // 180.
    ASSERT_EQ(pictures->size(), 180u);
    EXPECT_EQ(pictures->front().width, 640);
    EXPECT_EQ(pictures->front().height, 360);
}

TEST(VideoEncoder, ConvertsAndScalesBgraPicturesForTheEncoder)
{
    Collector collector;
    auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    // Pure red at the encoder's size, then at a larger size that must be scaled.
    for (int n = 0; n < 10; ++n)
        encoder->encode(solidBgra(640, 360, 0, 0, 255), MediaTime(n, 30), MediaTime(1, 30));
    // Times continue from the first run, so the encoder sees one steady stream in which just the
    // picture size and colour change.
    for (int n = 10; n < 20; ++n)
        encoder->encode(solidBgra(1280, 720, 255, 0, 0), MediaTime(n, 30), MediaTime(1, 30));
    encoder->invalidate();
    const auto pictures = TestDecoder::decodeAll(collector.frames);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), 20u);
    // BT.601 video range: red is Y 81, U 90, V 240; blue is Y 41, U 240, V 110.
    EXPECT_NEAR((*pictures)[5].meanY, 81, 3);
    // Pictures 5 and 15 lie in the middle of each run, away from the colour change, and the
    // tolerance of 3 leaves room for compression loss. The values also pin the colour matrix:
    // under BT.709, red would have a Y of about 63.
    EXPECT_NEAR((*pictures)[5].meanU, 90, 3);
    EXPECT_NEAR((*pictures)[5].meanV, 240, 3);
    EXPECT_NEAR((*pictures)[15].meanY, 41, 3);
    EXPECT_NEAR((*pictures)[15].meanU, 240, 3);
    EXPECT_NEAR((*pictures)[15].meanV, 110, 3);
    // This picture went in 1280 wide, so 640 here shows that it was scaled and the stream kept its
    // size.
    EXPECT_EQ((*pictures)[15].width, 640);
}

TEST(VideoEncoder, ForcesAKeyframeAfterTwoSecondsOfCaptureTime)
{
    // Frames far apart in time (a slow source): the frame count alone would
    // allow 60 frames between keyframes, the 2 s rule forces one sooner.
    Collector collector;
    auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    // The times run 0, 0.7, 1.4, 2.1 s and so on. With a keyframe at 0, the picture at 2.1 s has
    // to be the next one, long before 60 frames have passed.
    for (int n = 0; n < 12; ++n)
        encoder->encode(nv12Picture(n), MediaTime(n * 7, 10), MediaTime(1, 30)); // 0.7 s apart
    encoder->invalidate();
    ASSERT_EQ(collector.frames.size(), 12u);
    // Invalid until a keyframe arrives, so the isNumeric check fails if the stream opens with any
    // other frame.
    MediaTime lastKeyframe = MediaTime::invalid();
    for (const auto &frame : collector.frames) {
        if (frame.isKeyframe)
            lastKeyframe = frame.presentationTime;
        ASSERT_TRUE(lastKeyframe.isNumeric());
        EXPECT_LT(frame.presentationTime - lastKeyframe, MediaTime(2, 1));
    }
}

TEST(VideoEncoder, KeepsTheDataRateNearTheTargetAndUnderTheCap)
{
    // A moving picture with grain: far more than 2.5 Mbit/s would carry it
    // untouched, so rate control has to work for the whole run.
    Collector collector;
    auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    // A fixed seed gives the same grain on every run, so the measured rates do not depend on
    // chance.
    std::uint32_t seed = 12345;
    for (int n = 0; n < 120; ++n) {
        const auto picture = nv12Picture(n);
        for (int r = 0; r < 360; ++r) {
            std::uint8_t *row = picture.planeData(0) + r * picture.bytesPerRow(0);
            for (int c = 0; c < 640; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // The top four bits of seed give 0 to 15, so the grain added is -32 to 28 in steps
                // of 4. The high bits are used because the low ones of such a generator repeat
                // quickly. The sum is clamped, since wrapping would turn bright samples dark.
                row[c] = std::uint8_t(std::clamp(int(row[c]) + int(seed >> 28) * 4 - 32, 0, 255));
            }
        }
        encoder->encode(picture, MediaTime(n, 30), MediaTime(1, 30));
    }
    encoder->invalidate();
    ASSERT_EQ(collector.frames.size(), 120u);
    // Thirty frames are one second at 30 fps. The caller must keep start + 30 within the number of
    // frames.
    const auto bitsInSecondFrom = [&](std::size_t start) {
        std::int64_t bytes = 0;
        for (std::size_t i = start; i < start + 30; ++i)
            bytes += collector.frames[i].byteCount;
        return double(bytes) * 8;
    };
    double total = 0;
    for (std::size_t second = 0; second < 4; ++second)
        total += bitsInSecondFrom(second * 30);
    // The average over four seconds may lie between 1,500,000 and 3,250,000 bit/s.
    EXPECT_GT(total / 4, 2'500'000 * 0.6);
    EXPECT_LT(total / 4, 2'500'000 * 1.3);
    // The cap (1.5 times the average over any second) holds once the first
    // second is over; within it the opening keyframe may also spend the rate
    // buffer's initial fill, so that second is bounded by cap + buffer.
    const double cap = 2'500'000 * 1.5;
    // The window slides by one frame, from 30 up to 90, so a burst across the boundary between two
    // seconds is caught as well. Each window may hold up to 3,750,000 × 1.05 = 3,937,500 bits.
    for (std::size_t start = 30; start + 30 <= collector.frames.size(); ++start)
        EXPECT_LT(bitsInSecondFrom(start), cap * 1.05) << "second from frame " << start;
    EXPECT_LT(bitsInSecondFrom(0), 2 * cap);
}

TEST(VideoEncoder, RefusesConfigurationsNoEncoderCanTake)
{
    struct Case
    {
        const char *name;
        EncoderConfiguration configuration;
    };
    // Starts from the working configuration and applies the change, so a refusal can be traced to
    // the altered field.
    const auto with = [](auto change) {
        EncoderConfiguration c = small();
        change(c);
        return c;
    };
    const Case cases[] = {
        {"zero bitrate", with([](auto &c) { c.bitrate = 0; })},
        {"negative bitrate", with([](auto &c) { c.bitrate = -2'500'000; })},
        {"enormous bitrate", with([](auto &c) { c.bitrate = std::int64_t(1) << 62; })},
        {"zero frame rate", with([](auto &c) { c.frameRate = 0; })},
        {"negative frame rate", with([](auto &c) { c.frameRate = -30; })},
        {"zero width", with([](auto &c) { c.width = 0; })},
        {"odd height", with([](auto &c) { c.height = 361; })},
        {"enormous size", with([](auto &c) { c.width = 1 << 20; })},
        {"zero bitrate, HEVC", with([](auto &c) {
             // A bad bitrate must be refused for HEVC as well; the fallback to H.264 must not turn
             // it into an encoder that starts.
             c.bitrate = 0;
             c.codec = VideoCodec::hevc;
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        const auto encoder = VideoEncoder::make(c.configuration, collector.onFrame(), collector.onFailure());
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error().kind, VideoEncoder::EncoderError::Kind::sessionCreationFailed);
        EXPECT_EQ(encoder.error().description(), "The video encoder could not be started (error -22).");
    }
}

TEST(VideoEncoder, ReportsABadFrameTimeOnceAsAnEncodeFailure)
{
    struct Case
    {
        const char *name;
        MediaTime time, duration;
    };
    const Case cases[] = {
        {"invalid time", MediaTime::invalid(), MediaTime(1, 30)},
        {"indefinite time", MediaTime::indefinite(), MediaTime(1, 30)},
        {"zero duration", MediaTime::zero(), MediaTime::zero()},
        {"negative duration", MediaTime::zero(), MediaTime(-1, 30)},
        {"invalid duration", MediaTime::zero(), MediaTime::invalid()},
        {"enormous duration", MediaTime::zero(), MediaTime(1'000'000, 1)},
    };
    LogCapture log;
    // Each case needs its own encoder, because an encoder reports just its first failure and would
    // stay silent for the cases after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
        encoder->encode(nv12Picture(0), c.time, c.duration);
        // A second picture with the same bad timing, so that the single failure expected below
        // shows repeats are held back.
        encoder->encode(nv12Picture(1), c.time, c.duration);
        encoder->invalidate();
        ASSERT_EQ(collector.failures.size(), 1u);
        EXPECT_EQ(collector.failures[0].kind, VideoEncoder::EncoderError::Kind::encodeFailed);
        EXPECT_EQ(collector.failures[0].description(), "The video encoder stopped unexpectedly (error -22).");
        EXPECT_TRUE(collector.frames.empty());
    }
}

TEST(VideoEncoder, DoesNothingAfterInvalidateAndReleasesCleanly)
{
    Collector collector;
    auto encoder = *VideoEncoder::make(small(), collector.onFrame(), collector.onFailure());
    encoder->encode(nv12Picture(0), MediaTime::zero(), MediaTime(1, 30));
    encoder->invalidate();
    encoder->invalidate();
    // Sent after invalidate, so it must leave no trace: the frame count stays at 1 and no failure
    // is reported.
    encoder->encode(nv12Picture(1), MediaTime(1, 30), MediaTime(1, 30));
    EXPECT_EQ(collector.frames.size(), 1u);
    EXPECT_TRUE(collector.failures.empty());

    // Released with frames still pending: they are finished before it goes.
    Collector second;
    {
        // The inner scope releases the encoder without a call to invalidate. second lies outside
        // it because the remaining frames reach its handlers during the release.
        auto released = *VideoEncoder::make(small(), second.onFrame(), second.onFailure());
        for (int n = 0; n < 20; ++n)
            released->encode(nv12Picture(n), MediaTime(n, 30), MediaTime(1, 30));
    }
    EXPECT_EQ(second.frames.size(), 20u);
}

TEST(VideoEncoder, FeedsTheReplayBufferWhichClearsWhenCaptureTimeStepsBack)
{
    LogCapture log;
    ReplayBuffer buffer(2, 2'500'000);
    auto encoder = *VideoEncoder::make(
        small(), [&](const BufferedVideoFrame &frame) { buffer.append(frame); }, [](const auto &) {});
    // The last of these 90 pictures is at 89/30 = 2.966667 s, the time named in the log line
    // checked at the end.
    for (int n = 0; n < 90; ++n)
        encoder->encode(nv12Picture(n), MediaTime(n, 30), MediaTime(1, 30));
    // The source restarted its clock: the encoder passes the times on as they are.
    for (int n = 0; n < 10; ++n)
        encoder->encode(nv12Picture(n), MediaTime(n, 30), MediaTime(1, 30));
    // Waits for the output thread, so every append has finished before the snapshot is taken.
    encoder->invalidate();

    const auto snapshot = buffer.snapshot();
    // Just the ten pictures from after the step back remain. The first of them is the 91st sent,
    // which a regular 60-frame interval would not have made a keyframe.
    ASSERT_EQ(snapshot.video.size(), 10u);
    EXPECT_EQ(snapshot.video.front().presentationTime, MediaTime::zero());
    EXPECT_TRUE(snapshot.video.front().isKeyframe); // the new timeline starts decodable
    EXPECT_EQ(log.texts("app.kelvane.Kelvane.ReplayBuffer").front(),
        "Capture timeline moved backwards (2.966667s -> 0.000000s); clearing buffer");
}
