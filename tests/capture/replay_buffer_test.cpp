#include "Kelvane/capture/replay_buffer.h"

#include "tests/capture/frames.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>

using namespace TestFrames;

namespace {

constexpr const char *bufferCategory = "app.kelvane.Kelvane.ReplayBuffer";
constexpr std::int64_t MiB = 1024 * 1024;

MediaTime seconds(std::int64_t value)
{
    return MediaTime(value, 1);
}

} // namespace

TEST(ReplayBuffer, ANewBufferReportsNothing)
{
    const ReplayBuffer buffer(60, 20'000'000);
    EXPECT_EQ(buffer.statistics(), ReplayBuffer::Statistics {});
    const auto snapshot = buffer.snapshot();
    EXPECT_TRUE(snapshot.video.empty() && snapshot.audio.empty() && snapshot.microphone.empty());
}

TEST(ReplayBuffer, ByteBudgetIsTwiceTheMediaPlus64MiB)
{
    struct Case
    {
        double duration;
        std::int64_t bitrate;
        std::int64_t budget;
    };
    const Case cases[] = {
        {60, 20'000'000, 367'108'864},
        {2, 2'500'000, 68'358'864},
        {60, 12'000'000, 247'108'864},
        {0.5, 3, 67'108'864}, // 0.375 bytes truncates to 0
        // Nonsense lengths and rates give the headroom alone, never undefined arithmetic.
        {std::nan(""), 20'000'000, 67'108'864},
        {-10, 20'000'000, 67'108'864},
        {60, -5, 67'108'864},
        {1e300, 20'000'000, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_EQ(ReplayBuffer(c.duration, c.bitrate).byteBudget(), c.budget);
    }
}

TEST(ReplayBuffer, AFrameEarlierThanTheLastClearsEverythingButTheCounters)
{
    LogCapture log;
    ReplayBuffer buffer(60, 20'000'000);
    buffer.append(audio(MediaTime(-2, 10), 4800)); // ends before the first video frame
    buffer.appendMicrophone(audio(MediaTime::zero(), 4800));
    buffer.append(video(MediaTime::zero(), MediaTime(1, 10), true));
    buffer.append(video(MediaTime(1, 2), MediaTime(1, 10), false));
    buffer.append(video(MediaTime(1, 2), MediaTime(1, 10), false)); // equal is no step back
    buffer.append(audio(MediaTime(1, 2), 4800));
    EXPECT_EQ(buffer.statistics().frameCount, 3);
    const auto before = buffer.statistics();
    EXPECT_EQ(before.audioDroppedCount, 1);

    buffer.append(video(MediaTime(2, 5), MediaTime(1, 10), false));

    const auto after = buffer.statistics();
    EXPECT_EQ(after.frameCount, 1);
    EXPECT_EQ(after.audioFrameCount, 0);
    EXPECT_EQ(after.byteCount, 1000);
    EXPECT_EQ(after.audioDroppedCount, before.audioDroppedCount);
    const auto snapshot = buffer.snapshot();
    EXPECT_EQ(snapshot.video.front().presentationTime, MediaTime(2, 5));
    EXPECT_TRUE(snapshot.microphone.empty());
    // The append counter survives too: the 250th append still logs.
    for (int i = 2; i < 250; ++i)
        buffer.append(audio(MediaTime(1, 2), 480));
    const auto lines = log.lines(bufferCategory);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_EQ(lines[0].text, "Capture timeline moved backwards (0.500000s -> 0.400000s); clearing buffer");
    EXPECT_TRUE(lines[1].text.startsWith("Buffer: audio=248 frames")) << lines[1].text.toStdString();
}

TEST(ReplayBuffer, KeepsTheKeyframeIntervalThatHoldsTheCutoff)
{
    ReplayBuffer buffer(10, 20'000'000);
    std::int64_t next = 0;
    const auto appendUntil = [&](std::int64_t endSeconds) {
        for (; next < endSeconds * 60; ++next)
            buffer.append(videoAt60(next, 120));
    };
    struct Step
    {
        std::int64_t end;
        MediaTime firstFrame;
        double bufferedSeconds;
    };
    const Step steps[] = {
        {5, seconds(0), 5}, // less than the replay length: nothing goes
        {20, seconds(10), 10}, // the cutoff (10 s) is a keyframe
        {21, seconds(10), 11}, // the next keyframe (12 s) lies after the cutoff (11 s)
        {22, seconds(12), 10},
    };
    for (const Step &step : steps) {
        appendUntil(step.end);
        SCOPED_TRACE(step.end);
        EXPECT_EQ(buffer.snapshot().video.front().presentationTime, step.firstFrame);
        EXPECT_TRUE(buffer.snapshot().video.front().isKeyframe);
        EXPECT_DOUBLE_EQ(buffer.statistics().bufferedSeconds, step.bufferedSeconds);
    }
    EXPECT_EQ(buffer.statistics().byteCount, 600 * 1000);
}

TEST(ReplayBuffer, OverBudgetWithoutALaterKeyframeDropsNothing)
{
    LogCapture log;
    ReplayBuffer buffer(100, 0); // budget: 64 MiB
    buffer.append(video(seconds(0), seconds(1), true, 40 * MiB));
    buffer.append(video(seconds(1), seconds(1), false, 40 * MiB));
    buffer.append(video(seconds(2), seconds(1), false, 40 * MiB));
    EXPECT_EQ(buffer.statistics().frameCount, 3);
    EXPECT_EQ(buffer.statistics().byteCount, 120 * MiB);
    EXPECT_TRUE(log.texts(bufferCategory).empty());
}

TEST(ReplayBuffer, OverBudgetDropsWholeKeyframeIntervalsAndLogsEachPass)
{
    LogCapture log;
    ReplayBuffer buffer(100, 0);
    for (int i = 0; i < 6; ++i)
        buffer.append(video(seconds(i), seconds(1), i % 2 == 0, 10 * MiB));
    EXPECT_EQ(buffer.statistics().frameCount, 6); // 60 MiB fits
    buffer.append(video(seconds(6), seconds(1), true, 30 * MiB));

    // 90 MiB: two intervals of two frames go, leaving 50 MiB.
    const auto statistics = buffer.statistics();
    EXPECT_EQ(statistics.frameCount, 3);
    EXPECT_EQ(statistics.byteCount, 50 * MiB);
    EXPECT_EQ(buffer.snapshot().video.front().presentationTime, seconds(4));
    const auto lines = log.lines(bufferCategory);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) {
        EXPECT_EQ(line.type, QtInfoMsg);
        EXPECT_EQ(line.text, "Replay buffer over budget; dropping 2 frames");
    }
}

