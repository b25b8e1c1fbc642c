/*
 * Runs clip compression end to end on real media: ffmpeg generates a source in a temporary folder,
 * compress() works on it, and the outcome is judged from the returned result or error, from what a
 * probe reads in the output, and from which files the folder holds afterwards. The fixture owns
 * the folder and a compressor, and its helpers build sources, list the folder and check that a
 * copy plays. Listings include hidden files, because a running pass writes to a hidden file that
 * must not outlive a failure or a stop. Two tests run compress() on another thread, so that the
 * test thread can act while the pass is at work.
 */
#include "Kelvane/clips/clip_compressor.h"

#include "Kelvane/clips/clip_export_service.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_tools.h"
#include "tests/support/small_volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using Kind = ClipCompressor::CompressionError::Kind;

// The log category by which captured lines are filtered. It has to be the one the compressor logs
// under: with another name the line counts would come out as zero, and the check that no pass was
// logged would hold for the wrong reason.
constexpr const char *storage = "app.kelvane.Kelvane.Storage";

// Megabytes are decimal here: the tests hold the copy made with targetSize(1) to 1'000'000 bytes,
// not 1'048'576.
CompressionSettings targetSize(int megabytes, bool keepsOriginal = true, VideoCodec codec = VideoCodec::h264)
{
    return {.mode = CompressionMode::targetSize, .targetMegabytes = megabytes, .codec = codec, .keepsOriginal = keepsOriginal};
}

// The percentage takes the place of a size target, so a copy made this way can come out larger
// than its source.
CompressionSettings quality(int percent, bool keepsOriginal = true)
{
    return {.mode = CompressionMode::quality, .qualityPercent = percent, .codec = VideoCodec::h264, .keepsOriginal = keepsOriginal};
}

// GoogleTest builds a fresh fixture for each test, so the folder starts empty and a test can
// compare entries() with an exact list of names.
class ClipCompressorTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_folder.filePath(name); }

    // A clip like a capture's: noisy moving picture at a high bitrate, a
    // keyframe every 2 s, stereo AAC.
    QString makeClip(const QString &name, double seconds, const QString &size = QStringLiteral("1280x720"), bool audio = true,
        const QString &bitrate = QStringLiteral("8M"))
    {
        const QString file = path(name);
        // The noise changes from frame to frame, which keeps the picture costly to encode; a plain
        // test pattern would compress to very little and leave nothing to shrink.
        QStringList arguments {
            "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30:duration=%2,noise=alls=30:allf=t").arg(size).arg(seconds)};
        // The sine wave is a second input, so it has to be added before the video encoder options
        // and the output file. Left out, the clip has no audio track at all rather than a silent
        // one.
        if (audio)
            arguments += {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-c:a",
                "aac", "-ac", "2"};
        // At 30 frames a second, a keyframe interval of 60 frames gives the 2 s spacing. The
        // output name has to come last.
        arguments += {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", bitrate, "-g", "60", "-pix_fmt", "yuv420p", file};
        const auto made = MediaTools::ffmpeg(arguments);
        // An ASSERT cannot be used in a function that returns a value. When ffmpeg fails, the test
        // is marked as failed but goes on with a path that may not exist.
        EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        return file;
    }

    // Sorted by name so that it can be compared with a literal list. A space sorts before a dot,
    // which is why "Clip (compressed).mp4" is expected ahead of "Clip.mp4".
    QStringList entries() const { return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }

    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        // A file that cannot be opened reads as empty, so a clip that has vanished shows up as a
        // mismatch against its saved bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The copy plays: one video track (and audio when asked), every sample decodes.
    static void expectPlays(const QString &file, const QString &codec, bool withAudio)
    {
        const QJsonObject probe = MediaTools::probe(file);
        const auto video = MediaTools::probedStreams(probe, "video");
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_EQ(video.size(), 1) << file.toStdString();
        EXPECT_EQ(video[0].value("codec_name").toString(), codec);
        EXPECT_EQ(MediaTools::probedStreams(probe, "audio").size(), withAudio ? 1 : 0);
        // The probe reports the duration as text, so it is read as a string before it becomes a
        // number.
        const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
        // The expected duration is the copy's own, so this checks that the file agrees with
        // itself; it does not compare its length with the source's.
        EXPECT_TRUE(ClipExportService::validate(file, duration, withAudio ? 1 : 0).has_value());
    }

    ClipCompressor m_compressor;
    // Deleted with everything in it when the fixture is destroyed, so tests don't remove their
    // files.
    QTemporaryDir m_folder;
};

