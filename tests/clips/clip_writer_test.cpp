/*
 * Tests ClipWriter, first its separate rules on hand-made frames and then whole writes, checked
 * with ffprobe, decoded audio and the project's own MP4 reader. Small helpers turn samples and
 * sine tones into buffered frames, and a captured log shows how many attempts a write made. That
 * log grows throughout a test, so cases that need a fresh count note its length before they act
 * and look only at newer lines. The write tests share two ffmpeg-made videos, encoded once for the
 * suite, while each test has an output folder of its own. The last two tests put a real encoder
 * and replay buffer in front of the writer.
 */
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/clip_thumbnail_service.h"
#include "Kelvane/clips/clip_writer.h"
#include "tests/clips/clip_fixtures.h"

#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/video_encoder.h"
#include "platform/media/pixel_buffer.h"

#include "platform/mp4/mp4_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/small_volume.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Kind = ClipWriter::WriterError::Kind;

// The Storage log lines written since `from` (an index into them).
QStringList storageLines(const LogCapture &log, qsizetype from = 0)
{
    // Copies the whole category and then drops the first `from` lines. A caller that saved the
    // size before an action gets only what the action logged, and an empty list if it logged
    // nothing.
    QStringList lines;
    for (const QString &text : log.texts("app.kelvane.Kelvane.Storage"))
        lines.append(text);
    return lines.mid(from);
}

// Matches by substring, so `text` may be just the fixed part of a message. A line counts once even
// if it holds the text twice.
int countLines(const QStringList &lines, const QString &text)
{
    return int(std::ranges::count_if(lines, [&](const QString &line) { return line.contains(text); }));
}

// Dereferences the result of make() without a check, so the samples given must be ones that make()
// accepts.
std::vector<BufferedVideoFrame> videoFrames(const std::vector<EncodedSample> &samples)
{
    std::vector<BufferedVideoFrame> frames;
    for (const EncodedSample &sample : samples)
        frames.push_back(*BufferedVideoFrame::make(sample));
    return frames;
}

// Treats each block as stereo, also where a test passes the result to the writer as microphone
// audio. As with videoFrames, a block that make() refuses must not be passed in.
std::vector<BufferedAudioFrame> audioFrames(const std::vector<AudioSampleBuffer> &blocks)
{
    std::vector<BufferedAudioFrame> frames;
    for (const AudioSampleBuffer &block : blocks)
        frames.push_back(*BufferedAudioFrame::make(block, MicrophoneChannelMode::stereo));
    return frames;
}

// `seconds` of a sine from `start`, in 4800-frame blocks.
std::vector<BufferedAudioFrame> tone(MediaTime start, double seconds, double amplitude = 0.5)
{
    // The frame count is cut to a whole number: 0.7 s gives 33600 frames, hence seven blocks. At
    // the default amplitude of 0.5 the sine has an RMS of 0.5 / √2 ≈ 0.354, the level that the
    // loudness checks below build on.
    return audioFrames(
        MediaSamples::tone(start, std::int64_t(seconds * 48000), [=](std::int64_t k) { return MediaSamples::sine(k, amplitude); }));
}

using MediaTools::rms;

// ffprobe's view of a clip that must hold one H.264 and one AAC stream.
QJsonObject probeH264AndAac(const QString &file)
{
    // Uses EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
    // If a stream is missing, value(0) yields an empty object, so the codec comparison fails
    // instead of reading past the end of the list.
    const QJsonObject probe = MediaTools::probe(file);
    const auto video = MediaTools::probedStreams(probe, "video");
    const auto audio = MediaTools::probedStreams(probe, "audio");
    EXPECT_EQ(video.size(), 1);
    EXPECT_EQ(audio.size(), 1);
    EXPECT_EQ(video.value(0)["codec_name"].toString(), "h264");
    EXPECT_EQ(audio.value(0)["codec_name"].toString(), "aac");
    return probe;
}

// Gives -1 when there is not exactly one stream of the type, a value that no comparison with a
// real length by EXPECT_NEAR can accept.
double streamDuration(const QString &file, const QString &type)
{
    const auto streams = MediaTools::probedStreams(MediaTools::probe(file), type);
    return streams.size() == 1 ? streams[0]["duration"].toString().toDouble() : -1;
}

// ---- The rules, on hand-made frames ----

BufferedVideoFrame frame(int index, bool keyframe, std::optional<VideoFormatDescription> format)
{
    // The payload is no decodable picture; the rules under test look at the keyframe flag, the
    // format and the timing. The index sets both the last byte and the time, so frame 4 starts at
    // 4/30 s and a test can tell from the presentation time which frame was kept.
    const std::byte payload[] = {std::byte {0}, std::byte {0}, std::byte {1}, std::byte(index)};
    const MediaTime time(index, 30);
    return *BufferedVideoFrame::make(*EncodedSample::fromBytes(payload, keyframe, {time, time, MediaTime(1, 30)}, std::move(format)));
}

// Fixture for the rules that need no file. gtest builds a new fixture object for each test, so the
// log starts empty every time, but it does build up within one test.
class ClipWriterRules : public ::testing::Test
{
protected:
    // The two formats differ only in picture size, which is enough for a switch from one to the
    // other to count as a format change.
    std::optional<VideoFormatDescription> a = VideoFormatDescription::make("h264", 640, 360);
    std::optional<VideoFormatDescription> b = VideoFormatDescription::make("h264", 1280, 720);
    bool logged(const QString &text) const { return countLines(storageLines(m_log), text) > 0; }

    LogCapture m_log;
};

