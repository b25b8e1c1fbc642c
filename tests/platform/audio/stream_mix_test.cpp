#include "platform/audio/stream_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A ramp shows which samples come out: sample n of a stream is n / 65536 in
// both channels (exact in a float), `frames` of them from sample `from`.
constexpr float rampStep = 1.0f / 65536;

std::vector<float> ramp(std::int64_t from, std::size_t frames)
{
    std::vector<float> values(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        values[i * 2] = values[i * 2 + 1] = float(from + std::int64_t(i)) * rampStep;
    return values;
}

// Frames of constant stereo level.
std::vector<float> level(float value, std::size_t frames)
{
    return std::vector<float>(frames * 2, value);
}

// Everything handed on, by tick, left channel only.
struct Heard
{
    std::int64_t first = -1;
    std::vector<float> left;
};

Heard flushAll(StreamMix &mix, std::int64_t upTo)
{
    Heard heard;
    mix.flush(upTo, [&](std::int64_t ticks, std::span<const float> values) {
        if (heard.first < 0)
            heard.first = ticks;
        const auto at = std::size_t(ticks - heard.first);
        heard.left.resize(std::max(heard.left.size(), at + values.size() / 2), 0.0f);
        for (std::size_t i = 0; i < values.size() / 2; ++i)
            heard.left[at + i] = values[i * 2];
    });
    return heard;
}

} // namespace

TEST(StreamMixTest, TwoStreamsOverTheSameTimeAreSummed)
{
    StreamMix mix;
    StreamMix::Lane first;
    StreamMix::Lane second;
    mix.add(first, 1000, level(0.25f, 480));
    mix.add(second, 1240, level(0.5f, 480));
    const Heard heard = flushAll(mix, 10000);
    ASSERT_EQ(heard.first, 1000);
    ASSERT_EQ(heard.left.size(), 720u);
    EXPECT_FLOAT_EQ(heard.left[0], 0.25f);
    EXPECT_FLOAT_EQ(heard.left[300], 0.75f);
    EXPECT_FLOAT_EQ(heard.left[719], 0.5f);
}

// A stream's clock that moves its origin earlier puts a block over the end
// of that stream's own last one; it is not summed with that stream's own
// sound (which would double its level) but follows it, giving back what
// lies beyond maxLagFrames behind its clock (at most half of the block).
TEST(StreamMixTest, AStreamPlacedOverItsOwnEndIsNotSummedWithItself)
{
    struct Case
    {
        const char *name;
        std::int64_t secondAt; // the first block covers [1000, 1480)
        std::size_t secondFrames;
        std::size_t expectedFrames;
    };
    for (const Case &c : {Case {"overlapping its end by 1 ms", 1432, 480, 960}, Case {"overlapping its end", 1300, 480, 960 - (180 - 48)},
             Case {"inside what it covered", 1100, 200, 480 + 100}, Case {"right after its end", 1480, 480, 960},
             Case {"after a gap", 2000, 480, 1480}}) {
        StreamMix mix;
        StreamMix::Lane lane;
        mix.add(lane, 1000, level(0.3f, 480));
        mix.add(lane, c.secondAt, level(0.3f, c.secondFrames));
        const Heard heard = flushAll(mix, 10000);
        EXPECT_EQ(heard.first, 1000) << c.name;
        EXPECT_EQ(heard.left.size(), c.expectedFrames) << c.name;
        float loudest = 0;
        for (const float value : heard.left)
            loudest = std::max(loudest, value);
        EXPECT_FLOAT_EQ(loudest, 0.3f) << c.name;
    }
}

// Another stream over the first stream's overlap still adds to it.
TEST(StreamMixTest, AnotherStreamStillAddsWhereOneOverlappedItself)
{
    StreamMix mix;
    StreamMix::Lane first;
    StreamMix::Lane second;
    mix.add(first, 0, level(0.3f, 480));
    mix.add(first, 240, level(0.3f, 480)); // follows at 480, 192 frames given back
    mix.add(second, 240, level(0.1f, 240));
    const Heard heard = flushAll(mix, 10000);
    ASSERT_EQ(heard.left.size(), 768u);
    EXPECT_FLOAT_EQ(heard.left[100], 0.3f);
    EXPECT_FLOAT_EQ(heard.left[300], 0.4f);
    EXPECT_FLOAT_EQ(heard.left[600], 0.3f);
}

