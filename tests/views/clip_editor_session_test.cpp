// The editor view's state on real clips and the real model, with a player
// driven by hand.
#include "Kelvane/ui/editor/clip_editor_session.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_media_player.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int waitMs = Bounds::hangMs;

// Runs real sessions on real clip files but gives them fake players, whose seeks finish only when
// a test says so. That makes the moments between a request and its completion reachable.
class ClipEditorSessionTest : public ClipViewTest
{
protected:
    void SetUp() override
    {
        ClipViewTest::SetUp();
        // The factory is set on the class, not on one session, and the lambda holds this fixture.
        // It must be in place before a session is made and removed before the fixture goes.
        ClipEditorSession::setPlayerFactory([this] {
            auto player = std::make_unique<FakeMediaPlayer>();
            // The pointer is noted before ownership passes to the caller, so an entry is good only
            // as long as the session's player lives.
            players.push_back(player.get());
            return player;
        });
    }
    void TearDown() override
    {
        // Clearing the factory keeps a later test from calling a lambda that refers to a destroyed
        // fixture.
        ClipEditorSession::setPlayerFactory({});
        ClipViewTest::TearDown();
    }

    std::unique_ptr<ClipEditorSession> makeSession(const Clip &clip, bool embedded = false)
    {
        // The session is returned without being started, so a test can still mute it or set its
        // overlay state before the load.
        auto session = std::make_unique<ClipEditorSession>();
        session->setAppModel(&views->model());
        session->setEmbedded(embedded);
        session->setClipUrl(clip.url);
        return session;
    }

    // Starts the session and waits for its load, then lets the first seek land.
    void startAndLand(ClipEditorSession &session)
    {
        // The spy has to exist before start, or a quick load could finish unseen.
        QSignalSpy loaded(&session, &ClipEditorSession::loadFinished);
        session.start();
        ASSERT_TRUE(loaded.wait(waitMs));
        FakeMediaPlayer &fake = player(session);
        // The fake leaves a seek pending until completeSeek is called. A load that asked for no
        // seek has nothing to complete, hence the check.
        if (!fake.seeks.empty())
            fake.completeSeek();
        QCoreApplication::processEvents();
    }

    // The cast holds because the factory set in SetUp makes nothing but FakeMediaPlayer. It needs
    // a session that already has its playback.
    static FakeMediaPlayer &player(ClipEditorSession &session) { return static_cast<FakeMediaPlayer &>(session.playback()->player()); }

    std::vector<FakeMediaPlayer *> players;
};

} // namespace

TEST_F(ClipEditorSessionTest, OpeningAClipPlaysTheSelectionWithTheKeysReady)
{
    const Clip clip = addClip(QStringLiteral("Racer 2025-03-09 at 21.04.17"));
    // Stored before the session starts, so the load has to pick the trim range up from the
    // metadata.
    metadata().setTrimRange(ClipTrimRange {.start = 0.25, .end = 0.75}, clip.url);
    auto session = makeSession(clip);
    EXPECT_EQ(session->title(), QStringLiteral("Racer 2025-03-09 at 21.04.17"));
    EXPECT_EQ(session->minimumWidth(), 760);
    EXPECT_EQ(session->minimumHeight(), 460);
    EXPECT_FALSE(session->isPlayerFocused());

    startAndLand(*session);
    EXPECT_TRUE(session->hasLoadedClip());
    EXPECT_TRUE(session->isPlayerFocused());
    EXPECT_EQ(session->playback()->selection(), (ClipTrimRange {.start = 0.25, .end = 0.75}));
    EXPECT_TRUE(session->playback()->isPlaying());
    EXPECT_TRUE(player(*session).playing);

    // The return value tells whether the key was used: space toggles playback and gives true,
    // while A has no meaning here and gives false.
    EXPECT_TRUE(session->handleKey(Qt::Key_Space));
    EXPECT_FALSE(session->playback()->isPlaying());
    EXPECT_FALSE(session->handleKey(Qt::Key_A));

    // The strip's frames come after the player has its file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->thumbnailsLoading(); }, waitMs));
    EXPECT_EQ(session->thumbnailCount(), 12);
}

TEST_F(ClipEditorSessionTest, EmbeddedTheTitleIsTheProductAndTheMinimumSmaller)
{
    const Clip clip = addClip(QStringLiteral("Chess"));
    auto session = makeSession(clip, true);
    EXPECT_EQ(session->title(), QStringLiteral("Ombrix"));
    EXPECT_EQ(session->minimumWidth(), 720);
    EXPECT_EQ(session->minimumHeight(), 380);
}

TEST_F(ClipEditorSessionTest, KeysStepFiveSecondsAndButtonsTenWithinTheClip)
{
    const Clip clip = addClip(QStringLiteral("Steps"));
    auto session = makeSession(clip);
    startAndLand(*session);
    FakeMediaPlayer &fake = player(*session);
    const double length = session->playback()->duration();
    ASSERT_GT(length, 0.5);

    struct Case
    {
        std::function<void()> act;
        qint64 expectedMs;
    };
    // The cases run in order on one session, each from where the last one landed. The clip is
    // shorter than a step, so every target is cut to an end of the clip: with 2 seconds, a step
    // right from 0 asks for 5 seconds and lands on 2000 ms, and a step back from there lands on 0.
    const Case cases[] = {
        {[&] { session->handleKey(Qt::Key_Left); }, 0},
        {[&] { session->handleKey(Qt::Key_Right); }, qint64(std::llround(length * 1000))},
        {[&] { session->stepBack(); }, 0},
        {[&] { session->stepForward(); }, qint64(std::llround(length * 1000))},
    };
    for (const Case &c : cases) {
        c.act();
        ASSERT_FALSE(fake.seeks.empty());
        EXPECT_EQ(fake.seeks.back().targetMs, c.expectedMs);
        // Finishing one seek may start another, so this goes on until none is left. The newest
        // seek in the next round then belongs to that round's step.
        while (!fake.seeks.empty())
            fake.completeSeek();
        QCoreApplication::processEvents();
        EXPECT_FALSE(session->playback()->playsSelection()) << "a step leaves selection playback";
    }
}

