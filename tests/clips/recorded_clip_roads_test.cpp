// Clips as the engine records a screen that skips unchanged pictures, taken
// down every road a saved clip goes: saving, trimmed export, compression.
// The clip is made by the real live encoder and the real clip writer from
// pictures at irregular capture times (bursts 2.5 to 7.4 ms apart, regular
// frame times, still stretches of up to 200 ms) with a tone beside them;
// a second one, with frames 4, 33 and 23 ms apart over and over, by ffmpeg.
// Every file is read back with ffprobe.
#include "Kelvane/capture/encoder_configuration_builder.h"
#include "Kelvane/capture/replay_snapshot.h"
#include "Kelvane/capture/video_encoder.h"
#include "Kelvane/clips/clip_compressor.h"
#include "Kelvane/clips/clip_export_service.h"
#include "Kelvane/clips/clip_writer.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <ostream>

namespace {

constexpr int width = 320;
constexpr int height = 180;
constexpr std::int64_t liveBitrate = 3'000'000;
// The MP4 writer's video time base.
constexpr std::int64_t ticksPerSecond = 90000;

// Steps between capture times at 60 frames a second, in microseconds.
constexpr std::int64_t screenSteps[] = {16667, 2500, 14167, 16666, 7400, 9267, 200000, 16667, 16667, 33333, 2500, 2500, 11667, 16666,
    133333, 16667, 16667, 16667, 100000, 7400, 9266, 16667, 50000};

// A picture with grain that moves with `n`; the same `n` gives the same picture.
PixelBuffer picture(int n)
{
    auto buffer = *PixelBuffer::allocate(width, height, PixelFormat::nv12);
    std::uint32_t seed = std::uint32_t(n) * 2654435761u;
    for (int r = 0; r < height; ++r) {
        std::uint8_t *row = buffer.planeData(0) + r * buffer.bytesPerRow(0);
        for (int c = 0; c < width; ++c) {
            seed = seed * 1664525u + 1013904223u;
            row[c] = std::uint8_t(std::clamp((r + 2 * c + 5 * n) % 200 + 16 + int(seed >> 28) * 4 - 32, 16, 235));
        }
    }
    for (int r = 0; r < buffer.planeHeight(1); ++r)
        std::fill_n(buffer.planeData(1) + r * buffer.bytesPerRow(1), width, std::uint8_t(112 + n % 32));
    return buffer;
}

struct Recording
{
    QString path;
    std::vector<std::int64_t> frameTicks; // the clip's video times, in file order sorted
};

// About `seconds` of screen capture through the live encoder, saved by the
// clip writer. The capture clock starts far from zero, as a monotonic one does.
Recording record(const QString &path, double seconds)
{
    std::mutex mutex;
    std::vector<EncodedSample> samples;
    EncoderConfiguration live;
    live.width = width;
    live.height = height;
    live.frameRate = 60;
    live.bitrate = liveBitrate;
    auto session
        = makeLibavCompressionSession(EncoderConfigurationBuilder::live(live), [&](int status, std::optional<EncodedSample> sample) {
              EXPECT_GE(status, 0);
              std::lock_guard lock(mutex);
              if (sample)
                  samples.push_back(std::move(*sample));
          });
    EXPECT_TRUE(session.has_value());
    if (!session)
        return {};
    const std::int64_t origin = 7'000'000'000; // µs
    std::int64_t at = origin;
    for (int n = 0; at - origin < std::int64_t(seconds * 1e6); ++n) {
        const std::int64_t step = screenSteps[std::size_t(n) % std::size(screenSteps)];
        EXPECT_EQ((*session)->encode(picture(n), MediaTime(at, 1'000'000), MediaTime(step, 1'000'000)), 0);
        at += step;
    }
    (*session)->invalidate();

    ReplaySnapshot snapshot;
    for (const EncodedSample &sample : samples) {
        if (auto frame = BufferedVideoFrame::make(sample))
            snapshot.video.push_back(std::move(*frame));
    }
    const auto tone = MediaSamples::tone(
        MediaTime(origin, 1'000'000), std::int64_t(double(at - origin) / 1e6 * 48000),
        [](std::int64_t k) { return MediaSamples::sine(k, 0.4); }, 960);
    for (const AudioSampleBuffer &block : tone) {
        if (auto frame = BufferedAudioFrame::make(block, MicrophoneChannelMode::stereo))
            snapshot.audio.push_back(std::move(*frame));
    }
    ClipWriter writer;
    const auto written = writer.write(snapshot, path);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().description().toStdString());

    Recording recording {path, {}};
    const MediaTime start = snapshot.video.front().presentationTime;
    for (const BufferedVideoFrame &frame : snapshot.video)
        recording.frameTicks.push_back((frame.presentationTime - start).toTicks(1, ticksPerSecond, -1));
    std::ranges::sort(recording.frameTicks);
    return recording;
}

