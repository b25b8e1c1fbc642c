#include "platform/mp4/mp4_writer.h"

#include "platform/core/serial_queue.h"
#include "platform/files/unfinished_file.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/support/bounds.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Pulls samples into an input while it is ready, the way a clip writer does;
// the future says whether every sample was taken.
template<typename Sample> std::future<bool> feed(SerialQueue &queue, Mp4Writer::Input *input, std::vector<Sample> samples)
{
    struct State
    {
        std::vector<Sample> samples;
        std::size_t index = 0;
        bool done = false;
        std::promise<bool> result;
    };
    auto state = std::make_shared<State>();
    state->samples = std::move(samples);
    auto future = state->result.get_future();
    input->requestMediaDataWhenReady(queue, [input, state] {
        while (input->isReadyForMoreMediaData()) {
            const bool atEnd = state->index == state->samples.size();
            const bool taken = !atEnd && input->append(state->samples[state->index++]);
            if (atEnd || !taken) {
                input->markAsFinished();
                if (!std::exchange(state->done, true))
                    state->result.set_value(atEnd);
                return;
            }
        }
    });
    return future;
}

using MediaTools::rms;

float sine(std::int64_t k)
{
    return MediaSamples::sine(k);
}

class Mp4WriterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_sourceFolder = new QTemporaryDir;
        s_source = s_sourceFolder->filePath("source.mp4");
        const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-preset",
            "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p", s_source});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    }
    static void TearDownTestSuite() { delete s_sourceFolder; }

    void SetUp() override
    {
        m_video = MediaSamples::loadVideo(s_source);
        ASSERT_EQ(m_video.size(), 60u);
        ASSERT_TRUE(m_video.front().formatDescription().has_value());
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }
    QStringList hiddenFiles() const
    {
        QStringList names = QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeIf([](const QString &name) { return !name.startsWith(u'.'); });
        return names;
    }

    std::unique_ptr<Mp4Writer> makeWriter(const QString &file)
    {
        auto writer = Mp4Writer::create(file);
        EXPECT_TRUE(writer.has_value()) << (writer ? "" : writer.error().description.toStdString());
        return writer ? std::move(*writer) : nullptr;
    }

    // Writes video and (when given) audio the whole way; true when completed.
    bool write(
        const QString &file, const std::vector<AudioSampleBuffer> &audio, MediaTime audioEnd = MediaTime::invalid(), bool fastStart = true)
    {
        auto writer = makeWriter(file);
        if (!writer)
            return false;
        writer->setOptimizedForNetworkUse(fastStart);
        writer->setMetadata({{Mp4Writer::MetadataKey::software, "Ombrix"}, {Mp4Writer::MetadataKey::creationDate, "2026-03-04T05:06:07Z"}});
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
        Mp4Writer::Input *sound = audio.empty() ? nullptr : writer->addAudioInput(AacSettings {}, audioEnd);
        if (!video || (!audio.empty() && !sound) || !writer->startWriting())
            return false;
        auto videoFed = feed(m_queue, video, m_video);
        auto audioFed = sound ? feed(m_queue, sound, audio) : std::future<bool>();
        if (videoFed.wait_for(Bounds::hang) != std::future_status::ready || !videoFed.get())
            return false;
        if (sound && (audioFed.wait_for(Bounds::hang) != std::future_status::ready || !audioFed.get()))
            return false;
        return writer->finishWriting() && writer->status() == Mp4Writer::Status::completed;
    }

    static QTemporaryDir *s_sourceFolder;
    static QString s_source;

    QTemporaryDir m_folder;
    SerialQueue m_queue {"app.kelvane.clip-writer"};
    std::vector<EncodedSample> m_video;
};

QTemporaryDir *Mp4WriterTest::s_sourceFolder = nullptr;
QString Mp4WriterTest::s_source;

