// The Qt Multimedia backend on real H.264 clips whose pictures tell their
// own index: every picture is a flat grey of its own level.
#include "platform/playback/checked_media_file.h"
#include "platform/playback/qt_media_player.h"
#include "tests/support/bounds.h"
#include "tests/support/main_thread_behind_its_own.h"
#include "tests/support/media_tools.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int frameCount = 30;
constexpr int framesPerSecond = 30;
constexpr int keyframeInterval = 10;
constexpr int waitMs = Bounds::hangMs;

// The index a picture shows, from the luma at its centre (picture k is luma
// 16 + 7k); -1 when it cannot be read.
int indexOf(QVideoFrame frame)
{
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly))
        return -1;
    const int x = frame.width() / 2;
    const int y = frame.height() / 2;
    int luma = -1;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_Y8:
        luma = frame.bits(0)[y * frame.bytesPerLine(0) + x];
        break;
    default:
        break;
    }
    frame.unmap();
    if (luma < 0)
        return -1;
    return int(std::lround((luma - 16) / 7.0));
}

qint64 frameStartUs(int index)
{
    return qint64(index) * 1000000 / framesPerSecond;
}

// A seek's outcome as its completion reported it.
struct Outcome
{
    std::optional<bool> finished;
    MediaPlayer::SeekCompletion completion()
    {
        return [this](bool value) { finished = value; };
    }
};

class QtMediaPlayerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        clipPath = folder->filePath(QStringLiteral("levels.mp4"));
        const MediaTools::Result made = MediaTools::ffmpeg({"-f", "lavfi", "-i",
            QStringLiteral("nullsrc=size=128x96:rate=%1,format=yuv420p,geq=lum='16+7*N':cb=128:cr=128").arg(framesPerSecond), "-frames:v",
            QString::number(frameCount), "-c:v", "libx264", "-preset", "veryfast", "-qp", "4", "-bf", "2", "-g",
            QString::number(keyframeInterval), "-keyint_min", QString::number(keyframeInterval), "-pix_fmt", "yuv420p", clipPath});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
        // The same pictures with a sound track, as the editor's clips have.
        soundClipPath = folder->filePath(QStringLiteral("levels-with-sound.mp4"));
        const MediaTools::Result withSound
            = MediaTools::ffmpeg({"-i", clipPath, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-map", "0:v", "-map", "1:a",
                "-c:v", "copy", "-c:a", "aac", "-shortest", soundClipPath});
        ASSERT_TRUE(withSound.succeeded) << withSound.errorOutput.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // The clip as the editor hands it over: checked, with its picture times.
    void load(QtMediaPlayer &player, const QString &path = clipPath)
    {
        CheckedMediaFile checked = CheckedMediaFile::open(path);
        ASSERT_TRUE(checked.playable);
        player.setSource(std::move(checked.file), std::move(checked.videoFrameStartsUs));
    }

    static bool seekAndWait(QtMediaPlayer &player, qint64 targetMs)
    {
        Outcome outcome;
        player.seek(targetMs, outcome.completion());
        return QTest::qWaitFor([&] { return outcome.finished.has_value(); }, waitMs) && *outcome.finished;
    }

    static inline QTemporaryDir *folder = nullptr;
    static inline QString clipPath;
    static inline QString soundClipPath;
};

TEST_F(QtMediaPlayerTest, CheckedFileGivesEveryPictureStart)
{
    const CheckedMediaFile checked = CheckedMediaFile::open(clipPath);
    ASSERT_TRUE(checked.playable);
    ASSERT_EQ(checked.videoFrameStartsUs.size(), std::size_t(frameCount));
    for (int index = 0; index < frameCount; ++index)
        EXPECT_NEAR(checked.videoFrameStartsUs[index], frameStartUs(index), 1) << index;
}

TEST_F(QtMediaPlayerTest, LoadShowsTheFirstPicture)
{
    QtMediaPlayer player;
    load(player);
    ASSERT_TRUE(player.hasSource());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.shownFrame().isValid(); }, waitMs));
    EXPECT_EQ(indexOf(player.shownFrame()), 0);
    EXPECT_EQ(player.currentTime(), 0);
}

