// The encoder's rules for session failures and output, with a session that
// can be told to fail (this machine cannot make a real one misbehave).
#include "Kelvane/capture/video_encoder.h"

#include "Kelvane/capture/encode_plan.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr const char *encoderCategory = "app.kelvane.Kelvane.Encoder";

// A session that compresses nothing: encode counts the call and returns encodeStatus, and output
// arrives when a test calls handler itself. The fields are public so that a test can change the
// behaviour after the encoder has taken the session.
class FakeSession final : public CompressionSession
{
public:
    explicit FakeSession(OutputHandler handler)
        : handler(std::move(handler))
    { }

    bool isHardwareAccelerated() const override { return hardware; }
    std::string encoderName() const override { return "fake"; }
    std::vector<RejectedProperty> rejectedProperties() const override { return rejected; }
    int encode(const PixelBuffer &, MediaTime, MediaTime) override
    {
        ++encodeCalls;
        return encodeStatus;
    }
    void invalidate() override { ++invalidateCalls; }

    OutputHandler handler;
    bool hardware = false;
    std::vector<RejectedProperty> rejected;
    int encodeStatus = 0;
    int encodeCalls = 0;
    int invalidateCalls = 0;
};

// Hands out fake sessions, failing the codecs it is told to fail, and
// remembers every configuration asked for.
struct FakeFactory
{
    std::vector<CompressionSessionConfiguration> requests;
    std::vector<CompressionCodec> failing;
    // Goes back to the encoder for each codec listed in failing. Tests expect to find the same
    // number in the error and in its description.
    int failureStatus = -50;
    bool hardware = false;
    std::vector<RejectedProperty> rejected;
    // Shared with the encoder, so a test can steer the session while it runs and still read its
    // counters after the encoder is gone. It stays null if every request fails.
    std::shared_ptr<FakeSession> last;

    CompressionSessionFactory factory()
    {
        // The lambda holds a pointer to this object, so the FakeFactory must outlive every call to
        // the function it returns.
        return [this](const CompressionSessionConfiguration &configuration,
                   CompressionSession::OutputHandler handler) -> std::expected<std::shared_ptr<CompressionSession>, int> {
            // Recorded before the failure check, so that refused attempts count as requests too.
            requests.push_back(configuration);
            if (std::ranges::find(failing, configuration.codec) != failing.end())
                return std::unexpected(failureStatus);
            last = std::make_shared<FakeSession>(std::move(handler));
            // Copied once per session, so a test must set hardware and rejected before it calls
            // VideoEncoder::make. Later changes have to go through last.
            last->hardware = hardware;
            last->rejected = rejected;
            return last;
        };
    }
};

// Gathers what the encoder reports. The callbacks point back to this object, so it is declared
// before the encoder and destroyed after it. The lists have no lock, because the tests trigger
// encode and the session's handler on their own thread.
struct Handlers
{
    std::vector<BufferedVideoFrame> frames;
    std::vector<VideoEncoder::EncoderError> failures;
    VideoEncoder::FrameHandler onFrame()
    {
        return [this](const BufferedVideoFrame &frame) { frames.push_back(frame); };
    }
    VideoEncoder::FailureHandler onFailure()
    {
        return [this](const VideoEncoder::EncoderError &error) { failures.push_back(error); };
    }
};

EncoderConfiguration configuration(VideoCodec codec)
{
    return {.width = 2560, .height = 1440, .frameRate = 60, .codec = codec, .bitrate = 20'000'000};
}

// The fake session ignores the picture, so a 16 by 16 one will do even though the encoder is
// configured for 2560 by 1440.
PixelBuffer picture()
{
    return *PixelBuffer::allocate(16, 16, PixelFormat::nv12);
}

} // namespace

