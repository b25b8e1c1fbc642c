#include "platform/audio/audio_devices.h"
#include "platform/audio/audio_recorder.h"
#include "platform/media/host_clock.h"

#include "tests/support/bounds.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What a recording delivered: its blocks, and how it ended.
class Recording
{
public:
    AudioRecorder::Callbacks callbacks()
    {
        return {[this](const AudioSampleBuffer &block) {
                    std::lock_guard lock(m_mutex);
                    m_blocks.push_back(block);
                    m_changed.notify_all();
                },
            [this](AudioRecorder::Ending ending) {
                std::lock_guard lock(m_mutex);
                m_ending = ending;
                ++m_endings;
                m_changed.notify_all();
            }};
    }

    // True once `count` blocks arrived; sources may take a second to start.
    bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout = Bounds::hang)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_blocks.size() >= count; });
    }

    std::vector<AudioSampleBuffer> blocks()
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    std::optional<AudioRecorder::Ending> waitForEnding(std::chrono::milliseconds timeout = Bounds::hang)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_ending.has_value(); });
        return m_ending;
    }
    int endings()
    {
        std::lock_guard lock(m_mutex);
        return m_endings;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AudioSampleBuffer> m_blocks;
    std::optional<AudioRecorder::Ending> m_ending;
    int m_endings = 0;
};

// One channel's samples laid end to end on the 48 kHz grid of the blocks'
// own times, with the time of the first.
struct Track
{
    std::int64_t startTicks = 0;
    std::vector<float> left;
};

Track track(const std::vector<AudioSampleBuffer> &blocks)
{
    Track result;
    if (blocks.empty())
        return result;
    result.startTicks = blocks.front().presentationTime().convertScale(48000).value();
    for (const auto &block : blocks) {
        const std::int64_t offset = block.presentationTime().convertScale(48000).value() - result.startTicks;
        const auto channels = std::size_t(block.formatDescription()->channelsPerFrame);
        const std::span<const float> samples = block.floats(0);
        if (offset < 0 || offset > 48000 * 60)
            continue;
        result.left.resize(std::max(result.left.size(), std::size_t(offset) + samples.size() / channels), 0.0f);
        for (std::size_t i = 0; i < samples.size() / channels; ++i)
            result.left[std::size_t(offset) + i] = samples[i * channels];
    }
    return result;
}

// Index of the first sample at or after `from` louder than the threshold.
std::optional<std::size_t> onset(const std::vector<float> &samples, std::size_t from = 0)
{
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.05f)
            return i;
    }
    return std::nullopt;
}

double rms(const std::vector<float> &samples, std::size_t from, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

class AudioRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override { OMBRIX_REQUIRE(missingPulseAudio); }
};

// Loads a null sink of that name; the module's index, empty on failure.
QByteArray loadNullSink(const QString &name)
{
    return SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name})
        .trimmed();
}

// The index of a stream playing into the sink named `sink`, empty while
// none does: the server also carries other programs' streams.
QByteArray streamInto(const QString &sink)
{
    QByteArray sinkIndex;
    for (const QByteArray &line :
        SoundServer::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).split('\n'))
        if (line.split('\t').value(1) == sink.toUtf8())
            sinkIndex = line.split('\t').value(0);
    if (sinkIndex.isEmpty())
        return {};
    for (const QByteArray &line :
        SoundServer::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).split('\n'))
        if (line.split('\t').value(1) == sinkIndex)
            return line.split('\t').value(0);
    return {};
}

// Waits up to a second for the recorder to follow the output to `source`.
void waitForSource(AudioRecorder &recorder, const QString &source)
{
    (void)Bounds::pollUntil([&] { return recorder.sourceName() == source; });
}

} // namespace