TEST(ReplayBuffer, AudioFollowsTheVideoHeadOnEveryBudgetPass)
{
    // 50 MiB of audio under ten small keyframes fits the 64 MiB budget; a
    // 10 MiB keyframe tips it over. Dropping the head video frames releases
    // the audio under them, so two small frames go, not six.
    LogCapture log;
    ReplayBuffer buffer(100, 0);
    for (int i = 0; i < 10; ++i)
        buffer.append(heavyAudio(seconds(i), 48000, 5 * MiB));
    for (int i = 0; i < 10; ++i)
        buffer.append(video(seconds(i), seconds(1), true, 1 * MiB));
    EXPECT_EQ(buffer.statistics().byteCount, 60 * MiB);

    buffer.append(video(seconds(10), seconds(1), true, 10 * MiB));

    const auto statistics = buffer.statistics();
    EXPECT_EQ(statistics.frameCount, 9);
    EXPECT_EQ(statistics.audioFrameCount, 9);
    EXPECT_EQ(statistics.byteCount, 18 * MiB + 45 * MiB);
    EXPECT_EQ(statistics.audioDroppedCount, 1);
}

TEST(ReplayBuffer, AudioBeforeAnyVideoKeepsOneReplayLengthThenFollowsTheVideo)
{
    ReplayBuffer buffer(10, 20'000'000);
    for (int i = 0; i < 20; ++i)
        buffer.append(audio(seconds(i), 48000));
    // Newest starts at 19: frames ending before 9 s go; the one ending at 9 stays.
    auto statistics = buffer.statistics();
    EXPECT_EQ(statistics.audioFrameCount, 12);
    EXPECT_EQ(statistics.audioDroppedCount, 8);
    EXPECT_DOUBLE_EQ(statistics.audioSeconds, 12);
    EXPECT_EQ(buffer.snapshot().audio.front().presentationTime, seconds(8));

    buffer.append(video(seconds(15), MediaTime(1, 60), true));
    statistics = buffer.statistics();
    EXPECT_EQ(statistics.audioFrameCount, 6); // the frame ending at 15 s stays
    EXPECT_EQ(statistics.audioDroppedCount, 14);
    EXPECT_EQ(buffer.snapshot().audio.front().presentationTime, seconds(14));
}