// The usable run is found from the back: it takes the format of the last frame, reaches back as
// far as that format goes unbroken, and then starts at the first keyframe inside that stretch. A
// last frame without a format therefore leaves nothing usable, whatever came before it.
TEST_F(ClipWriterRules, UsableFramesStartAtTheFirstKeyframeAfterTheLastFormatChange)
{
    const struct
    {
        const char *name;
        std::vector<BufferedVideoFrame> video;
        std::optional<Kind> error;
        int firstKept; // index of the first kept frame
        // True only where a change of format, or a frame without one, cut the run. Leading frames
        // dropped merely for want of a keyframe are not reported: "one format, first key third"
        // loses two frames and logs nothing.
        bool truncationLogged;
    } cases[] = {
        {"empty", {}, Kind::emptySnapshot, 0, false},
        {"last without format", {frame(0, true, a), frame(1, false, std::nullopt)}, Kind::emptySnapshot, 0, false},
        {"A A A B B, key at the fifth", {frame(0, true, a), frame(1, false, a), frame(2, false, a), frame(3, false, b), frame(4, true, b)},
            std::nullopt, 4, true},
        {"one format, first key third", {frame(0, false, a), frame(1, false, a), frame(2, true, a), frame(3, false, a)}, std::nullopt, 2,
            false},
        {"a single keyframe", {frame(0, true, a)}, std::nullopt, 0, false},
        {"no key after the change", {frame(0, true, a), frame(1, false, a), frame(2, false, b), frame(3, false, b)}, Kind::noKeyframe, 0,
            false},
        {"a frame without format cuts the run", {frame(0, true, a), frame(1, false, std::nullopt), frame(2, true, a)}, std::nullopt, 2,
            true},
    };
    for (const auto &item : cases) {
        // Remembers where the log stood, so that a truncation line from an earlier case is not
        // counted for this one.
        const qsizetype seen = storageLines(m_log).size();
        const auto usable = ClipWriter::usableFrames(item.video);
        if (item.error) {
            ASSERT_FALSE(usable.has_value()) << item.name;
            EXPECT_EQ(usable.error().kind, *item.error) << item.name;
            // A failed result has no frames to look at, so the checks below are for the successful
            // cases alone.
            continue;
        }
        ASSERT_TRUE(usable.has_value()) << item.name;
        // Everything from the first kept frame to the end must survive. In "A A A B B, key at the
        // fifth" that is 5 - 4 = 1 frame: frame 3 already has the new format but cannot be decoded
        // without a keyframe before it.
        ASSERT_EQ(usable->frames.size(), item.video.size() - std::size_t(item.firstKept)) << item.name;
        EXPECT_EQ(usable->frames.front().presentationTime, item.video[std::size_t(item.firstKept)].presentationTime) << item.name;
        EXPECT_TRUE(usable->format == *item.video.back().sampleBuffer.formatDescription()) << item.name;
        const QString line = QStringLiteral("Clip truncated to %1 frames after an encoder restart").arg(usable->frames.size());
        EXPECT_EQ(countLines(storageLines(m_log, seen), line), item.truncationLogged ? 1 : 0) << item.name;
    }
}

// The offset is the moment on the audio's clock that becomes the clip's zero. When audio and video
// overlap it is the video's start, so they stay in sync; when they do not, it is the audio's own
// start, which lines up the two beginnings.
TEST_F(ClipWriterRules, AudioOffsetAlignsOnlyWhenTimelinesDoNotMeet)
{
    const MediaTime videoStart(500, 1), videoEnd(530, 1);
    EXPECT_EQ(ClipWriter::audioOffset({}, videoStart, videoEnd), videoStart);

    // Audio from 495 s to 505 s overlaps video from 500 s to 530 s, so the video's start is used
    // and the first five seconds of sound fall before the clip.
    EXPECT_EQ(ClipWriter::audioOffset(tone(MediaTime(495, 1), 10), videoStart, videoEnd), videoStart);
    // Has to come before the next call, which does log the message; the log is not cleared in
    // between.
    EXPECT_FALSE(logged("different timelines"));

    EXPECT_EQ(ClipWriter::audioOffset(tone(MediaTime(100, 1), 10), videoStart, videoEnd), MediaTime(100, 1));
    EXPECT_TRUE(logged("Audio and video are on different timelines (audio 100.000000s\u2013110.000000s, video "
                       "500.000000s\u2013530.000000s); aligning their starts"));
    // Touching is not overlapping.
    EXPECT_EQ(ClipWriter::audioOffset(tone(MediaTime(490, 1), 10), videoStart, videoEnd), MediaTime(490, 1));
    // The same rule at the other edge: the audio begins exactly where the video ends, so it shares
    // no moment with it and is aligned by its own start.
    EXPECT_EQ(ClipWriter::audioOffset(tone(MediaTime(530, 1), 1), videoStart, videoEnd), MediaTime(530, 1));
}

TEST_F(ClipWriterRules, OverlappingKeepsFramesOverTheVideosStretch)
{
    // Blocks of 0.1 s from 9.8 s to 10.5 s; the stretch is [10, 10.3).
    const auto audio = tone(MediaTime(98, 10), 0.7);
    // Makes sure the blocks are cut as assumed, since the expected times below follow from seven
    // blocks of 0.1 s.
    ASSERT_EQ(audio.size(), 7u);
    const auto kept = ClipWriter::overlapping(audio, MediaTime(10, 1), MediaTime(103, 10), "system audio");
    ASSERT_EQ(kept.size(), 3u); // 9.9–10.0 ends exactly at the start: dropped; 10.3 on starts at the end: dropped
    EXPECT_EQ(kept.front().presentationTime, MediaTime(100, 10));
    EXPECT_EQ(kept.back().presentationTime, MediaTime(102, 10));
    // The stretch now begins at 9.95 s, in the middle of the block from 9.9 s to 10.0 s. Blocks
    // are not trimmed here, so the first kept time lies before the requested start, and later
    // steps must cope with that.
    EXPECT_EQ(ClipWriter::overlapping(audio, MediaTime(995, 100), MediaTime(103, 10), "x").front().presentationTime,
        MediaTime(99, 10)); // straddling: kept whole

    EXPECT_TRUE(ClipWriter::overlapping({}, MediaTime(10, 1), MediaTime(11, 1), "microphone").empty());
    // Neither an ordinary selection nor an empty input is worth a log line. The check stands
    // before the call that is meant to log.
    EXPECT_TRUE(storageLines(m_log).isEmpty());

    // No block touches the stretch from 20 s to 21 s. Rather than return nothing, the function
    // hands back all seven blocks and says so in the log.
    const auto all = ClipWriter::overlapping(audio, MediaTime(20, 1), MediaTime(21, 1), "microphone");
    EXPECT_EQ(all.size(), audio.size());
    EXPECT_TRUE(
        logged("Every microphone frame fell outside the clip's timeline (7 buffers); keeping them all rather than writing a silent clip"));
}

TEST_F(ClipWriterRules, MetadataIsSoftwareAndCreationDateNow)
{
    // The stamp holds whole seconds only. A clip stamped at 12:00:05.9 reads 12:00:05, which is
    // earlier than the moment the test began, so the lower bound is moved back by one second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto items = ClipWriter::metadata();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key, Mp4Writer::MetadataKey::software);
    EXPECT_EQ(items[0].value, "Ombrix");
    EXPECT_EQ(items[1].key, Mp4Writer::MetadataKey::creationDate);
    // The pattern demands UTC with a final Z and no fractions, so a local time or an offset such
    // as +02:00 does not match.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$").match(items[1].value).hasMatch())
        << items[1].value.toStdString();
    const QDateTime stamped = QDateTime::fromString(items[1].value, Qt::ISODate);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, QDateTime::currentDateTimeUtc().addSecs(1));
}