TEST_F(AudioRecorderTest, AToneComesBackFromTheOutputsMonitorWithItsLevelAndTiming)
{
    Recording recording;
    auto recorder = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, recording.callbacks());
    ASSERT_TRUE(recorder.has_value()) << recorder.error().description().toStdString();
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("test_sink.monitor"));
    EXPECT_EQ((*recorder)->channelCount(), 2);

    // 0.3 s of silence, a 0.5 s tone, 0.3 s of silence, a second 0.5 s tone.
    const auto tone = SoundServer::sine(0.5, 1000);
    std::int64_t playedFrom = 0;
    {
        SoundServer::Player player(
            [&](std::int64_t n) {
                const bool loud = (n >= 14400 && n < 38400) || (n >= 52800 && n < 76800);
                return loud ? tone(n) : 0.0f;
            },
            1.8);
        player.wait();
        playedFrom = player.startNanoseconds();
    }
    std::this_thread::sleep_for(150ms);
    (*recorder)->stop();
    ASSERT_NE(playedFrom, 0);

    const std::vector<AudioSampleBuffer> blocks = recording.blocks();
    ASSERT_FALSE(blocks.empty());
    for (const auto &block : blocks) {
        ASSERT_TRUE(block.formatDescription().has_value());
        EXPECT_EQ(*block.formatDescription(), AudioStreamDescription::float32(48000, 2, false));
        EXPECT_EQ(block.duration(), MediaTime(block.sampleCount(), 48000));
    }
    const Track recorded = track(blocks);
    const auto first = onset(recorded.left);
    ASSERT_TRUE(first.has_value());
    const auto second = onset(recorded.left, *first + 24000 + 4800);
    ASSERT_TRUE(second.has_value());

    // Blocks follow each other exactly on the 48 kHz grid, so the gap
    // between the tones is kept to the sample but for the few corrections of
    // a count that a late reading showed to be late.
    std::size_t contiguous = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i)
        contiguous += blocks[i].presentationTime() == blocks[i - 1].presentationTime() + blocks[i - 1].duration();
    EXPECT_GE(contiguous, blocks.size() - 10);
    EXPECT_NEAR(double(*second - *first), 38400.0, 0.005 * 48000);
    // Level: a sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_NEAR(rms(recorded.left, *first + 2400, 19200), 0.5 / std::sqrt(2.0), 0.01);
    // Timing: the tone's first sample carries the host-clock time it was played.
    const double heardAt = double(recorded.startTicks + std::int64_t(*first)) / 48000.0;
    const double playedAt = double(playedFrom) / 1e9 + 0.3;
    EXPECT_NEAR(heardAt, playedAt, 0.03);
}

TEST_F(AudioRecorderTest, SilenceIsLeftOutOnlyWhenAsked)
{
    Recording skipping;
    Recording keeping;
    auto quiet = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, skipping.callbacks());
    auto all = AudioRecorder::start({std::nullopt, false, "Ombrix test"}, keeping.callbacks());
    ASSERT_TRUE(quiet.has_value() && all.has_value());
    // An idle output's monitor may take a moment before it passes anything on.
    ASSERT_TRUE(keeping.waitForBlocks(30));
    (*quiet)->stop();
    (*all)->stop();
    EXPECT_TRUE(skipping.blocks().empty());
    for (const auto &block : keeping.blocks()) {
        const auto samples = block.floats(0);
        EXPECT_TRUE(std::ranges::all_of(samples, [](float value) { return value == 0.0f; }));
        EXPECT_LE(block.sampleCount(), 960) << "blocks of about 10 ms";
    }
}

TEST_F(AudioRecorderTest, FollowsAChangeOfTheDefaultOutput)
{
    const QByteArray module = loadNullSink(QStringLiteral("other_sink"));
    ASSERT_FALSE(module.isEmpty());
    Recording recording;
    auto recorder = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, recording.callbacks());
    ASSERT_TRUE(recorder.has_value());
    SoundServer::pactl({QStringLiteral("set-default-sink"), QStringLiteral("other_sink")});
    waitForSource(**recorder, QStringLiteral("other_sink.monitor"));
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("other_sink.monitor"));
    {
        SoundServer::Player player(SoundServer::sine(0.5, 440), 0.4, "other_sink");
    }
    std::this_thread::sleep_for(100ms);

    // The default output goes away: back to the one that is default now.
    SoundServer::pactl({QStringLiteral("set-default-sink"), QStringLiteral("test_sink")});
    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    waitForSource(**recorder, QStringLiteral("test_sink.monitor"));
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("test_sink.monitor"));
    (*recorder)->stop();
    EXPECT_FALSE(recording.blocks().empty());
    EXPECT_EQ(recording.endings(), 0);
}