TEST(ReplayBuffer, AMicrophoneFrameEndingBeforeTheVideoIsRemovedAtOnce)
{
    ReplayBuffer buffer(10, 20'000'000);
    buffer.append(video(seconds(5), MediaTime(1, 60), true));
    buffer.appendMicrophone(audio(seconds(3), 48000));
    EXPECT_TRUE(buffer.snapshot().microphone.empty());
    EXPECT_EQ(buffer.statistics().byteCount, 1000);
    buffer.appendMicrophone(audio(seconds(4), 48000)); // ends exactly at the video: kept
    EXPECT_EQ(buffer.snapshot().microphone.size(), 1u);
    EXPECT_EQ(buffer.statistics().audioDroppedCount, 0); // microphone removals are not counted
}

TEST(ReplayBuffer, AudioStaysBoundedWhileNoVideoArrives)
{
    // A paused game: two video frames, then minutes of audio only.
    ReplayBuffer buffer(10, 20'000'000);
    buffer.append(video(seconds(0), MediaTime(1, 60), true));
    buffer.append(video(MediaTime(1, 60), MediaTime(1, 60), false));
    for (int i = 0; i < 3000; ++i) { // 300 s in 0.1 s blocks
        buffer.append(audio(MediaTime(i, 10), 4800));
        buffer.appendMicrophone(audio(MediaTime(i, 10), 4800));
    }
    const auto statistics = buffer.statistics();
    // Newest audio ends at 300 s: what ends before 288 s (10 s + one 2 s
    // keyframe interval) is gone; the block from 287.9 s ends at 288 s and stays.
    EXPECT_DOUBLE_EQ(statistics.audioSeconds, 12.1);
    EXPECT_EQ(statistics.audioFrameCount, 121);
    EXPECT_EQ(statistics.audioDroppedCount, 2879);
    const auto snapshot = buffer.snapshot();
    EXPECT_EQ(snapshot.microphone.size(), 121u);
    EXPECT_EQ(snapshot.microphone.front().presentationTime, MediaTime(2879, 10));
    EXPECT_EQ(statistics.byteCount, 2 * 1000 + 2 * 121 * 4800 * 8);
}

TEST(ReplayBuffer, KeepsTheAudioTheOldestKeptKeyframeNeeds)
{
    // 30 fps with a keyframe every 2.2 s (66 frames), and audio in 10 ms
    // blocks that arrives 0.1 s ahead of the encoded video, as it does.
    ReplayBuffer buffer(30, 20'000'000);
    std::int64_t audioBlocks = 0;
    bool trimmed = false;
    for (std::int64_t n = 0; n < 90 * 30; ++n) {
        const MediaTime frameTime(n, 30);
        while (MediaTime(audioBlocks, 100) <= frameTime + MediaTime(1, 10))
            buffer.append(audio(MediaTime(audioBlocks++, 100), 480));
        buffer.append(video(frameTime, MediaTime(1, 30), n % 66 == 0));
        const ReplaySnapshot snapshot = buffer.snapshot();
        trimmed |= snapshot.video.front().presentationTime > MediaTime::zero();
        ASSERT_TRUE(snapshot.video.front().isKeyframe);
        ASSERT_LE(snapshot.audio.front().presentationTime, snapshot.video.front().presentationTime) << "at frame " << n;
        // Still trimmed to the replay length: nothing before the keyframe that holds the cutoff.
        ASSERT_GE(snapshot.audio.front().presentationTime + snapshot.audio.front().duration, snapshot.video.front().presentationTime);
        const auto trimmedSnapshot = snapshot.trimmed(30);
        ASSERT_LE(trimmedSnapshot.audio.front().presentationTime, trimmedSnapshot.video.front().presentationTime);
    }
    EXPECT_TRUE(trimmed);
    EXPECT_LE(buffer.statistics().bufferedSeconds, 30 + 2.2 + 1e-9);
}

