/*
 * Reads tracks, whole or in stretches, through Mp4TrackReader from clips made by ffmpeg. The Track
 * to open comes from Mp4Reader; then nextPicture or nextAudio is called until it returns nothing,
 * and status() afterwards tells a complete read from a broken one. Most tests drain the reader
 * into a Totals and compare it with counts worked out from the clip. Times are MediaTime fractions
 * counted from the start of the stretch, so many of them can be compared exactly.
 */
#include "platform/mp4/mp4_track_reader.h"

#include "tests/support/media_tools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Status = Mp4TrackReader::Status;
using TrackType = Mp4Reader::TrackType;

// Sums up one drained track. With a count of 0 the two times were never set, so they mean
// something only after at least one picture or block.
struct Totals
{
    int count = 0;
    MediaTime firstTime;
    MediaTime end; // last time + duration
    std::int64_t samples = 0;
    // Cleared when an item begins before the previous one has ended. A gap between items does not
    // clear it.
    bool ordered = true;
};

class Mp4TrackReaderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_folder.filePath(name); }

    // 2 s of 320x240 at 30 fps H.264 with a 440 Hz tone in 48 kHz stereo AAC.
    QString makeClip(const QString &name, const QStringList &audio = {"-ac", "2", "-ar", "48000"})
    {
        const QString file = path(name);
        // A keyframe every 15 frames is one every half second. With the index at the front, a clip
        // cut in half still opens and lists its tracks, which the truncation test relies on.
        const auto made = MediaTools::ffmpeg(QStringList {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-f", "lavfi",
                                                 "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                                                 "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}
            + audio + QStringList {file});
        EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        return file;
    }

    // Opens the file only to fetch the first track of a type; the Track goes on being used after
    // this reader is gone. On failure the test is marked failed and an empty Track is returned.
    static Mp4Reader::Track track(const QString &file, TrackType type)
    {
        auto reader = Mp4Reader::open(file);
        EXPECT_TRUE(reader.has_value());
        if (!reader)
            return {};
        const auto tracks = reader->tracks(type);
        EXPECT_FALSE(tracks.empty());
        return tracks.empty() ? Mp4Reader::Track {} : tracks.front();
    }

    static Totals readVideo(Mp4TrackReader &reader)
    {
        Totals totals;
        while (auto picture = reader.nextPicture()) {
            EXPECT_EQ(picture->pixels.format(), PixelFormat::nv12);
            if (totals.count == 0)
                totals.firstTime = picture->presentationTime;
            else if (picture->presentationTime < totals.end)
                totals.ordered = false;
            // Moved on only after the comparison above, which needs the end of the previous
            // picture.
            totals.end = picture->presentationTime + picture->duration;
            ++totals.count;
        }
        return totals;
    }

    static Totals readAudio(Mp4TrackReader &reader)
    {
        Totals totals;
        while (auto block = reader.nextAudio()) {
            EXPECT_EQ(block->formatDescription(), AudioStreamDescription::normalized());
            if (totals.count == 0)
                totals.firstTime = block->presentationTime();
            else if (block->presentationTime() < totals.end)
                totals.ordered = false;
            totals.end = block->presentationTime() + block->duration();
            // Samples are counted per channel: 2 s of stereo at 48 kHz come to 96000, not 192000.
            totals.samples += block->sampleCount();
            ++totals.count;
        }
        return totals;
    }

    QTemporaryDir m_folder;
};

TEST_F(Mp4TrackReaderTest, ReadsAWholeVideoTrackInOrder)
{
    const QString file = makeClip("clip.mp4");
    auto reader = Mp4TrackReader::open(file, track(file, TrackType::video));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->type(), TrackType::video);

    const Totals totals = readVideo(*reader);
    EXPECT_EQ(reader->status(), Status::completed);
    EXPECT_EQ(totals.count, 60);
    EXPECT_EQ(totals.firstTime, MediaTime::zero());
    EXPECT_EQ(totals.end, MediaTime(2, 1));
    EXPECT_TRUE(totals.ordered);
    // A reader serves the one track it was opened with; asking it for the other kind gives
    // nothing.
    EXPECT_FALSE(reader->nextAudio().has_value());
}