TEST_F(ClipWriterRules, AacSettingsFollowTheFirstBuffer)
{
    const float samples[4] = {};
    // Builds a four-frame block with one plane per channel. All planes point at the same silent
    // samples, because only the rate and the channel count matter to the settings.
    auto block = [&](double rate, std::uint32_t channels) {
        std::vector<AudioSampleBuffer::Buffer> planes(channels, {1, std::as_bytes(std::span(samples))});
        return *AudioSampleBuffer::make(
            AudioStreamDescription::float32(rate, channels, true), planes, 4, MediaTime::zero(), MediaTime::invalid());
    };
    EXPECT_EQ(ClipWriter::aacSettings(block(48000, 2)), (AacSettings {48000, 2, 160000}));
    // A rate of 0 falls back to 48000 instead of being passed on to the encoder; the channel count
    // is still taken from the block.
    EXPECT_EQ(ClipWriter::aacSettings(block(0, 2)), (AacSettings {48000, 2, 160000}));
    EXPECT_EQ(ClipWriter::aacSettings(block(44100, 1)), (AacSettings {44100, 1, 160000}));
    EXPECT_EQ(ClipWriter::aacSettings(block(48000, 6)), std::nullopt); // no channel layout to give
    // A buffer without a stream description offers neither rate nor channels, so there are no
    // settings and not a set of defaults.
    EXPECT_EQ(
        ClipWriter::aacSettings(AudioSampleBuffer::withoutData(std::nullopt, 4, MediaTime::zero(), MediaTime::invalid())), std::nullopt);
}

// These sentences are compared whole, so a change of wording in the writer must be made here too.
// The kinds differ in form: a failed write puts a fixed opening before its detail, while
// fileNotCreated shows its detail unchanged.
TEST(ClipWriterErrors, Texts)
{
    using Error = ClipWriter::WriterError;
    EXPECT_EQ(Error::of(Kind::emptySnapshot).description(), "There was nothing in the replay buffer yet.");
    EXPECT_EQ(Error::of(Kind::noKeyframe).description(), "The replay buffer is still filling up. Try again in a moment.");
    EXPECT_EQ(Error::of(Kind::unsupportedFormat).description(), "The captured video format could not be written to MP4.");
    EXPECT_EQ(Error::writeFailed("the writer rejected a frame").description(), "The clip could not be saved: the writer rejected a frame");
    EXPECT_EQ((Error {Kind::fileNotCreated, "Disk says no."}).description(), "Disk says no.");
    EXPECT_EQ(Error::of(Kind::destinationExists).description(), "The clip could not be saved: a file with its name appeared meanwhile");
    // A full disk and a used-up quota are treated alike. The error number decides, and the detail
    // text is then replaced by the plain message about space.
    for (const int full : {ENOSPC, EDQUOT}) {
        const Error error {Kind::fileWriteFailed, "video could not be written: No space left on device", full};
        EXPECT_TRUE(error.isDiskFull());
        EXPECT_EQ(error.description(), "Not enough disk space to save a clip.");
    }
    // With any other error number, here EIO, the detail remains in the description, so the reason
    // given by the system is not lost.
    const Error broken {Kind::fileWriteFailed, "video could not be written: Input/output error", EIO};
    EXPECT_FALSE(broken.isDiskFull());
    EXPECT_EQ(broken.description(), "The clip could not be saved: video could not be written: Input/output error");
    EXPECT_FALSE((Error {Kind::fileNotCreated, "Disk says no.", EACCES}).isDiskFull());
}

// ---- Whole writes, on real encoded video ----

class ClipWriterTest : public ::testing::Test
{
protected:
    // Runs ffmpeg once for all tests of the fixture. The files are only read afterwards; each test
    // loads its own samples from them in SetUp and may reorder or retime those freely.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        // 2 s at 30 fps with a keyframe every second, and a second format for encoder restarts.
        for (const auto &[name, size] : {std::pair {"a.mp4", "320x240"}, std::pair {"b.mp4", "160x120"}}) {
            // Several tests depend on these options. With -bf 0 there are no B-frames, so decode
            // order equals display order, and -g 30 puts the keyframes at frames 0 and 30, which
            // leaves a run without any keyframe between them.
            const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30:duration=2").arg(size),
                "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p", s_folder->filePath(name)});
            ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        }
    }
    static void TearDownTestSuite() { delete s_folder; }

    void SetUp() override
    {
        m_a = MediaSamples::loadVideo(s_folder->filePath("a.mp4"));
        m_b = MediaSamples::loadVideo(s_folder->filePath("b.mp4"));
        // 2 s at 30 frames a second make 60 samples. The frame counts expected in the tests below
        // are this number or a multiple of it.
        ASSERT_EQ(m_a.size(), 60u);
        ASSERT_EQ(m_b.size(), 60u);
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // Video of source A starting at `start` seconds.
    std::vector<BufferedVideoFrame> video(std::int64_t start = 0) const
    {
        // Moves the times only, so frame 0 stays a keyframe: video(1000) covers 1000 s to 1002 s.
        // Starting far from zero shows whether the writer really moves the clip back to time zero.
        return videoFrames(MediaSamples::shifted(m_a, MediaTime(start, 1)));
    }

    static QTemporaryDir *s_folder;
    std::vector<EncodedSample> m_a, m_b;
    QTemporaryDir m_folder;
    bool logged(const QString &text) const { return countLines(storageLines(m_log), text) > 0; }

    LogCapture m_log;
    ClipWriter m_writer;
};

QTemporaryDir *ClipWriterTest::s_folder = nullptr;

TEST_F(ClipWriterTest, WritesAClipThatPlaysEverywhere)
{
    const QString file = path("clip.mp4");
    // Video and audio share a clock and both start at 1000 s, the ordinary case in which no
    // alignment is needed.
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(1000), tone(MediaTime(1000, 1), 2.0), {}}, file));

    const QJsonObject probe = probeH264AndAac(file);
    // The tolerance is wider than one AAC packet, which is 1024 / 48000 ≈ 0.021 s long, as the
    // audio track need not end exactly with the last picture.
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 2.0, 0.03);
    EXPECT_EQ(probe["format"].toObject()["tags"].toObject()["com.apple.quicktime.software"].toString(), "Ombrix");
    // With the index (moov) ahead of the media data (mdat), a player can start before it has the
    // whole file.
    EXPECT_LT(MediaTools::topLevelBoxes(file).indexOf("moov"), MediaTools::topLevelBoxes(file).indexOf("mdat"));

    // The clip starts on a keyframe at time zero, audio and video together.
    const QStringList packets = MediaTools::packetLines(file, "v:0");
    ASSERT_FALSE(packets.isEmpty());
    EXPECT_TRUE(packets.front().startsWith("0.000000,0.000000,")) << packets.front().toStdString();
    EXPECT_TRUE(packets.front().contains('K'));
    const auto samples = MediaTools::decodedAudio(file);
    // 48 samples at 48 kHz are 1 ms, so the sound must begin practically with the first picture
    // and no encoder delay may be heard as a gap.
    EXPECT_LT(MediaTools::onset(samples), 48u);

    // The numbers follow from the input: 2 s of video are 60 frames, and 96000 audio frames in
    // blocks of 4800 are 20 buffers, all of them inside the video's stretch.
    EXPECT_TRUE(logged("Writing clip: video=60 frames audioBuffered=20 audioKept=20 audioTrack=true videoStart=1000.000000s "
                       "audioStart=1000.000000s audioEnd=1002.000000s"))
        << storageLines(m_log).join('\n').toStdString();
}