TEST(ReplayBuffer, SnapshotsCarryTheStretchTheSystemAudioStreamRan)
{
    ReplayBuffer buffer(10, 20'000'000);
    EXPECT_FALSE(buffer.snapshot().systemAudioRun.has_value());
    buffer.systemAudioStopped(seconds(1)); // never started: nothing
    EXPECT_FALSE(buffer.snapshot().systemAudioRun.has_value());

    buffer.systemAudioStarted(seconds(2));
    EXPECT_EQ(buffer.snapshot().systemAudioRun, (ReplaySnapshot::AudioRun {seconds(2), MediaTime::invalid()}));
    buffer.systemAudioStopped(seconds(5));
    EXPECT_EQ(buffer.snapshot().systemAudioRun, (ReplaySnapshot::AudioRun {seconds(2), seconds(5)}));
    // A restart continues the stretch from the first start.
    buffer.systemAudioStarted(seconds(6));
    EXPECT_EQ(buffer.snapshot().systemAudioRun, (ReplaySnapshot::AudioRun {seconds(2), MediaTime::invalid()}));
    buffer.systemAudioStopped(seconds(9));

    const struct
    {
        std::int64_t from, to;
        bool ran;
    } rows[] = {{0, 2, false}, {0, 3, true}, {4, 8, true}, {8, 12, true}, {9, 12, false}};
    const ReplaySnapshot snapshot = buffer.snapshot();
    for (const auto &row : rows)
        EXPECT_EQ(snapshot.systemAudioRanDuring(seconds(row.from), seconds(row.to)), row.ran) << row.from << "-" << row.to;
    buffer.systemAudioStarted(seconds(10));
    EXPECT_TRUE(buffer.snapshot().systemAudioRanDuring(seconds(100), seconds(101))); // still running
}

TEST(ReplayBuffer, LogsTheAudioSummaryOnEvery250thAppend)
{
    LogCapture log;
    ReplayBuffer buffer(60, 20'000'000);
    buffer.append(video(seconds(0), seconds(1), true));
    buffer.append(video(seconds(1), seconds(1), false));
    for (int i = 0; i < 249; ++i)
        buffer.append(audio(MediaTime(i, 100), 480));
    EXPECT_TRUE(log.texts(bufferCategory).empty());
    buffer.append(audio(MediaTime(249, 100), 480));
    const auto lines = log.lines(bufferCategory);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtDebugMsg);
    EXPECT_EQ(lines[0].text, "Buffer: audio=250 frames (2.500000s) video=2 frames (1.000000s) appended=250 droppedAudio=0");
}

TEST(ReplayBuffer, StatisticsAddUpEveryList)
{
    ReplayBuffer buffer(60, 20'000'000);
    for (int i = 0; i < 120; ++i)
        buffer.append(videoAt60(i, 60, 2000));
    for (int i = 0; i < 10; ++i) {
        buffer.append(audio(MediaTime(i, 10), 4800));
        buffer.appendMicrophone(audio(MediaTime(i, 10), 2400));
    }
    const auto statistics = buffer.statistics();
    EXPECT_DOUBLE_EQ(statistics.bufferedSeconds, 2);
    EXPECT_EQ(statistics.frameCount, 120);
    EXPECT_EQ(statistics.audioFrameCount, 10);
    EXPECT_DOUBLE_EQ(statistics.audioSeconds, 1);
    EXPECT_EQ(statistics.byteCount, 120 * 2000 + 10 * 4800 * 8 + 10 * 2400 * 8);
    EXPECT_EQ(statistics.audioDroppedCount, 0);
}

TEST(ReplayBuffer, ASnapshotSharesTheMediaAndOutlivesTheBuffer)
{
    ReplaySnapshot snapshot;
    const std::byte *payload = nullptr;
    {
        ReplayBuffer buffer(60, 20'000'000);
        const auto frame = videoAt60(0, 60);
        payload = frame.sampleBuffer.data().data();
        buffer.append(frame);
        buffer.append(audio(MediaTime::zero(), 480, 0.75f));
        snapshot = buffer.snapshot();
        buffer.append(videoAt60(1, 60)); // later appends do not change the snapshot
    }
    ASSERT_EQ(snapshot.video.size(), 1u);
    EXPECT_EQ(snapshot.video[0].sampleBuffer.data().data(), payload);
    EXPECT_EQ(snapshot.video[0].sampleBuffer.data()[2], std::byte {1}); // still readable (ASan)
    ASSERT_EQ(snapshot.audio.size(), 1u);
    EXPECT_EQ(snapshot.audio[0].sampleBuffer.floats(1)[479], 0.75f);
}

