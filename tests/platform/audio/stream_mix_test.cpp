#include "platform/audio/stream_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
// of that stream's own last one; the overlap is the same sound, not a
// second source, and summing it would double its level.
TEST(StreamMixTest, AStreamPlacedOverItsOwnEndIsNotSummedWithItself)
{
    struct Case
    {
        const char *name;
        std::int64_t secondAt; // the first block covers [1000, 1480)
        std::size_t secondFrames;
        std::size_t expectedFrames;
    };
    for (const Case &c : {Case {"overlapping its end", 1300, 480, 780}, Case {"inside what it covered", 1100, 200, 480},
             Case {"right after its end", 1480, 480, 960}, Case {"after a gap", 2000, 480, 1480}}) {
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
    mix.add(first, 240, level(0.3f, 480));
    mix.add(second, 240, level(0.1f, 240));
    const Heard heard = flushAll(mix, 10000);
    ASSERT_EQ(heard.left.size(), 720u);
    EXPECT_FLOAT_EQ(heard.left[100], 0.3f);
    EXPECT_FLOAT_EQ(heard.left[300], 0.4f);
    EXPECT_FLOAT_EQ(heard.left[600], 0.3f);
}