TEST_F(ClipWriterTest, SnapshotsThatCannotBeWrittenLeaveNothing)
{
    const auto all = video();
    // Frames 1 to 28, which lie between the keyframes at 0 and 30, so there is nowhere for a
    // decoder to start.
    const auto noKeyframe = std::vector(all.begin() + 1, all.begin() + 29);
    const struct
    {
        const char *name;
        ReplaySnapshot snapshot;
        Kind error;
        // Whether a second attempt without audio is expected. Any audio in the snapshot triggers
        // it, even though the fault lies in the video; the retry then fails for the same reason,
        // and that reason is what the caller sees.
        bool fallback;
    } cases[] = {
        {"empty", {}, Kind::emptySnapshot, false},
        {"audio but no video", {{}, tone(MediaTime::zero(), 1), {}}, Kind::emptySnapshot, true},
        {"no keyframe", {noKeyframe, {}, {}}, Kind::noKeyframe, false},
        {"no keyframe, with audio", {noKeyframe, tone(MediaTime::zero(), 1), {}}, Kind::noKeyframe, true},
    };
    for (const auto &item : cases) {
        const qsizetype seen = storageLines(m_log).size();
        const QString file = path(QString::fromLatin1(item.name) + ".mp4");
        const auto written = m_writer.write(item.snapshot, file);
        ASSERT_FALSE(written.has_value()) << item.name;
        EXPECT_EQ(written.error().kind, item.error) << item.name;
        EXPECT_FALSE(QFileInfo::exists(file)) << item.name;
        EXPECT_EQ(countLines(storageLines(m_log, seen), "Falling back to a video-only clip after audio failure"), item.fallback ? 1 : 0)
            << item.name;
    }
}

TEST_F(ClipWriterTest, VideoOnlyIsOneAttemptWithoutAudioComplaints)
{
    const QString file = path("silent.mp4");
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(), {}, {}}, file));
    EXPECT_EQ(MediaTools::probedStreams(MediaTools::probe(file), "audio").size(), 0);
    EXPECT_FALSE(logged("Falling back"));
    EXPECT_FALSE(logged("Audio was requested"));
    // Counts attempts: a second one would log this line again.
    EXPECT_EQ(countLines(storageLines(m_log), "Writing clip:"), 1);
}

// Whether a clip gets an audio track depends on whether the system audio stream ran during the
// video, not only on whether sound arrived. The track then lasts as long as the video, with
// silence in the gaps, also when the stream itself stopped partway.
TEST_F(ClipWriterTest, WhileSystemAudioRanTheTrackSpansTheVideoSilentWhereNothingCame)
{
    using Run = ReplaySnapshot::AudioRun;
    const MediaTime start(1000, 1);
    const MediaTime end(1002, 1);
    const struct
    {
        const char *name;
        std::vector<BufferedAudioFrame> audio;
        std::vector<BufferedAudioFrame> microphone;
        // Start and optional end of the stream. Without an end it was still running when the
        // snapshot was taken; no run at all means it never started.
        std::optional<Run> run;
        bool track;
        double loudFrom, loudTo; // seconds of the clip that carry the tone
    } cases[] = {
        {"nothing played", {}, {}, Run {MediaTime(990, 1)}, true, 0, 0},
        {"sound stopped early", tone(start, 0.8), {}, Run {MediaTime(990, 1)}, true, 0, 0.8},
        {"sound started late", tone(start + MediaTime(1, 1), 0.5), {}, Run {MediaTime(990, 1)}, true, 1.0, 1.5},
        {"stream stopped within the clip", tone(start, 0.5), {}, Run {MediaTime(990, 1), start + MediaTime(1, 2)}, true, 0, 0.5},
        {"microphone while the stream ran", {}, tone(start, 1.0), Run {MediaTime(990, 1)}, true, 0, 1.0},
        {"mixed, both stopping early", tone(start, 0.6), tone(start, 0.6), Run {start}, true, 0, 0.6},
        {"stream stopped before the clip", {}, {}, Run {MediaTime(990, 1), MediaTime(995, 1)}, false, 0, 0},
        {"stream started after the clip", {}, {}, Run {end}, false, 0, 0},
        {"stream never ran", {}, {}, std::nullopt, false, 0, 0},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        const QString file = path(QString::fromLatin1(item.name) + ".mp4");
        ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(1000), item.audio, item.microphone, item.run}, file));
        // Measured from the file, because the audio is compared with the length the video track
        // really got and not with the nominal 2 s.
        const double videoLength = streamDuration(file, "video");
        EXPECT_NEAR(videoLength, 2.0, 0.04);
        if (!item.track) {
            EXPECT_EQ(MediaTools::probedStreams(MediaTools::probe(file), "audio").size(), 0);
            continue;
        }
        probeH264AndAac(file);
        // Within one video frame of the video's own length.
        EXPECT_NEAR(streamDuration(file, "audio"), videoLength, 1.0 / 30);
        const auto samples = MediaTools::decodedAudio(file);
        EXPECT_NEAR(double(samples.size()) / 48000, videoLength, 1.0 / 30);
        // In "nothing played" both limits are 0, so there is no loud part to measure, and the last
        // check then covers almost the whole clip.
        if (item.loudTo > item.loudFrom) {
            // The window is drawn in by 50 ms at each end to keep clear of the smearing that AAC
            // causes around an edge. The tone's RMS is at least 0.35, well above the limit of 0.1.
            EXPECT_GT(rms(samples, item.loudFrom + 0.05, item.loudTo - 0.05), 0.1);
        }
        // Applies to "sound started late" alone, where the stretch from 0.02 s to 0.95 s has to be
        // silent. It catches sound that was moved to the start of the clip instead of staying at
        // its own time.
        if (item.loudFrom > 0.1) {
            EXPECT_LT(rms(samples, 0.02, item.loudFrom - 0.05), 0.01);
        }
        EXPECT_LT(rms(samples, item.loudTo + 0.05, 1.95), 0.01); // silence where nothing came
    }
    // Checked once after all cases: a fallback in any of them would mean that a clip lost its
    // audio through an error and not by the rule.
    EXPECT_FALSE(logged("Falling back"));
}

TEST_F(ClipWriterTest, MicrophoneAloneIsTheAudioTrack)
{
    const QString file = path("mic.mp4");
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(7), {}, tone(MediaTime(7, 1), 2.0, 0.25)}, file));
    const auto samples = MediaTools::decodedAudio(file);
    // About 0.177, the full level of the input. The factor of 0.8 used for the microphone in a mix
    // does not apply when it is the only source.
    EXPECT_NEAR(rms(samples, 0.1, 1.9), 0.25 / std::sqrt(2.0), 0.02);
}