TEST(ReplayBuffer, StaysConsistentUnderConcurrentWritersAndReaders)
{
    ReplayBuffer buffer(2, 20'000'000);
    std::atomic<bool> done {false};
    std::thread videoWriter([&] {
        for (int i = 0; i < 3000; ++i)
            buffer.append(videoAt60(i, 30));
        done = true;
    });
    std::thread audioWriter([&] {
        for (int i = 0; !done; ++i)
            buffer.append(audio(MediaTime(i, 100), 480));
    });
    std::thread microphoneWriter([&] {
        for (int i = 0; !done; ++i)
            buffer.appendMicrophone(audio(MediaTime(i, 100), 480));
    });
    int snapshots = 0;
    while (!done) {
        const auto snapshot = buffer.snapshot();
        const auto statistics = buffer.statistics();
        if (snapshot.video.size() > 60) { // trimming has begun: the head is a keyframe
            EXPECT_TRUE(snapshot.video.front().isKeyframe);
            EXPECT_LE(snapshot.duration(), 2.5);
        }
        EXPECT_GE(statistics.bufferedSeconds, 0);
        ++snapshots;
    }
    videoWriter.join();
    audioWriter.join();
    microphoneWriter.join();
    EXPECT_GT(snapshots, 0);
    EXPECT_LE(buffer.statistics().bufferedSeconds, 2.5);
}

namespace {

// While it lives, every ReplayBuffer log line is written only after checking
// from another thread that the buffer can be read: a line written inside the
// buffer's lock makes that read wait, and the line is counted as blocked.
class LockProbe final
{
public:
    explicit LockProbe(const ReplayBuffer &buffer)
    {
        s_buffer = &buffer;
        s_lines = 0;
        s_blocked = 0;
        m_previous = qInstallMessageHandler(&LockProbe::handle);
    }
    ~LockProbe()
    {
        qInstallMessageHandler(m_previous);
        s_buffer = nullptr;
    }

