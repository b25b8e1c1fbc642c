/*
 * Runs Mp4Reader on clips that ffmpeg makes in a temporary folder, so the expected durations,
 * sizes and colours follow from the commands that made them. A test opens a file, takes a Track
 * from tracks() and hands it back to firstVideoFrame or videoFrame to get a QImage. Failures come
 * back as error values: cannotOpen for a path that is no regular file, notMp4 for the wrong
 * content, cannotDecode for a track that gives no picture. Damaged and disguised files are written
 * byte by byte from a good clip.
 */
#include "platform/mp4/mp4_reader.h"

#include "tests/support/media_tools.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test has a folder of its own, deleted with the fixture, so tests can use the same file
// names without meeting each other's clips.
class Mp4ReaderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_folder.filePath(name); }

    // A 2 s clip: 320x240 at 30 fps H.264 with 48 kHz stereo AAC, index at the end.
    QString makeClip(const QString &name, const QStringList &extra = {})
    {
        const QString file = path(name);
        // The extra options stand after the codec options and before the output name, so ffmpeg
        // applies them to the output: "-an" drops the sound although an AAC encoder was named.
        const auto made = MediaTools::ffmpeg(QStringList {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-f", "lavfi",
                                                 "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:v", "libx264",
                                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}
            + extra + QStringList {file});
        // ASSERT_TRUE cannot be used in a function that returns a value. After a failed run the
        // name is returned all the same, and the caller's own check on open stops the test.
        EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        return file;
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        // Opening with WriteOnly empties an existing file first, so a loop can write the same name
        // again with shorter content.
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_folder;
};

TEST_F(Mp4ReaderTest, ReadsDurationTracksAndSize)
{
    auto reader = Mp4Reader::open(makeClip("clip.mp4"));
    ASSERT_TRUE(reader.has_value()) << Mp4Reader::description(reader.error()).toStdString();

    // AAC comes in frames of 1024 samples, 21 ms at 48 kHz, so lengths need not be exactly 2 s.
    EXPECT_NEAR(reader->duration(), 2.0, 0.05);
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].codec, "h264");
    EXPECT_EQ(video[0].naturalSize, QSize(320, 240));
    EXPECT_NEAR(video[0].duration, 2.0, 0.05);

    const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].codec, "aac");
    EXPECT_EQ(audio[0].sampleRate, 48000);
    EXPECT_EQ(audio[0].channelCount, 2);
    EXPECT_NEAR(audio[0].duration, 2.0, 0.05);
    EXPECT_NE(audio[0].index, video[0].index);

    EXPECT_TRUE(reader->tracks(Mp4Reader::TrackType::other).empty());
}

// Each track's own time range on the file's timeline: an audio track that
// begins late (an empty edit in its edit list) says where it starts.
TEST_F(Mp4ReaderTest, TracksSayWhereTheyBeginAndHowLongTheyLast)
{
    const QString late = path("late.mp4");
    // -itsoffset delays only the input that follows it: the tone runs from 2.5 s to 5.5 s within 6
    // s of picture.
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=6", "-itsoffset", "2.5", "-f",
        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", late});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();

    struct Case
    {
        QString file;
        double videoStart, videoDuration, audioStart, audioDuration;
    };
    // AAC priming puts the first audio packet a frame (21 ms) before the sound.
    const Case cases[] = {{makeClip("clip.mp4"), 0, 2, 0, 2}, {late, 0, 6, 2.5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto reader = Mp4Reader::open(c.file);
        ASSERT_TRUE(reader.has_value());
        const auto video = reader->tracks(Mp4Reader::TrackType::video);
        const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_NEAR(video[0].start, c.videoStart, 0.001);
        EXPECT_NEAR(video[0].duration, c.videoDuration, 0.05);
        // 0.03 s leaves room for that one priming frame; the video start has none and is held to 1
        // ms.
        EXPECT_NEAR(audio[0].start, c.audioStart, 0.03);
        EXPECT_NEAR(audio[0].duration, c.audioDuration, 0.05);
    }
}

TEST_F(Mp4ReaderTest, VideoOnlyFileHasNoAudioTrack)
{
    auto reader = Mp4Reader::open(makeClip("silent.mp4", {"-an"}));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->tracks(Mp4Reader::TrackType::video).size(), 1u);
    EXPECT_TRUE(reader->tracks(Mp4Reader::TrackType::audio).empty());
}