TEST_F(AudioRecorderTest, AMonoSourceRecordsOneChannelAndItsRemovalEndsTheRecording)
{
    const QByteArray module = SoundServer::pactl(
        {QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=test_mic"),
            QStringLiteral("master=test_sink.monitor"), QStringLiteral("channels=1"), QStringLiteral("channel_map=mono")})
                                  .trimmed();
    ASSERT_FALSE(module.isEmpty());
    const auto devices = AudioDevices::list();
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(devices->defaultSinkName, QStringLiteral("test_sink"));
    const auto mic = std::ranges::find(devices->sources, QStringLiteral("test_mic"), &AudioSource::name);
    ASSERT_NE(mic, devices->sources.end());
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_EQ(mic->channels, 1u);
    const auto monitor = std::ranges::find(devices->sources, QStringLiteral("test_sink.monitor"), &AudioSource::name);
    ASSERT_NE(monitor, devices->sources.end());
    EXPECT_TRUE(monitor->isMonitor);

    Recording recording;
    auto recorder = AudioRecorder::start({QStringLiteral("test_mic"), false, "Ombrix test"}, recording.callbacks());
    ASSERT_TRUE(recorder.has_value()) << recorder.error().description().toStdString();
    EXPECT_EQ((*recorder)->channelCount(), 1);
    ASSERT_TRUE(recording.waitForBlocks(5));
    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    EXPECT_EQ(recording.waitForEnding(), AudioRecorder::Ending::sourceRemoved);
    const auto blocks = recording.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(*blocks.front().formatDescription(), AudioStreamDescription::float32(48000, 1, false));
    (*recorder)->stop();
    EXPECT_EQ(recording.endings(), 1);

    const auto missing = AudioRecorder::start({QStringLiteral("test_mic"), false, "Ombrix test"}, Recording().callbacks());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, AudioError::Code::noSuchSource);
}

TEST_F(AudioRecorderTest, AnAbsentServerFailsAndAServerThatDiesEndsTheRecording)
{
    {
        SoundServer::ServerOverride nowhere("unix:/nonexistent/ombrix/native");
        const auto refused = AudioRecorder::start({std::nullopt, false, "Ombrix test"}, Recording().callbacks());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, AudioError::Code::noServer);
        EXPECT_TRUE(refused.error().description().startsWith(QStringLiteral("Cannot connect to the sound server: ")));
        EXPECT_FALSE(AudioDevices::list().has_value());
    }

    SoundServer::PrivateServer server;
    ASSERT_TRUE(server.isRunning());
    Recording recording;
    std::expected<std::unique_ptr<AudioRecorder>, AudioError> recorder = std::unexpected(AudioError());
    {
        SoundServer::ServerOverride privateServer(server.address());
        recorder = AudioRecorder::start({std::nullopt, false, "Ombrix test"}, recording.callbacks());
    }
    ASSERT_TRUE(recorder.has_value()) << recorder.error().description().toStdString();
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("private.monitor"));
    ASSERT_TRUE(recording.waitForBlocks(5));
    server.stop();
    EXPECT_EQ(recording.waitForEnding(), AudioRecorder::Ending::connectionLost);
    (*recorder)->stop();

    // A server that comes back takes new recordings.
    ASSERT_TRUE(server.start());
    SoundServer::ServerOverride privateServer(server.address());
    Recording again;
    auto restarted = AudioRecorder::start({std::nullopt, false, "Ombrix test"}, again.callbacks());
    ASSERT_TRUE(restarted.has_value());
    EXPECT_TRUE(again.waitForBlocks(5));
    (*restarted)->stop();
}