// Whether a file carries the mark of an unfinished file.
bool isMarked(const QString &file)
{
    return ::lgetxattr(QFile::encodeName(file).constData(), UnfinishedFile::markName, nullptr, 0) >= 0;
}

TEST_F(Mp4WriterTest, WritesPassThroughVideoAndAacAudio)
{
    const QString file = path("clip.mp4");
    ASSERT_TRUE(write(file, MediaSamples::tone(MediaTime::zero(), 96000, sine)));

    const QJsonObject probe = MediaTools::probe(file);
    const auto video = MediaTools::probedStreams(probe, "video");
    const auto audio = MediaTools::probedStreams(probe, "audio");
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(video[0]["codec_name"].toString(), "h264");
    EXPECT_EQ(video[0]["width"].toInt(), 320);
    EXPECT_EQ(video[0]["height"].toInt(), 240);
    EXPECT_EQ(audio[0]["codec_name"].toString(), "aac");
    EXPECT_EQ(audio[0]["sample_rate"].toString(), "48000");
    EXPECT_EQ(audio[0]["channels"].toInt(), 2);
    EXPECT_NEAR(audio[0]["bit_rate"].toString().toDouble(), 160000, 20000);

    const QJsonObject container = probe["format"].toObject();
    EXPECT_NEAR(container["duration"].toString().toDouble(), 2.0, 0.03);
    const QJsonObject tags = container["tags"].toObject();
    EXPECT_EQ(tags["com.apple.quicktime.software"].toString(), "Ombrix");
    EXPECT_EQ(tags["com.apple.quicktime.creationdate"].toString(), "2026-03-04T05:06:07Z");
    EXPECT_FALSE(tags.contains("encoder")) << tags["encoder"].toString().toStdString();
    EXPECT_TRUE(video[0]["tags"].toObject()["creation_time"].toString().startsWith("2026-03-04T05:06:07"));

    // Our reader agrees and the picture decodes.
    auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(reader->firstVideoFrame(tracks[0]).has_value());

    // The tone is there, at its level.
    const auto samples = MediaTools::decodedAudio(file);
    EXPECT_NEAR(rms(samples, 0.1, 1.9), 0.5 / std::sqrt(2.0), 0.02);

    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

TEST_F(Mp4WriterTest, VideoPacketsAreCopiedExactly)
{
    const QString file = path("copy.mp4");
    ASSERT_TRUE(write(file, {}));

    auto hash = [](const QString &input) {
        return MediaTools::ffprobeOutput(
            {"-select_streams", "v:0", "-show_entries", "packet=size,flags", "-show_data_hash", "SHA256", "-of", "csv=p=0", input});
    };
    const QByteArray original = hash(s_source);
    ASSERT_FALSE(original.isEmpty());
    EXPECT_EQ(hash(file), original);
    EXPECT_EQ(MediaTools::packetLines(file, "v:0"), MediaTools::packetLines(s_source, "v:0"));
    EXPECT_TRUE(MediaTools::probedStreams(MediaTools::probe(file), "audio").isEmpty());
}

TEST_F(Mp4WriterTest, NetworkOptimisationPutsTheIndexFirst)
{
    ASSERT_TRUE(write(path("fast.mp4"), MediaSamples::tone(MediaTime::zero(), 96000, sine)));
    ASSERT_TRUE(write(path("plain.mp4"), MediaSamples::tone(MediaTime::zero(), 96000, sine), MediaTime::invalid(), false));

    const QStringList fast = MediaTools::topLevelBoxes(path("fast.mp4"));
    const QStringList plain = MediaTools::topLevelBoxes(path("plain.mp4"));
    ASSERT_TRUE(fast.contains("moov") && fast.contains("mdat"));
    ASSERT_TRUE(plain.contains("moov") && plain.contains("mdat"));
    EXPECT_LT(fast.indexOf("moov"), fast.indexOf("mdat"));
    EXPECT_GT(plain.indexOf("moov"), plain.indexOf("mdat"));
    EXPECT_EQ(MediaTools::packetLines(path("fast.mp4"), "v:0"), MediaTools::packetLines(path("plain.mp4"), "v:0"));
}

TEST_F(Mp4WriterTest, AudioLandsAtItsTimeWithGapsSilentAndNothingPastTheEnd)
{
    // Tone from 0.5 s to 1.0 s, a gap, tone again from 1.5 s to 2.5 s; the
    // track ends at 2.0 s, with the video.
    auto audio = MediaSamples::tone(MediaTime(1, 2), 24000, sine);
    const auto late = MediaSamples::tone(MediaTime(3, 2), 48000, sine);
    audio.insert(audio.end(), late.begin(), late.end());
    const QString file = path("placed.mp4");
    ASSERT_TRUE(write(file, audio, MediaTime(2, 1)));

    const auto samples = MediaTools::decodedAudio(file);
    // The tone starts exactly where it should (encoder priming hidden).
    EXPECT_NEAR(double(MediaTools::onset(samples)), 24000.0, 48.0);
    EXPECT_LT(rms(samples, 0.0, 0.45), 0.01);
    EXPECT_NEAR(rms(samples, 0.55, 0.95), 0.354, 0.02);
    EXPECT_LT(rms(samples, 1.05, 1.45), 0.01);
    EXPECT_NEAR(rms(samples, 1.55, 1.95), 0.354, 0.02);
    // ffmpeg decodes the last AAC frame whole; the track itself ends at 2.0 s.
    EXPECT_LE(double(samples.size()) / 48000.0, 2.0 + 1024.0 / 48000.0);

    const auto audioStreams = MediaTools::probedStreams(MediaTools::probe(file), "audio");
    ASSERT_EQ(audioStreams.size(), 1);
    EXPECT_LE(audioStreams[0]["duration"].toString().toDouble(), 2.0 + 0.001);
}

TEST_F(Mp4WriterTest, AudioBeforeTimeZeroIsCutOff)
{
    // 1 s of tone starting at -0.5 s: half of it is before the file begins.
    const QString file = path("early.mp4");
    ASSERT_TRUE(write(file, MediaSamples::tone(MediaTime(-1, 2), 48000, sine)));
    const auto samples = MediaTools::decodedAudio(file);
    EXPECT_NEAR(rms(samples, 0.05, 0.45), 0.354, 0.02);
    EXPECT_LT(rms(samples, 0.55, 1.9), 0.01);
}

// The display turn goes into the track header: our reader and ffprobe
// (which counts counter-clockwise) read it back.
TEST_F(Mp4WriterTest, TheVideoTrackKeepsItsDisplayRotation)
{
    struct Case
    {
        int rotation;
        QString probed;
    };
    const Case cases[] = {{0, ""}, {90, "-90"}, {180, "-180"}, {270, "90"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        const QString file = path(QStringLiteral("turned-%1.mp4").arg(c.rotation));
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription(), c.rotation);
        ASSERT_TRUE(video && writer->startWriting());
        auto fed = feed(m_queue, video, m_video);
        ASSERT_EQ(fed.wait_for(Bounds::hang), std::future_status::ready);
        ASSERT_TRUE(fed.get());
        ASSERT_TRUE(writer->finishWriting());

        const auto reader = Mp4Reader::open(file);
        ASSERT_TRUE(reader.has_value());
        const auto tracks = reader->tracks(Mp4Reader::TrackType::video);
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks.front().rotation, c.rotation);
        EXPECT_EQ(tracks.front().naturalSize, QSize(320, 240));
        const QByteArray probed
            = MediaTools::ffprobeOutput({"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0", file});
        EXPECT_EQ(QString::fromUtf8(probed).trimmed(), c.probed);
    }

    // Only quarter turns can be shown.
    for (const int rotation : {45, -90, 360}) {
        auto writer = makeWriter(path(QStringLiteral("odd-%1.mp4").arg(rotation)));
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->addVideoInput(*m_video.front().formatDescription(), rotation), nullptr) << rotation;
    }
}

