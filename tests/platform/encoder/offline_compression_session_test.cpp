// Offline sessions on this machine's libavcodec: software H.264 and HEVC,
// frame reordering, constant quality and a held bitrate.
#include "platform/encoder/compression_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr int width = 320;
constexpr int height = 180;
// Serves as the expected frame rate and as the time scale: picture n is shown at n/30 s.
constexpr int rate = 30;

// Collects what a session delivers. The handler keeps a pointer to this object, so it has to
// outlive the session; the tests declare it first for that reason.
struct Output
{
    std::mutex mutex;
    std::vector<EncodedSample> samples;
    std::vector<int> failures;

    CompressionSession::OutputHandler handler()
    {
        return [this](int status, std::optional<EncodedSample> sample) {
            // The lock covers delivery from another thread. The tests read the vectors without it,
            // and do so only after invalidate().
            std::lock_guard lock(mutex);
            // A status of 0 or more without a sample is neither stored nor counted as a failure.
            if (status < 0)
                failures.push_back(status);
            else if (sample)
                samples.push_back(std::move(*sample));
        };
    }

    // Covers the samples from first up to but not including last, in the order they were
    // delivered. A range past the end is cut short instead of read out of bounds.
    double bitsBetween(std::size_t first, std::size_t last)
    {
        std::int64_t bytes = 0;
        for (std::size_t i = first; i < last && i < samples.size(); ++i)
            bytes += std::int64_t(samples[i].totalSampleSize());
        return double(bytes) * 8;
    }
};

CompressionSessionConfiguration offline(CompressionCodec codec)
{
    CompressionSessionConfiguration configuration;
    configuration.codec = codec;
    configuration.width = width;
    configuration.height = height;
    auto &p = configuration.properties;
    p.realTime = false;
    p.allowFrameReordering = true;
    p.averageBitRate = 600'000;
    p.expectedFrameRate = rate;
    // 60 frames at 30 per second are 2 s, so this limit and the duration below agree.
    p.maxKeyFrameInterval = rate * 2;
    p.maxKeyFrameIntervalDuration = 2;
    p.profile = codec == CompressionCodec::h264 ? CompressionProperties::Profile::h264HighAutoLevel
                                                : CompressionProperties::Profile::hevcMainAutoLevel;
    return configuration;
}

// A moving ramp with grain, so every frame costs bits.
PixelBuffer picture(int n)
{
    auto buffer = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    // Seeding from n gives the same picture for the same n on every run, while the grain differs
    // from picture to picture.
    std::uint32_t seed = std::uint32_t(n) * 2654435761u;
    for (int r = 0; r < height; ++r) {
        std::uint8_t *row = buffer.planeData(0) + r * buffer.bytesPerRow(0);
        for (int c = 0; c < width; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The ramp spans 16 to 215 and shifts by 3 per picture. The top four bits of the seed,
            // the most random ones of such a generator, add -24 to 21. The sum can leave the video
            // range of 16 to 235, hence the clamp: a ramp of 16 with grain -24 is -8 and becomes
            // 16.
            row[c] = std::uint8_t(std::clamp((r + c + 3 * n) % 200 + 16 + int(seed >> 28) * 3 - 24, 16, 235));
        }
    }
    // In NV12 the second plane interleaves both chroma components at half resolution: 160 pairs
    // fill 320 bytes, so a row is again width bytes long. Rows are stepped by bytesPerRow because
    // they may be padded.
    for (int r = 0; r < buffer.planeHeight(1); ++r)
        std::fill_n(buffer.planeData(1) + r * buffer.bytesPerRow(1), width, std::uint8_t(128 + n % 16));
    return buffer;
}

void encode(CompressionSession &session, int frames)
{
    for (int n = 0; n < frames; ++n)
        ASSERT_EQ(session.encode(picture(n), MediaTime(n, rate), MediaTime(1, rate)), 0);
    // Brings out the pictures the encoder still holds for reordering. Sample counts are complete
    // only after this.
    session.invalidate();
}