TEST(VideoEncoderFaults, AsksTheSessionForTheDocumentedProperties)
{
    FakeFactory fake;
    Handlers handlers;
    ASSERT_TRUE(VideoEncoder::make(configuration(VideoCodec::hevc), handlers.onFrame(), handlers.onFailure(), fake.factory()));
    ASSERT_EQ(fake.requests.size(), 1u);
    const CompressionSessionConfiguration &asked = fake.requests[0];
    EXPECT_EQ(asked.codec, CompressionCodec::hevc);
    EXPECT_EQ(asked.width, 2560);
    EXPECT_EQ(asked.height, 1440);
    const CompressionProperties &p = asked.properties;
    EXPECT_TRUE(p.realTime);
    EXPECT_FALSE(p.allowFrameReordering);
    EXPECT_EQ(p.averageBitRate, 20'000'000);
    EXPECT_EQ(p.expectedFrameRate, 60);
    // The limit is in bytes and is 1.5 times the average bitrate over one second: 20,000,000 × 1.5
    // / 8 = 3,750,000.
    EXPECT_EQ(p.dataRateLimitBytes, 3'750'000);
    EXPECT_EQ(p.dataRateLimitSeconds, 1.0);
    // Two seconds at 60 fps. The limit in seconds below matters when frames arrive more slowly
    // than that rate.
    EXPECT_EQ(p.maxKeyFrameInterval, 120);
    EXPECT_EQ(p.maxKeyFrameIntervalDuration, 2.0);
    EXPECT_EQ(p.profile, CompressionProperties::Profile::hevcMainAutoLevel);
}

// A failed HEVC request is followed by a second one for H.264 with its bitrate raised. The rule's
// ratio is 22,118,400 / 14,376,960, or 20/13, so 20,000,000 becomes 30,769,230.77 and the fraction
// is cut off.
TEST(VideoEncoderFaults, TriesH264ExactlyOnceWhenHevcCannotStart)
{
    LogCapture log;
    FakeFactory fake;
    fake.failing = {CompressionCodec::hevc};
    Handlers handlers;
    const auto encoder = VideoEncoder::make(configuration(VideoCodec::hevc), handlers.onFrame(), handlers.onFailure(), fake.factory());
    ASSERT_TRUE(encoder);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[1].codec, CompressionCodec::h264);
    EXPECT_EQ(fake.requests[1].properties.profile, CompressionProperties::Profile::h264HighAutoLevel);
    // 20 Mbit/s scaled as the capture rule scales 2560 × 1440 at 60 fps
    // from HEVC (14,376,960) to H.264 (22,118,400).
    EXPECT_EQ(fake.requests[1].properties.averageBitRate, 30'769'230);
    // The encoder has to report what it really runs: codec and bitrate have changed from the
    // request, while the size is kept.
    EXPECT_EQ((*encoder)->configuration().codec, VideoCodec::h264);
    EXPECT_EQ((*encoder)->configuration().bitrate, 30'769'230);
    EXPECT_EQ((*encoder)->configuration().width, 2560);
    EXPECT_EQ(log.texts(encoderCategory).front(), "HEVC unavailable on this hardware; falling back to H.264");
}

TEST(VideoEncoderFaults, AFallbackFromACaptureConfigurationRunsAtH264sOwnBitrateAndLevel)
{
    struct Case
    {
        int width, height, fps;
        std::int64_t bitrate;
        // The frame rate expected after the fallback, which can be lower than the fps asked for.
        int runningFps;
    };
    // The first three bitrates are a tenth of a bit per pixel at the running frame rate: 1920 ×
    // 1080 × 60 / 10 = 12,441,600, and 2160p counts 60 fps rather than 120, giving 3840 × 2160 ×
    // 60 / 10 = 49,766,400.
    const Case cases[] = {
        {1920, 1080, 60, 12'441'600, 60}, // not HEVC's 8,087,040
        {1280, 720, 30, 2'764'800, 30}, // HEVC's was the 2.5 Mbit/s floor
        {3840, 2160, 120, 49'766'400, 60}, // H.264 at level 5.2: at most 60 fps at 2160p
        {7680, 4320, 60, 52'513'368, 60}, // 4320p shrunk to a picture the level takes at 60 fps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
        FakeFactory fake;
        fake.failing = {CompressionCodec::hevc};
        Handlers handlers;
        const EncoderConfiguration asked = EncoderConfiguration::forCapture(c.width, c.height, c.fps, VideoCodec::hevc);
        EXPECT_EQ(asked.frameRate, c.fps); // HEVC is not held to H.264's level
        const auto encoder = VideoEncoder::make(asked, handlers.onFrame(), handlers.onFailure(), fake.factory());
        ASSERT_TRUE(encoder);
        const EncoderConfiguration &running = (*encoder)->configuration();
        EXPECT_EQ(running.codec, VideoCodec::h264);
        // The floor makes a fixed codec ratio wrong here: at 720p30, 2,500,000 × 20/13 would give
        // 3,846,153 instead of 2,764,800.
        EXPECT_EQ(running.bitrate, c.bitrate);
        EXPECT_EQ(running.frameRate, c.runningFps);
        // Frame size and macroblock rate are separate limits. A 3840 by 2160 picture has 240 × 135
        // = 32,400 macroblocks, which makes 1,944,000 a second at 60 fps but twice that at 120, so
        // a picture can fit by size and still be too fast.
        EXPECT_LE(EncodePlan::macroblocks(running.width, running.height), EncodePlan::h264MaxFrameMacroblocks);
        EXPECT_LE(EncodePlan::macroblocks(running.width, running.height) * running.frameRate, EncodePlan::h264MaxMacroblockRate);
        ASSERT_EQ(fake.requests.size(), 2u);
        EXPECT_EQ(fake.requests[1].properties.averageBitRate, c.bitrate);
        EXPECT_EQ(fake.requests[1].properties.expectedFrameRate, c.runningFps);
        EXPECT_EQ(fake.requests[1].width, running.width);
    }
}

