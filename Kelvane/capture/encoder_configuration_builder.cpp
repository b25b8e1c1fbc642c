#include "Kelvane/capture/encoder_configuration_builder.h"

#include "Kelvane/capture/encode_plan.h"
#include "Kelvane/capture/video_encoder.h"

#include <cmath>

namespace EncoderConfigurationBuilder {

namespace {

constexpr double lowestFrameRate = 1;
constexpr double highestFrameRate = 240;
// The rate a source without a usable one is taken to have.
constexpr double fallbackFrameRate = 60;
// Live: the data rate may reach 1.5 times the average within any second.
constexpr double dataRateCapFactor = 1.5;
constexpr double dataRateWindowSeconds = 1.0;
// Export: the best the encoder offers short of lossless.
constexpr double exportQuality = 1.0;

// Whole frames within the keyframe interval, so keyframes are never
// further apart than it; 0 for a rate no session takes.
int keyframeIntervalFrames(double frameRate)
{
    const double frames = std::floor(frameRate * keyframeInterval.seconds());
    return frames >= 1 ? int(frames) : 0;
}

CompressionCodec sessionCodec(VideoCodec codec)
{
    return codec == VideoCodec::h264 ? CompressionCodec::h264 : CompressionCodec::hevc;
}

CompressionProperties::Profile profileOf(VideoCodec codec)
{
    return codec == VideoCodec::h264 ? CompressionProperties::Profile::h264HighAutoLevel
                                     : CompressionProperties::Profile::hevcMainAutoLevel;
}

// Offline work: no hurry, frames may be reordered, and the keyframe rhythm
// follows the source's frame rate by the one rule.
CompressionProperties offline(double sourceFrameRate)
{
    const double rate = sanitizedFrameRate(sourceFrameRate);
    CompressionProperties properties;
    properties.realTime = false;
    properties.allowFrameReordering = true;
    properties.expectedFrameRate = int(std::lround(rate));
    properties.maxKeyFrameInterval = keyframeIntervalFrames(rate);
    properties.maxKeyFrameIntervalDuration = keyframeInterval.seconds();
    return properties;
}

} // namespace

double sanitizedFrameRate(double framesPerSecond)
{
    return framesPerSecond >= lowestFrameRate && framesPerSecond <= highestFrameRate ? framesPerSecond : fallbackFrameRate;
}

CompressionSessionConfiguration live(const EncoderConfiguration &configuration)
{
    CompressionProperties properties;
    properties.realTime = true;
    properties.allowFrameReordering = false;
    properties.averageBitRate = configuration.bitrate;
    properties.expectedFrameRate = configuration.frameRate;
    properties.dataRateLimitBytes = double(configuration.bitrate) * dataRateCapFactor * 0.125;
    properties.dataRateLimitSeconds = dataRateWindowSeconds;
    properties.maxKeyFrameInterval = keyframeIntervalFrames(configuration.frameRate);
    properties.maxKeyFrameIntervalDuration = keyframeInterval.seconds();
    properties.profile = profileOf(configuration.codec);
    return {sessionCodec(configuration.codec), configuration.width, configuration.height, properties};
}

// H.264 files stay within the level hardware decoders take; a picture
// too large for it at the source's rate is scaled down by the session.
// A size no session takes is left for the session to refuse.
static CompressionSessionConfiguration offlineSession(
    VideoCodec codec, int width, int height, double sourceFrameRate, CompressionProperties properties)
{
    if (codec == VideoCodec::h264 && width > 0 && height > 0) {
        const EncodePlan plan = EncodePlan::withinH264Level(width, height, sanitizedFrameRate(sourceFrameRate));
        width = plan.width;
        height = plan.height;
    }
    return {sessionCodec(codec), width, height, properties};
}

CompressionSessionConfiguration trimmedExport(int width, int height, double sourceFrameRate)
{
    CompressionProperties properties = offline(sourceFrameRate);
    properties.quality = exportQuality;
    properties.profile = profileOf(VideoCodec::h264);
    return offlineSession(VideoCodec::h264, width, height, sourceFrameRate, properties);
}

CompressionSessionConfiguration compression(
    VideoCodec codec, int width, int height, double sourceFrameRate, std::int64_t bitrate, std::int64_t constantBitRate)
{
    CompressionProperties properties = offline(sourceFrameRate);
    properties.averageBitRate = bitrate;
    properties.constantBitRate = constantBitRate;
    properties.profile = profileOf(codec);
    return offlineSession(codec, width, height, sourceFrameRate, properties);
}

} // namespace EncoderConfigurationBuilder