TEST_F(ClipCompressorTest, ATargetSizeGivesASmallerCopyBesideTheOriginal)
{
    const QString source = makeClip("Game 2026-01-02 at 10.00.00.mp4", 6);
    const QByteArray original = contents(source);
    // Makes sure the source is at least twice the 1 MB target; otherwise meeting the target would
    // prove little.
    ASSERT_GT(original.size(), 2'000'000);

    const auto result = m_compressor.compress(source, targetSize(1), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    EXPECT_EQ(result->url, path("Game 2026-01-02 at 10.00.00 (compressed).mp4"));
    EXPECT_FALSE(result->replacedOriginal);
    EXPECT_EQ(result->byteCount, QFileInfo(result->url).size());
    EXPECT_LE(result->byteCount, 1'000'000);
    expectPlays(result->url, "h264", true);

    EXPECT_EQ(contents(source), original);
    EXPECT_EQ(entries(), (QStringList {"Game 2026-01-02 at 10.00.00 (compressed).mp4", "Game 2026-01-02 at 10.00.00.mp4"}));
}

// The checks look only at the finished copy, so they are the same whichever encoder produced it.
TEST_F(ClipCompressorTest, HevcIsEncodedInSoftwareWhenNoHardwareHasIt)
{
    const QString source = makeClip("Clip.mp4", 3, QStringLiteral("640x360"));
    const auto result = m_compressor.compress(source, targetSize(1, true, VideoCodec::hevc), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    EXPECT_LE(result->byteCount, 1'000'000);
    expectPlays(result->url, "hevc", true);
    // Tagged hvc1 (parameter sets in the sample description), not hev1.
    const auto video = MediaTools::probedStreams(MediaTools::probe(result->url), "video");
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].value("codec_tag_string").toString(), QStringLiteral("hvc1"));
}

TEST_F(ClipCompressorTest, AnH264CopyOf2160pAt120FpsStaysWithinLevel52)
{
    // Level 6 pictures are what hardware decoders refuse: the copy shrinks
    // to a size level 5.2 takes at 120 fps and keeps every frame.
    // A noisy source at a high rate, and a compression bitrate at which the
    // picture size would otherwise stay near 2160p.
    const QString file = path("Fast.mp4");
    // Half a second at 120 fps is 60 frames, which keeps the 2160p encode short.
    ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=120:duration=0.5,noise=alls=30:allf=t", "-c:v",
                                       "libx264", "-preset", "ultrafast", "-b:v", "200M", "-pix_fmt", "yuv420p", file})
                    .succeeded);
    const auto result = m_compressor.compress(file, quality(100), 60'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    // A discarded copy is reported by returning the source's own path. Without this check the
    // probe below would go on to examine the source.
    ASSERT_NE(result->url, file) << "the copy came out larger";
    const QJsonObject probe = MediaTools::probe(result->url);
    const auto video = MediaTools::probedStreams(probe, "video");
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[0].value("pix_fmt").toString(), QStringLiteral("yuv420p"));
    // The probe gives the H.264 level times ten, so 52 stands for level 5.2.
    EXPECT_LE(video[0].value("level").toInt(), 52);
    // A missing level reads as 0 and an unknown one is negative; both would pass the upper limit
    // above.
    EXPECT_GT(video[0].value("level").toInt(), 0);
    // Level 5.2 allows 2,073,600 macroblocks a second. A 3840x2160 picture has 240 x 135 = 32,400
    // of them, which at 120 fps makes 3,888,000, so the width has to come down if the frame rate
    // is kept.
    EXPECT_LT(video[0].value("width").toInt(), 3840);
    EXPECT_EQ(video[0].value("r_frame_rate").toString(), QStringLiteral("120/1"));
}

