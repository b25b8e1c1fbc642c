/*
 * Exports parts of small clips synthesised with ffmpeg and judges each result from outside, with
 * ffprobe, decoded samples and the MP4 readers. The fixture owns one service, a folder for sources
 * and outputs, and a second folder that TMPDIR names, so anything left there is caught after each
 * test. A typical test makes a source, exports a range given in seconds through the fixture's
 * wrapper, then checks the returned URL or the error's kind and text. Where a test must act during
 * an export, to look at the work folder, request a stop or start a rival export, it takes its cue
 * from the progress callback.
 */
#include "Kelvane/clips/clip_export_service.h"

#include "platform/mp4/mp4_reader.h"
#include "platform/mp4/mp4_track_reader.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/media_tools.h"
#include "tests/support/read_only_path.h"
#include "tests/support/small_volume.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

using Kind = ClipExportService::ExportError::Kind;

// A source clip as the capture pipeline makes them: H.264 with a keyframe
// every 2 s, 30 fps here to keep the tests quick, and AAC audio.
QStringList sourceVideo(double seconds, const QString &size = QStringLiteral("640x360"))
{
    // The duration belongs to the generator itself, because testsrc2 would otherwise run without
    // end. At 30 fps, 6 s gives 180 frames.
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds)};
}

QStringList tone(double seconds, int frequency)
{
    // ffmpeg's sine source is mono and peaks at 1/8. Spread over two channels by "-ac 2" it is
    // scaled by about 0.707, so each channel peaks near 0.088 with a mean square near 0.0039; the
    // sound thresholds below rest on these levels.
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(frequency).arg(seconds)};
}

// These are output options: they must follow the inputs and precede the output file. Tests append
// to them, for example "-an" or "-r", so the additions apply to the same output.
const QStringList encoding {"-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"};