TEST_F(Mp4ReaderTest, FirstFrameDecodesToBgraWithItsColours)
{
    // A flat colour survives the YUV round trip within a few steps.
    const QString file = path("colour.mp4");
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060C0:size=64x48:rate=30:duration=1", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range", "tv", file});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();

    auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    const auto image = reader->firstVideoFrame(video[0]);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(64, 48));
    EXPECT_EQ(image->format(), QImage::Format_ARGB32);

    // Format_ARGB32 on little-endian: bytes B, G, R, A.
    const uchar *pixel = image->constScanLine(24) + 32 * 4;
    // 0x3060C0 is red 0x30, green 0x60 and blue 0xC0, so in memory the blue byte comes first. The
    // pixel is the centre of the 64x48 picture.
    EXPECT_NEAR(pixel[0], 0xC0, 6);
    EXPECT_NEAR(pixel[1], 0x60, 6);
    EXPECT_NEAR(pixel[2], 0x30, 6);
    EXPECT_EQ(pixel[3], 0xFF);

    // A second decode starts from the beginning again.
    EXPECT_TRUE(reader->firstVideoFrame(video[0]).has_value());
}

TEST_F(Mp4ReaderTest, AudioTrackIsNotAPicture)
{
    auto reader = Mp4Reader::open(makeClip("clip.mp4"));
    ASSERT_TRUE(reader.has_value());
    const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(reader->firstVideoFrame(audio[0]).error(), Mp4Reader::Error::cannotDecode);
    Mp4Reader::Track bogus;
    // A Track is plain data that a caller can fill in, so the reader has to check the index
    // against the file; this clip has only two tracks.
    bogus.index = 99;
    EXPECT_EQ(reader->firstVideoFrame(bogus).error(), Mp4Reader::Error::cannotDecode);
}

// Files named like clips that are something else must fail without reading
// anything they point at.
TEST_F(Mp4ReaderTest, RefusesWhatIsNotAnMp4File)
{
    const QString target = makeClip("target.mp4");
    // Reading inside a lambda closes the file again before ffmpeg opens it below.
    const QByteArray whole = [&] {
        QFile file(target);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Makes sure the clip was really read and is long enough for the 64-byte and half-length cuts
    // to be true cuts.
    ASSERT_GT(whole.size(), 4096);
    const QString mkv = path("matroska.mp4.mkv");
    // The streams are copied unchanged, so the container is all that differs from a clip that
    // opens.
    ASSERT_TRUE(MediaTools::ffmpeg({"-i", target, "-c", "copy", "-f", "matroska", mkv}).succeeded);
    QFile mkvFile(mkv);
    ASSERT_TRUE(mkvFile.open(QIODevice::ReadOnly));

    // The playlist and the concat script name target, a clip that does open. A reader that
    // followed them would therefore succeed, and the test would notice, rather than fail for some
    // other reason.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty.mp4", QByteArray()},
        {"playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + target.toUtf8() + "\n#EXT-X-ENDLIST\n"},
        {"remote.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:9/clip.mp4\n#EXT-X-ENDLIST\n"},
        {"concat.mp4", "ffconcat version 1.0\nfile '" + target.toUtf8() + "'\n"},
        {"text.mp4", "just some text, not a movie\n"},
        {"header-only.mp4", whole.left(64)},
        // Index at the end (no faststart): half a file has no index at all.
        {"truncated.mp4", whole.left(whole.size() / 2)},
        {"matroska.mp4", mkvFile.readAll()},
    };
    for (const auto &item : cases) {
        writeFile(item.name, item.bytes);
        const auto reader = Mp4Reader::open(path(item.name));
        ASSERT_FALSE(reader.has_value()) << item.name;
        EXPECT_EQ(reader.error(), Mp4Reader::Error::notMp4) << item.name;
    }
}

TEST_F(Mp4ReaderTest, RefusesWhatIsNotARegularFile)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // it the plain way would hang here instead of returning an error.
    const QString fifo = path("pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder.mp4"));

    for (const QString &name : {QStringLiteral("missing.mp4"), QStringLiteral("pipe.mp4"), QStringLiteral("folder.mp4")}) {
        const auto reader = Mp4Reader::open(path(name));
        ASSERT_FALSE(reader.has_value()) << name.toStdString();
        EXPECT_EQ(reader.error(), Mp4Reader::Error::cannotOpen) << name.toStdString();
    }
}