TEST_F(QtMediaPlayerTest, SeekShowsThePictureThatContainsTheTarget)
{
    QtMediaPlayer player;
    load(player);
    struct Case
    {
        qint64 targetMs;
        int expected;
    };
    // Back and forth across keyframes (every tenth picture), into the last
    // picture, to the very end, and back out of it again.
    const Case cases[] = {
        {.targetMs = 150, .expected = 4},
        {.targetMs = 600, .expected = 18},
        {.targetMs = 334, .expected = 10},
        {.targetMs = 333, .expected = 9},
        {.targetMs = 10, .expected = 0},
        {.targetMs = 990, .expected = 29},
        {.targetMs = 1000, .expected = 29},
        {.targetMs = 520, .expected = 15},
        {.targetMs = 968, .expected = 29},
        {.targetMs = 966, .expected = 28},
        {.targetMs = 0, .expected = 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(seekAndWait(player, c.targetMs)) << c.targetMs;
        EXPECT_EQ(indexOf(player.shownFrame()), c.expected) << c.targetMs;
        EXPECT_EQ(player.currentTime(), frameStartUs(c.expected) / 1000) << c.targetMs;
    }
}

// Qt's player may hand over more pictures than the one a paused seek asked
// for when its threads run ahead of the main thread. Every picture of both
// clips, in an order that jumps back and forth, to its start and into its
// middle, with the main thread behind the player's own: the display gets the
// picture asked for and no other.
TEST_F(QtMediaPlayerTest, APausedSeekShowsOnlyItsPictureOnABusyMachine)
{
    // How long a seek's picture is watched once it landed. No event tells
    // that Qt has nothing more to send; a late picture comes within a few
    // milliseconds of the one asked for, mostly before the seek lands.
    constexpr int watchMs = 30;
    std::vector<int> order(frameCount);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffle(47);
    std::ranges::shuffle(order, shuffle);

    for (const QString &path : {soundClipPath, clipPath}) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        // Before the player, so that its threads share the processor.
        MainThreadBehindItsOwn busy;
        ASSERT_TRUE(busy.pinned());
        QtMediaPlayer player;
        QVideoSink display;
        player.setDisplaySink(&display);
        load(player, path);
        ASSERT_TRUE(seekAndWait(player, 0));
        busy.lower();
        // Every picture the display got since the seek began.
        std::vector<int> shown;
        QObject::connect(
            &display, &QVideoSink::videoFrameChanged, &display, [&](const QVideoFrame &frame) { shown.push_back(indexOf(frame)); });
        for (const int into : {0, 20}) {
            for (const int index : order) {
                const qint64 targetMs = (frameStartUs(index) + 999) / 1000 + into;
                shown.clear();
                ASSERT_TRUE(seekAndWait(player, targetMs)) << targetMs;
                QTest::qWait(watchMs);
                EXPECT_FALSE(shown.empty()) << targetMs;
                EXPECT_EQ(std::ranges::count(shown, index), std::ssize(shown)) << targetMs << ": " << ::testing::PrintToString(shown);
                EXPECT_EQ(indexOf(player.shownFrame()), index) << targetMs;
                EXPECT_EQ(player.currentTime(), frameStartUs(index) / 1000) << targetMs;
            }
        }
    }
}

TEST_F(QtMediaPlayerTest, DisplaySinkGetsWhatIsShown)
{
    QtMediaPlayer player;
    QVideoSink display;
    player.setDisplaySink(&display);
    load(player);
    ASSERT_TRUE(seekAndWait(player, 700));
    EXPECT_EQ(indexOf(display.videoFrame()), 21);
}

