/*
 * Checks how the builder turns a size, a frame rate and a bitrate into the settings of a
 * compression session for live capture, trimmed export and compression. The two offline paths
 * first replace an unusable frame rate by 60, while live capture passes its rate through. Keyframe
 * spacing then follows from the rate. H.264 pictures are held within level 5.2: the offline
 * builders shrink the picture, whereas the capture configuration lowers the rate first. HEVC is
 * left at its size and rate.
 */
#include "Kelvane/capture/encoder_configuration_builder.h"

#include "Kelvane/capture/video_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

namespace Builder = EncoderConfigurationBuilder;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Both ends, 1 and 240, belong to the range, and a rate within it keeps its fraction. A rate
// outside is replaced, not clamped: 240.5 gives 60, not 240. NaN needs its own case because each
// ordered comparison with it is false, so a check for "below 1 or above 240" would let it through.
TEST(EncoderConfigurationBuilder, AFileFrameRateOutsideTheCaptureRangeCountsAsSixty)
{
    struct Case
    {
        double given;
        double expected;
    };
    const Case cases[] = {
        {30, 30},
        {60, 60},
        {120, 120},
        {29.97, 29.97},
        {1, 1},
        {240, 240},
        {0, 60},
        {-30, 60},
        {0.5, 60},
        {240.5, 60},
        {300, 60},
        {nan, 60},
        {infinity, 60},
        {-infinity, 60},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Builder::sanitizedFrameRate(c.given), c.expected) << c.given;
}