class ClipExportServiceTest : public ::testing::Test
{
protected:
    // Runs after a failed or skipped test body too, and before the members are destroyed, so
    // m_temp still exists to be listed.
    void TearDown() override
    {
        // Whatever happened, no temporary folder stays behind.
        EXPECT_TRUE(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Uses EXPECT because gtest's ASSERT needs a void function. The path is therefore returned
    // even when ffmpeg failed, and the test goes on with a failure already recorded.
    QString make(const QString &name, const QStringList &arguments)
    {
        const QString file = path(name);
        const auto made = MediaTools::ffmpeg(arguments + QStringList {file});
        EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        return file;
    }

    // 6 s of video and stereo audio.
    QString makeClip(const QString &name = QStringLiteral("Clip.mp4")) { return make(name, sourceVideo(6) + tone(6, 440) + encoding); }

    // A null `reports` means the caller does not want the progress values. The default stop token
    // has no stop source behind it, so such an export cannot be cancelled.
    std::expected<QUrl, ClipExportService::ExportError> exportClip(const QString &source, ClipTrimRange range, const QUrl &destination,
        std::vector<double> *reports = nullptr, const std::stop_token &stop = {})
    {
        return m_service.exportClip(
            QUrl::fromLocalFile(source), range, destination,
            [reports](double value) {
                if (reports)
                    reports->push_back(value);
            },
            stop);
    }

    // The blocks of an export's one audio track.
    static std::vector<AudioSampleBuffer> audioOf(const QString &file)
    {
        std::vector<AudioSampleBuffer> blocks;
        const auto reader = Mp4Reader::open(file);
        // A file that cannot be opened counts as one without tracks, so it fails the same size
        // check instead of needing its own branch.
        const auto audio = reader ? reader->tracks(Mp4Reader::TrackType::audio) : std::vector<Mp4Reader::Track> {};
        EXPECT_EQ(audio.size(), 1u);
        // The expectation above only records a failure; this return keeps front() from being
        // called on an empty vector.
        if (audio.size() != 1)
            return blocks;
        auto samples = Mp4TrackReader::open(file, audio.front());
        EXPECT_TRUE(samples.has_value());
        // The condition only skips the loop when the track did not open. It stays true afterwards,
        // and the way out is the break once nextAudio() yields no block.
        while (samples) {
            auto block = samples->nextAudio();
            if (!block)
                break;
            blocks.push_back(std::move(*block));
        }
        return blocks;
    }

    ClipExportService m_service;
    QTemporaryDir m_folder;
    QTemporaryDir m_temp;
    // Must come after both folders: its initialiser reads m_temp's path, and m_folder and m_temp
    // have to be created before TMPDIR changes, or they would land inside the watched folder
    // themselves. Members are destroyed in reverse order, so this one goes before the folder it
    // names.
    const ScopedEnvironment m_tempFolder {{"TMPDIR", QFile::encodeName(m_temp.path())}};
};

TEST_F(ClipExportServiceTest, ExportsTheSelectionWithBothTracks)
{
    const QString source = makeClip();
    std::vector<double> reports;

    // With a keyframe every 2 s, the start at 1.5 s falls between keyframes, so the test also
    // covers a selection that cannot simply begin at one. The expected length is 4.0 - 1.5 = 2.5
    // s.
    const auto exported = exportClip(source, {1.5, 4.0}, url("Selection.mp4"), &reports);
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
    EXPECT_EQ(*exported, url("Selection.mp4"));
    EXPECT_FALSE(m_service.isExporting());

    const QJsonObject probe = MediaTools::probe(path("Selection.mp4"));
    const auto video = MediaTools::probedStreams(probe, "video");
    const auto audio = MediaTools::probedStreams(probe, "audio");
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(video[0].value("codec_name").toString(), "h264");
    EXPECT_EQ(audio[0].value("codec_name").toString(), "aac");
    EXPECT_EQ(video[0].value("width").toInt(), 640);
    // The container and both tracks are checked separately, each to within one frame (1/30 s), so
    // one short track cannot hide behind a longer one.
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.5, 1.0 / 30);
    EXPECT_NEAR(video[0].value("duration").toString().toDouble(), 2.5, 1.0 / 30);
    EXPECT_NEAR(audio[0].value("duration").toString().toDouble(), 2.5, 1.0 / 30);
    EXPECT_EQ((QFile::permissions(path("Selection.mp4")) & QFileDevice::WriteOther), 0);

    // The service's own reports are 0, 0.9 and 1 in this order; the
    // encoding's lie between and never pass 0.85.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_EQ(reports[reports.size() - 2], 0.9);
    // Skips the first report and the last two. With five reports, i takes 1 and 2; adding to i
    // rather than subtracting from the size avoids unsigned wrap-around.
    for (std::size_t i = 1; i + 2 < reports.size(); ++i)
        EXPECT_LE(reports[i], 0.85);
}

// While it runs, the export lives in a folder of its own that only we can
// enter, named so it is recognisably ours.
TEST_F(ClipExportServiceTest, TheWorkIsDoneInAPrivateFolder)
{
    const QString source = makeClip();
    QStringList seen;
    QFile::Permissions permissions;
    const auto exported = m_service.exportClip(QUrl::fromLocalFile(source), {0, 2}, url("Out.mp4"), [&](double value) {
        // The folder is inspected at the 0.9 report, when encoding is over but the file is not yet
        // published. If that exact value were not reported, `seen` would stay empty and the size
        // assertion below would fail.
        if (value != 0.9)
            return;
        seen = QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (seen.size() == 1)
            permissions = QFileInfo(m_temp.filePath(seen.front())).permissions();
    });
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^Ombrix-export-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(seen.front()).hasMatch())
        << seen.front().toStdString();
    // Clears the bits the owner may have and expects nothing left. Mode 0700 passes; 0750 would
    // leave the group's read and execute bits.
    EXPECT_EQ(permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
        QFile::Permissions());
    // Needed beside the mask check, which a value with no permissions at all would also pass.
    EXPECT_TRUE(permissions & QFile::ExeOwner);
}