TEST(VideoEncoderFaults, ASessionThatCannotStartEndsAfterTheOneFallback)
{
    struct Case
    {
        const char *name;
        VideoCodec codec;
        std::vector<CompressionCodec> failing;
        // The codecs expected in request order, so a repeated or extra attempt fails the
        // comparison as much as a missing one.
        std::vector<CompressionCodec> tried;
    };
    const Case cases[] = {
        {"H.264 fails at once", VideoCodec::h264, {CompressionCodec::h264}, {CompressionCodec::h264}},
        {"HEVC, then H.264, then no third attempt", VideoCodec::hevc, {CompressionCodec::hevc, CompressionCodec::h264},
            {CompressionCodec::hevc, CompressionCodec::h264}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactory fake;
        fake.failing = c.failing;
        Handlers handlers;
        const auto encoder = VideoEncoder::make(configuration(c.codec), handlers.onFrame(), handlers.onFailure(), fake.factory());
        // Must stop the test on failure, since error() below may be called only when the result
        // holds no encoder.
        ASSERT_FALSE(encoder);
        std::vector<CompressionCodec> tried;
        for (const auto &request : fake.requests)
            tried.push_back(request.codec);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(encoder.error(), (VideoEncoder::EncoderError {VideoEncoder::EncoderError::Kind::sessionCreationFailed, -50}));
        EXPECT_EQ(encoder.error().description(), "The video encoder could not be started (error -50).");
        EXPECT_TRUE(handlers.failures.empty()); // creation errors are returned, not reported
    }
}

// A rejected property does not stop the encoder from starting. It costs one debug line, written
// before the line that says the encoder is ready.
TEST(VideoEncoderFaults, ReportsHardwareAndRejectedProperties)
{
    LogCapture log;
    FakeFactory fake;
    fake.hardware = true;
    fake.rejected = {{"DataRateLimits", -22}};
    Handlers handlers;
    const auto encoder = VideoEncoder::make(configuration(VideoCodec::h264), handlers.onFrame(), handlers.onFailure(), fake.factory());
    ASSERT_TRUE(encoder);
    EXPECT_TRUE((*encoder)->isHardwareAccelerated());
    const auto lines = log.lines(encoderCategory);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, QtDebugMsg);
    EXPECT_EQ(lines[0].text, "Encoder rejected DataRateLimits (-22)");
    EXPECT_EQ(lines[1].text, "Encoder ready: 2560x1440 @60fps h264 20Mbps hardware=true");
}