// Feeds `blocks` blocks of 480 frames of one ramp from origin 1000, the
// stream's clock moving its origin `moved` frames earlier at the second.
struct FedRamp
{
    std::int64_t samples = 0;
    std::int64_t origin = 1000;
};
FedRamp feedRampThroughMove(StreamMix &mix, StreamMix::Lane &lane, int blocks, std::int64_t moved)
{
    constexpr std::size_t block = 480;
    FedRamp fed;
    for (int n = 0; n < blocks; ++n) {
        if (n == 1)
            fed.origin -= moved;
        mix.add(lane, fed.origin + fed.samples, ramp(fed.samples, block));
        fed.samples += std::int64_t(block);
    }
    return fed;
}

// Where a stream's clock moves its origin earlier by as much as it
// tolerates (its first readings came late), the next block is new sound:
// every sample comes out, once, in order.
TEST(StreamMixTest, ARampThroughAMovedOriginKeepsEverySample)
{
    for (const std::int64_t moved : {std::int64_t(24), StreamMix::maxLagFrames}) {
        SCOPED_TRACE(moved);
        StreamMix mix;
        StreamMix::Lane lane;
        const FedRamp fed = feedRampThroughMove(mix, lane, 6, moved);
        const Heard heard = flushAll(mix, 100000);
        EXPECT_EQ(heard.first, 1000);
        ASSERT_EQ(heard.left.size(), std::size_t(fed.samples));
        for (std::size_t i = 0; i < heard.left.size(); ++i)
            ASSERT_EQ(heard.left[i], float(i) * rampStep) << "sample " << i;
    }
}

// A larger move is not cut either: the lane gives back what lies beyond
// maxLagFrames by blending, so the ramp rises at every sample without a
// jump, ends on the stream's last sample, and the lane is on its clock
// again within a few blocks.
TEST(StreamMixTest, ARampThroughALargerMoveIsBlendedNotCut)
{
    for (const std::int64_t moved : {std::int64_t(240), std::int64_t(480), std::int64_t(720)}) {
        SCOPED_TRACE(moved);
        StreamMix mix;
        StreamMix::Lane lane;
        const auto [samples, origin] = feedRampThroughMove(mix, lane, 8, moved);
        EXPECT_LE(lane.end - (origin + samples), StreamMix::maxLagFrames) << "behind its clock";
        const Heard heard = flushAll(mix, 100000);
        EXPECT_EQ(heard.first, 1000);
        EXPECT_EQ(heard.first + std::int64_t(heard.left.size()), lane.end);
        EXPECT_EQ(heard.left.front(), 0.0f);
        EXPECT_EQ(heard.left.back(), float(samples - 1) * rampStep);
        for (std::size_t i = 1; i < heard.left.size(); ++i) {
            const float step = heard.left[i] - heard.left[i - 1];
            ASSERT_GT(step, 0.0f) << "sample " << i;
            ASSERT_LE(step, 2.5f * rampStep) << "sample " << i << " jumps";
        }
    }
}

// A stream whose clock keeps moving its origin earlier (a device clock
// faster than the host's) is held within maxLagFrames of its clock, and
// what it gives back is blended in: the ramp rises at every sample and
// never jumps.
TEST(StreamMixTest, AClockThatKeepsMovingEarlierIsFollowedWithoutAJump)
{
    StreamMix mix;
    StreamMix::Lane lane;
    constexpr std::size_t block = 480;
    std::int64_t samples = 0;
    std::int64_t origin = 0;
    std::int64_t clockEnd = 0;
    for (int n = 0; n < 500; ++n) {
        if (n > 0 && n % 10 == 0)
            origin -= 48; // 1 ms every 0.1 s
        mix.add(lane, origin + samples, ramp(samples, block));
        samples += std::int64_t(block);
        clockEnd = origin + samples;
        ASSERT_GE(lane.end, clockEnd) << "block " << n;
        ASSERT_LE(lane.end - clockEnd, StreamMix::maxLagFrames) << "block " << n;
    }
    const Heard heard = flushAll(mix, samples + 10000);
    EXPECT_EQ(heard.first, 0);
    EXPECT_EQ(heard.first + std::int64_t(heard.left.size()), lane.end);
    EXPECT_LT(heard.left.size(), std::size_t(samples)) << "the clock moved 49 ms earlier; all but 1 ms of it was given back";
    for (std::size_t i = 1; i < heard.left.size(); ++i) {
        const float step = heard.left[i] - heard.left[i - 1];
        ASSERT_GT(step, 0.0f) << "sample " << i;
        ASSERT_LE(step, 2.5f * rampStep) << "sample " << i << " jumps";
    }
    EXPECT_NEAR(heard.left.back(), float(samples - 1) * rampStep, rampStep) << "the last sample is the stream's last";
}