TEST_F(Mp4ReaderTest, TruncatedFaststartFileFailsCleanlyOrReadsWhatIsThere)
{
    // Index first: a cut-off media section leaves a readable index whose
    // samples point past the end. Reading must not crash or hang.
    const QString file = makeClip("faststart.mp4", {"-movflags", "+faststart"});
    QFile whole(file);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    for (const qint64 keep : {qint64(2000), whole.size() / 3}) {
        // Reading moves the file position, so without going back the second cut would begin at
        // byte 2000 and not hold the start of the clip.
        whole.seek(0);
        writeFile("cut.mp4", whole.read(keep));
        auto reader = Mp4Reader::open(path("cut.mp4"));
        if (!reader.has_value()) {
            EXPECT_EQ(reader.error(), Mp4Reader::Error::notMp4);
            continue;
        }
        // Once the file opens, both outcomes are allowed: a full-size picture if the first samples
        // survived the cut, cannotDecode if they did not. A picture of another size is neither.
        for (const auto &track : reader->tracks(Mp4Reader::TrackType::video)) {
            const auto image = reader->firstVideoFrame(track);
            if (image.has_value())
                EXPECT_EQ(image->size(), QSize(320, 240));
            else
                EXPECT_EQ(image.error(), Mp4Reader::Error::cannotDecode);
        }
    }
}

// Which of red, green and blue dominates the picture's centre.
char dominantColour(const QImage &image)
{
    // The limits of 160 and 90 leave room for coding losses but reject mixtures: an even blend of
    // red and green, about (128, 128, 0), gives '?', which matches no expected colour.
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    if (centre.red() > 160 && centre.green() < 90 && centre.blue() < 90)
        return 'r';
    if (centre.green() > 160 && centre.red() < 90 && centre.blue() < 90)
        return 'g';
    if (centre.blue() > 160 && centre.red() < 90 && centre.green() < 90)
        return 'b';
    return '?';
}