TEST_F(Mp4TrackReaderTest, ReadsAWholeAudioTrackAsNormalizedBlocks)
{
    const QString file = makeClip("clip.mp4");
    auto reader = Mp4TrackReader::open(file, track(file, TrackType::audio));
    ASSERT_TRUE(reader.has_value());

    const Totals totals = readAudio(*reader);
    EXPECT_EQ(reader->status(), Status::completed);
    EXPECT_EQ(totals.firstTime, MediaTime::zero());
    // The coded sound need not end exactly at 2 s, so one AAC frame of 1024 samples is allowed
    // either way.
    EXPECT_NEAR(double(totals.samples), 96000, 1024);
    EXPECT_TRUE(totals.ordered);
    EXPECT_FALSE(reader->nextPicture().has_value());
}

TEST_F(Mp4TrackReaderTest, AnyChannelCountAndRateBecomeStereoAt48k)
{
    const QString file = makeClip("mono.mp4", {"-ac", "1", "-ar", "22050"});
    auto reader = Mp4TrackReader::open(file, track(file, TrackType::audio));
    ASSERT_TRUE(reader.has_value());

    double energy = 0;
    std::int64_t samples = 0;
    while (auto block = reader->nextAudio()) {
        // The channels come in separate buffers, left in 0 and right in 1. From a mono source both
        // must hold the same samples.
        ASSERT_EQ(block->bufferCount(), 2u);
        const auto left = block->floats(0);
        const auto right = block->floats(1);
        for (std::size_t i = 0; i < left.size(); ++i) {
            EXPECT_FLOAT_EQ(left[i], right[i]);
            energy += double(left[i]) * left[i];
        }
        samples += block->sampleCount();
    }
    EXPECT_EQ(reader->status(), Status::completed);
    EXPECT_NEAR(double(samples), 96000, 2048);
    // This is the mean square of the left channel; 0.001 corresponds to an RMS level of about
    // 0.03.
    EXPECT_GT(energy / double(samples), 0.001); // the tone is there, not silence
}

TEST_F(Mp4TrackReaderTest, AStretchReadsAsIfItWereAFileOfItsOwn)
{
    const QString file = makeClip("clip.mp4");
    // The second number is a duration, not an end: the stretch runs from 0.5 s to 1.5 s and holds
    // 30 pictures.
    const Mp4TrackReader::Range range {0.5, 1.0};

    auto video = Mp4TrackReader::open(file, track(file, TrackType::video), range);
    ASSERT_TRUE(video.has_value());
    const Totals pictures = readVideo(*video);
    EXPECT_EQ(video->status(), Status::completed);
    EXPECT_EQ(pictures.count, 30);
    EXPECT_EQ(pictures.firstTime, MediaTime::zero());
    EXPECT_EQ(pictures.end, MediaTime(1, 1));

    auto audio = Mp4TrackReader::open(file, track(file, TrackType::audio), range);
    ASSERT_TRUE(audio.has_value());
    const Totals blocks = readAudio(*audio);
    EXPECT_EQ(audio->status(), Status::completed);
    EXPECT_EQ(blocks.firstTime, MediaTime::zero());
    // Exact, unlike the whole track above: both ends of the stretch fall inside the sound, so it
    // is cut to the sample.
    EXPECT_EQ(blocks.samples, 48000);
    EXPECT_EQ(blocks.end, MediaTime(1, 1));
}