namespace {

AudioRecorder::Options leavingOutOwnSound()
{
    AudioRecorder::Options options {std::nullopt, true, "Ombrix test"};
    options.leavesOutOwnSound = true;
    return options;
}

// The longest stretch inside [from, to) that no block covers, in samples.
std::int64_t longestGap(const std::vector<AudioSampleBuffer> &blocks, std::int64_t from, std::int64_t to)
{
    std::int64_t reached = from;
    std::int64_t longest = 0;
    for (const auto &block : blocks) {
        const std::int64_t start = block.presentationTime().convertScale(48000).value();
        const std::int64_t end = start + block.sampleCount();
        if (end <= reached || start >= to)
            continue;
        longest = std::max(longest, start - reached);
        reached = std::max(reached, end);
    }
    return std::max(longest, to - reached);
}

} // namespace

TEST_F(AudioRecorderTest, LeavingOutOwnSoundRecordsOtherProgramsInStepWithTheMonitor)
{
    Recording others;
    Recording monitor;
    auto leaving = AudioRecorder::start(leavingOutOwnSound(), others.callbacks());
    auto whole = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, monitor.callbacks());
    ASSERT_TRUE(leaving.has_value()) << leaving.error().description().toStdString();
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE((*leaving)->leavesOutOwnSound()) << (*leaving)->ownSoundIncludedBecause().toStdString();
    EXPECT_EQ((*leaving)->sourceName(), QStringLiteral("test_sink.monitor"));

    // This process plays 0.5 for the whole time; another program plays 0.3
    // after 0.3 s of silence, for 1 s.
    {
        SoundServer::Player own(SoundServer::sine(0.5, 440), 2.5);
        std::this_thread::sleep_for(400ms);
        const auto tone = SoundServer::sine(0.3, 1000);
        SoundServer::OutsidePlayer outside([&](std::int64_t n) { return n >= 14400 && n < 62400 ? tone(n) : 0.0f; }, 1.6);
        ASSERT_TRUE(outside.isRunning());
        EXPECT_TRUE(outside.wait());
    }
    std::this_thread::sleep_for(200ms);
    (*leaving)->stop();
    (*whole)->stop();

    const Track heard = track(others.blocks());
    const Track all = track(monitor.blocks());
    ASSERT_FALSE(heard.left.empty());
    ASSERT_FALSE(all.left.empty());
    // The whole mix carries this process's tone; the other recording only
    // the other program's, at its own level.
    EXPECT_NEAR(rms(all.left, 0, 9600), 0.5 / std::sqrt(2.0), 0.02);
    const auto first = onset(heard.left);
    ASSERT_TRUE(first.has_value());
    EXPECT_NEAR(rms(heard.left, *first + 2400, 38400), 0.3 / std::sqrt(2.0), 0.01);
    float loudest = 0;
    for (const float value : heard.left)
        loudest = std::max(loudest, std::fabs(value));
    EXPECT_LT(loudest, 0.31f);
}