TEST_F(Mp4WriterTest, NeverReplacesOrFollowsWhatIsAtThePath)
{
    const QString victim = path("victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const QString existing = path("existing.mp4");
    ASSERT_TRUE(QFile::copy(victim, existing));
    ASSERT_TRUE(QFile::link(victim, path("link.mp4")));
    ASSERT_TRUE(QFile::link(path("nowhere.mp4"), path("dangling.mp4")));
    ASSERT_TRUE(QDir(m_folder.path()).mkdir("folder.mp4"));

    // A taken name keeps its errno, so a caller can tell it from a real failure.
    const struct
    {
        QString file;
        int errorNumber;
    } cases[] = {
        {path("existing.mp4"), EEXIST},
        {path("link.mp4"), EEXIST},
        {path("dangling.mp4"), EEXIST},
        {path("folder.mp4"), EEXIST},
        {path("missing/new.mp4"), ENOENT},
    };
    for (const auto &item : cases) {
        const auto writer = Mp4Writer::create(item.file);
        ASSERT_FALSE(writer.has_value()) << item.file.toStdString();
        EXPECT_EQ(writer.error().errorNumber, item.errorNumber) << item.file.toStdString();
        EXPECT_EQ(writer.error().description,
            QStringLiteral("The file \u201c%1\u201d could not be created: %2.")
                .arg(QFileInfo(item.file).fileName(), QString::fromLocal8Bit(std::strerror(item.errorNumber))));
    }
    for (const QString &file : {victim, existing}) {
        QFile check(file);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), "keep me");
    }
    EXPECT_EQ(QFileInfo(path("link.mp4")).symLinkTarget(), victim);
    EXPECT_TRUE(QFileInfo(path("dangling.mp4")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path("nowhere.mp4")));
    EXPECT_TRUE(QFileInfo(path("folder.mp4")).isDir());
}