TEST_F(ClipWriterTest, SystemAudioAndMicrophoneAreMixedFromTheAudioOrigin)
{
    // Audio on another clock than the video: the mix must start where the
    // track is fed from, or the clip would be silent.
    const QString file = path("mixed.mp4");
    // Each of the simpler outcomes would miss the expected 0.318 by more than the tolerance: one
    // source alone gives 0.177, and a mix without the microphone's factor gives 0.354.
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(500), tone(MediaTime(100, 1), 2.0, 0.25), tone(MediaTime(100, 1), 2.0, 0.25)}, file));
    EXPECT_TRUE(logged("different timelines"));
    const auto samples = MediaTools::decodedAudio(file);
    // 0.25 + 0.8 × 0.25 in phase.
    EXPECT_NEAR(rms(samples, 0.05, 1.9), 0.45 / std::sqrt(2.0), 0.02);
}

TEST_F(ClipWriterTest, AfterAnEncoderRestartAudioIsNoLongerThanTheVideo)
{
    // Format A for 0–2 s, then B for 2–4 s: only B is usable.
    auto frames = video();
    // Source B begins with a keyframe, so all 60 of its frames are usable from the moment of the
    // format change.
    const auto restarted = videoFrames(MediaSamples::shifted(m_b, MediaTime(2, 1)));
    frames.insert(frames.end(), restarted.begin(), restarted.end());
    const QString file = path("restarted.mp4");
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {frames, tone(MediaTime::zero(), 4.0), tone(MediaTime::zero(), 4.0, 0.1)}, file));

    EXPECT_TRUE(logged("Clip truncated to 60 frames after an encoder restart"));
    auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(tracks.size(), 1u);
    // 160 × 120 is the size of source B, so the track describes the format after the restart and
    // not the one the snapshot began with.
    EXPECT_EQ(tracks[0].naturalSize, QSize(160, 120));
    EXPECT_NEAR(streamDuration(file, "video"), 2.0, 0.01);
    EXPECT_LE(streamDuration(file, "audio"), 2.0 + 0.001);
    // The audio is cut to the same two seconds as the video and mixed there: 0.5 + 0.8 × 0.1 =
    // 0.58 at the peak.
    EXPECT_NEAR(rms(MediaTools::decodedAudio(file), 0.1, 1.9), 0.58 / std::sqrt(2.0), 0.02);
}

TEST_F(ClipWriterTest, AudioBeyondTheVideoIsLeftOut)
{
    // System audio from -1 s to 3 s around video from 0 to 2 s.
    const QString file = path("longer.mp4");
    // One second has to go at each end. The sound at -1 s must not push the video back, nor may
    // the sound after 2 s make the clip longer.
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(), tone(MediaTime(-1, 1), 4.0), {}}, file));
    EXPECT_LE(streamDuration(file, "audio"), 2.0 + 0.001);
    EXPECT_NEAR(rms(MediaTools::decodedAudio(file), 0.05, 1.95), 0.354, 0.02);
}

TEST_F(ClipWriterTest, AudioOnAnotherTimelineStartsWithTheVideo)
{
    const QString file = path("aligned.mp4");
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(500), tone(MediaTime(100, 1), 2.0), {}}, file));
    EXPECT_TRUE(logged("Audio and video are on different timelines (audio 100.000000s\u2013102.000000s"));
    const auto samples = MediaTools::decodedAudio(file);
    // The audio lies 400 s before the video, yet it must be heard from the first millisecond.
    // Placing it by the video's clock would leave nothing of it in the clip.
    EXPECT_LT(MediaTools::onset(samples), 48u);
}

TEST_F(ClipWriterTest, AnAudioFailureLeavesAVideoOnlyClip)
{
    // Interleaved audio passes the settings but the track refuses it.
    const float samples[8] = {};
    // One buffer carries both channels: eight floats are four stereo frames. The false in the
    // description below marks it as interleaved, unlike the one plane per channel in the settings
    // test.
    const AudioSampleBuffer::Buffer one[] = {{2, std::as_bytes(std::span(samples))}};
    const auto interleaved
        = *AudioSampleBuffer::make(AudioStreamDescription::float32(48000, 2, false), one, 4, MediaTime::zero(), MediaTime(4, 48000));
    // Put together field by field and not through make(), so the interleaved block reaches the
    // writer just as it is.
    const BufferedAudioFrame refused {interleaved, MediaTime::zero(), MediaTime(4, 48000), 32};
    const QString file = path("fallback.mp4");
    // The write as a whole succeeds. The lost audio shows only in the log and in the missing
    // track, not in the result.
    ASSERT_TRUE(m_writer.write(ReplaySnapshot {video(), {refused}, {}}, file));
    EXPECT_EQ(countLines(storageLines(m_log), "Falling back to a video-only clip after audio failure"), 1);
    const QJsonObject probe = MediaTools::probe(file);
    EXPECT_EQ(MediaTools::probedStreams(probe, "video").size(), 1);
    EXPECT_EQ(MediaTools::probedStreams(probe, "audio").size(), 0);
}

// Audio is encoded in segments side by side; one that fails (libavcodec's
// aac refuses a NaN) fails the attempt with audio like any audio failure,
// and the clip is written whole with video only.
TEST_F(ClipWriterTest, AFailingAudioSegmentLeavesAVideoOnlyClip)
{
    // Six copies of the 2 s video, placed end to end from 1000 s to 1012 s, make a clip long
    // enough for its audio to be encoded in more than one segment.
    std::vector<BufferedVideoFrame> frames;
    for (std::int64_t loop = 0; loop < 6; ++loop) {
        const auto later = video(1000 + 2 * loop);
        frames.insert(frames.end(), later.begin(), later.end());
    }
    // The NaN lies in the second segment, 7 s in.
    const auto audio = audioFrames(MediaSamples::tone(MediaTime(1000, 1), 12 * 48000,
        [](std::int64_t k) { return k == 7 * 48000 ? std::numeric_limits<float>::quiet_NaN() : MediaSamples::sine(k); }));
    const QString file = path("nan.mp4");
    const auto written = m_writer.write(ReplaySnapshot {frames, audio, {}}, file);
    // gtest evaluates what follows << only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(written.has_value()) << written.error().description().toStdString();
    EXPECT_EQ(countLines(storageLines(m_log), "Falling back to a video-only clip after audio failure"), 1);
    // 6 × 60 frames: the second attempt starts over and writes the whole video, not just what the
    // failed attempt had left to do.
    EXPECT_EQ(MediaTools::packetLines(file, "v:0").size(), 360);
    EXPECT_NEAR(streamDuration(file, "video"), 12.0, 0.01);
    EXPECT_TRUE(MediaTools::probedStreams(MediaTools::probe(file), "audio").isEmpty());
}