TEST_F(AudioRecorderTest, LeavingOutOwnSoundPicksUpLaterStreamsInStepWithTheMonitorAndOutlivesEndedOnes)
{
    Recording others;
    Recording monitor;
    auto leaving = AudioRecorder::start(leavingOutOwnSound(), others.callbacks());
    auto whole = AudioRecorder::start({std::nullopt, true, "Ombrix test"}, monitor.callbacks());
    ASSERT_TRUE(leaving.has_value() && whole.has_value());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(others.blocks().empty()) << "nothing plays yet";

    // Two programs start after the recording: a long tone after 0.3 s of
    // silence, and a short one that ends while the long one goes on.
    const auto tone = SoundServer::sine(0.2, 440);
    SoundServer::OutsidePlayer longer([&](std::int64_t n) { return n >= 14400 ? tone(n) : 0.0f; }, 2.3);
    SoundServer::OutsidePlayer shorter(SoundServer::sine(0.03, 1000), 0.5);
    ASSERT_TRUE(longer.isRunning() && shorter.isRunning());
    EXPECT_TRUE(shorter.wait());
    EXPECT_TRUE(longer.wait());
    std::this_thread::sleep_for(200ms);
    (*leaving)->stop();
    (*whole)->stop();

    const Track heard = track(others.blocks());
    const Track all = track(monitor.blocks());
    ASSERT_FALSE(heard.left.empty());
    ASSERT_FALSE(all.left.empty());
    // The long tone's onset lies on the same host-clock time in both
    // recordings (the short tone is quieter than the onset threshold).
    const auto inHeard = onset(heard.left);
    const auto inAll = onset(all.left);
    ASSERT_TRUE(inHeard && inAll);
    const std::int64_t heardTick = heard.startTicks + std::int64_t(*inHeard);
    const std::int64_t allTick = all.startTicks + std::int64_t(*inAll);
    EXPECT_NEAR(double(heardTick - allTick) / 48.0, 0.0, 5.0)
        << "milliseconds apart; onsets at " << *inHeard << " of " << heard.left.size() << " and " << *inAll << " of " << all.left.size();
    // It plays on, without a gap, for its 2 s after the short one ended.
    EXPECT_LT(longestGap(others.blocks(), heardTick, heardTick + 2 * 48000 - 960), 1);
    EXPECT_NEAR(rms(heard.left, *inHeard + 48000, 24000), 0.2 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioRecorderTest, LeavingOutOwnSoundHearsBigBufferedProgramsWhenTheyPlayNotBefore)
{
    // Alone, with no other recording to keep the output's latency short.
    // Programs with the server's default buffer (2 s) start one after the
    // other while nothing else plays; each plays a tone 0.4 s in. An output
    // that renders that far ahead would hand the tone over before the
    // stream is recorded (lost) or long before it plays (stamped early).
    Recording others;
    auto leaving = AudioRecorder::start(leavingOutOwnSound(), others.callbacks());
    ASSERT_TRUE(leaving.has_value()) << leaving.error().description().toStdString();
    ASSERT_TRUE((*leaving)->leavesOutOwnSound());
    std::this_thread::sleep_for(200ms);

    constexpr int programs = 4;
    const auto tone = SoundServer::sine(0.3, 440);
    std::vector<std::int64_t> toneTicks; // the earliest each tone can play
    for (int i = 0; i < programs; ++i) {
        toneTicks.push_back(std::llround(double(HostClock::nowNanoseconds()) / 1e9 * 48000) + 19200);
        SoundServer::OutsidePlayer program([&](std::int64_t n) { return n >= 19200 && n < 48000 ? tone(n) : 0.0f; }, 1.0, {}, true);
        ASSERT_TRUE(program.isRunning());
        EXPECT_TRUE(program.wait());
        std::this_thread::sleep_for(300ms);
    }
    (*leaving)->stop();

    // Each tone is looked for from 0.6 s before it can play (the one
    // before ended at least 0.7 s earlier) up to where the next one's
    // search starts: its first and last loud sample.
    const Track heard = track(others.blocks());
    ASSERT_FALSE(heard.left.empty());
    for (int i = 0; i < programs; ++i) {
        const std::int64_t from = toneTicks[std::size_t(i)] - 28800;
        const std::int64_t to
            = i + 1 < programs ? toneTicks[std::size_t(i) + 1] - 28800 : heard.startTicks + std::int64_t(heard.left.size());
        std::optional<std::int64_t> first;
        std::int64_t lastTick = 0;
        for (std::int64_t tick = std::max(from, heard.startTicks); tick < to && tick - heard.startTicks < std::int64_t(heard.left.size());
             ++tick) {
            if (std::fabs(heard.left[std::size_t(tick - heard.startTicks)]) <= 0.05f)
                continue;
            if (!first)
                first = tick;
            lastTick = tick;
        }
        ASSERT_TRUE(first.has_value()) << "program " << i << "'s tone is heard";
        // Not long before it could play: an output rendering ahead put it
        // 0.3-0.5 s early, while a loaded machine's stalled output puts
        // either way of recording up to about 0.13 s early. Late by the
        // time to start a program, or by what the output still had to play
        // when the recording began.
        EXPECT_GT(double(*first - toneTicks[std::size_t(i)]) / 48.0, -250.0) << "milliseconds, program " << i;
        EXPECT_GT(lastTick - *first, 48000 * 5 / 10) << "of its 0.6 s, program " << i;
    }
}

TEST_F(AudioRecorderTest, LeavingOutOwnSoundFollowsTheDefaultOutput)
{
    const QByteArray module = loadNullSink(QStringLiteral("other_sink"));
    ASSERT_FALSE(module.isEmpty());
    Recording recording;
    auto recorder = AudioRecorder::start(leavingOutOwnSound(), recording.callbacks());
    ASSERT_TRUE(recorder.has_value());
    // A program already plays into the output that becomes the default.
    SoundServer::OutsidePlayer early(SoundServer::sine(0.2, 440), 3.0, "other_sink");
    ASSERT_TRUE(early.isRunning());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recording.blocks().empty()) << "not the default output yet";
    SoundServer::pactl({QStringLiteral("set-default-sink"), QStringLiteral("other_sink")});
    waitForSource(**recorder, QStringLiteral("other_sink.monitor"));
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("other_sink.monitor"));
    EXPECT_TRUE(recording.waitForBlocks(20));
    early.stop();

    // Back to the first output, which the next program plays into.
    SoundServer::pactl({QStringLiteral("set-default-sink"), QStringLiteral("test_sink")});
    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    waitForSource(**recorder, QStringLiteral("test_sink.monitor"));
    EXPECT_EQ((*recorder)->sourceName(), QStringLiteral("test_sink.monitor"));
    std::this_thread::sleep_for(200ms);
    const std::size_t before = recording.blocks().size();
    {
        SoundServer::OutsidePlayer later(SoundServer::sine(0.2, 1000), 0.6, "test_sink");
        EXPECT_TRUE(later.wait());
    }
    std::this_thread::sleep_for(200ms);
    (*recorder)->stop();
    EXPECT_GT(recording.blocks().size(), before + 20);
    EXPECT_EQ(recording.endings(), 0);
    EXPECT_TRUE((*recorder)->leavesOutOwnSound());
}