// Live capture, export and compression keep one keyframe rhythm, read a
// source's frame rate by one rule, and differ only in what they are for.
TEST(EncoderConfigurationBuilder, EveryEncodingKeepsTheOneKeyframeInterval)
{
    // Two seconds, written as a value over a timescale.
    EXPECT_EQ(Builder::keyframeInterval, MediaTime(2, 1));

    const auto live = [](int frameRate) {
        return Builder::live(
            EncoderConfiguration {.width = 1920, .height = 1080, .frameRate = frameRate, .codec = VideoCodec::h264, .bitrate = 12'000'000});
    };
    const auto trimmedExport = [](double frameRate) { return Builder::trimmedExport(1920, 1080, frameRate); };
    const auto compression
        = [](double frameRate) { return Builder::compression(VideoCodec::hevc, 1280, 720, frameRate, 2'000'000, 2'000'000); };

    struct Case
    {
        std::string name;
        CompressionSessionConfiguration configuration;
        // The expected rate is a whole number, so 29.97 is rounded to 30, but the keyframe count
        // comes from the unrounded rate: 29.97 × 2 = 59.94, cut to 59. Sixty frames would last 60
        // / 29.97 = 2.002 s.
        int expectedFrameRate;
        int keyframeFrames;
    };
    const Case cases[] = {
        {"live 30", live(30), 30, 60},
        {"live 60", live(60), 60, 120},
        {"live 120", live(120), 120, 240},
        // The capture's own rate is taken as it is; the session refuses 0.
        {"live 0", live(0), 0, 0},
        {"export 60", trimmedExport(60), 60, 120},
        {"export 120", trimmedExport(120), 120, 240},
        // Whole frames within 2 s: 59 at 29.97 fps, never a keyframe later than 2 s.
        {"export 29.97", trimmedExport(29.97), 30, 59},
        {"export 0", trimmedExport(0), 60, 120},
        {"export negative", trimmedExport(-25), 60, 120},
        {"export NaN", trimmedExport(nan), 60, 120},
        {"export 300", trimmedExport(300), 60, 120},
        {"compression 60", compression(60), 60, 120},
        {"compression 120", compression(120), 120, 240},
        {"compression 29.97", compression(29.97), 30, 59},
        {"compression 0", compression(0), 60, 120},
        {"compression negative", compression(-25), 60, 120},
        {"compression NaN", compression(nan), 60, 120},
        {"compression 300", compression(300), 60, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CompressionProperties &p = c.configuration.properties;
        EXPECT_EQ(p.expectedFrameRate, c.expectedFrameRate);
        EXPECT_EQ(p.maxKeyFrameInterval, c.keyframeFrames);
        // The limit in seconds stays at 2 whatever the rate, even for the live rate of 0, whose
        // limit in frames is 0.
        EXPECT_EQ(p.maxKeyFrameIntervalDuration, 2.0);
    }
}

// Live capture is steered by an average bitrate with a cap, export by quality alone, and
// compression by an average bitrate with an optional constant one.
TEST(EncoderConfigurationBuilder, EachEncodingAsksForWhatItIsFor)
{
    const CompressionSessionConfiguration live = Builder::live(
        EncoderConfiguration {.width = 2560, .height = 1440, .frameRate = 60, .codec = VideoCodec::hevc, .bitrate = 20'000'000});
    EXPECT_EQ(live.codec, CompressionCodec::hevc);
    EXPECT_EQ(live.width, 2560);
    EXPECT_EQ(live.height, 1440);
    EXPECT_TRUE(live.properties.realTime);
    // Without reordering no frame has to wait for a later one to be encoded; the offline encodings
    // can afford that wait and allow it.
    EXPECT_FALSE(live.properties.allowFrameReordering);
    EXPECT_EQ(live.properties.averageBitRate, 20'000'000);
    // The cap is in bytes for each second: 20,000,000 bits are 2,500,000 bytes, and one and a half
    // times that is 3,750,000.
    EXPECT_EQ(live.properties.dataRateLimitBytes, 3'750'000);
    EXPECT_EQ(live.properties.dataRateLimitSeconds, 1.0);
    EXPECT_FALSE(live.properties.quality.has_value());
    EXPECT_EQ(live.properties.profile, CompressionProperties::Profile::hevcMainAutoLevel);

    const CompressionSessionConfiguration exported = Builder::trimmedExport(640, 360, 30);
    EXPECT_EQ(exported.codec, CompressionCodec::h264);
    EXPECT_EQ(exported.width, 640);
    EXPECT_EQ(exported.height, 360);
    EXPECT_FALSE(exported.properties.realTime);
    EXPECT_TRUE(exported.properties.allowFrameReordering);
    EXPECT_EQ(exported.properties.quality, 1.0);
    // A bitrate of 0 goes with the quality set above: the export names no rate to aim for.
    EXPECT_EQ(exported.properties.averageBitRate, 0);
    EXPECT_EQ(exported.properties.dataRateLimitSeconds, 0);
    EXPECT_EQ(exported.properties.profile, CompressionProperties::Profile::h264HighAutoLevel);

    struct Case
    {
        VideoCodec codec;
        // Handed through unchanged, 0 included; the average bitrate is 1,500,000 in both cases.
        std::int64_t constantBitRate;
        CompressionCodec sessionCodec;
        CompressionProperties::Profile profile;
    };
    const Case cases[] = {
        {VideoCodec::h264, 0, CompressionCodec::h264, CompressionProperties::Profile::h264HighAutoLevel},
        {VideoCodec::hevc, 1'500'000, CompressionCodec::hevc, CompressionProperties::Profile::hevcMainAutoLevel},
    };
    for (const Case &c : cases) {
        // 1476×830 covers 93 × 52 = 4,836 macroblocks, far below the level's limit at 60 fps, so
        // H.264 keeps this size as HEVC does.
        const CompressionSessionConfiguration compressed = Builder::compression(c.codec, 1476, 830, 60, 1'500'000, c.constantBitRate);
        EXPECT_EQ(compressed.codec, c.sessionCodec);
        EXPECT_EQ(compressed.width, 1476);
        EXPECT_EQ(compressed.height, 830);
        EXPECT_FALSE(compressed.properties.realTime);
        EXPECT_TRUE(compressed.properties.allowFrameReordering);
        EXPECT_EQ(compressed.properties.averageBitRate, 1'500'000);
        EXPECT_EQ(compressed.properties.constantBitRate, c.constantBitRate);
        EXPECT_FALSE(compressed.properties.quality.has_value());
        EXPECT_EQ(compressed.properties.profile, c.profile);
    }
}

TEST(EncoderConfigurationBuilder, OfflineH264StaysWithinLevel52AndHevcKeepsItsPicture)
{
    // 2160p at 120 fps would need level 6: the H.264 picture shrinks.
    const CompressionSessionConfiguration exported = Builder::trimmedExport(3840, 2160, 120);
    // 2160p has 240 × 135 = 32,400 macroblocks, but at 120 fps the level takes only 17,280.
    // 2790×1568 needs 175 × 98 = 17,150.
    EXPECT_EQ(exported.width, 2790);
    EXPECT_EQ(exported.height, 1568);
    const CompressionSessionConfiguration h264 = Builder::compression(VideoCodec::h264, 3840, 2160, 120, 40'000'000, 0);
    EXPECT_EQ(h264.width, 2790);
    EXPECT_EQ(h264.height, 1568);
    const CompressionSessionConfiguration hevc = Builder::compression(VideoCodec::hevc, 3840, 2160, 120, 40'000'000, 0);
    EXPECT_EQ(hevc.width, 3840);
    EXPECT_EQ(hevc.height, 2160);
    // At 60 fps 2160p fits as it is.
    EXPECT_EQ(Builder::trimmedExport(3840, 2160, 60).width, 3840);
}

// H.264 gives up frame rate before size: 2160p at 120 fps drops to 60, where it fits whole. Only a
// picture too large at 60 as well is shrunk, as 5120×2160 is with its 43,200 macroblocks.
TEST(EncoderConfigurationBuilder, TheCaptureHoldsH264ToLevel52ByRateBeforeSize)
{
    struct Case
    {
        int width, height, fps;
        VideoCodec codec;
        // Filled by position: width, height, frame rate, codec, bitrate.
        EncoderConfiguration expected;
    };
    // The bitrate is worked out from the size and rate that remain after the limit, at 0.1 bit per
    // pixel for H.264 and 0.065 for HEVC. So 2160p asked for at 120 fps in H.264 gets 3840 × 2160
    // × 60 × 0.1 = 49,766,400.
    const Case cases[] = {
        {1920, 1080, 60, VideoCodec::h264, {1920, 1080, 60, VideoCodec::h264, 12'441'600}},
        {1920, 1080, 60, VideoCodec::hevc, {1920, 1080, 60, VideoCodec::hevc, 8'087'040}},
        {2560, 1440, 120, VideoCodec::h264, {2560, 1440, 120, VideoCodec::h264, 44'236'800}}, // within the level
        {3840, 2160, 120, VideoCodec::h264, {3840, 2160, 60, VideoCodec::h264, 49'766'400}},
        {3840, 2160, 120, VideoCodec::hevc, {3840, 2160, 120, VideoCodec::hevc, 64'696'320}},
        {3024, 1964, 120, VideoCodec::h264, {3024, 1964, 60, VideoCodec::h264, 35'634'816}},
        {5120, 2160, 60, VideoCodec::h264, {4556, 1922, 60, VideoCodec::h264, 52'539'792}},
        {1280, 720, 30, VideoCodec::h264, {1280, 720, 30, VideoCodec::h264, 2'764'800}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
        EXPECT_EQ(EncoderConfiguration::forCapture(c.width, c.height, c.fps, c.codec), c.expected);
    }
}

} // namespace