TEST(OfflineCompressionSession, HevcRunsInSoftwareWhereRealTimeHasNone)
{
    Output output;
    auto session = makeLibavCompressionSession(offline(CompressionCodec::hevc), output.handler());
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ((*session)->encoderName(), "libx265");
    EXPECT_FALSE((*session)->isHardwareAccelerated());
    EXPECT_TRUE((*session)->rejectedProperties().empty());
    // The format is known before the first sample, so a file can start.
    const auto format = (*session)->formatDescription();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->codecName(), "hevc");
    EXPECT_FALSE(format->extradata().empty());

    encode(**session, 60);
    ASSERT_TRUE(output.failures.empty());
    ASSERT_EQ(output.samples.size(), 60u);
    EXPECT_TRUE(output.samples.front().isKeyframe());
    // A file header written from the early description has to fit the samples that follow.
    EXPECT_TRUE(*output.samples.front().formatDescription() == *format);

    // Differs from the accepted configuration in realTime alone, so the refusal comes from that.
    auto realTime = offline(CompressionCodec::hevc);
    realTime.properties.realTime = true;
    EXPECT_FALSE(makeLibavCompressionSession(realTime, Output().handler()).has_value());
}

TEST(OfflineCompressionSession, ReorderedFramesDecodeInOrderAndShowAtTheirOwnTimes)
{
    for (const auto codec : {CompressionCodec::h264, CompressionCodec::hevc}) {
        Output output;
        auto session = makeLibavCompressionSession(offline(codec), output.handler());
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE((*session)->rejectedProperties().empty());
        encode(**session, 60);
        ASSERT_EQ(output.samples.size(), 60u);

        bool reordered = false;
        std::vector<MediaTime> shown;
        for (std::size_t i = 0; i < output.samples.size(); ++i) {
            const auto &sample = output.samples[i];
            if (i > 0) {
                EXPECT_LT(output.samples[i - 1].decodeTime(), sample.decodeTime());
            }
            EXPECT_LE(sample.decodeTime(), sample.presentationTime());
            // Samples arrive in decode order, so a presentation time below the previous one
            // reveals a B-frame. Pictures decoded as 0, 2, 1 trip this at the third.
            reordered = reordered || (i > 0 && sample.presentationTime() < output.samples[i - 1].presentationTime());
            shown.push_back(sample.presentationTime());
        }
        EXPECT_TRUE(reordered) << "B-frames were asked for";
        // Sorting undoes the reordering; what is left has to be exactly 0/30 to 59/30 s, with no
        // picture lost or doubled.
        std::ranges::sort(shown);
        for (int n = 0; n < 60; ++n)
            EXPECT_EQ(shown[std::size_t(n)], MediaTime(n, rate));
    }
}

// Pictures of a clip recorded from a screen that skips unchanged frames:
// bursts 2.5 to 7.4 ms apart, regular frame times, and still stretches of
// up to 200 ms. Times in microseconds.
std::vector<MediaTime> screenTimes()
{
    // The 19 steps, run through four times, give 76 pictures. The first come at 1000000, 1033333,
    // 1035833 and 1066666 microseconds: the short step and the one after it add up to one regular
    // frame time.
    const std::int64_t steps[] = {
        33333, 2500, 30833, 33334, 7400, 25933, 200000, 33333, 66667, 2500, 2500, 28333, 133333, 33333, 16667, 16666, 100000, 7400, 33333};
    std::vector<MediaTime> times;
    std::int64_t at = 1'000'000;
    for (int loop = 0; loop < 4; ++loop) {
        for (const std::int64_t step : steps) {
            times.emplace_back(at, 1'000'000);
            at += step;
        }
    }
    return times;
}

// Every picture is encoded at exactly the time it came with, however close
// to the one before (2.5 ms in the bursts, far under a frame time of the
// expected rate): none is left out.
TEST(OfflineCompressionSession, PicturesAtIrregularTimesKeepTheirTimesAndDecodeInOrder)
{
    const std::vector<MediaTime> times = screenTimes();
    for (const CompressionCodec codec : {CompressionCodec::h264, CompressionCodec::hevc}) {
        SCOPED_TRACE(codec == CompressionCodec::h264 ? "h264" : "hevc");
        Output output;
        auto configuration = offline(codec);
        auto session = makeLibavCompressionSession(configuration, output.handler());
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE((*session)->rejectedProperties().empty());
        for (std::size_t n = 0; n < times.size(); ++n) {
            // A picture lasts until the next one. The last has no successor to subtract from, so
            // it gets one regular frame time.
            const MediaTime duration = n + 1 < times.size() ? times[n + 1] - times[n] : MediaTime(1, rate);
            ASSERT_EQ((*session)->encode(picture(int(n)), times[n], duration), 0);
        }
        (*session)->invalidate();
        ASSERT_TRUE(output.failures.empty());

        bool reordered = false;
        std::vector<MediaTime> shown;
        for (std::size_t i = 0; i < output.samples.size(); ++i) {
            const auto &sample = output.samples[i];
            if (i > 0) {
                EXPECT_LT(output.samples[i - 1].decodeTime(), sample.decodeTime()) << "sample " << i;
                reordered = reordered || sample.presentationTime() < output.samples[i - 1].presentationTime();
            }
            EXPECT_LE(sample.decodeTime(), sample.presentationTime()) << "sample " << i;
            shown.push_back(sample.presentationTime());
        }
        EXPECT_TRUE(reordered) << "B-frames were asked for";
        std::ranges::sort(shown);
        // Comparing whole vectors also checks the count: one dropped picture out of 76 would fail
        // here.
        EXPECT_EQ(shown, times) << "each picture at exactly the time it came with";
    }
}