    int lines() const { return s_lines; }
    int blocked() const { return s_blocked; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &)
    {
        if (!context.category || std::strcmp(context.category, bufferCategory) != 0)
            return;
        ++s_lines;
        // A thread of its own, not std::async: that future's destructor would
        // wait for a read the lock we may hold keeps from ever finishing.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> read = done->get_future();
        std::thread([done, buffer = s_buffer] {
            buffer->statistics();
            done->set_value();
        }).detach();
        // Lock holders keep it for microseconds; seconds mean it is ours.
        if (read.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            ++s_blocked;
    }

    static inline const ReplayBuffer *s_buffer = nullptr;
    static inline int s_lines = 0;
    static inline int s_blocked = 0;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST(ReplayBuffer, WritesItsLogLinesOutsideItsLock)
{
    LogCapture enableAllLevels;
    ReplayBuffer buffer(100, 0); // budget: 64 MiB
    const LockProbe probe(buffer);
    buffer.append(video(seconds(0), seconds(1), true, 40 * MiB));
    buffer.append(video(seconds(1), seconds(1), true, 40 * MiB)); // over budget
    buffer.append(video(seconds(0), seconds(1), true)); // backwards
    for (int i = 0; i < 250; ++i)
        buffer.append(audio(MediaTime(i, 100), 480)); // summary line
    EXPECT_EQ(probe.lines(), 3);
    EXPECT_EQ(probe.blocked(), 0);
}

TEST(ReplayBuffer, JoinsSmallAudioBlocksThatFollowEachOtherAndStillCountsThemAsCaptured)
{
    ReplayBuffer buffer(60, 20'000'000);
    buffer.append(video(seconds(0), seconds(1), true));
    // 10 ms blocks, as the sound server delivers them; block i at level i + 1.
    const auto block = [](std::int64_t i, float level) { return audio(MediaTime(i * 480, 48000), 480, level); };
    for (int i = 0; i < 25; ++i)
        buffer.append(block(i, float(i + 1)));

    const ReplaySnapshot snapshot = buffer.snapshot();
    ASSERT_EQ(snapshot.audio.size(), 3u);
    const std::int64_t expectedSamples[] = {4800, 4800, 2400};
    for (std::size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const BufferedAudioFrame &held = snapshot.audio[b];
        ASSERT_EQ(held.sampleBuffer.sampleCount(), expectedSamples[b]);
        EXPECT_EQ(held.presentationTime, MediaTime(std::int64_t(b) * 4800, 48000));
        EXPECT_EQ(held.sampleBuffer.presentationTime(), held.presentationTime);
        EXPECT_EQ(held.duration, MediaTime(expectedSamples[b], 48000));
        EXPECT_EQ(held.blockCount, expectedSamples[b] / 480);
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const auto samples = held.sampleBuffer.floats(channel);
            ASSERT_EQ(samples.size(), std::size_t(expectedSamples[b]));
            for (std::size_t k = 0; k < samples.size(); k += 479)
                ASSERT_EQ(samples[k], float(b * 10 + k / 480 + 1)) << "channel " << channel << " sample " << k;
        }
    }
    auto statistics = buffer.statistics();
    EXPECT_EQ(statistics.audioFrameCount, 25);
    EXPECT_EQ(statistics.byteCount, 1000 + 25 * 480 * 8);
    EXPECT_DOUBLE_EQ(statistics.audioSeconds, 0.25);

    // A snapshot keeps what it saw while the newest block grows on.
    buffer.append(block(25, 99));
    EXPECT_EQ(snapshot.audio[2].sampleBuffer.sampleCount(), 2400);
    EXPECT_EQ(buffer.snapshot().audio[2].sampleBuffer.sampleCount(), 2880);

    // A block that does not follow exactly (the capture clock re-anchored) starts a new one.
    buffer.append(audio(MediaTime(26 * 480 + 7, 48000), 480));
    buffer.append(audio(MediaTime(27 * 480, 48000), 480)); // overlaps the one before
    EXPECT_EQ(buffer.snapshot().audio.size(), 5u);
    statistics = buffer.statistics();
    EXPECT_EQ(statistics.audioFrameCount, 28);
    EXPECT_EQ(statistics.audioDroppedCount, 0);
}

TEST(ReplayBuffer, DroppedJoinedAudioCountsEveryCapturedBlock)
{
    // No video: audio keeps one replay length (1 s) back from its newest block.
    for (const auto &[microphone, samples] : {std::pair {false, 480}, {false, 1024}, {true, 480}}) {
        SCOPED_TRACE(testing::Message() << "microphone " << microphone << ", blocks of " << samples);
        ReplayBuffer buffer(1, 20'000'000);
        const std::int64_t appended = 48000 * 5 / samples;
        for (std::int64_t i = 0; i < appended; ++i) {
            const auto frame = audio(MediaTime(i * samples, 48000), samples);
            microphone ? buffer.appendMicrophone(frame) : buffer.append(frame);
        }
        const ReplaySnapshot snapshot = buffer.snapshot();
        const auto &held = microphone ? snapshot.microphone : snapshot.audio;
        ASSERT_FALSE(held.empty());
        std::int64_t heldBlocks = 0, heldSamples = 0;
        for (const BufferedAudioFrame &frame : held) {
            EXPECT_LE(frame.sampleBuffer.sampleCount(), 4800 + samples - 1);
            heldBlocks += frame.blockCount;
            heldSamples += frame.sampleBuffer.sampleCount();
        }
        EXPECT_EQ(heldSamples, heldBlocks * samples);
        // What is held reaches back at least the replay length and at most one joined block more.
        const double heldSeconds = double(heldSamples) / 48000;
        EXPECT_GE(heldSeconds, 1.0);
        EXPECT_LE(heldSeconds, 1.0 + double(4800 + samples) / 48000);
        const auto statistics = buffer.statistics();
        EXPECT_EQ(statistics.byteCount, heldSamples * 8);
        if (!microphone) {
            EXPECT_EQ(statistics.audioFrameCount, heldBlocks);
            EXPECT_EQ(statistics.audioFrameCount + statistics.audioDroppedCount, appended);
        }
    }
}