TEST_F(ClipWriterTest, TimestampsThatGoBackwardsOrOverflowAreRefused)
{
    auto backwards = video();
    // Frame 11 now comes before frame 10, so the times step back by 1/30 s. The first frame is
    // still the keyframe, so the error arises while writing and not in the choice of usable
    // frames.
    std::swap(backwards[10], backwards[11]);

    // The second frame lies so far from the first that moving it onto the
    // clip's timeline overflows.
    auto at = [&](std::size_t index, MediaTime time) {
        return *BufferedVideoFrame::make(*m_a[index].withTiming({time, time, MediaTime(1, 30)}));
    };
    // The distance between the two times is close to 2^64, about twice what a signed 64-bit value
    // can hold, so subtracting the clip's start from the second frame overflows.
    const std::vector<BufferedVideoFrame> overflowing {at(0, MediaTime(std::numeric_limits<std::int64_t>::min() + 10, 1)),
        at(1, MediaTime(std::numeric_limits<std::int64_t>::max() - 10, 1))};

    const struct
    {
        const char *name;
        std::vector<BufferedVideoFrame> frames;
        QString message;
    } cases[] = {
        {"backwards", backwards, "the writer rejected a frame"},
        {"overflow", overflowing, "a frame could not be retimed"},
    };
    for (const auto &item : cases) {
        // With audio the writer tries again without it, but the bad frame is still there. Both
        // variants must therefore end in the same video error and leave no file.
        for (const bool withAudio : {false, true}) {
            const QString file = path(QStringLiteral("%1-%2.mp4").arg(item.name).arg(withAudio));
            const auto audio = withAudio ? tone(item.frames.front().presentationTime, 1.0) : std::vector<BufferedAudioFrame>();
            const auto written = m_writer.write(ReplaySnapshot {item.frames, audio, {}}, file);
            ASSERT_FALSE(written.has_value()) << item.name;
            EXPECT_EQ(written.error(), ClipWriter::WriterError::writeFailed(item.message)) << item.name << " " << withAudio;
            EXPECT_FALSE(QFileInfo::exists(file)) << item.name;
        }
    }
}

TEST_F(ClipWriterTest, OneFeederFailingWhileTheOtherIsMidBlockEndsTheAttemptCleanly)
{
    // In whole seconds this value has room for only ten more seconds downwards, so subtracting a
    // clip start of 1000 s goes below the range of 64 bits.
    constexpr auto far = std::numeric_limits<std::int64_t>::min() + 10;
    // The first frame's decode time lies so far back that it cannot be moved
    // onto the clip's timeline: the video feeder fails at once.
    auto farDecodeTime = video(1000);
    // Only the decode time is replaced. The presentation time stays at 1000 s, so the frame still
    // counts as the usable start of the clip.
    farDecodeTime.front() = *BufferedVideoFrame::make(
        *m_a[0].withTiming({farDecodeTime.front().presentationTime, MediaTime(far, 1), farDecodeTime.front().duration}));
    // One long block: the audio feeder spends a while copying it onto the
    // clip's timeline, so it is still at work when the video feeder fails.
    const auto longBlock = audioFrames(MediaSamples::tone(
        MediaTime(1000, 1), 20 * 48000, [](std::int64_t k) { return MediaSamples::sine(k); }, 20 * 48000));
    // A microphone block whose time cannot be moved either: the audio feeder
    // fails while the video feeder is released with most of its frames to go.
    const float silence[480] = {};
    // Used without system audio in the second case, so this block is all the audio there is and
    // its failure ends the whole audio side.
    const auto farMicrophone = audioFrames({*AudioSampleBuffer::makeNormalized(silence, silence, MediaTime(far, 1))});

    const struct
    {
        const char *name;
        ReplaySnapshot snapshot;
        bool fallbackWritten;
    } cases[] = {
        {"video fails, audio mid-block", {farDecodeTime, longBlock, {}}, false},
        {"audio fails, video mid-run", {video(1000), {}, farMicrophone}, true},
    };
    for (const auto &item : cases) {
        const qsizetype seen = storageLines(m_log).size();
        const QString file = path(QString::fromLatin1(item.name) + ".mp4");
        const auto written = m_writer.write(item.snapshot, file);
        // Both cases fall back once, whichever feeder failed. The retry helps only in the second
        // case, since dropping the audio does not repair a video frame.
        EXPECT_EQ(countLines(storageLines(m_log, seen), "Falling back to a video-only clip after audio failure"), 1) << item.name;
        if (!item.fallbackWritten) {
            ASSERT_FALSE(written.has_value()) << item.name;
            EXPECT_EQ(written.error(), ClipWriter::WriterError::writeFailed("a frame could not be retimed")) << item.name;
            EXPECT_FALSE(QFileInfo::exists(file)) << item.name;
            continue;
        }
        ASSERT_TRUE(written.has_value()) << item.name << ": " << written.error().description().toStdString();
        // The video-only clip is whole: every frame, read back from the start.
        EXPECT_EQ(MediaTools::packetLines(file, "v:0").size(), 60) << item.name;
        // Frames that the stopped attempt had already written must not show up here, neither as
        // extra length nor as missing pictures.
        EXPECT_NEAR(streamDuration(file, "video"), 2.0, 0.01) << item.name;
        auto reader = Mp4Reader::open(file);
        ASSERT_TRUE(reader.has_value()) << item.name;
        EXPECT_TRUE(reader->tracks(Mp4Reader::TrackType::audio).empty()) << item.name;
        const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
        ASSERT_EQ(tracks.size(), 1u) << item.name;
        // Decodes a picture as well, because a file can list the right number of packets and still
        // not be playable.
        EXPECT_TRUE(reader->firstVideoFrame(tracks.front()).has_value()) << item.name;
    }
}