TEST(OfflineCompressionSession, AFrameRateItCannotTakeIsRefused)
{
    // Zero and negative rates are refused, and so is one above the accepted range. The error is a
    // negative libav code, not a plain errno.
    for (const int bad : {-1, 0, 1001}) {
        auto configuration = offline(CompressionCodec::h264);
        configuration.properties.expectedFrameRate = bad;
        const auto session = makeLibavCompressionSession(configuration, Output().handler());
        ASSERT_FALSE(session.has_value()) << bad;
        EXPECT_EQ(session.error(), AVERROR(EINVAL));
    }
}

TEST(OfflineCompressionSession, QualityReplacesTheBitrate)
{
    const auto bytesAt = [](double quality) {
        Output output;
        auto configuration = offline(CompressionCodec::h264);
        // With the average bitrate at 0, quality alone decides the size.
        configuration.properties.averageBitRate = 0;
        configuration.properties.quality = quality;
        auto session = makeLibavCompressionSession(configuration, output.handler());
        EXPECT_TRUE(session.has_value());
        // An ASSERT cannot return from a lambda that yields a value, so the failure is recorded
        // above and 0 handed back.
        if (!session)
            return 0.0;
        EXPECT_TRUE((*session)->rejectedProperties().empty());
        encode(**session, 30);
        return output.bitsBetween(0, 30) / 8;
    };
    const double best = bytesAt(1.0);
    const double poor = bytesAt(0.2);
    // Quality has to matter clearly: if the poor run took 50,000 bytes, the best one would need
    // more than 200,000.
    EXPECT_GT(best, 4 * poor);

    for (const double bad : {-0.1, 1.5}) {
        auto configuration = offline(CompressionCodec::h264);
        // The average bitrate stays set here, so the range of 0 to 1 is enforced even beside a
        // bitrate.
        configuration.properties.quality = bad;
        const auto session = makeLibavCompressionSession(configuration, Output().handler());
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), AVERROR(EINVAL));
    }
}

TEST(OfflineCompressionSession, AConstantBitRateHoldsInEverySecond)
{
    for (const auto codec : {CompressionCodec::h264, CompressionCodec::hevc}) {
        Output output;
        auto configuration = offline(codec);
        // Asks for the same 600,000 bits per second as the average, now as a constant rate.
        configuration.properties.constantBitRate = configuration.properties.averageBitRate;
        auto session = makeLibavCompressionSession(configuration, output.handler());
        ASSERT_TRUE(session.has_value());
        encode(**session, 120);
        ASSERT_EQ(output.samples.size(), 120u);
        // Samples come in decode order; a second of them is a second of pictures.
        // Frame-threaded rate control predicts from frames still in flight, so
        // its sizes vary with scheduling on a busy machine: the bounds leave
        // room for that, far below what an unheld bitrate produces.
        EXPECT_LT(output.bitsBetween(0, 120), 4 * 600'000 * 1.2);
        // Windows of 30 samples start at 0, 15 and so on up to 90. Their overlap catches a burst
        // that straddles two whole seconds. Each may hold less than 900,000 bits, while the four
        // seconds together have to stay below 2,880,000.
        for (std::size_t start = 0; start + 30 <= 120; start += 15)
            EXPECT_LT(output.bitsBetween(start, start + 30), 600'000 * 1.5) << "second from sample " << start;
    }
}

} // namespace