TEST_F(ClipEditorSessionTest, MuteSetBeforeTheLoadEndsReachesThePlayer)
{
    const Clip clip = addClip(QStringLiteral("Quiet"));
    auto session = makeSession(clip);
    // There is no loaded clip yet, so the session has to remember the mute and hand it to the
    // player itself.
    session->toggleMute();
    EXPECT_TRUE(session->isMuted());
    startAndLand(*session);
    EXPECT_TRUE(player(*session).muted);
    session->toggleMute();
    EXPECT_FALSE(player(*session).muted);
}

TEST_F(ClipEditorSessionTest, InsideTheHiddenOverlayTheClipLoadsPausedAndStaysLoaded)
{
    const Clip clip = addClip(QStringLiteral("Overlay"));
    auto session = makeSession(clip, true);
    // Both overlay flags are set before the start, because the load decides by them whether to
    // begin playing.
    session->setIsGameOverlay(true);
    session->setOverlayPresentationActive(false);
    startAndLand(*session);
    EXPECT_TRUE(session->hasLoadedClip());
    EXPECT_FALSE(session->playback()->isPlaying()) << "loaded inside the hidden overlay: paused";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->thumbnailsLoading(); }, waitMs));

    // Shown, played, then hidden: playback pauses, the clip stays.
    views->model().setIsGameOverlayVisible(true);
    session->setOverlayPresentationActive(true);
    session->togglePlayback();
    EXPECT_TRUE(session->playback()->isPlaying());
    session->setOverlayPresentationActive(false);
    EXPECT_FALSE(session->playback()->isPlaying());
    views->model().setIsGameOverlayVisible(false);
    session->disappear();
    EXPECT_TRUE(player(*session).hasSource()) << "kept for when the overlay comes back";

    // Shown again: no second load and no second filmstrip.
    QSignalSpy loads(session.get(), &ClipEditorSession::loadFinished);
    // The clip was kept, so this start must not load again. Absence can only be shown by waiting a
    // while, here 500 ms, and the fake's count of sources confirms it.
    session->start();
    EXPECT_FALSE(session->thumbnailsLoading());
    EXPECT_FALSE(loads.wait(500));
    EXPECT_EQ(player(*session).sourcesSet, 1);
}

TEST_F(ClipEditorSessionTest, DisappearingClosesTheClipAndWritesPendingMetadata)
{
    const Clip clip = addClip(QStringLiteral("Closing"));
    auto session = makeSession(clip);
    startAndLand(*session);
    // Changed after the load, so the write is still pending when the session disappears. The file
    // is read right afterwards with no wait, which a delayed write would not survive.
    metadata().setTrimRange(ClipTrimRange {.start = 0.1, .end = 0.5}, clip.url);
    const QString file = metadata().filePath();
    session->disappear();
    EXPECT_FALSE(player(*session).hasSource());
    EXPECT_FALSE(session->playback()->hasSelection());
    // Written at once, not after the debounce.
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("\"trimRange\""));

    // A load that finishes after the view went changes nothing.
    QSignalSpy loaded(session.get(), &ClipEditorSession::loadFinished);
    // The session goes away while its load is under way. The load still reports its end, but its
    // result must not give the player a source again.
    session->start();
    session->disappear();
    ASSERT_TRUE(loaded.wait(waitMs));
    EXPECT_FALSE(player(*session).hasSource());
    EXPECT_FALSE(session->hasLoadedClip() && session->playback()->isPlaying());
}

TEST_F(ClipEditorSessionTest, AClipThatCannotPlayHasNoStripAndNoLoadingState)
{
    // Filler bytes under a movie's extension: the clip list accepts the file by its name, and only
    // the load finds out that it cannot be played.
    ClipFixtures::writeFile(QDir(folder()).filePath(QStringLiteral("broken.mp4")), QByteArray(4096, 'x'));
    refresh();
    const Clip clip = listed(QStringLiteral("broken"));
    ASSERT_FALSE(clip.url.isEmpty());
    auto session = makeSession(clip);
    QSignalSpy loaded(session.get(), &ClipEditorSession::loadFinished);
    session->start();
    // The signal marks the end of a load, failed or not, so the outcome has to be read from the
    // playback.
    ASSERT_TRUE(loaded.wait(waitMs));
    EXPECT_TRUE(session->playback()->loadFailed());
    EXPECT_FALSE(session->hasLoadedClip());
    EXPECT_FALSE(session->thumbnailsLoading());
    EXPECT_EQ(session->thumbnailCount(), 0);
    // The keys reach the controller, which ignores them.
    EXPECT_TRUE(session->handleKey(Qt::Key_Space));
    EXPECT_FALSE(session->playback()->isPlaying());
}