// A track that begins after the stretch does keeps its distance from the
// stretch's start: its first sound comes that much in.
TEST_F(Mp4TrackReaderTest, ALateAudioTrackIsTimedFromTheStretchStart)
{
    const QString file = path("late.mp4");
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=6", "-itsoffset", "2.5", "-f",
        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", file});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();

    struct Case
    {
        Mp4TrackReader::Range range;
        double firstSound;
    };
    // The sound lasts from 2.5 s to 5.5 s in the file. A stretch from 1.5 s therefore hears it 1.0
    // s in, while one from 3 s begins in the middle of it and hears it at once.
    const Case cases[] = {{{0, 4}, 2.5}, {{1.5, 2.5}, 1.0}, {{3, 1}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.start << "+" << c.range.duration);
        auto audio = Mp4TrackReader::open(file, track(file, TrackType::audio), c.range);
        ASSERT_TRUE(audio.has_value());
        // Negative means not found yet. The search stops at the first loud sample, but the outer
        // loop reads on, since the status is completed only once the track is drained.
        double firstSound = -1;
        MediaTime end = MediaTime::zero();
        while (auto block = audio->nextAudio()) {
            EXPECT_GE(block->presentationTime(), end);
            end = block->presentationTime() + block->duration();
            const auto left = block->floats(0);
            for (std::size_t i = 0; i < left.size() && firstSound < 0; ++i) {
                if (std::abs(left[i]) > 0.05)
                    firstSound = block->presentationTime().seconds() + double(i) / 48000;
            }
        }
        EXPECT_EQ(audio->status(), Status::completed);
        // A sine may be near zero where the stretch begins. One period at 440 Hz is 2.3 ms, so a
        // loud sample has to come within the 3 ms allowed.
        EXPECT_NEAR(firstSound, c.firstSound, 0.003);
        EXPECT_LE(end.seconds(), c.range.duration + 1e-9);
    }
}

TEST_F(Mp4TrackReaderTest, AFrameOverlappingTheStartBeginsAtZero)
{
    const QString file = makeClip("clip.mp4");
    // 0.51 s falls inside the picture shown from 0.5 s to 0.5333 s.
    auto video = Mp4TrackReader::open(file, track(file, TrackType::video), {0.51, 0.2});
    ASSERT_TRUE(video.has_value());
    const Totals pictures = readVideo(*video);
    EXPECT_EQ(pictures.firstTime, MediaTime::zero());
    // The stretch ends at 0.71 s, inside the picture that begins at 0.70 s, so that last picture
    // is cut short to make exactly 0.2 s.
    EXPECT_EQ(pictures.end, MediaTime(20, 100));
    // At 30 fps these are pictures 15 to 21, beginning at 0.50 s to 0.70 s; the first and the last
    // are only partly inside.
    EXPECT_EQ(pictures.count, 7);
}

// Frames reordered (B-frames) at variable times: a sample's duration in the
// file is the gap to the next decode time, not how long its picture shows.
// Each picture lasts until the next one begins, so a stretch starting inside
// a picture that shows long begins with it.
TEST_F(Mp4TrackReaderTest, PicturesAtVariableTimesLastUntilTheNextOne)
{
    const QString file = path("variable.mp4");
    // In threes: at 0, 4 and 37 ms of every 60 ms, for 1.2 s.
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=90", "-vf",
        "settb=1/90000,setpts='(floor(N/3)*0.06+0.004*eq(mod(N\\,3)\\,1)+0.037*eq(mod(N\\,3)\\,2))/TB'", "-fps_mode", "passthrough",
        "-enc_time_base:v", "1/90000", "-video_track_timescale", "90000", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-t", "1.2",
        file});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    std::vector<std::int64_t> ticks;
    for (const auto &packet : MediaTools::packetTimes(file, "v:0"))
        ticks.push_back(packet.pts);
    // Packets are listed in decode order, which B-frames make differ from display order. Sorted,
    // ticks[i] is the time of the i-th picture shown.
    std::ranges::sort(ticks);
    // 1.2 s holds 20 groups of 60 ms with three pictures each.
    ASSERT_GE(ticks.size(), 60u);

    struct Case
    {
        const char *name;
        Mp4TrackReader::Range range;
        std::size_t first; // the source picture the stretch begins with
    };
    // Picture 25 shows from 0.484 s to 0.517 s, though its sample in the file
    // lasts about 20 ms; picture 24 from 0.48 s to 0.484 s.
    for (const Case c : {Case {"the whole track", {}, 0}, Case {"from inside a long picture", {0.51, 0.3}, 25},
             Case {"from inside a short one", {0.482, 0.3}, 24}}) {
        SCOPED_TRACE(c.name);
        auto reader = Mp4TrackReader::open(file, track(file, TrackType::video), c.range);
        ASSERT_TRUE(reader.has_value());
        // Taken in the track's own 1/90000 s units, so that the differences below are exact and
        // can be compared for equality.
        const MediaTime start = MediaTime::fromSeconds(c.range.start, 90000);
        std::size_t index = c.first;
        while (auto picture = reader->nextPicture()) {
            ASSERT_LT(index, ticks.size());
            const MediaTime source(ticks[index], 90000);
            // The last picture has no successor; the invalid time makes the check of its duration
            // below be skipped.
            const MediaTime next = index + 1 < ticks.size() ? MediaTime(ticks[index + 1], 90000) : MediaTime::invalid();
            // The first picture began before the stretch and is moved to zero. The others keep
            // their distance from its start: picture 26, at 0.517 s, comes at 0.007 s in the
            // stretch from 0.51 s.
            EXPECT_EQ(picture->presentationTime, index == c.first ? MediaTime::zero() : source - start) << "picture " << index;
            // A picture still showing when the stretch ends is cut there, so its length is
            // compared with the gap to the next one only if that next one begins within the
            // stretch. A range without a finite duration has no such limit.
            if (next.isNumeric() && (!std::isfinite(c.range.duration) || next - start <= MediaTime::fromSeconds(c.range.duration, 90000))) {
                EXPECT_EQ(picture->presentationTime + picture->duration, next - start) << "picture " << index;
            }
            ++index;
        }
        EXPECT_EQ(reader->status(), Status::completed);
        // Guards against a loop that ends early and so checks next to nothing. A stretch of 0.3 s
        // holds about 15 pictures.
        EXPECT_GT(index, c.first + 10);
    }
}

