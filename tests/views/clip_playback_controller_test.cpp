/*
 * Runs a ClipPlaybackController against a FakeMediaPlayer and checks that the two stay in step
 * through loads, seeks, selection changes, the end of playback and a close. The fixture hands the
 * controller a file check that answers from memory, so a test picks the length and the failure it
 * wants. A load ends through the event loop, and a seek stays pending in the fake until it is
 * completed, so the tests wait for the load's callback and then land the seek. Controller times
 * are in seconds, the player's in milliseconds. The last test does without the fixture and opens
 * real files through CheckedMediaFile::open.
 */
#include "Kelvane/ui/editor/clip_playback_controller.h"

#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_media_player.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// In seconds; on the player's side the same length reads 10000.
constexpr double clipLength = 10;
constexpr int waitMs = Bounds::hangMs;

// What the file check of a path answers in these tests.
struct Answer
{
    // The defaults describe a good clip, so a test names just the field it wants to spoil.
    bool opens = true;
    bool playable = true;
    double duration = clipLength;
};

// An empty open buffer stands in for the clip's file. With opens false the file pointer stays null
// while playable and duration still look good, so that case can fail on the missing file alone.
CheckedMediaFile answered(const Answer &answer)
{
    CheckedMediaFile checked;
    checked.playable = answer.playable;
    checked.duration = answer.duration;
    if (answer.opens) {
        auto file = std::make_unique<QBuffer>();
        file->open(QIODevice::ReadOnly);
        checked.file = std::move(file);
    }
    return checked;
}

// A test starts with a controller that has loaded nothing and whose check approves a 10 second
// clip for whatever path it is given. Tests that need another answer call makeController before
// they load.
class ClipPlaybackControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeController([](const QString &) { return answered({}); });
    }

    // Replaces the controller and its player together. The raw pointer is taken before ownership
    // moves into the controller, so player is valid only as long as that controller lives.
    void makeController(ClipPlaybackController::FileCheck check)
    {
        controller.reset();
        auto owned = std::make_unique<FakeMediaPlayer>();
        player = owned.get();
        controller = std::make_unique<ClipPlaybackController>(std::move(owned), std::move(check));
    }

    // Loads and lets the first seek (to the selection's start) land.
    void loadAndLand(std::optional<ClipTrimRange> saved = std::nullopt)
    {
        bool done = false;
        // The path need not exist, because the injected check decides the answer. The callback
        // comes through the event loop, which qWaitFor keeps running.
        controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")), saved, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitMs));
        land();
    }

    // Completes the oldest pending seek and delivers its completion.
    void land(bool finished = true)
    {
        ASSERT_FALSE(player->seeks.empty()) << "no seek pending";
        player->completeSeek(finished);
        // Runs the event loop so that the completion reaches the controller before the test looks
        // at its state.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<ClipPlaybackController> controller;
    // Borrowed from the controller, and replaced whenever makeController runs.
    FakeMediaPlayer *player = nullptr;
};

TEST_F(ClipPlaybackControllerTest, ALoadPlaysTheWholeClipFromItsStart)
{
    loadAndLand();
    EXPECT_FALSE(controller->loadFailed());
    EXPECT_EQ(controller->duration(), clipLength);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {.start = 0, .end = clipLength}));
    EXPECT_TRUE(controller->playsSelection());
    EXPECT_TRUE(controller->isPlaying());
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(player->forwardEnd, 10000) << "playback stops at the selection's end";
}

TEST_F(ClipPlaybackControllerTest, ASavedRangeIsRestoredAgainstTheRealLength)
{
    struct Case
    {
        ClipTrimRange saved;
        ClipTrimRange selection;
    };
    // A saved range is kept if it starts at 0 or later, starts before the clip's end and ends
    // after its start; just an end beyond the clip is lowered. So {2, 14} becomes {2, 10}, while
    // {10, 12} would shrink to the empty {10, 10} and gives way to the whole clip.
    const Case cases[] = {
        {{2, 4}, {2, 4}},
        {{2, 14}, {2, clipLength}}, // end lowered to the duration
        {{10, 12}, {0, clipLength}}, // starts at the end
        {{-1, 4}, {0, clipLength}},
        {{5, 5}, {0, clipLength}},
        {{6, 3}, {0, clipLength}},
    };
    // The cases share one controller, so a load also has to replace the selection left by the one
    // before.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.saved.start << "..." << c.saved.end);
        loadAndLand(c.saved);
        EXPECT_EQ(controller->selection(), c.selection);
        EXPECT_EQ(player->position, qint64(c.selection.start * 1000)) << "playing from the selection's start";
    }
}