// About six seconds of a grainy test pattern and a tone made by ffmpeg, its
// frames in threes 4, 33 and 23 ms apart (50 a second on average), each at
// its own time in a 1/90000 time base, with B-frames.
Recording makeWithFfmpeg(const QString &path)
{
    const auto made = MediaTools::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=90", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-vf",
            "noise=alls=12:allf=t,settb=1/90000,setpts='(floor(N/3)*0.06+0.004*eq(mod(N\\,3)\\,1)+0.037*eq(mod(N\\,3)\\,2))/TB'",
            "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000", "-video_track_timescale", "90000", "-c:v", "libx264", "-preset",
            "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", "6", path});
    EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    Recording recording {path, {}};
    for (const auto &packet : MediaTools::packetTimes(path, "v:0"))
        recording.frameTicks.push_back(packet.pts);
    std::ranges::sort(recording.frameTicks);
    return recording;
}

double streamDuration(const QJsonObject &probe, const QString &type)
{
    const auto streams = MediaTools::probedStreams(probe, type);
    return streams.size() == 1 ? streams.front().value("duration").toString().toDouble() : -1;
}

// What every file made from a recording must be: decode times rising, every
// source frame of the stretch there at the time it had (moved by `offset`
// ticks), none left out; sound beside the picture for the whole length, and the two
// interleaved within half a second.
void expectFollowsTheSource(const QString &path, const Recording &source, std::int64_t offset, std::int64_t first, std::int64_t last)
{
    SCOPED_TRACE(path.section(u'/', -1).toStdString());
    const auto video = MediaTools::packetTimes(path, "v:0");
    ASSERT_GT(video.size(), 10u);
    std::vector<std::int64_t> shown;
    for (std::size_t i = 0; i < video.size(); ++i) {
        if (i > 0) {
            ASSERT_LT(video[i - 1].dts, video[i].dts) << "packet " << i;
        }
        EXPECT_LE(video[i].dts, video[i].pts) << "packet " << i;
        shown.push_back(video[i].pts);
    }
    std::ranges::sort(shown);
    ASSERT_EQ(std::ranges::adjacent_find(shown), shown.end());

    const QJsonObject probe = MediaTools::probe(path);
    const auto streams = MediaTools::probedStreams(probe, "video");
    ASSERT_EQ(streams.size(), 1);
    ASSERT_EQ(streams.front().value("time_base").toString(), QStringLiteral("1/%1").arg(ticksPerSecond));

    // The source frames inside [first, last) and where the output has them;
    // the frame on screen at `first` starts the output.
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < source.frameTicks.size(); ++i) {
        const std::int64_t ticks = source.frameTicks[i];
        const bool showingAtFirst = ticks <= first && (i + 1 == source.frameTicks.size() || source.frameTicks[i + 1] > first);
        if (showingAtFirst || (ticks > first && ticks < last))
            expected.push_back(std::max(ticks, first) - offset);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shown.size(), expected.size()) << "frames of the source left out or added";
    for (std::size_t i = 0; i < std::min(shown.size(), expected.size()); ++i) {
        ASSERT_LE(std::llabs(shown[i] - expected[i]), 1) << "frame " << i << " shows at " << double(shown[i]) / ticksPerSecond
                                                         << " s, its source frame at " << double(expected[i]) / ticksPerSecond << " s";
    }

    // The file shows picture and sound for the same length (its tracks'
    // edit lists), the last picture until the end. The video track's own
    // media length may differ: with frames reordered at variable times, its
    // decode times lead the pictures' by a changing gap.
    const double presented = probe.value("format").toObject().value("duration").toString().toDouble();
    const double audioLength = streamDuration(probe, "audio");
    EXPECT_NEAR(audioLength, presented, 0.1);
    const double lastPicture = double(shown.back()) / ticksPerSecond;
    EXPECT_LT(lastPicture, audioLength);
    EXPECT_GT(lastPicture, audioLength - 0.25) << "the picture stops long before the sound";
    const auto audio = MediaTools::packetTimes(path, "a:0");
    ASSERT_FALSE(audio.empty());
    const double lag = MediaTools::interleavingLag(path);
    EXPECT_GE(lag, 0);
    EXPECT_LE(lag, 0.5);
}

class RecordedClipRoadsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        s_recording = new Recording(record(s_folder->filePath("Recorded.mp4"), 14));
        s_madeByFfmpeg = new Recording(makeWithFfmpeg(s_folder->filePath("Made by ffmpeg.mp4")));
    }
    static void TearDownTestSuite()
    {
        delete s_madeByFfmpeg;
        delete s_recording;
        delete s_folder;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_recording->frameTicks.empty());
        ASSERT_EQ(s_madeByFfmpeg->frameTicks.size(), 300u);
    }

    // A fresh copy of a recording, for a road that may replace it.
    QString copy(const QString &name, const Recording &recording = *s_recording) const
    {
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(QFile::copy(recording.path, path));
        return path;
    }

    static QTemporaryDir *s_folder;
    static Recording *s_recording;
    static Recording *s_madeByFfmpeg;
    QTemporaryDir m_folder;
    QTemporaryDir m_temp;
    const ScopedEnvironment m_tempFolder {{"TMPDIR", QFile::encodeName(m_temp.path())}};
};