TEST_F(Mp4ReaderTest, FrameAtTimeTakesThePictureShownThen)
{
    // One second each of red, green and blue, a keyframe every second.
    const QString file = path("rgb.mp4");
    // Lime is used because ffmpeg's "green" is only half bright (0, 128, 0) and would miss the
    // limit of 160. At 30 fps, "-g 30" puts keyframes at 0, 1 and 2 s, right where the colours
    // change.
    const auto made = MediaTools::ffmpeg({"-filter_complex",
        "color=c=red:s=320x240:r=30:d=1[r];color=c=lime:s=320x240:r=30:d=1[g];color=c=blue:s=320x240:r=30:d=1[b];"
        "[r][g][b]concat=n=3:v=1:a=0",
        "-g", "30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].rotation, 0);

    // The tolerance is how far, in seconds, the picture may lie from the time asked for. 1.5 s
    // with 0.2 spans 1.3 to 1.7 s, green throughout, so any picture in reach will do; 1.9 s with
    // none must not slip to the blue keyframe at 2 s.
    const struct
    {
        double seconds;
        double tolerance;
        char colour;
    } cases[] = {
        {0.0, 0.0, 'r'},
        {0.5, 0.2, 'r'},
        {1.5, 0.2, 'g'},
        {1.9, 0.0, 'g'},
        {2.5, 0.2, 'b'},
        {2.5, 1.0, 'b'}, // decoding starts at the keyframe at 2 s
        {100.0, 0.0, 'b'}, // past the end: the last picture
        {-3.0, 0.0, 'r'},
    };
    for (const auto &item : cases) {
        const auto image = reader->videoFrame(video[0], item.seconds, item.tolerance, QSize(640, 360));
        ASSERT_TRUE(image.has_value()) << item.seconds;
        EXPECT_EQ(image->size(), QSize(320, 240)) << "never scaled up";
        EXPECT_EQ(dominantColour(*image), item.colour) << item.seconds << " s, tolerance " << item.tolerance;
    }

    const auto small = reader->videoFrame(video[0], 1.5, 0.2, QSize(160, 160));
    ASSERT_TRUE(small.has_value());
    // The picture is fitted into the box with its shape kept: 320x240 into 160x160 scales by the
    // smaller of 0.5 and 0.67, giving 160x120.
    EXPECT_EQ(small->size(), QSize(160, 120));
    EXPECT_EQ(dominantColour(*small), 'g');
}

TEST_F(Mp4ReaderTest, FrameAtTimeIsTurnedAsTheTrackSays)
{
    // Left half red, right half blue, marked to be shown turned a quarter.
    const QString plain = path("halves.mp4");
    ASSERT_TRUE(
        MediaTools::ffmpeg({"-filter_complex", "color=c=red:s=320x240:r=30:d=1[a];color=c=blue:s=160x240:r=30:d=1[b];[a][b]overlay=x=160",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain})
            .succeeded);
    const QString turned = path("turned.mp4");
    // Only the turn is added; the coded pictures are copied and stay 320x240.
    ASSERT_TRUE(MediaTools::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}).succeeded);
    // ffmpeg's own turned rendering is the reference.
    const QString reference = path("reference.png");
    ASSERT_TRUE(MediaTools::ffmpeg({"-i", turned, "-frames:v", "1", reference}).succeeded);
    const QImage expected(reference);
    // This also proves that the turn was recorded: without it the reference would still be
    // 320x240, and the comparison below would test nothing.
    ASSERT_EQ(expected.size(), QSize(240, 320));

    auto reader = Mp4Reader::open(turned);
    ASSERT_TRUE(reader.has_value());
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(video.size(), 1u);
    // naturalSize is the size before turning; the turn is reported apart from it, and videoFrame
    // applies it.
    EXPECT_EQ(video[0].naturalSize, QSize(320, 240));
    EXPECT_NE(video[0].rotation, 0);

    const auto image = reader->videoFrame(video[0], 0, 0, QSize(640, 360));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(240, 320));
    // After a quarter turn the left and right halves lie above and below y = 160, and there is one
    // spot in each. A turn the wrong way round would swap red and blue.
    for (const QPoint spot : {QPoint(120, 60), QPoint(120, 260)}) {
        const QColor ours = image->pixelColor(spot);
        const QColor theirs = expected.pixelColor(spot);
        EXPECT_NEAR(ours.red(), theirs.red(), 24) << spot.y();
        EXPECT_NEAR(ours.blue(), theirs.blue(), 24) << spot.y();
    }
    // The box applies to the turned picture: 240x320 into a height of 160 scales by 0.5 to
    // 120x160. Fitting before the turn would give about 160x213.
    const auto fitted = reader->videoFrame(video[0], 0, 0, QSize(640, 160));
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(fitted->size(), QSize(120, 160));
}

TEST_F(Mp4ReaderTest, FrameAtTimeOfAnAudioTrackFails)
{
    auto reader = Mp4Reader::open(makeClip("clip.mp4"));
    ASSERT_TRUE(reader.has_value());
    const auto audio = reader->tracks(Mp4Reader::TrackType::audio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(reader->videoFrame(audio[0], 1, 1, QSize(64, 64)).error(), Mp4Reader::Error::cannotDecode);
}

TEST(Mp4ReaderErrors, DescriptionsAreSentences)
{
    // The errors are listed by hand, so a new one is covered only once it is added here.
    for (const auto error : {Mp4Reader::Error::cannotOpen, Mp4Reader::Error::notMp4, Mp4Reader::Error::cannotDecode})
        EXPECT_TRUE(Mp4Reader::description(error).endsWith('.'));
}

} // namespace