TEST_F(ClipExportServiceTest, ASourceWithoutAudioGivesAFileWithoutAudio)
{
    const QString source = make("Silent.mp4", sourceVideo(4) + encoding + QStringList {"-an"});
    const auto exported = exportClip(source, {0, 3}, url("Out.mp4"));
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
    const QJsonObject probe = MediaTools::probe(path("Out.mp4"));
    EXPECT_EQ(MediaTools::probedStreams(probe, "video").size(), 1);
    EXPECT_TRUE(MediaTools::probedStreams(probe, "audio").isEmpty());
}

TEST_F(ClipExportServiceTest, TwoAudioTracksBecomeOneMixedTrack)
{
    // The explicit maps are needed because ffmpeg by default picks a single audio stream for an
    // output, which would leave the source with one track.
    const QString source = make(
        "Two.mp4", sourceVideo(4) + tone(4, 440) + tone(4, 1000) + encoding + QStringList {"-map", "0:v", "-map", "1:a", "-map", "2:a"});
    // Confirms the premise first: with a single source track the mixing would not be tested.
    ASSERT_EQ(MediaTools::probedStreams(MediaTools::probe(source), "audio").size(), 2);

    const auto exported = exportClip(source, {0.5, 3.5}, url("Out.mp4"));
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();

    // Both tones are in the one track: louder than either alone.
    double energy = 0;
    // Samples are summed from channel 0 alone, so dividing by the blocks' sample counts gives that
    // channel's mean square. Tones of different frequency add their energies: two give about
    // 0.0078, while a file with just one gives 0.0039 and misses the 0.001 tolerance.
    std::int64_t count = 0;
    for (const AudioSampleBuffer &block : audioOf(path("Out.mp4"))) {
        for (float sample : block.floats(0))
            energy += double(sample) * sample;
        count += block.sampleCount();
    }
    // One tone alone gives a mean square of about 0.0039 per channel.
    EXPECT_NEAR(energy / double(count), 2 * 0.0039, 0.001);
}

TEST_F(ClipExportServiceTest, AudioThatStartsLateKeepsItsOffsetInTheSelection)
{
    // The audio track begins 2 s into the clip.
    const QString source = make("Late.mp4",
        sourceVideo(6) + QStringList {"-itsoffset", "2"} + tone(4, 440) + encoding + QStringList {"-map", "0:v", "-map", "1:a"});
    // The selection starts 1 s before the audio track does. An export that lost the offset would
    // have its tone at 0 s instead of 1 s.
    const auto exported = exportClip(source, {1, 5}, url("Out.mp4"));
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();

    // Silence until the tone starts 1 s into the selection.
    double firstSound = -1;
    for (const AudioSampleBuffer &block : audioOf(path("Out.mp4"))) {
        const auto left = block.floats(0);
        // A negative firstSound means nothing has been heard yet, so the first hit ends the search
        // in this block and in all later ones. If nothing is loud enough it stays -1 and fails the
        // check below.
        for (std::size_t i = 0; i < left.size() && firstSound < 0; ++i) {
            if (std::abs(left[i]) > 0.01)
                firstSound = block.presentationTime().seconds() + double(i) / 48000;
        }
    }
    // The tolerance is a little more than one AAC frame, 1024 / 48000 = 0.021 s.
    EXPECT_NEAR(firstSound, 1.0, 0.03);
}