TEST_F(Mp4TrackReaderTest, ATruncatedFileFailsInsteadOfEndingEarly)
{
    const QString file = makeClip("clip.mp4");
    QFile cut(file);
    ASSERT_TRUE(cut.resize(cut.size() / 2));

    for (const TrackType type : {TrackType::video, TrackType::audio}) {
        auto reader = Mp4TrackReader::open(file, track(file, type));
        ASSERT_TRUE(reader.has_value());
        if (type == TrackType::video)
            readVideo(*reader);
        else
            readAudio(*reader);
        // A broken read ends with an empty result just like a complete one, so the status is the
        // only thing that tells them apart.
        EXPECT_EQ(reader->status(), Status::failed);
    }
}

TEST_F(Mp4TrackReaderTest, RefusesBadRangesTracksAndFiles)
{
    const QString file = makeClip("clip.mp4");
    const auto video = track(file, TrackType::video);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // NaN makes every ordered comparison false, so a test such as duration <= 0 does not catch it;
    // that is why it stands here in both places.
    const Mp4TrackReader::Range bad[] = {{nan, 1}, {-1, 1}, {infinity, 1}, {0, 0}, {0, -1}, {0, nan}};
    for (const auto &range : bad)
        EXPECT_EQ(Mp4TrackReader::open(file, video, range).error(), Mp4Reader::Error::cannotDecode) << range.start << " " << range.duration;

    Mp4Reader::Track missing = video;
    missing.index = 7;
    EXPECT_EQ(Mp4TrackReader::open(file, missing).error(), Mp4Reader::Error::cannotDecode);

    QFile text(path("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    // The text may still sit in QFile's buffer; closing writes it out before the reader opens the
    // file by name.
    text.close();
    EXPECT_EQ(Mp4TrackReader::open(text.fileName(), video).error(), Mp4Reader::Error::notMp4);
    EXPECT_EQ(Mp4TrackReader::open(path("absent.mp4"), video).error(), Mp4Reader::Error::cannotOpen);
}

TEST_F(Mp4TrackReaderTest, TracksReportTheirFrameRate)
{
    const QString file = makeClip("clip.mp4");
    EXPECT_DOUBLE_EQ(track(file, TrackType::video).frameRate, 30.0);
    EXPECT_EQ(track(file, TrackType::audio).frameRate, 0.0);
}

} // namespace