QTemporaryDir *RecordedClipRoadsTest::s_folder = nullptr;
Recording *RecordedClipRoadsTest::s_recording = nullptr;
Recording *RecordedClipRoadsTest::s_madeByFfmpeg = nullptr;

} // namespace

TEST_F(RecordedClipRoadsTest, TheSavedClipKeepsTheCaptureTimesBesideItsSound)
{
    const Recording &recording = *s_recording;
    // Frames come as close as 2.5 ms and as far as 200 ms apart.
    std::int64_t closest = ticksPerSecond;
    std::int64_t farthest = 0;
    for (std::size_t i = 1; i < recording.frameTicks.size(); ++i) {
        closest = std::min(closest, recording.frameTicks[i] - recording.frameTicks[i - 1]);
        farthest = std::max(farthest, recording.frameTicks[i] - recording.frameTicks[i - 1]);
    }
    EXPECT_LE(closest, ticksPerSecond * 3 / 1000);
    EXPECT_GE(farthest, ticksPerSecond / 5);
    expectFollowsTheSource(recording.path, recording, 0, 0, std::numeric_limits<std::int64_t>::max());
}

TEST_F(RecordedClipRoadsTest, ATrimmedExportKeepsEachFrameAtItsTime)
{
    ClipExportService service;
    struct Case
    {
        const char *name;
        const Recording *source;
        ClipTrimRange range;
    };
    const Case cases[] = {
        {"from a still stretch", s_recording, {1.3, 12.1}},
        {"the whole clip", s_recording, {0, 13.5}},
        {"from a burst, made by ffmpeg", s_madeByFfmpeg, {1.234, 4.9}},
        {"the whole clip made by ffmpeg", s_madeByFfmpeg, {0, 5.98}},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const QString source = copy(QStringLiteral("Source of %1.mp4").arg(each.name), *each.source);
        const QString destination = m_folder.filePath(QStringLiteral("%1.mp4").arg(each.name));
        const auto exported = service.exportClip(QUrl::fromLocalFile(source), each.range, QUrl::fromLocalFile(destination), [](double) {});
        ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
        const auto start = std::int64_t(std::llround(each.range.start * ticksPerSecond));
        expectFollowsTheSource(destination, *each.source, start, start, std::int64_t(std::llround(each.range.end * ticksPerSecond)));
    }
}

namespace {

// Each compression its own test: a slow encoder on a busy machine keeps to
// one test's time, not five.
struct CompressionCase
{
    const char *name; // as a test's name
    bool madeByFfmpeg;
    CompressionSettings settings;
};

void PrintTo(const CompressionCase &each, std::ostream *out)
{
    *out << each.name;
}

class RecordedClipCompression : public RecordedClipRoadsTest, public ::testing::WithParamInterface<CompressionCase>
{
};

} // namespace

TEST_P(RecordedClipCompression, KeepsEachFrameAtItsTime)
{
    const Recording &recording = GetParam().madeByFfmpeg ? *s_madeByFfmpeg : *s_recording;
    const QString source = copy(QStringLiteral("%1.mp4").arg(QLatin1String(GetParam().name)), recording);
    ClipCompressor compressor;
    const auto result = compressor.compress(source, GetParam().settings, liveBitrate);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    ASSERT_NE(result->url, source) << "the copy came out no smaller";
    expectFollowsTheSource(result->url, recording, 0, 0, std::numeric_limits<std::int64_t>::max());
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordedClipCompression,
    ::testing::Values(
        CompressionCase {"TargetSizeH264", false, {.mode = CompressionMode::targetSize, .targetMegabytes = 2, .codec = VideoCodec::h264}},
        CompressionCase {"Quality70H264", false, {.mode = CompressionMode::quality, .qualityPercent = 70, .codec = VideoCodec::h264}},
        CompressionCase {"TargetSizeHevc", false, {.mode = CompressionMode::targetSize, .targetMegabytes = 2, .codec = VideoCodec::hevc}},
        CompressionCase {
            "MadeByFfmpegTargetSizeH264", true, {.mode = CompressionMode::targetSize, .targetMegabytes = 2, .codec = VideoCodec::h264}},
        CompressionCase {
            "MadeByFfmpegQuality70Hevc", true, {.mode = CompressionMode::quality, .qualityPercent = 70, .codec = VideoCodec::hevc}}),
    [](const ::testing::TestParamInfo<CompressionCase> &info) { return std::string(info.param.name); });