TEST_F(ClipPlaybackControllerTest, AFileThatCannotBePlayedFailsTheLoad)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One field is spoiled per answer. NaN and infinity need their own cases because a plain
    // "duration <= 0" test is false for both and would let them through.
    const Answer answers[]
        = {{.opens = false}, {.playable = false}, {.duration = 0}, {.duration = -2}, {.duration = nan}, {.duration = inf}};
    for (const Answer &answer : answers) {
        makeController([answer](const QString &) { return answered(answer); });
        bool done = false;
        controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")), std::nullopt, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitMs));
        EXPECT_TRUE(controller->loadFailed());
        EXPECT_EQ(controller->duration(), 0);
        EXPECT_FALSE(controller->hasSelection());
        EXPECT_FALSE(player->hasSource());
        // Nothing plays or moves on a failed controller.
        controller->play();
        controller->seek(3);
        EXPECT_FALSE(controller->isPlaying());
        EXPECT_TRUE(player->seeks.empty());
    }
    // The next load clears the failure.
    makeController([](const QString &) { return answered({.playable = false}); });
    bool done = false;
    controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")), std::nullopt, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitMs));
    ASSERT_TRUE(controller->loadFailed());
    // The check would refuse b.mp4 as well. The flag reads false because load clears it at once,
    // and no events run before the next line.
    controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/b.mp4")), std::nullopt);
    EXPECT_FALSE(controller->loadFailed());
}

TEST_F(ClipPlaybackControllerTest, ALaterLoadDropsTheEarliersResults)
{
    std::atomic<int> checks = 0;
    makeController([&](const QString &path) {
        ++checks;
        // A's check is slow: B's answer arrives first.
        if (path.endsWith(QLatin1String("a.mp4")))
            QThread::msleep(300);
        // The lengths tell the answers apart: a duration of 8 means that A's 30 was not taken.
        return answered({.duration = path.endsWith(QLatin1String("a.mp4")) ? 30.0 : 8.0});
    });
    int loadsDone = 0;
    controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")), std::nullopt, [&] { ++loadsDone; });
    controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/b.mp4")), std::nullopt, [&] { ++loadsDone; });
    // Both callbacks are counted: a load that was overtaken still reports that it is done, though
    // its result is dropped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadsDone == 2; }, waitMs));
    EXPECT_EQ(controller->duration(), 8);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {.start = 0, .end = 8}));
    EXPECT_EQ(player->sourcesSet, 1) << "only B's file reached the player";
    EXPECT_EQ(player->seeks.size(), 1u);
}

TEST_F(ClipPlaybackControllerTest, TheSelectionsEndPausesThereAndPlayPlaysItAgain)
{
    loadAndLand({{2, 4}});
    // The player stops at 3.99 s, yet the playhead must read exactly 4: it is set to the
    // selection's end, not to the player's position.
    player->reachEnd(3990); // the backend may stop a little short
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(controller->currentTime(), 4);
    EXPECT_TRUE(controller->playsSelection());

    controller->play();
    // State and playhead change as soon as play() is called; the player itself starts only once
    // the seek lands.
    EXPECT_TRUE(controller->isPlaying());
    EXPECT_EQ(controller->currentTime(), 2) << "from the selection's start";
    ASSERT_EQ(player->seeks.size(), 1u);
    EXPECT_EQ(player->seeks.front().targetMs, 2000);
    land();
    EXPECT_TRUE(player->playing);
}

TEST_F(ClipPlaybackControllerTest, FreePlaybackEndsAtTheClipsEndAndPlayRestartsAtZero)
{
    loadAndLand();
    // A seek leaves selection playback, which also lifts the player's end limit.
    controller->seek(9);
    EXPECT_FALSE(controller->playsSelection());
    EXPECT_EQ(player->forwardEnd, std::nullopt) << "no end limit";
    land();
    player->reachEnd(9960); // short of the end
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(controller->currentTime(), clipLength) << "the playhead is at the end";

    controller->play();
    ASSERT_EQ(player->seeks.size(), 1u);
    EXPECT_EQ(player->seeks.front().targetMs, 0);
    EXPECT_TRUE(controller->isPlaying());
    land();
    EXPECT_TRUE(player->playing);
}

