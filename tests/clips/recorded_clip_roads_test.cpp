// Clips as the engine records a screen that skips unchanged pictures, taken
// down every road a saved clip goes: saving, trimmed export, compression.
// The clip is made by the real live encoder and the real clip writer from
// pictures at irregular capture times (bursts 2.5 to 7.4 ms apart, regular
// frame times, still stretches of up to 200 ms) with a tone beside them;
// every file is read back with ffprobe.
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

double streamDuration(const QJsonObject &probe, const QString &type)
{
    const auto streams = MediaTools::probedStreams(probe, type);
    return streams.size() == 1 ? streams.front().value("duration").toString().toDouble() : -1;
}

// What every file made from a recording must be: decode times rising, each
// picture at the time its source frame had (moved by `offset` ticks), none
// dropped unless it came within a frame time (of the clip's nominal rate)
// of the one kept before it,
// sound beside the picture for the whole length, and the two interleaved
// within half a second.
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
    // Frames closer than a frame time of the nominal rate may be dropped.
    const auto sourceVideo = MediaTools::probedStreams(MediaTools::probe(source.path), "video");
    ASSERT_EQ(sourceVideo.size(), 1);
    const QStringList rate = sourceVideo.front().value("avg_frame_rate").toString().split(u'/');
    ASSERT_EQ(rate.size(), 2);
    const double framesPerSecond = std::round(rate[0].toDouble() / rate[1].toDouble());
    ASSERT_GE(framesPerSecond, 1);
    const auto frameTime = std::int64_t(std::ceil(ticksPerSecond / framesPerSecond));
    std::size_t kept = 0;
    for (const std::int64_t ticks : expected) {
        if (kept < shown.size() && std::llabs(shown[kept] - ticks) <= 1) {
            ++kept;
            continue;
        }
        ASSERT_GT(kept, 0u) << "the first frame is missing";
        EXPECT_LE(ticks - shown[kept - 1], frameTime) << "a frame dropped at " << double(ticks) / ticksPerSecond;
    }
    EXPECT_EQ(kept, shown.size()) << "a frame at a time no source frame had, near "
                                  << double(shown[std::min(kept, shown.size() - 1)]) / ticksPerSecond;

    const double videoLength = streamDuration(probe, "video");
    const double audioLength = streamDuration(probe, "audio");
    EXPECT_NEAR(audioLength, videoLength, 0.1);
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
    }
    static void TearDownTestSuite()
    {
        delete s_recording;
        delete s_folder;
    }

    void SetUp() override { ASSERT_FALSE(s_recording->frameTicks.empty()); }

    // A fresh copy of the recording, for a road that may replace it.
    QString copy(const QString &name) const
    {
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(QFile::copy(s_recording->path, path));
        return path;
    }

    static QTemporaryDir *s_folder;
    static Recording *s_recording;
    QTemporaryDir m_folder;
    QTemporaryDir m_temp;
    const ScopedEnvironment m_tempFolder {{"TMPDIR", QFile::encodeName(m_temp.path())}};
};

QTemporaryDir *RecordedClipRoadsTest::s_folder = nullptr;
Recording *RecordedClipRoadsTest::s_recording = nullptr;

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
    const QString source = copy("Source.mp4");
    ClipExportService service;
    struct Case
    {
        const char *name;
        ClipTrimRange range;
    };
    for (const Case &each : {Case {"from a still stretch", {1.3, 12.1}}, Case {"the whole clip", {0, 13.5}}}) {
        SCOPED_TRACE(each.name);
        const QString destination = m_folder.filePath(QStringLiteral("%1.mp4").arg(each.name));
        const auto exported = service.exportClip(QUrl::fromLocalFile(source), each.range, QUrl::fromLocalFile(destination), [](double) {});
        ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
        const auto start = std::int64_t(std::llround(each.range.start * ticksPerSecond));
        expectFollowsTheSource(destination, *s_recording, start, start, std::int64_t(std::llround(each.range.end * ticksPerSecond)));
    }
}

TEST_F(RecordedClipRoadsTest, CompressionKeepsEachFrameAtItsTime)
{
    struct Case
    {
        const char *name;
        CompressionSettings settings;
    };
    const Case cases[] = {
        {"target size, H.264", {.mode = CompressionMode::targetSize, .targetMegabytes = 2, .codec = VideoCodec::h264}},
        {"quality 70, H.264", {.mode = CompressionMode::quality, .qualityPercent = 70, .codec = VideoCodec::h264}},
        {"target size, HEVC", {.mode = CompressionMode::targetSize, .targetMegabytes = 2, .codec = VideoCodec::hevc}},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const QString source = copy(QStringLiteral("%1.mp4").arg(each.name));
        ClipCompressor compressor;
        const auto result = compressor.compress(source, each.settings, liveBitrate);
        ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
        ASSERT_NE(result->url, source) << "the copy came out no smaller";
        expectFollowsTheSource(result->url, *s_recording, 0, 0, std::numeric_limits<std::int64_t>::max());
    }
}