// Each track is judged by its own time range, not from 0: a selection
// before a late audio track has no audio, one inside it has the audio at
// its true place, and either passes its own read-back.
TEST_F(ClipExportServiceTest, ALateAudioTrackIsJudgedByItsOwnTimeRange)
{
    // 8 s of video; the tone sounds from 2.5 s to 5.5 s.
    const QString source = make("Late.mp4",
        sourceVideo(8, "320x240") + QStringList {"-itsoffset", "2.5"} + tone(3, 440) + encoding
            + QStringList {"-map", "0:v", "-map", "1:a"});

    struct Case
    {
        ClipTrimRange range;
        bool hasAudio;
        double firstSound; // seconds into the export
    };
    // Expected onsets are the audio's start minus the selection's: 2.5 - 1.5 = 1.0 s. A selection
    // starting at 4.0 s is already inside the tone, so its sound begins at 0. The onset is not
    // read for cases without audio.
    const Case cases[] = {
        {{0.5, 2.0}, false, 0}, // entirely before the audio
        {{1.5, 4.0}, true, 1.0}, // the audio starts inside
        {{4.0, 6.0}, true, 0.0}, // inside the audio, past its length from 0
        {{6.0, 8.0}, false, 0}, // after the audio
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.start << "..." << c.range.end);
        // Each case gets a new name because the service refuses a destination that already exists.
        const QString name = QStringLiteral("Out%1.mp4").arg(++number);
        const auto exported = exportClip(source, c.range, url(name));
        ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();

        const QJsonObject probe = MediaTools::probe(path(name));
        EXPECT_EQ(MediaTools::probedStreams(probe, "video").size(), 1);
        ASSERT_EQ(MediaTools::probedStreams(probe, "audio").size(), c.hasAudio ? 1 : 0);
        EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), c.range.end - c.range.start, 0.1);
        if (!c.hasAudio)
            continue;
        // Read back by ffmpeg: silence until the tone (about 0.09 at its
        // peaks here), then the tone.
        const auto samples = MediaTools::decodedAudio(path(name));
        const auto loud = std::ranges::find_if(samples, [](float sample) { return std::abs(sample) > 0.03f; });
        // When no sample is loud, `loud` is the end of the samples and the quotient is the whole
        // length, for example 2.5 s instead of 1.0 s, so silence fails here too.
        EXPECT_NEAR(double(loud - samples.begin()) / 48000, c.firstSound, 0.03);
        // With the tone at 0 there is no silence to measure, and the window's end would be
        // negative.
        if (c.firstSound > 0.1) {
            EXPECT_LT(MediaTools::rms(samples, 0, c.firstSound - 0.05), 0.01);
        }
        // A sine peaking at 0.088 has an RMS near 0.062, above the limit of 0.05. The window
        // starts 0.05 s late to stay clear of the onset, and ends before the tone does in both
        // cases with audio.
        EXPECT_GT(MediaTools::rms(samples, c.firstSound + 0.05, c.firstSound + 0.5), 0.05);
    }
}