TEST_F(ClipPlaybackControllerTest, SeeksAreClampedAndANaNMovesNothing)
{
    loadAndLand();
    struct Case
    {
        double target;
        double lands;
    };
    // Targets are clamped to 0...10: -3 lands at 0, 25 at 10, and 4.25 stays and reaches the
    // player as 4250.
    for (const Case &c : {Case {-3, 0}, Case {25, clipLength}, Case {4.25, 4.25}}) {
        controller->seek(c.target);
        EXPECT_EQ(controller->currentTime(), c.lands);
        ASSERT_FALSE(player->seeks.empty());
        EXPECT_EQ(player->seeks.back().targetMs, qint64(c.lands * 1000));
        land();
    }
    // The seeks above left selection playback. Without going back to it, the check after the NaN
    // seek would pass even if that seek did nothing.
    controller->playSelection();
    land();
    const double before = controller->currentTime();
    const std::size_t seeks = player->seeks.size();
    controller->seek(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(controller->playsSelection()) << "it still leaves selection playback";
    EXPECT_EQ(controller->currentTime(), before);
    EXPECT_EQ(player->seeks.size(), seeks);
}

TEST_F(ClipPlaybackControllerTest, OnlyTheLatestSeeksCompletionCounts)
{
    loadAndLand();
    controller->pause();
    controller->seek(2);
    controller->seek(5);
    // The first seek was cancelled by the second: its completion was
    // "unfinished", yet it leaves the state alone.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->currentTime(), 5);
    EXPECT_FALSE(controller->isPlaying());
    // While a seek is pending the playhead timer does not move the playhead.
    player->position = 1234;
    // Three timer intervals, enough for a tick to pick up 1234 if the pending seek did not hold
    // the playhead.
    QTest::qWait(ClipPlaybackController::timeObserverIntervalMs * 3);
    EXPECT_EQ(controller->currentTime(), 5);
    land();
    player->position = 5100;
    // The playhead follows the player even while paused. The exact comparison relies on the
    // division: 5100 / 1000.0 gives the same double as 5.1, while another way of converting could
    // differ in the last bit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->currentTime() == 5.1; }, waitMs)) << "landed: the timer follows the player";
}

TEST_F(ClipPlaybackControllerTest, PauseAndPlayWhileASeekIsPending)
{
    loadAndLand();
    // Playing; a seek keeps playing when it lands, unless paused meanwhile.
    controller->seek(3);
    EXPECT_TRUE(controller->isPlaying());
    // Pausing drops the wish to resume, not the seek, so land() still finds one pending.
    controller->pause();
    land();
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_FALSE(player->playing);

    // Paused; play() during the seek seeks the same target again, with resume.
    controller->seek(6);
    EXPECT_FALSE(controller->isPlaying());
    controller->play();
    EXPECT_TRUE(controller->isPlaying());
    ASSERT_EQ(player->seeks.size(), 1u) << "the earlier seek was cancelled";
    EXPECT_EQ(player->seeks.front().targetMs, 6000);
    land();
    EXPECT_TRUE(controller->isPlaying());
    EXPECT_TRUE(player->playing);

    // A seek that gives up while it is the latest leaves playback paused.
    controller->seek(7);
    // Unlike a seek cancelled by a newer one, this unfinished completion belongs to the latest
    // seek and therefore counts.
    land(false);
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_FALSE(player->playing);
}

TEST_F(ClipPlaybackControllerTest, SetSelectionKeepsThePlayingState)
{
    loadAndLand();
    controller->pause();
    // A new selection moves the playhead to its start and sets the player's end limit at once,
    // before the seek lands.
    controller->setSelection({.start = 3, .end = 6});
    EXPECT_EQ(controller->currentTime(), 3);
    EXPECT_EQ(player->forwardEnd, 6000);
    land();
    EXPECT_FALSE(controller->isPlaying()) << "paused stays paused";

    controller->play();
    EXPECT_TRUE(controller->isPlaying());
    controller->setSelection({.start = 1, .end = 2});
    land();
    EXPECT_TRUE(controller->isPlaying()) << "playing goes on from the new start";
    EXPECT_EQ(player->position, 1000);
    EXPECT_EQ(player->forwardEnd, 2000) << "and stops at the new end";

    // Invalid ranges are ignored.
    for (const ClipTrimRange &bad :
        {ClipTrimRange {2, 2}, ClipTrimRange {-1, 2}, ClipTrimRange {4, 11}, ClipTrimRange {5, 3}, ClipTrimRange {std::nan(""), 2}}) {
        // Nothing is clamped here: {4, 11} is refused because it runs past the 10 second clip,
        // whereas a saved range with such an end has it lowered on load.
        controller->setSelection(bad);
        EXPECT_EQ(controller->selection(), (ClipTrimRange {.start = 1, .end = 2}));
    }
}

TEST_F(ClipPlaybackControllerTest, CloseWhileASeekIsPendingReturnsToEmpty)
{
    loadAndLand({{2, 4}});
    controller->seek(5);
    controller->close();
    // Delivers whatever the cancelled seek still had queued, so a late completion would show up in
    // the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->duration(), 0);
    EXPECT_EQ(controller->currentTime(), 0);
    EXPECT_FALSE(controller->hasSelection());
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_FALSE(controller->loadFailed());
    EXPECT_FALSE(controller->playsSelection());
    EXPECT_FALSE(player->hasSource());
    // The old file's end and playhead no longer reach the controller.
    player->position = 3000;
    // The player object outlives the close, so its signal can still fire and must change nothing.
    Q_EMIT player->endReached();
    QTest::qWait(ClipPlaybackController::timeObserverIntervalMs * 2);
    EXPECT_EQ(controller->currentTime(), 0);
    EXPECT_FALSE(controller->isPlaying());
}

TEST_F(ClipPlaybackControllerTest, AControllerThatGoesDuringALoadIsLeftAlone)
{
    // The view closes while the file is being checked on a worker.
    std::atomic<bool> checking = false;
    // The check runs on a worker thread while the test thread polls the flag, hence the atomic.
    makeController([&](const QString &) {
        checking = true;
        QThread::msleep(200);
        return answered({});
    });
    bool done = false;
    controller->load(QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4")), std::nullopt, [&] { done = true; });
    // Waiting for the flag makes sure that the reset falls in the middle of the check, not before
    // it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checking.load(); }, waitMs));
    controller.reset();
    // Longer than the 200 ms check, with events running, so its answer has time to arrive.
    QTest::qWait(500);
    EXPECT_FALSE(done) << "nothing reaches a controller that is gone";
}

// The real file check: the MP4 layer reads the very file the player gets.
TEST(CheckedMediaFile, ChecksTheOpenFileAndRefusesWhatIsNoClip)
{
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
    ClipFixtures::copyRealClip(clip, 2);
    CheckedMediaFile checked = CheckedMediaFile::open(clip);
    ASSERT_TRUE(checked.file);
    EXPECT_TRUE(checked.playable);
    EXPECT_NEAR(checked.duration, 2, 0.1);
    EXPECT_TRUE(checked.file->isReadable());
    // An MP4 file opens with a four-byte box size followed by the type "ftyp", so bytes 4 to 7 are
    // compared. Finding them also shows that the check left the device at the start of the file.
    EXPECT_EQ(checked.file->read(8).mid(4), QByteArray("ftyp")) << "the device reads the file itself";

    // Swapped after opening: the open file is still the checked one.
    const QString other = folder.filePath(QStringLiteral("other.mp4"));
    ClipFixtures::writeFile(other, "#EXTM3U\nfile:///etc/passwd\n");
    CheckedMediaFile first = CheckedMediaFile::open(clip);
    // QFile::rename does not overwrite an existing file, so the clip has to go first. Its data
    // stays readable through the handle already open.
    ASSERT_TRUE(QFile::remove(clip));
    ASSERT_TRUE(QFile::rename(other, clip));
    ASSERT_TRUE(first.file);
    EXPECT_EQ(first.file->read(8).mid(4), QByteArray("ftyp"));

    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case notClips[] = {
        {"a playlist", "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/x.mp4\n"},
        {"an empty file", ""},
        {"garbage", QByteArray(4096, 'x')},
    };
    for (const Case &c : notClips) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QStringLiteral("bad.mp4"));
        ClipFixtures::writeFile(path, c.bytes);
        EXPECT_FALSE(CheckedMediaFile::open(path).playable);
    }
    EXPECT_FALSE(CheckedMediaFile::open(folder.filePath(QStringLiteral("missing.mp4"))).file);
    const QString fifo = folder.filePath(QStringLiteral("fifo.mp4"));
    // A FIFO with no writer: a plain blocking open for reading would wait here for one to appear.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(CheckedMediaFile::open(fifo).file) << "never hangs on a FIFO";
    EXPECT_FALSE(CheckedMediaFile::open(folder.path()).file) << "not a directory";
}

} // namespace