TEST_F(Mp4WriterTest, AnUnfinishedWriteRemovesOnlyItsOwnFile)
{
    const QString file = path("clip.mp4");
    {
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
        ASSERT_TRUE(video && writer->startWriting());
        EXPECT_TRUE(video->append(m_video[0]));
        EXPECT_FALSE(QFileInfo::exists(file)) << "no half-written file under the final name";
        const QStringList hidden = hiddenFiles();
        ASSERT_EQ(hidden.size(), 1);
        EXPECT_TRUE(hidden.front().startsWith(".clip.partial-") && hidden.front().endsWith(".mp4")) << hidden.front().toStdString();
        EXPECT_TRUE(isMarked(path(hidden.front()))) << "marked as ours while it is written";
        writer->cancelWriting();
        EXPECT_EQ(writer->status(), Mp4Writer::Status::cancelled);
        EXPECT_TRUE(hiddenFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(video->append(m_video[1]));
    }
    {
        // Dropped without finishing: the file goes too.
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer && writer->addVideoInput(*m_video.front().formatDescription()) && writer->startWriting());
    }
    EXPECT_TRUE(hiddenFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    {
        // Someone else's file now at its hidden name stays.
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        const QString hidden = path(hiddenFiles().value(0));
        ASSERT_TRUE(QFile::rename(hidden, path("moved.mp4")));
        QFile other(hidden);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
        other.close();
        writer->cancelWriting();
        EXPECT_TRUE(QFileInfo::exists(hidden));
        EXPECT_EQ(QFileInfo(hidden).size(), 14);
    }
}

TEST_F(Mp4WriterTest, TheFinishedFileTakesItsNameOnlyWhenFree)
{
    const QString file = path("clip.mp4");
    ASSERT_TRUE(write(file, {}));
    EXPECT_TRUE(hiddenFiles().isEmpty());
    EXPECT_FALSE(isMarked(file)) << "a finished file is not an unfinished one";
    const auto reader = Mp4Reader::open(file);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    // Another program takes the name while the clip is written: its file
    // stays, and the writer says why it failed.
    const QString taken = path("taken.mp4");
    auto writer = makeWriter(taken);
    ASSERT_TRUE(writer);
    Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
    ASSERT_TRUE(video && writer->startWriting());
    auto fed = feed(m_queue, video, m_video);
    ASSERT_EQ(fed.wait_for(Bounds::hang), std::future_status::ready);
    {
        QFile other(taken);
        ASSERT_TRUE(other.open(QIODevice::NewOnly));
        other.write("someone else's");
    }
    EXPECT_FALSE(writer->finishWriting());
    EXPECT_TRUE(writer->lostItsName());
    EXPECT_EQ(writer->errorDescription(), "its name was taken meanwhile");
    EXPECT_EQ(QFileInfo(taken).size(), 14);
    EXPECT_TRUE(hiddenFiles().isEmpty());
}

TEST_F(Mp4WriterTest, RefusedSamplesFailTheWriteAndLeaveNoFile)
{
    const auto otherFormat = VideoFormatDescription::make("h264", 640, 360);
    ASSERT_TRUE(otherFormat.has_value());
    const auto foreign = EncodedSample::fromBytes(
        std::as_bytes(std::span("\0\0\0\1", 4)), true, {MediaTime(10, 30), MediaTime(10, 30), MediaTime(1, 30)}, otherFormat);
    const auto backwards = MediaSamples::shifted({m_video[5]}, MediaTime(-5, 30)).front(); // lands at frame 0 again
    const auto overflowing = m_video[3].withTiming({MediaTime::invalid(), MediaTime::invalid(), MediaTime(1, 30)});
    const float left[4] = {}, right[4] = {};
    const AudioSampleBuffer::Buffer planes[] = {{1, std::as_bytes(std::span(left))}, {1, std::as_bytes(std::span(right))}};
    const auto interleaved = AudioSampleBuffer::make(
        AudioStreamDescription::float32(48000, 2, false), std::span(planes, 1), 2, MediaTime::zero(), MediaTime(2, 48000));
    const auto otherRate
        = AudioSampleBuffer::make(AudioStreamDescription::float32(44100, 2, true), planes, 4, MediaTime::zero(), MediaTime(4, 44100));
    const auto noData = AudioSampleBuffer::withoutData(AudioStreamDescription::normalized(), 4, MediaTime::zero(), MediaTime(4, 48000));
    ASSERT_TRUE(foreign && overflowing && interleaved && otherRate);

    const struct
    {
        const char *name;
        std::optional<EncodedSample> video;
        std::optional<AudioSampleBuffer> audio;
    } cases[] = {
        {"another format", foreign, std::nullopt},
        {"backwards", backwards, std::nullopt},
        {"no time", overflowing, std::nullopt},
        {"interleaved audio", std::nullopt, interleaved},
        {"another rate", std::nullopt, otherRate},
        {"audio without data", std::nullopt, noData},
    };
    for (const auto &item : cases) {
        const QString file = path(QString::fromLatin1(item.name) + ".mp4");
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
        Mp4Writer::Input *audio = writer->addAudioInput(AacSettings {}, MediaTime::invalid());
        ASSERT_TRUE(video && audio && writer->startWriting());
        for (std::size_t i = 0; i < 5; ++i)
            ASSERT_TRUE(video->append(m_video[i])) << item.name;
        const bool taken = item.video ? video->append(*item.video) : audio->append(*item.audio);
        EXPECT_FALSE(taken) << item.name;
        EXPECT_EQ(writer->status(), Mp4Writer::Status::failed) << item.name;
        EXPECT_FALSE(writer->errorDescription().isEmpty()) << item.name;
        EXPECT_FALSE(writer->finishWriting()) << item.name;
        EXPECT_FALSE(QFileInfo::exists(file)) << item.name;
    }
}

TEST_F(Mp4WriterTest, TracksWaitForEachOtherUntilFinished)
{
    // 8 s of video (the source four times over), longer than an audio segment.
    std::vector<EncodedSample> frames;
    for (int loop = 0; loop < 4; ++loop) {
        const auto later = MediaSamples::shifted(m_video, MediaTime(2 * loop, 1));
        frames.insert(frames.end(), later.begin(), later.end());
    }
    const double segmentSeconds = Mp4Writer::audioSegmentFrames * 1024 / 48000.0;
    auto writer = makeWriter(path("paced.mp4"));
    ASSERT_TRUE(writer);
    Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
    Mp4Writer::Input *audio = writer->addAudioInput(AacSettings {}, MediaTime::invalid());
    ASSERT_TRUE(video && audio);
    EXPECT_FALSE(video->isReadyForMoreMediaData()); // not writing yet
    ASSERT_TRUE(writer->startWriting());
    EXPECT_EQ(writer->addVideoInput(*m_video.front().formatDescription()), nullptr);

    // Video runs ahead of audio that has not started: it has to wait.
    std::size_t appended = 0;
    while (video->isReadyForMoreMediaData() && appended < frames.size())
        ASSERT_TRUE(video->append(frames[appended++]));
    EXPECT_EQ(appended, 1u);
    EXPECT_TRUE(audio->isReadyForMoreMediaData());

    // Audio is encoded a segment at a time: until the first segment and the
    // encoder's two frames of look-ahead are in, the video goes on waiting.
    const auto tone = MediaSamples::tone(MediaTime::zero(), 60 * 48000, sine, 1024);
    std::size_t pushed = 0;
    while (pushed < Mp4Writer::audioSegmentFrames + 1)
        ASSERT_TRUE(audio->append(tone[pushed++]));
    EXPECT_FALSE(video->isReadyForMoreMediaData());

    // With the last of them the segment is encoded, and the video goes on up
    // to half a second past it: the frames up to the one that passes 5.96 s.
    ASSERT_TRUE(audio->append(tone[pushed++]));
    std::atomic<std::size_t> fed = appended;
    std::atomic<std::size_t> allowed = frames.size();
    video->requestMediaDataWhenReady(m_queue, [&] {
        while (video->isReadyForMoreMediaData() && fed < allowed)
            ASSERT_TRUE(video->append(frames[fed++]));
    });
    (void)Bounds::pollUntil([&] { return fed >= 179; });
    m_queue.sync([] {});
    EXPECT_EQ(fed, 179u);
    EXPECT_FALSE(video->isReadyForMoreMediaData());

    // While the video stands still, audio runs ahead of it by whole segments,
    // so that several are encoded at once, but not without bound.
    allowed = fed.load();
    while (audio->isReadyForMoreMediaData() && pushed < tone.size())
        ASSERT_TRUE(audio->append(tone[pushed++]));
    const double ahead = double(pushed) * 1024 / 48000 - double(fed) / 30;
    EXPECT_GE(ahead, 2 * segmentSeconds);
    EXPECT_LT(pushed, tone.size());

    // A finished track holds nobody back once its audio is encoded.
    allowed = frames.size();
    audio->markAsFinished();
    EXPECT_FALSE(audio->isReadyForMoreMediaData());
    (void)Bounds::pollUntil([&] { return fed >= frames.size(); });
    m_queue.sync([] {});
    EXPECT_EQ(fed, frames.size());
    EXPECT_TRUE(writer->finishWriting());
    writer.reset();
    EXPECT_TRUE(QFileInfo::exists(path("paced.mp4")));
}

// A clip as the save road writes it: all of its audio is at hand and taken
// long before the video, yet in the file each stretch of audio lies beside
// its video, so a player streaming it never reads seconds of one without
// the other. Longer than the muxer's own 10 s interleaving queue.
TEST_F(Mp4WriterTest, AudioFedAheadAndFinishedEarlyIsStillInterleavedWithTheVideo)
{
    constexpr int loops = 12; // 24 s
    std::vector<EncodedSample> frames;
    for (int loop = 0; loop < loops; ++loop) {
        const auto later = MediaSamples::shifted(m_video, MediaTime(2 * loop, 1));
        frames.insert(frames.end(), later.begin(), later.end());
    }
    struct Case
    {
        const char *name;
        double audioSeconds;
        bool fastStart;
    };
    for (const Case &each : {Case {"audio as long as the video", 2.0 * loops, true}, Case {"index at the end", 2.0 * loops, false},
             Case {"audio ending early", 15.0, true}}) {
        SCOPED_TRACE(each.name);
        const QString file = path(QStringLiteral("interleaved-%1.mp4").arg(int(each.audioSeconds * 10 + each.fastStart)));
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        writer->setOptimizedForNetworkUse(each.fastStart);
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
        Mp4Writer::Input *audio = writer->addAudioInput(AacSettings {}, MediaTime(2 * loops, 1));
        ASSERT_TRUE(video && audio && writer->startWriting());
        // The audio is taken as fast as the writer wants it: all of it, and
        // finished, while the video has barely begun.
        auto audioFed = feed(m_queue, audio, MediaSamples::tone(MediaTime::zero(), std::int64_t(each.audioSeconds * 48000), sine));
        auto videoFed = feed(m_queue, video, frames);
        ASSERT_EQ(audioFed.wait_for(Bounds::hang), std::future_status::ready);
        ASSERT_TRUE(audioFed.get());
        ASSERT_EQ(videoFed.wait_for(Bounds::hang), std::future_status::ready);
        ASSERT_TRUE(videoFed.get());
        ASSERT_TRUE(writer->finishWriting());

        const double lag = MediaTools::interleavingLag(file);
        EXPECT_GE(lag, 0);
        EXPECT_LE(lag, 0.5);
        const QStringList audioPackets = MediaTools::packetLines(file, "a:0");
        ASSERT_FALSE(audioPackets.isEmpty());
        EXPECT_NEAR(audioPackets.back().section(u',', 0, 0).toDouble(), each.audioSeconds, 0.05);
        EXPECT_EQ(MediaTools::packetLines(file, "v:0").size(), qsizetype(frames.size()));
    }
}

// The largest step between neighbouring samples in [from, to).
float largestStep(const std::vector<float> &samples, std::int64_t from, std::int64_t to)
{
    float step = 0;
    for (auto k = std::size_t(std::max<std::int64_t>(from, 0)); k + 1 < std::size_t(to) && k + 1 < samples.size(); ++k)
        step = std::max(step, std::abs(samples[k + 1] - samples[k]));
    return step;
}

// Audio is encoded in segments side by side; decoded, the track is what one
// encoder (ffmpeg's, on the same PCM) makes of it: as many samples from the
// same start, the same packet times without a hole, the first segment
// sample for sample, and no click where one segment meets the next.
TEST_F(Mp4WriterTest, AudioSegmentsJoinWithoutAGapOrAClick)
{
    constexpr std::int64_t segment = std::int64_t(Mp4Writer::audioSegmentFrames) * 1024;
    const struct
    {
        const char *name;
        std::int64_t frames;
    } cases[] = {
        {"shorter than a segment", 72000},
        {"a segment and part of its look-ahead", segment + 1500},
        {"two segments exactly", 2 * segment},
        {"three joins and a short last frame", 3 * segment + 12345},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        const QString name = QString::fromLatin1(item.name).replace(' ', '-');
        const QString file = path(name + ".mp4");
        ASSERT_TRUE(write(file, MediaSamples::tone(MediaTime::zero(), item.frames, sine)));

        const QString pcm = path(name + ".f32");
        {
            std::vector<float> interleaved;
            for (std::int64_t k = 0; k < item.frames; ++k)
                interleaved.insert(interleaved.end(), 2, sine(k));
            QFile raw(pcm);
            ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
            raw.write(reinterpret_cast<const char *>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
        }
        const QString reference = path(name + "-one-encoder.mp4");
        const auto made
            = MediaTools::ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", pcm, "-c:a", "aac", "-b:a", "160k", reference});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();

        EXPECT_EQ(MediaTools::packetLines(file, "a:0"), MediaTools::packetLines(reference, "a:0"));
        const auto ours = MediaTools::decodedAudio(file);
        const auto single = MediaTools::decodedAudio(reference);
        ASSERT_FALSE(single.empty());
        EXPECT_EQ(ours.size(), single.size());
        const auto firstSegment = std::size_t(std::min(segment, item.frames));
        ASSERT_GE(ours.size(), firstSegment);
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + std::ptrdiff_t(firstSegment), single.begin()));

        // A step at a join is no larger than the sine's own steps elsewhere
        // (0.065 at most) with the coding noise on top, and the decoded tone
        // stays as close to the original there as the coding noise allows
        // (under 0.02 for this tone; a click or a misplaced frame is 0.1 and more).
        float elsewhere = 0;
        for (std::int64_t start = 0; start < item.frames; start += segment)
            elsewhere = std::max(elsewhere, largestStep(ours, start + 4096, std::min(start + segment, item.frames) - 4096));
        ASSERT_GT(elsewhere, 0.06f);
        // A segment is cut where the next begins once its look-ahead is in.
        for (std::int64_t join = segment; join + 2048 <= item.frames; join += segment) {
            SCOPED_TRACE(join);
            EXPECT_LE(largestStep(ours, join - 2048, join + 2048), elsewhere * 1.25f);
            float error = 0;
            for (std::int64_t k = join - 2048; k < std::min(join + 2048, item.frames); ++k)
                error = std::max(error, std::abs(ours[std::size_t(k)] - sine(k)));
            EXPECT_LT(error, 0.05f);
        }
    }
}