QByteArray contents(const QString &file)
{
    // A file that cannot be opened gives an empty array, which differs from the non-empty contents
    // the tests expect, so a vanished file fails the comparison.
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A name someone took between its choice and the write is an error of its
// own, so the caller can take the next free name; it is no audio failure,
// so no video-only attempt follows. Whatever is at the path stays as it was.
TEST_F(ClipWriterTest, ATakenDestinationIsReportedAsSuchAndLeftUnchanged)
{
    const QString existing = path("taken.mp4");
    // The length is given because a zero byte sits in the middle and would otherwise end the array
    // there. 8 + 1 + 5 + 1 characters and the literal's closing zero make 16.
    const QByteArray precious("precious\0bytes\xff", 16);
    {
        // The inner block closes the file, so its bytes are on disk before the writer meets the
        // path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    ASSERT_TRUE(QFile::link(existing, path("link.mp4")));
    // The link's target does not exist, so a check that follows links would call the name free. It
    // is taken nevertheless, because the link itself occupies it.
    ASSERT_TRUE(QFile::link(path("nowhere.mp4"), path("dangling.mp4")));
    ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder.mp4"));

    for (const char *name : {"taken.mp4", "link.mp4", "dangling.mp4", "folder.mp4"}) {
        for (const bool withAudio : {false, true}) {
            const qsizetype seen = storageLines(m_log).size();
            const auto audio = withAudio ? tone(MediaTime::zero(), 2.0) : std::vector<BufferedAudioFrame>();
            const auto written = m_writer.write(ReplaySnapshot {video(), audio, {}}, path(name));
            ASSERT_FALSE(written.has_value()) << name;
            EXPECT_EQ(written.error().kind, Kind::destinationExists)
                << name << " " << withAudio << ": " << written.error().description().toStdString();
            // A second attempt would run into the same name, so a taken destination must end the
            // write at once, with or without audio.
            EXPECT_EQ(countLines(storageLines(m_log, seen), "Falling back to a video-only clip after audio failure"), 0)
                << name << " " << withAudio;
        }
    }
    EXPECT_EQ(contents(existing), precious);
    EXPECT_EQ(QFileInfo(path("link.mp4")).symLinkTarget(), existing);
    EXPECT_TRUE(QFileInfo(path("dangling.mp4")).isSymLink());
    // Had the writer opened the path through the dangling link, the missing target would have come
    // into being here.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere.mp4")));
    EXPECT_TRUE(QDir(path("folder.mp4")).isEmpty());
}

TEST_F(ClipWriterTest, AFileThatCannotBeCreatedGivesTheSystemsReason)
{
    // The folder "missing" does not exist and the writer is not expected to make it; the caller
    // has to provide the directory.
    const QString file = path("missing/clip.mp4");
    const auto written = m_writer.write(ReplaySnapshot {video(), {}, {}}, file);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, Kind::fileNotCreated);
    // The message names the file without its folder and ends with the system's own text for the
    // error.
    EXPECT_EQ(written.error().description(), "The file \u201cclip.mp4\u201d could not be created: No such file or directory.");
}

// A disk that fills up while the clip is written: no audio failure, so no
// video-only attempt, and nothing left behind.
TEST_F(ClipWriterTest, AFullDiskFailsAsSuchWithoutAVideoOnlyAttemptAndLeavesNoFile)
{
    // 64 KiB are far less than the 12 s clip below needs, so the space runs out during the write
    // and not when the file is created.
    SmallVolume volume(64 * 1024);
    // Mounting needs rights that an ordinary test run may not have. The test is then reported as
    // skipped, not as failed.
    if (!volume.isMounted())
        GTEST_SKIP() << "cannot mount a small volume here (needs root)";
    std::vector<BufferedVideoFrame> frames;
    for (std::int64_t loop = 0; loop < 6; ++loop) {
        const auto later = video(1000 + 2 * loop);
        frames.insert(frames.end(), later.begin(), later.end());
    }
    const auto written = m_writer.write(ReplaySnapshot {frames, tone(MediaTime(1000, 1), 12.0), {}}, volume.filePath("full.mp4"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, Kind::fileWriteFailed);
    // The system's number has to survive the way up through the writer, since the description and
    // isDiskFull() both depend on it.
    EXPECT_EQ(written.error().errorNumber, ENOSPC);
    EXPECT_EQ(written.error().description(), "Not enough disk space to save a clip.");
    const QStringList lines = storageLines(m_log);
    EXPECT_EQ(countLines(lines, "Falling back to a video-only clip after audio failure"), 0);
    EXPECT_EQ(countLines(lines, "Clip file could not be written: "), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(countLines(lines, "No space left on device"), 1);
    // The partial file is removed as well; on a full disk it would go on holding the space that is
    // missing.
    EXPECT_TRUE(QDir(volume.path()).isEmpty());
}

// Set while a test wants a file put at the path the moment the writer
// falls back to video only, between its two attempts.
QString intrusionPath;
// A Qt message handler is a plain function pointer and cannot capture anything, so the path and
// the earlier handler have to live at namespace scope.
QtMessageHandler loggedBefore = nullptr;

// Runs inside the writer's own log call, which puts the new file exactly between the end of the
// first attempt and the start of the second.
void intrudeOnFallback(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!intrusionPath.isEmpty() && text == "Falling back to a video-only clip after audio failure") {
        QFile file(intrusionPath);
        // NewOnly succeeds only if nothing is at the path. If the first attempt had left its file
        // behind, the text would not be written and the comparison of contents at the end of the
        // test would fail.
        if (file.open(QIODevice::NewOnly))
            file.write("someone else's");
    }
    // Passes each message on to the earlier handler, without which the log lines counted by the
    // test would be lost.
    loggedBefore(type, context, text);
}

// The fallback removes nothing by path: the failed attempt took away only
// its own file, and a file that appears before the second attempt is
// someone else's and stays; the second attempt reports the taken name.
TEST_F(ClipWriterTest, TheFallbackLeavesAFileThatAppearedBeforeIt)
{
    // Interleaved audio passes the settings but the track refuses it.
    const float samples[8] = {};
    const AudioSampleBuffer::Buffer one[] = {{2, std::as_bytes(std::span(samples))}};
    const auto interleaved
        = *AudioSampleBuffer::make(AudioStreamDescription::float32(48000, 2, false), one, 4, MediaTime::zero(), MediaTime(4, 48000));
    const BufferedAudioFrame refused {interleaved, MediaTime::zero(), MediaTime(4, 48000), 32};
    const QString file = path("contested.mp4");

    intrusionPath = file;
    loggedBefore = qInstallMessageHandler(intrudeOnFallback);
    // Also runs when an ASSERT leaves the test early. As a local it goes before the fixture's
    // members do, so the earlier handler is back in place before the log capture ends.
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(loggedBefore);
        intrusionPath.clear();
    });
    const auto written = m_writer.write(ReplaySnapshot {video(), {refused}, {}}, file);
    ASSERT_FALSE(written.has_value());
    // This is the error of the second attempt. The first failed on its audio, which on its own
    // would have led to a video-only clip.
    EXPECT_EQ(written.error().kind, Kind::destinationExists) << written.error().description().toStdString();
    EXPECT_EQ(countLines(storageLines(m_log), "Falling back to a video-only clip after audio failure"), 1);
    EXPECT_EQ(contents(file), "someone else's");
}

} // namespace