// A clip shown turned keeps its turn: the export carries the source's
// display matrix, the pictures keep their coded size.
TEST_F(ClipExportServiceTest, TheExportIsShownTurnedAsTheClipWas)
{
    const QString plain = makeClip("Plain.mp4");
    // Copying the streams changes only the container's rotation, so the coded pictures stay
    // 640x360 and the source differs from the plain clip in its turn alone.
    const QString source = make("Turned.mp4", {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    using ClipFixtures::probedRotation;
    using ClipFixtures::rotationOf;
    const int turned = rotationOf(source);
    // Either quarter turn will do as a premise, since the export is compared with the source and
    // not with a fixed angle. This also rules out -1, the answer for a file without exactly one
    // video track.
    ASSERT_TRUE(turned == 90 || turned == 270) << turned;

    const auto exported = exportClip(source, {1, 3}, url("Out.mp4"));
    ASSERT_TRUE(exported.has_value()) << exported.error().description().toStdString();
    EXPECT_EQ(rotationOf(path("Out.mp4")), turned);
    EXPECT_EQ(probedRotation(path("Out.mp4")), probedRotation(source));
    // Without this, two files that both lack a rotation would compare as equal empty strings.
    EXPECT_FALSE(probedRotation(source).isEmpty());
    const auto video = MediaTools::probedStreams(MediaTools::probe(path("Out.mp4")), "video");
    ASSERT_EQ(video.size(), 1);
    // A turn burnt into the pictures would show here as 360x640.
    EXPECT_EQ(video[0].value("width").toInt(), 640);
    EXPECT_EQ(video[0].value("height").toInt(), 360);
}

TEST_F(ClipExportServiceTest, RangesOutsideTheRecordingAreRefused)
{
    const QString source = makeClip();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Covers empty, reversed, past the 6 s end, before the start, and non-finite values. NaN
    // matters because every ordered comparison with it is false, so a check that only looks for
    // "start >= end" would let it through.
    const ClipTrimRange ranges[] = {{2, 2}, {4, 2}, {0, 6.5}, {-1, 2}, {nan, 2}, {0, nan}, {0, infinity}, {-infinity, 1}};
    for (const auto &range : ranges) {
        const auto exported = exportClip(source, range, url("Out.mp4"));
        ASSERT_FALSE(exported.has_value()) << range.start << "..." << range.end;
        EXPECT_EQ(exported.error().kind, Kind::invalidRange);
        EXPECT_EQ(exported.error().description(), "Choose a non-empty range within the recording.");
    }
    // One check after the loop is enough: a file written by any of the refused ranges would still
    // be there.
    EXPECT_FALSE(QFile::exists(path("Out.mp4")));
}

TEST_F(ClipExportServiceTest, NothingExistingNorTheRecordingIsEverADestination)
{
    const QString source = makeClip();
    // Keeps the recording's bytes from before the attempts, so the comparison at the end shows
    // that it was not altered, and not merely that it still exists.
    const QByteArray original = [&] {
        QFile file(source);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QFile existing(path("Existing.mp4"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    ASSERT_TRUE(QFile::link(source, path("Link.mp4")));
    // QFile::exists() follows links and reports false for this one, so a destination check built
    // on it alone would take the name as free.
    ASSERT_TRUE(QFile::link(path("nowhere.mp4"), path("Dangling.mp4")));
    QDir().mkdir(path("Folder"));
    ASSERT_TRUE(QFile::link(path("Folder"), path("FolderLink")));
    // Makes a loop back to the main folder, so that "Folder/Up/Clip.mp4" is the recording under a
    // path that does not look like it.
    ASSERT_TRUE(QFile::link(m_folder.path(), path("Folder/Up")));

    const QUrl destinations[] = {
        QUrl::fromLocalFile(source), // the recording itself
        url("Folder/Up/Clip.mp4"), // the recording through a linked folder
        url("Link.mp4"), // a link (to the recording)
        url("Dangling.mp4"), // a link to nothing
        url("Existing.mp4"),
        url("Out.mov"),
        url("Out"),
        QUrl(QStringLiteral("https://example.com/Out.mp4")),
        QUrl(QStringLiteral("Out.mp4")),
        QUrl(),
    };
    for (const QUrl &destination : destinations) {
        const auto exported = exportClip(source, {0, 2}, destination);
        ASSERT_FALSE(exported.has_value()) << destination.toString().toStdString();
        EXPECT_EQ(exported.error().kind, Kind::unsafeDestination) << destination.toString().toStdString();
    }
    QFile mine(path("Existing.mp4"));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");
    QFile again(source);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), original);
    // This file would appear if an export had written through the dangling link.
    EXPECT_FALSE(QFile::exists(path("nowhere.mp4")));

    // Capitals are still MP4, and a linked folder leads to its real place.
    const auto capitals = exportClip(source, {0, 2}, url("FolderLink/OUT.MP4"));
    ASSERT_TRUE(capitals.has_value()) << capitals.error().description().toStdString();
    // The returned URL names the resolved folder, "Folder", and not the link the caller passed.
    EXPECT_EQ(*capitals, url("Folder/OUT.MP4"));
}

TEST_F(ClipExportServiceTest, ASecondExportWhileOneRunsIsBusy)
{
    const QString source = makeClip();
    std::promise<void> started;
    // The callback runs for each report, but a promise may be set only once and throws the second
    // time. exchange() lets just the first call through.
    std::atomic<bool> signalled = false;
    std::stop_source release;
    // The async policy is required: a deferred task would not start before get(), and the wait
    // below would not end. `first` is declared last, so if an assertion returns early its
    // destructor waits for the export while the promise and flag it uses still exist.
    auto first = std::async(std::launch::async, [&] {
        return m_service.exportClip(QUrl::fromLocalFile(source), {0, 6}, url("First.mp4"), [&](double) {
            if (!signalled.exchange(true))
                started.set_value();
        });
    });
    // The first progress report proves that the export is under way. It was given the full 6 s
    // because it must still be running when the second one is tried.
    started.get_future().wait();
    EXPECT_TRUE(m_service.isExporting());

    const auto second = exportClip(source, {0, 2}, url("Second.mp4"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, Kind::busy);
    EXPECT_EQ(second.error().description(), "Another clip is being exported. Wait for it to finish or cancel it.");

    const auto result = first.get();
    EXPECT_TRUE(result.has_value()) << result.error().description().toStdString();
    // The refused export must leave no trace, and the running one must finish undisturbed by it.
    EXPECT_FALSE(QFile::exists(path("Second.mp4")));
    EXPECT_FALSE(m_service.isExporting());
}

TEST_F(ClipExportServiceTest, CancellingLeavesNothingBehind)
{
    const QString source = makeClip();
    // Stopped at each stage the service reports: while encoding, before the
    // read-back and just before publishing.
    for (const double stopAt : {0.0, 0.9}) {
        // Made anew for each pass, because a stop request cannot be taken back.
        std::stop_source stop;
        std::vector<double> reports;
        const auto exported = m_service.exportClip(
            QUrl::fromLocalFile(source), {0, 6}, url("Out.mp4"),
            [&](double value) {
                reports.push_back(value);
                // With 0.0 the first report already stops the export. With 0.9 the encoding's
                // reports, at most 0.85, pass by and the stop falls between encoding and
                // publishing.
                if (value >= stopAt)
                    stop.request_stop();
            },
            stop.get_token());
        ASSERT_FALSE(exported.has_value()) << stopAt;
        EXPECT_EQ(exported.error().kind, Kind::cancelled);
        // Both passes use the same name and the same service, so a leftover file or a busy state
        // from the first would also spoil the second.
        EXPECT_FALSE(QFile::exists(path("Out.mp4")));
        EXPECT_FALSE(m_service.isExporting());
    }
}

TEST_F(ClipExportServiceTest, BadSourcesGiveClearErrors)
{
    const QString clip = makeClip();
    const QString audioOnly = make("Audio.mp4", tone(3, 440) + QStringList {"-c:a", "aac"});
    // "+faststart" puts the index at the front. Halving the file then cuts only media data: it
    // still opens and still claims 6 s. With the index at the end, the cut would make it an
    // unreadable MP4, which is another error.
    const QString truncated = make("Cut.mp4", sourceVideo(6) + tone(6, 440) + encoding + QStringList {"-movflags", "+faststart"});
    QFile cut(truncated);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    QFile text(path("Notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie at all");
    text.close();

    const auto noVideo = exportClip(audioOnly, {0, 2}, url("A.mp4"));
    ASSERT_FALSE(noVideo.has_value());
    EXPECT_EQ(noVideo.error().kind, Kind::unavailableEncoder);
    EXPECT_EQ(noVideo.error().description(), "The recording cannot be exported to MP4 with the available encoder.");

    const auto notMp4 = exportClip(text.fileName(), {0, 1}, url("B.mp4"));
    ASSERT_FALSE(notMp4.has_value());
    EXPECT_EQ(notMp4.error().description(), "The file is not a readable MP4 file.");

    const auto missing = exportClip(path("Gone.mp4"), {0, 1}, url("C.mp4"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().description(), "The file could not be opened.");

    // The range lies within the 6 s the index promises, so it passes the range check, but it
    // reaches past the half of the data that is left.
    const auto damaged = exportClip(truncated, {0, 5.5}, url("D.mp4"));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().kind, Kind::failed);
    EXPECT_EQ(damaged.error().description(), "The recording is damaged: it could not be read to its end.");

    for (const char *name : {"A.mp4", "B.mp4", "C.mp4", "D.mp4"})
        EXPECT_FALSE(QFile::exists(path(name))) << name;
    (void)clip;
}

TEST_F(ClipExportServiceTest, AFullDiskOrALockedFolderLeavesNoFile)
{
    const QString source = makeClip();
    // 64 KiB is too small for the 6 s export. The work folder is under m_temp, on another volume,
    // so space runs out at the destination.
    SmallVolume volume(64 * 1024);
    if (volume.isMounted()) {
        const auto full = exportClip(source, {0, 6}, QUrl::fromLocalFile(volume.filePath("Out.mp4")));
        ASSERT_FALSE(full.has_value());
        EXPECT_EQ(full.error().description(), "The export could not be saved: No space left on device.");
        // An empty folder shows that the partly written file was removed as well.
        EXPECT_TRUE(QDir(volume.path()).isEmpty());
    }

    QTemporaryDir locked;
    // Declared after `locked`, so it is destroyed first, before the folder it refers to is
    // deleted.
    ReadOnlyPath readOnly(locked.path());
    if (readOnly.isReadOnly()) {
        const auto refused = exportClip(source, {0, 2}, QUrl::fromLocalFile(locked.filePath("Out.mp4")));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, Kind::failed);
        EXPECT_TRUE(QDir(locked.path()).isEmpty());
    }
    // The skip comes last so that whichever half the machine allows has already been checked.
    if (!volume.isMounted() || !readOnly.isReadOnly())
        GTEST_SKIP() << "needs root to mount a small volume and lock a folder";
}

// The read-back's own checks, on files made to fail them.
TEST_F(ClipExportServiceTest, ValidationNamesWhatIsWrong)
{
    const QString clip = make("Sixty.mp4", sourceVideo(2) + tone(2, 440) + encoding + QStringList {"-r", "60"});
    const QString slow = make("Ten.mp4", sourceVideo(2) + encoding + QStringList {"-an", "-r", "10"});
    using Service = ClipExportService;

    // The lengths are read from the files instead of assumed to be 2 s, so the offsets below
    // measure the slack itself and not the container's rounding.
    const double sixty = Mp4Reader::open(clip)->duration();
    const double ten = Mp4Reader::open(slow)->duration();
    EXPECT_TRUE(Service::validate(clip, sixty, 1).has_value());
    // The last argument is the number of audio tracks expected; this clip has one, so expecting
    // none is an error.
    EXPECT_EQ(Service::validate(clip, sixty, 0).error().description(),
        "The export could not be verified: Video or audio tracks are missing or unexpected.");
    // 60 fps: 0.1 s of slack; 10 fps: two frames, 0.2 s.
    EXPECT_TRUE(Service::validate(clip, sixty + 0.09, 1).has_value());
    // Two frames at 60 fps are only 0.033 s, so the 0.1 s minimum applies and 0.15 s is too far
    // off.
    EXPECT_EQ(Service::validate(clip, sixty - 0.15, 1).error().description(),
        "The export could not be verified: The resulting duration does not match the selection.");
    EXPECT_TRUE(Service::validate(slow, ten + 0.15, 0).has_value());
    // At 10 fps the limit is 2 / 10 = 0.2 s: 0.15 s passes above and 0.25 s does not.
    EXPECT_FALSE(Service::validate(slow, ten + 0.25, 0).has_value());

    EXPECT_EQ(Service::validate(path("Gone.mp4"), 2, 1).error().description(), "The export could not be verified: Cannot read the export.");

    // A file whose index promises more than it holds.
    const QString cut = make("Cut.mp4", sourceVideo(2) + tone(2, 440) + encoding + QStringList {"-movflags", "+faststart"});
    QFile file(cut);
    // The index is at the front and survives the cut, so the track count and length still match
    // and the check gets as far as reading the samples.
    ASSERT_TRUE(file.resize(file.size() * 3 / 4));
    EXPECT_EQ(
        Service::validate(cut, sixty, 1).error().description(), "The export could not be verified: An output track is empty or damaged.");
}

} // namespace