// A segment whose encoder fails (libavcodec's aac refuses a NaN) fails the
// whole write, the first segment or a later one, and leaves no file.
TEST_F(Mp4WriterTest, AFailingAudioSegmentFailsTheWriteAndLeavesNoFile)
{
    constexpr std::int64_t segment = std::int64_t(Mp4Writer::audioSegmentFrames) * 1024;
    for (const std::int64_t bad : {std::int64_t(1000), 2 * segment + 1000}) {
        SCOPED_TRACE(bad);
        const QString file = path(QStringLiteral("nan-%1.mp4").arg(bad));
        auto writer = makeWriter(file);
        ASSERT_TRUE(writer);
        Mp4Writer::Input *video = writer->addVideoInput(*m_video.front().formatDescription());
        Mp4Writer::Input *audio = writer->addAudioInput(AacSettings {}, MediaTime::invalid());
        ASSERT_TRUE(video && audio && writer->startWriting());
        auto videoFed = feed(m_queue, video, m_video);
        auto audioFed = feed(m_queue, audio, MediaSamples::tone(MediaTime::zero(), 3 * segment + 5000, [bad](std::int64_t k) {
            return k == bad ? std::numeric_limits<float>::quiet_NaN() : sine(k);
        }));
        // Either an append meets the failure (the writer fails then and asks
        // for nothing more) or every sample goes in and finishing meets it.
        const auto ready = [](std::future<bool> &fed) { return fed.wait_for(0s) == std::future_status::ready; };
        (void)Bounds::pollUntil([&] { return writer->status() != Mp4Writer::Status::writing || (ready(videoFed) && ready(audioFed)); });
        EXPECT_FALSE(writer->finishWriting());
        EXPECT_EQ(writer->status(), Mp4Writer::Status::failed);
        EXPECT_TRUE(writer->errorDescription().startsWith("audio could not be encoded")) << writer->errorDescription().toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        writer.reset();
        m_queue.sync([] {});
    }
}

} // namespace