// Failures reach the encoder in two ways, as the status returned by encode and through the
// session's output handler. Both count towards the same single report, so -5 is kept and the later
// -7 is not passed on.
TEST(VideoEncoderFaults, ReportsOnlyTheFirstFailure)
{
    LogCapture log;
    FakeFactory fake;
    Handlers handlers;
    auto encoder = *VideoEncoder::make(configuration(VideoCodec::h264), handlers.onFrame(), handlers.onFailure(), fake.factory());
    // Set after make, so the session starts normally and fails from its first picture on.
    fake.last->encodeStatus = -5;
    encoder->encode(picture(), MediaTime::zero(), MediaTime(1, 60));
    encoder->encode(picture(), MediaTime(1, 60), MediaTime(1, 60));
    fake.last->handler(-7, std::nullopt);
    EXPECT_EQ(fake.last->encodeCalls, 2); // it keeps encoding; it only stops reporting
    ASSERT_EQ(handlers.failures.size(), 1u);
    EXPECT_EQ(handlers.failures[0], (VideoEncoder::EncoderError {VideoEncoder::EncoderError::Kind::encodeFailed, -5}));
    EXPECT_EQ(handlers.failures[0].description(), "The video encoder stopped unexpectedly (error -5).");
    const auto errors = log.lines(encoderCategory);
    // The log follows the same rule as the callback. Critical lines are counted on their own
    // because the capture also holds other lines, such as the one for a ready encoder.
    EXPECT_EQ(std::ranges::count_if(errors, [](const auto &line) { return line.type == QtCriticalMsg; }), 1);
}

// An encode that meets an already invalidated session is treated as part of shutting down, so the
// failure handler stays silent.
TEST(VideoEncoderFaults, AnInvalidatedSessionIsNoFailure)
{
    FakeFactory fake;
    Handlers handlers;
    auto encoder = *VideoEncoder::make(configuration(VideoCodec::h264), handlers.onFrame(), handlers.onFailure(), fake.factory());
    fake.last->encodeStatus = CompressionSession::invalidSessionStatus;
    encoder->encode(picture(), MediaTime::zero(), MediaTime(1, 60));
    EXPECT_TRUE(handlers.failures.empty());

    encoder->invalidate();
    encoder->invalidate();
    encoder->encode(picture(), MediaTime::zero(), MediaTime(1, 60));
    // The one call is the encode made before invalidate; the one made after it does not reach the
    // session. The second invalidate is absorbed in the same way.
    EXPECT_EQ(fake.last->encodeCalls, 1);
    EXPECT_EQ(fake.last->invalidateCalls, 1);
}

TEST(VideoEncoderFaults, HandsOnSamplesAndIgnoresDroppedOrEmptyOnes)
{
    FakeFactory fake;
    Handlers handlers;
    auto encoder = *VideoEncoder::make(configuration(VideoCodec::h264), handlers.onFrame(), handlers.onFailure(), fake.factory());
    const std::array payload {std::byte {0}, std::byte {1}};
    // The three times are equal, so this test does not tell one timing field from another.
    const EncodedSample::Timing timing {MediaTime(1, 60), MediaTime(1, 60), MediaTime(1, 60)};

    fake.last->handler(0, std::nullopt); // dropped frame
    fake.last->handler(0, EncodedSample::fromBytes({}, true, timing, std::nullopt)); // data not ready
    fake.last->handler(0, EncodedSample::fromBytes(payload, false, timing, std::nullopt));
    EXPECT_TRUE(handlers.failures.empty());
    ASSERT_EQ(handlers.frames.size(), 1u);
    EXPECT_EQ(handlers.frames[0].presentationTime, MediaTime(1, 60));
    EXPECT_FALSE(handlers.frames[0].isKeyframe);
    EXPECT_EQ(handlers.frames[0].byteCount, 2);

    // With status 0 a missing sample meant a dropped frame; with any other status it is a failure.
    // This comes last so that the checks above see an empty failure list.
    fake.last->handler(-12902, std::nullopt);
    ASSERT_EQ(handlers.failures.size(), 1u);
    EXPECT_EQ(handlers.failures[0].status, -12902);
}

TEST(VideoEncoderFaults, ReleasingTheEncoderInvalidatesTheSession)
{
    FakeFactory fake;
    Handlers handlers;
    {
        auto encoder = *VideoEncoder::make(configuration(VideoCodec::h264), handlers.onFrame(), handlers.onFailure(), fake.factory());
    }
    // The session can still be read here because fake.last shares ownership of it. The count also
    // shows that releasing the encoder invalidates once, with no explicit call to invalidate.
    EXPECT_EQ(fake.last->invalidateCalls, 1);
}