TEST_F(ClipCompressorTest, WithoutKeepingTheOriginalTheClipItselfIsReplaced)
{
    const QString source = makeClip("Clip.mp4", 4);
    // Taken before the call, because afterwards the same path names the compressed file.
    const qint64 before = QFileInfo(source).size();

    const auto result = m_compressor.compress(source, quality(50, false), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    // The source's size is read again here, after the replacement, so it must match the new byte
    // count. The result keeps the clip's own path and has the replaced flag set.
    EXPECT_EQ(*result, (ClipCompressor::Result {source, QFileInfo(source).size(), true}));
    EXPECT_LT(result->byteCount, before);
    expectPlays(source, "h264", true);
    EXPECT_EQ(entries(), QStringList {"Clip.mp4"});
}

TEST_F(ClipCompressorTest, ACopyNoSmallerThanTheOriginalIsThrownAway)
{
    // Already small: a flat picture at a low bitrate.
    const QString file = path("Small.mp4");
    ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=640x360:rate=30:duration=3", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-b:v", "100k", "-pix_fmt", "yuv420p", file})
                    .succeeded);
    const QByteArray original = contents(file);

    // Both settings must end the same way. The second round can use the same file because the
    // first must have left it untouched, which the checks in the loop confirm.
    for (const bool keep : {true, false}) {
        const auto result = m_compressor.compress(file, quality(100, keep), 20'000'000);
        ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
        // The result names the original with its original size, and the replaced flag stays false
        // even when replacing was asked for.
        EXPECT_EQ(*result, (ClipCompressor::Result {file, original.size(), false}));
        EXPECT_EQ(contents(file), original);
        EXPECT_EQ(entries(), QStringList {"Small.mp4"});
    }
}