namespace {

// The whole road on this machine's real encoder: pictures → encoder → replay
// buffer → snapshot → clip writer → a file other tools read as H.264 + AAC.
TEST(ClipRoad, EncodedBufferedAndWrittenClipReadsBackEverywhere)
{
    ReplayBuffer buffer(3, 2'500'000);
    // The callback holds a reference to the buffer, so the buffer is declared first and outlives
    // the encoder.
    auto encoder = VideoEncoder::make(
        EncoderConfiguration {640, 360, 30, VideoCodec::h264, 2'500'000},
        [&buffer](const BufferedVideoFrame &frame) { buffer.append(frame); },
        [](const VideoEncoder::EncoderError &error) { ADD_FAILURE() << error.description().toStdString(); });
    ASSERT_TRUE(encoder.has_value()) << encoder.error().description().toStdString();
    for (int n = 0; n < 150; ++n) {
        const auto picture = PixelBuffer::allocate(640, 360, PixelFormat::nv12);
        ASSERT_TRUE(picture.has_value());
        // The brightness rises by 3 with each picture and wraps within 16 to 215, so neighbouring
        // pictures differ: picture 66 has 214 and picture 67 has 17. The fill covers bytesPerRow,
        // which may be more than the 640 visible pixels.
        std::memset(picture->planeData(0), 16 + (n * 3) % 200, std::size_t(picture->bytesPerRow(0)) * 360);
        // The second NV12 plane holds the colour at half the height, hence 180 rows. 128 is
        // neutral, so the pictures are grey.
        std::memset(picture->planeData(1), 128, std::size_t(picture->bytesPerRow(1)) * 180);
        (*encoder)->encode(*picture, MediaTime(n, 30), MediaTime(1, 30));
    }
    (*encoder)->invalidate();

    ReplaySnapshot snapshot = buffer.snapshot();
    ASSERT_FALSE(snapshot.video.empty());
    // The sound is added by hand and starts with the first frame still in the buffer. It takes its
    // length from the snapshot and not from the 5 s that were encoded, because the buffer may have
    // let older frames go.
    snapshot.audio = tone(snapshot.video.front().presentationTime, snapshot.duration());

    QTemporaryDir folder;
    folder.setAutoRemove(false); // kept for a look when this fails
    const QString file = folder.filePath("road.mp4");
    const auto written = ClipWriter().write(snapshot, file);
    ASSERT_TRUE(written.has_value()) << written.error().description().toStdString();

    const QJsonObject probe = probeH264AndAac(file);
    EXPECT_EQ(MediaTools::probedStreams(probe, "video").value(0)["width"].toInt(), 640);
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), snapshot.duration(), 0.05);
    EXPECT_TRUE(MediaTools::packetLines(file, "v:0").front().contains('K'));

    auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    EXPECT_TRUE(reader->firstVideoFrame(reader->tracks(Mp4Reader::TrackType::video).front()).has_value());

    // The library lists the written clip with its real length and a poster.
    ClipStore store(QUrl::fromLocalFile(folder.path()));
    // The library reads the folder from disk, so this checks that a finished clip is recognised
    // without any help from the writer.
    ASSERT_EQ(ClipFixtures::refreshAndWait(store), ClipStore::RefreshOutcome::listed);
    ASSERT_EQ(store.clips().size(), 1);
    EXPECT_NEAR(store.clips().front().duration, snapshot.duration(), 0.05);
    EXPECT_EQ(store.clips().front().fileSize, QFileInfo(file).size());
    const QImage poster = ClipThumbnailService::poster(file, store.clips().front().duration);
    ASSERT_FALSE(poster.isNull());
    EXPECT_EQ(poster.size(), QSize(640, 360));
    // Reached only when no ASSERT has ended the test before, so after such a failure the folder is
    // still there.
    folder.remove();
}

// Our own encoder with uneven frame times, a buffer fed as the capture feeds
// it, and a sound that stops a third of the way in while the stream runs on.
TEST(ClipRoad, ASoundThatStopsEarlyStillGivesAnAudioTrackAsLongAsTheVideo)
{
    ReplayBuffer buffer(6, 2'500'000);
    // The stream is reported as running from before the first picture and is never reported as
    // stopped. That open run is what entitles the clip to a full-length audio track after the
    // sound ends.
    buffer.systemAudioStarted(MediaTime(-1, 1));
    auto encoder = VideoEncoder::make(
        EncoderConfiguration {640, 360, 30, VideoCodec::h264, 2'500'000},
        [&buffer](const BufferedVideoFrame &frame) { buffer.append(frame); },
        [](const VideoEncoder::EncoderError &error) { ADD_FAILURE() << error.description().toStdString(); });
    ASSERT_TRUE(encoder.has_value()) << encoder.error().description().toStdString();
    const auto sound = tone(MediaTime::zero(), 2.0);
    for (const BufferedAudioFrame &block : sound)
        buffer.append(block);
    MediaTime time = MediaTime::zero();
    for (int n = 0; n < 180; ++n) {
        const auto picture = PixelBuffer::allocate(640, 360, PixelFormat::nv12);
        ASSERT_TRUE(picture.has_value());
        std::memset(picture->planeData(0), 16 + (n * 3) % 200, std::size_t(picture->bytesPerRow(0)) * 360);
        std::memset(picture->planeData(1), 128, std::size_t(picture->bytesPerRow(1)) * 180);
        // Each group of three pictures takes 50 + 25 + 25 = 100 ms, so 180 pictures cover 6 s, of
        // which the sound fills the first two.
        const MediaTime step(n % 3 == 0 ? 50 : 25, 1000); // 20 to 40 fps
        (*encoder)->encode(*picture, time, step);
        // The time is summed up because the steps vary; it cannot be worked out from n and a fixed
        // rate.
        time = time + step;
    }
    (*encoder)->invalidate();

    const ReplaySnapshot snapshot = buffer.snapshot();
    ASSERT_FALSE(snapshot.video.empty());
    // Guards the premise: if the buffered sound reached the end of the video, the silence check
    // below would prove nothing.
    ASSERT_LT(snapshot.audio.back().presentationTime + snapshot.audio.back().duration, MediaTime(5, 2)); // sound ended early
    QTemporaryDir folder;
    const QString file = folder.filePath("quiet end.mp4");
    const auto written = ClipWriter().write(snapshot, file);
    ASSERT_TRUE(written.has_value()) << written.error().description().toStdString();

    probeH264AndAac(file);
    const double videoLength = streamDuration(file, "video");
    EXPECT_NEAR(videoLength, snapshot.duration(), 0.05);
    EXPECT_NEAR(streamDuration(file, "audio"), videoLength, 0.05);
    const auto samples = MediaTools::decodedAudio(file);
    // The sound ends at 2 s on the capture clock, while the clip counts from its first kept frame.
    // If that frame were at 0.5 s, the sound would end 1.5 s into the clip.
    const double soundEnds = (MediaTime(2, 1) - snapshot.video.front().presentationTime).seconds();
    EXPECT_GT(rms(samples, 0.05, soundEnds - 0.05), 0.1);
    EXPECT_LT(rms(samples, soundEnds + 0.05, videoLength - 0.05), 0.01);
}

} // namespace