TEST_F(QtMediaPlayerTest, ForwardEndTimeStopsOnItsPictureOnce)
{
    QtMediaPlayer player;
    QVideoSink display;
    player.setDisplaySink(&display);
    load(player);
    ASSERT_TRUE(seekAndWait(player, 100));
    QSignalSpy ends(&player, &MediaPlayer::endReached);
    player.setForwardEndTime(480); // inside picture 14
    player.play();
    ASSERT_TRUE(ends.wait(waitMs));
    EXPECT_EQ(indexOf(player.shownFrame()), 14);
    EXPECT_EQ(indexOf(display.videoFrame()), 14);
    // The time is the end asked for, as the playhead must show it.
    EXPECT_EQ(player.currentTime(), 480);
    // Nothing more plays or ends after it.
    QTest::qWait(300);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(indexOf(display.videoFrame()), 14);
    EXPECT_EQ(player.currentTime(), 480);
    // A seek moves the time on again.
    ASSERT_TRUE(seekAndWait(player, 100));
    EXPECT_EQ(player.currentTime(), frameStartUs(3) / 1000);
}

TEST_F(QtMediaPlayerTest, PlayingToTheMediaEndReportsItAndSeeksStillWork)
{
    QtMediaPlayer player;
    load(player);
    ASSERT_TRUE(seekAndWait(player, 850));
    QSignalSpy ends(&player, &MediaPlayer::endReached);
    player.play();
    ASSERT_TRUE(ends.wait(waitMs));
    EXPECT_EQ(indexOf(player.shownFrame()), 29);
    // The media's end, past the last picture's start.
    EXPECT_NEAR(player.currentTime(), 1000, 2);
    QTest::qWait(300);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_NEAR(player.currentTime(), 1000, 2);

    ASSERT_TRUE(seekAndWait(player, 100));
    EXPECT_EQ(indexOf(player.shownFrame()), 3);
    // And it plays again from there.
    player.setForwardEndTime(250);
    player.play();
    ASSERT_TRUE(ends.wait(waitMs));
    EXPECT_EQ(indexOf(player.shownFrame()), 7);
}

TEST_F(QtMediaPlayerTest, SupersededSeekCompletesUnfinished)
{
    QtMediaPlayer player;
    load(player);
    Outcome first;
    Outcome second;
    player.seek(200, first.completion());
    player.seek(800, second.completion());
    ASSERT_TRUE(first.finished.has_value());
    EXPECT_FALSE(*first.finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.finished.has_value(); }, waitMs));
    EXPECT_TRUE(*second.finished);
    EXPECT_EQ(indexOf(player.shownFrame()), 24);
}

TEST_F(QtMediaPlayerTest, CancelAndClearCompletePendingSeeksUnfinished)
{
    QtMediaPlayer player;
    load(player);
    Outcome cancelled;
    player.seek(300, cancelled.completion());
    player.cancelPendingSeeks();
    ASSERT_TRUE(cancelled.finished.has_value());
    EXPECT_FALSE(*cancelled.finished);

    Outcome cleared;
    player.seek(400, cleared.completion());
    player.clearSource();
    ASSERT_TRUE(cleared.finished.has_value());
    EXPECT_FALSE(*cleared.finished);
    EXPECT_FALSE(player.hasSource());
    EXPECT_FALSE(player.shownFrame().isValid());

    // Without a file a seek cannot land.
    Outcome sourceless;
    player.seek(100, sourceless.completion());
    ASSERT_TRUE(sourceless.finished.has_value());
    EXPECT_FALSE(*sourceless.finished);

    // Pictures of the old file that were under way are not taken for the new one's.
    load(player);
    ASSERT_TRUE(seekAndWait(player, 450));
    EXPECT_EQ(indexOf(player.shownFrame()), 13);
}

TEST_F(QtMediaPlayerTest, DamagedFilesFailSeeksWithoutCrashing)
{
    QFile clip(clipPath);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray whole = clip.readAll();
    for (const QByteArray &content : {whole.left(whole.size() / 2), QByteArray(), whole.mid(whole.size() / 2)}) {
        QtMediaPlayer player;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(content);
        ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
        player.setSource(std::move(buffer));
        Outcome outcome;
        player.seek(500, outcome.completion());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.finished.has_value(); }, waitMs));
        EXPECT_FALSE(*outcome.finished);
        player.play();
        QTest::qWait(100);
        player.clearSource();
    }
}

} // namespace