TEST_F(AudioRecorderTest, LeavingOutOwnSoundRecordsAStreamOnlyWhileItPlaysIntoTheDefaultOutput)
{
    const QByteArray module = loadNullSink(QStringLiteral("side_sink"));
    ASSERT_FALSE(module.isEmpty());
    Recording recording;
    auto recorder = AudioRecorder::start(leavingOutOwnSound(), recording.callbacks());
    ASSERT_TRUE(recorder.has_value());
    SoundServer::OutsidePlayer player(SoundServer::sine(0.2, 440), 6.0, "side_sink");
    ASSERT_TRUE(player.isRunning());
    // The player's stream exists once the server lists it.
    QByteArray index;
    const auto until = std::chrono::steady_clock::now() + Bounds::hang;
    while (index.isEmpty() && std::chrono::steady_clock::now() < until) {
        index = streamInto(QStringLiteral("side_sink"));
        if (index.isEmpty())
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(index.isEmpty());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(recording.blocks().empty()) << "it plays into another output";

    // The user moves it to the default output, and back.
    SoundServer::pactl({QStringLiteral("move-sink-input"), QString::fromLatin1(index), QStringLiteral("test_sink")});
    EXPECT_TRUE(recording.waitForBlocks(30));
    SoundServer::pactl({QStringLiteral("move-sink-input"), QString::fromLatin1(index), QStringLiteral("side_sink")});
    std::this_thread::sleep_for(300ms);
    const std::size_t moved = recording.blocks().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recording.blocks().size(), moved) << "nothing once it left";
    player.stop();
    (*recorder)->stop();
    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    EXPECT_EQ(recording.endings(), 0);
}
