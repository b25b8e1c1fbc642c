#include "Kelvane/capture/replay_snapshot.h"

#include "tests/capture/frames.h"

#include <gtest/gtest.h>

using namespace TestFrames;

namespace {

// 60 s of 60 fps video with a keyframe every second, and audio and
// microphone blocks of 0.5 s over the same stretch.
ReplaySnapshot minuteOfCapture()
{
    ReplaySnapshot snapshot;
    for (int i = 0; i < 3600; ++i)
        snapshot.video.push_back(videoAt60(i, 60));
    for (int i = 0; i < 120; ++i) {
        snapshot.audio.push_back(audio(MediaTime(i, 2), 24000));
        snapshot.microphone.push_back(audio(MediaTime(i, 2), 24000));
    }
    return snapshot;
}

} // namespace

TEST(ReplaySnapshot, TrimsToTheKeyframeAtOrBeforeTheRequestedStart)
{
    const ReplaySnapshot snapshot = minuteOfCapture();
    const ReplaySnapshot last15 = snapshot.trimmed(15);
    ASSERT_EQ(last15.video.size(), 900u);
    EXPECT_EQ(last15.video.front().presentationTime, MediaTime(45, 1));
    EXPECT_TRUE(last15.video.front().isKeyframe);
    EXPECT_DOUBLE_EQ(last15.duration(), 15);
    // Blocks ending at or before 45 s go; the one from 44.5 s ends at 45 s and goes too.
    ASSERT_EQ(last15.audio.size(), 30u);
    EXPECT_EQ(last15.audio.front().presentationTime, MediaTime(45, 1));
    EXPECT_EQ(last15.microphone.size(), 30u);

    // Between keyframes the clip starts at the earlier one: up to one interval more.
    const ReplaySnapshot last14AndAHalf = snapshot.trimmed(14.5);
    EXPECT_EQ(last14AndAHalf.video.front().presentationTime, MediaTime(45, 1));
    // The trimmed copy shares the frames' data.
    EXPECT_EQ(last15.video.back().sampleBuffer.data().data(), snapshot.video.back().sampleBuffer.data().data());
}

TEST(ReplaySnapshot, GivesItselfUnchangedWhenThereIsNothingToTrim)
{
    const ReplaySnapshot snapshot = minuteOfCapture();
    for (double length : {0.0, -3.0, std::nan(""), 60.0, 75.0, 1e300}) {
        SCOPED_TRACE(length);
        const ReplaySnapshot trimmed = snapshot.trimmed(length);
        EXPECT_EQ(trimmed.video.size(), snapshot.video.size());
        EXPECT_EQ(trimmed.audio.size(), snapshot.audio.size());
        EXPECT_EQ(trimmed.microphone.size(), snapshot.microphone.size());
    }
    // No keyframe at or before the cutoff but the first: unchanged as well.
    ReplaySnapshot oneInterval;
    for (int i = 0; i < 600; ++i)
        oneInterval.video.push_back(videoAt60(i, 1000));
    EXPECT_EQ(oneInterval.trimmed(2).video.size(), 600u);
}

TEST(ReplaySnapshot, DurationCountsVideoOnly)
{
    ReplaySnapshot audioOnly;
    audioOnly.audio.push_back(audio(MediaTime::zero(), 48000));
    EXPECT_EQ(audioOnly.duration(), 0);
    EXPECT_EQ(audioOnly.trimmed(0.5).audio.size(), 1u);
    EXPECT_DOUBLE_EQ(minuteOfCapture().duration(), 60);
}