// An existing compressed copy is never deleted or replaced: the new copy
// takes the next free name.
TEST_F(ClipCompressorTest, AnExistingCopyIsLeftAloneAndTheNextNameTaken)
{
    const QString source = makeClip("Clip.mp4", 3, QStringLiteral("640x360"));
    QFile older(path("Clip (compressed).mp4"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("the user's own file");
    older.close();
    // The second name is taken by a symbolic link to the first file. Writing through it would
    // overwrite the user's file, so a link has to count as a name in use just as a regular file
    // does.
    ASSERT_TRUE(QFile::link(path("Clip (compressed).mp4"), path("Clip (compressed) (2).mp4")));

    const auto result = m_compressor.compress(source, quality(40), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    // The plain "(compressed)" name and number 2 are both occupied, so the search ends at 3.
    EXPECT_EQ(result->url, path("Clip (compressed) (3).mp4"));
    EXPECT_EQ(contents(path("Clip (compressed).mp4")), "the user's own file");
    EXPECT_TRUE(QFileInfo(path("Clip (compressed) (2).mp4")).isSymLink());
    expectPlays(result->url, "h264", true);
}

TEST_F(ClipCompressorTest, AClipWithoutAudioStaysWithoutAudio)
{
    const QString source = makeClip("Silent.mp4", 3, QStringLiteral("640x360"), false);
    const auto result = m_compressor.compress(source, quality(40), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    expectPlays(result->url, "h264", false);
}

// A clip shown turned is compressed with its turn: the copy carries the
// source's display matrix, whatever size the pictures come down to.
TEST_F(ClipCompressorTest, TheCopyIsShownTurnedAsTheClipWas)
{
    const QString plain = makeClip("Plain.mp4", 3, QStringLiteral("640x360"));
    const QString source = path("Turned.mp4");
    ASSERT_TRUE(MediaTools::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", source}).succeeded);
    using ClipFixtures::probedRotation;
    using ClipFixtures::rotationOf;
    const int turned = rotationOf(source);
    // The same turn can be read as 90 or 270 depending on the direction it is counted in. Either
    // will do, since the copy is compared with the value actually read from the source.
    ASSERT_TRUE(turned == 90 || turned == 270) << turned;

    const auto result = m_compressor.compress(source, quality(40), 8'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    ASSERT_EQ(result->url, path("Turned (compressed).mp4"));
    expectPlays(result->url, "h264", true);
    EXPECT_EQ(rotationOf(result->url), turned);
    EXPECT_EQ(probedRotation(result->url), probedRotation(source));
    // Two empty values would also compare equal, so the comparison above means something only if
    // the source really reports a rotation.
    EXPECT_FALSE(probedRotation(source).isEmpty());
}

TEST_F(ClipCompressorTest, AMissedTargetIsRetriedOnceAtALowerBitrate)
{
    // 40 s of 160 kbit/s audio alone is 0.8 MB: 1 MB cannot be met, even at
    // the 200 kbit/s floor of the video.
    const QString source = makeClip("Long.mp4", 40, QStringLiteral("320x180"), true, QStringLiteral("1500k"));
    // Has to exist before compress() runs, since the pass and retry lines are counted from what it
    // captured.
    LogCapture log;

    // At its floor the video adds 40 s x 200 kbit/s = 1.0 MB to the 0.8 MB of audio. About 1.8 MB
    // is therefore the least possible, and both passes miss.
    const auto result = m_compressor.compress(source, targetSize(1), 12'000'000);
    ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    EXPECT_GT(result->byteCount, 1'000'000); // the retry's result, missed again
    EXPECT_EQ(result->url, path("Long (compressed).mp4"));

    const auto lines = log.texts(storage);
    // One such line is logged per pass, so the first attempt and a single retry make two. A third
    // would mean that the retry repeats itself after missing again.
    const auto passes = std::ranges::count_if(lines, [](const QString &line) { return line.startsWith("Compressing to "); });
    const auto retries = std::ranges::count_if(lines, [](const QString &line) {
        return line.contains(QRegularExpression("^Compressed clip missed its size target by \\d+%; retrying at a lower bitrate$"));
    });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(retries, 1);
    // Only the final copy is there: the first pass's file went before the retry.
    EXPECT_EQ(entries(), (QStringList {"Long (compressed).mp4", "Long.mp4"}));
}

TEST_F(ClipCompressorTest, BadSourcesGiveTheirErrors)
{
    const QString audioOnly = path("Audio.mp4");
    ASSERT_TRUE(MediaTools::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", audioOnly}).succeeded);
    // Has the extension of a clip but no MP4 structure, so the failure must come from the contents
    // and not from the name.
    QFile text(path("Notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no movie here");
    text.close();

    const auto noVideo = m_compressor.compress(audioOnly, quality(50), 8'000'000);
    ASSERT_FALSE(noVideo.has_value());
    EXPECT_EQ(noVideo.error().description(), "The clip has no video to compress.");

    const auto notMp4 = m_compressor.compress(text.fileName(), quality(50), 8'000'000);
    ASSERT_FALSE(notMp4.has_value());
    EXPECT_EQ(notMp4.error().description(), "Compression failed: The file is not a readable MP4 file.");

    const auto missing = m_compressor.compress(path("Gone.mp4"), quality(50), 8'000'000);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().description(), "Compression failed: The file could not be opened.");

    const QString cut = makeClip("Cut.mp4", 4, QStringLiteral("640x360"));
    {
        // Index at the front, media cut short.
        const QString fast = path("Fast.mp4");
        // With the index in front, halving the file removes media but leaves the index readable.
        // The clip still opens, and the error arises only when samples the index lists can't be
        // read.
        ASSERT_TRUE(MediaTools::ffmpeg({"-i", cut, "-c", "copy", "-movflags", "+faststart", fast}).succeeded);
        QFile file(fast);
        ASSERT_TRUE(file.resize(file.size() / 2));
        const auto damaged = m_compressor.compress(fast, quality(50), 8'000'000);
        ASSERT_FALSE(damaged.has_value());
        EXPECT_EQ(damaged.error().description(), "Compression failed: the clip could not be read");
    }
    // Only the four sources remain: no failed call left a copy or a hidden file.
    EXPECT_EQ(entries(), (QStringList {"Audio.mp4", "Cut.mp4", "Fast.mp4", "Notes.mp4"}));
}

TEST_F(ClipCompressorTest, AFullDiskLeavesTheClipAndNoPartialFile)
{
    const QString made = makeClip("Clip.mp4", 3, QStringLiteral("640x360"));
    const QByteArray original = contents(made);
    // Room for the clip and a little more, not for a second copy of it.
    SmallVolume volume(original.size() + 256 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const QString source = volume.filePath("Clip.mp4");
    ASSERT_TRUE(QFile::copy(made, source));

    // Replacing the clip needs as much room as keeping it, because the new file is written while
    // the old one still exists. Both settings must therefore fail and leave the clip whole.
    for (const bool keep : {true, false}) {
        const auto result = m_compressor.compress(source, quality(100, keep), 20'000'000);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().description().startsWith("Compression failed: ")) << result.error().description().toStdString();
        EXPECT_EQ(contents(source), original);
        // Listed directly, since entries() looks at the fixture's folder and not at this volume.
        EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"Clip.mp4"});
    }
}

TEST_F(ClipCompressorTest, StoppingTheCompressorLeavesNoFile)
{
    const QString source = makeClip("Clip.mp4", 20, QStringLiteral("1280x720"));
    // A compressor of its own, because this test destroys it in mid-pass and the fixture's lives
    // until the test ends.
    auto compressor = std::make_unique<ClipCompressor>();
    auto running = std::async(std::launch::async, [&] { return compressor->compress(source, quality(80), 8'000'000); });
    // Wait until the pass is writing its hidden file.
    while (entries().size() < 2 && running.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) { }
    // No stop token was passed, so destroying the compressor is the only thing that ends the pass.
    compressor.reset();

    // Blocks until compress() has returned, so the listing below sees the folder in its final
    // state.
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Compression failed: the compression was stopped");
    EXPECT_EQ(entries(), QStringList {"Clip.mp4"});
}

// Hidden files of running passes in the folder.
QStringList temporaryFiles(const QString &folder)
{
    // Names that start with a dot are left out of a listing unless QDir::Hidden is given.
    return QDir(folder).entryList({QStringLiteral(".*.compressing")}, QDir::Files | QDir::Hidden);
}

TEST_F(ClipCompressorTest, AStopBeforeTheCallTouchesNothing)
{
    const QString source = makeClip("Clip.mp4", 2, QStringLiteral("640x360"));
    const QByteArray original = contents(source);
    std::stop_source stop;
    // The token already reports a stop when compress() receives it, so the call must return before
    // any pass begins.
    stop.request_stop();
    LogCapture log;

    for (const bool keep : {true, false}) {
        const auto result = m_compressor.compress(source, quality(40, keep), 8'000'000, stop.get_token());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ClipCompressor::CompressionError::cancelled());
        EXPECT_EQ(result.error().description(), "Compression failed: the compression was stopped");
        EXPECT_EQ(contents(source), original);
        EXPECT_EQ(entries(), QStringList {"Clip.mp4"});
    }
    // An unchanged folder could also follow from a pass that was started and cleaned up; the
    // missing log line shows that none began.
    EXPECT_TRUE(std::ranges::none_of(log.texts(storage), [](const QString &line) { return line.startsWith("Compressing to "); }));
}

// However late the stop comes, nothing is published or replaced: neither
// the hidden file nor a copy stays, and the clip keeps every byte.
TEST_F(ClipCompressorTest, AStopWhileRunningLeavesTheFolderAsItWas)
{
    // The two moments a stop is sent: from the test thread once the hidden file shows up, or from
    // the progress callback once the pass's file is written but has not yet taken its final name.
    enum class When { hiddenFileSeen, passWritten };
    const struct
    {
        const char *name;
        When when;
        bool keepsOriginal;
    } cases[] = {
        {"while encoding", When::hiddenFileSeen, true},
        {"once the copy is written", When::passWritten, true},
        {"once the replacement is written", When::passWritten, false},
    };
    // Long enough that the pass is still at work once its file shows.
    const QString longClip = makeClip("Long.mp4", 20, QStringLiteral("1280x720"));
    const QString shortClip = makeClip("Short.mp4", 2, QStringLiteral("640x360"));
    const QByteArray longOriginal = contents(longClip);
    const QByteArray shortOriginal = contents(shortClip);

    for (const auto &item : cases) {
        const bool whileEncoding = item.when == When::hiddenFileSeen;
        const QString source = whileEncoding ? longClip : shortClip;
        // A stop request can't be withdrawn, so each case needs a fresh source.
        std::stop_source stop;
        // The pass's file is complete and synced when progress reaches 1.
        const ClipCompressor::Progress progress = [&](double share) {
            if (!whileEncoding && share >= 1)
                stop.request_stop();
        };
        // The lambda uses locals by reference. The future is declared after them and its
        // destructor waits for the task, so they outlive the pass even when an ASSERT leaves the
        // test early.
        auto running = std::async(std::launch::async,
            [&] { return m_compressor.compress(source, quality(40, item.keepsOriginal), 8'000'000, stop.get_token(), progress); });
        if (whileEncoding) {
            QStringList hidden;
            while ((hidden = temporaryFiles(m_folder.path())).isEmpty()
                && running.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) { }
            // If the pass ended before its file was seen, the list is empty and the case fails
            // here instead of passing without having tested a stop.
            ASSERT_EQ(hidden.size(), 1) << item.name;
            // The one name a clean-up after a killed process may take away.
            EXPECT_TRUE(QRegularExpression("^\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.compressing$")
                            .match(hidden.front())
                            .hasMatch())
                << hidden.front().toStdString();
            stop.request_stop();
        }

        const auto result = running.get();
        ASSERT_FALSE(result.has_value()) << item.name;
        EXPECT_EQ(result.error().kind, Kind::cancelled) << item.name << ": " << result.error().description().toStdString();
        // Both clips share the folder, so both are expected in each case, whichever was
        // compressed.
        EXPECT_EQ(entries(), (QStringList {"Long.mp4", "Short.mp4"})) << item.name;
        EXPECT_EQ(contents(longClip), longOriginal) << item.name;
        EXPECT_EQ(contents(shortClip), shortOriginal) << item.name;
    }
}

// A copy that cannot take its name fails without leaving the pass's file.
TEST_F(ClipCompressorTest, ACopyThatCannotBePublishedLeavesNoHiddenFile)
{
    // The longest name a clip may have: its copy's name is too long to exist.
    const QString name = QString(251, u'c') + QStringLiteral(".mp4");
    // 251 characters and ".mp4" make 255, the usual limit for a file name. " (compressed)" adds 13
    // more, so the copy would need 268: the pass itself can succeed, and only giving the copy its
    // name fails.
    const QString source = makeClip(name, 2, QStringLiteral("640x360"));
    const QByteArray original = contents(source);

    const auto result = m_compressor.compress(source, quality(40), 8'000'000);
    ASSERT_FALSE(result.has_value());
    // The message ends with the system's own reason, which shows that the failure came from the
    // naming step and not from encoding.
    EXPECT_EQ(result.error().description(), "Compression failed: the compressed copy could not be saved: File name too long");
    EXPECT_EQ(entries(), QStringList {name});
    EXPECT_EQ(contents(source), original);
}

} // namespace
