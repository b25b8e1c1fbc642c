// Real-time sessions on this machine's libavcodec (libx264 without a GPU).
#include "platform/encoder/compression_session.h"
#include "tests/support/bounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace {

constexpr int width = 640;
constexpr int height = 360;
constexpr int rate = 60;

CompressionSessionConfiguration realTime()
{
    CompressionSessionConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    auto &p = configuration.properties;
    p.averageBitRate = 2'000'000;
    p.expectedFrameRate = rate;
    p.maxKeyFrameInterval = rate * 2;
    p.maxKeyFrameIntervalDuration = 2;
    return configuration;
}

PixelBuffer picture(int n)
{
    auto buffer = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    for (int r = 0; r < height; ++r) {
        std::uint8_t *row = buffer.planeData(0) + r * buffer.bytesPerRow(0);
        for (int c = 0; c < width; ++c)
            row[c] = std::uint8_t(16 + (r * 3 + c + 5 * n) % 220);
    }
    for (int r = 0; r < buffer.planeHeight(1); ++r)
        std::fill_n(buffer.planeData(1) + r * buffer.bytesPerRow(1), width, std::uint8_t(128 + n % 32));
    return buffer;
}

// Noise: nothing to predict, so the encoder spends all the bitrate it may.
PixelBuffer noise(std::minstd_rand &random)
{
    auto buffer = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    for (int plane = 0; plane < 2; ++plane) {
        for (int r = 0; r < buffer.planeHeight(plane); ++r) {
            std::uint8_t *row = buffer.planeData(plane) + r * buffer.bytesPerRow(plane);
            for (int c = 0; c < width; ++c)
                row[c] = std::uint8_t(16 + random() % 220);
        }
    }
    return buffer;
}

} // namespace

// A picture's sample comes out once the next picture is in (libavcodec
// holds one back): the buffer always holds what was captured up to a frame
// ago, and the encoder keeps one picture in flight, not a row of them
// (libx264's frame threads hold one back per thread, each with a full set
// of buffers).
TEST(RealTimeCompressionSession, HoldsBackAtMostOnePicture)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<MediaTime> times;
    std::vector<int> failures;
    auto session = makeLibavCompressionSession(realTime(), [&](int status, std::optional<EncodedSample> sample) {
        std::lock_guard lock(mutex);
        if (status < 0)
            failures.push_back(status);
        else if (sample)
            times.push_back(sample->presentationTime());
        arrived.notify_all();
    });
    ASSERT_TRUE(session.has_value());
    if ((*session)->encoderName() != "libx264")
        GTEST_SKIP() << "the software encoder's threading is what is tested; this machine has a hardware one";

    constexpr int frames = 12;
    for (int n = 0; n < frames; ++n) {
        ASSERT_EQ((*session)->encode(picture(n), MediaTime(n, rate), MediaTime(1, rate)), 0);
        if (n == 0)
            continue;
        std::unique_lock lock(mutex);
        // Generous: the sample is due as soon as one picture is encoded.
        ASSERT_TRUE(arrived.wait_for(lock, Bounds::hang, [&] { return int(times.size()) >= n || !failures.empty(); }))
            << "picture " << n - 1 << " still held back by the encoder";
        ASSERT_TRUE(failures.empty());
        EXPECT_EQ(times.back(), MediaTime(n - 1, rate));
    }
    (*session)->invalidate();
    std::lock_guard lock(mutex);
    EXPECT_EQ(times.size(), std::size_t(frames));
}

// The screen skips frame times at which nothing changed: the bitrate is
// per second of capture time whether pictures come at every frame time or
// at every second one.
TEST(RealTimeCompressionSession, SpendsTheBitrateOverCaptureTimeHoweverFewThePictures)
{
    const auto bitsPerSecond = [](int step) {
        std::mutex mutex;
        std::int64_t bytes = 0;
        std::vector<MediaTime> times;
        auto session = makeLibavCompressionSession(realTime(), [&](int status, std::optional<EncodedSample> sample) {
            std::lock_guard lock(mutex);
            if (status >= 0 && sample) {
                bytes += std::int64_t(sample->data().size());
                times.push_back(sample->presentationTime());
            }
        });
        if (!session)
            return -1.0;
        std::minstd_rand random(7);
        constexpr int frameTimes = rate * 4;
        for (int n = 0; n < frameTimes; n += step) {
            if ((*session)->encode(noise(random), MediaTime(1000 * rate + n, rate), MediaTime(1, rate)) != 0)
                return -1.0;
        }
        (*session)->invalidate();
        std::lock_guard lock(mutex);
        // Samples keep the capture times they came with.
        EXPECT_EQ(times.size(), std::size_t(frameTimes / step));
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_EQ(times[i], MediaTime(1000 * rate + std::int64_t(i) * step, rate));
        return double(bytes) * 8 / (double(frameTimes) / rate);
    };
    const double everyFrameTime = bitsPerSecond(1);
    const double everySecond = bitsPerSecond(2);
    ASSERT_GT(everyFrameTime, 0);
    ASSERT_GT(everySecond, 0);
    EXPECT_GT(everySecond, 0.75 * everyFrameTime) << everySecond << " against " << everyFrameTime;
    EXPECT_LT(everySecond, 1.25 * everyFrameTime) << everySecond << " against " << everyFrameTime;
}
