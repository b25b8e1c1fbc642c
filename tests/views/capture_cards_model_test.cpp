// The capture page's cards' view models on the real model: its fake capture
// engine, the real settings, permission, game detector and clip store.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/ui/settings/general_pane_model.h"
#include "Kelvane/ui/workspace/buffer_ring_item.h"
#include "Kelvane/ui/workspace/capture_buffer_model.h"
#include "Kelvane/ui/workspace/capture_hero_model.h"
#include "Kelvane/ui/workspace/capture_profile_model.h"
#include "Kelvane/ui/workspace/recent_clips_model.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

using State = CaptureControl::State;
using namespace std::chrono_literals;

// NaN fails each ordered comparison, so a clamp written with < and > can let it through. The
// tables below feed it to the displays that hold a value to a range.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Reads one role from each row in order. A missing value becomes an empty string, so the result
// has as many entries as the list has rows and can be compared as a whole.
QStringList column(const PanelListModel &list, const char *role)
{
    QStringList values;
    for (int row = 0; row < list.count(); ++row)
        values << list.value(row, QString::fromLatin1(role)).toString();
    return values;
}

// The models over one real model, capture permitted.
class CaptureCardsModelTest : public ClipViewTest
{
protected:
    void SetUp() override
    {
        ClipViewTest::SetUp();
        // A skip in the base class returns only from the base SetUp. Without this check the code
        // below would go on with a harness that may not have been built.
        if (IsSkipped())
            return;
        harness().setPermission(true);
        // The three models are tied to the app model of the present harness. A test that replaces
        // views needs card models of its own.
        hero.setAppModel(&model());
        profile.setAppModel(&model());
        buffer.setAppModel(&model());
    }

    // These go through views on each call, so after a test has swapped the harness they reach the
    // new one. A reference kept from before the swap would dangle.
    ModelHarness &harness() { return views->modelHarness(); }
    AppModel &model() { return views->model(); }
    SettingsStore &settings() { return views->settings(); }
    FakeCaptureControl &capture() { return *harness().capture; }

    void run(const CaptureTarget &target = CaptureTarget::display())
    {
        // Puts the fake engine into the running state directly, without the model's start path.
        // The target is set first, so it is already in place when the state changes.
        capture().setTarget(target);
        capture().setState(State::running());
    }

    // New statistics reach the model at once through a new consumer.
    void buffered(double seconds)
    {
        capture().setStatistics({.bufferedSeconds = seconds, .frameCount = 1});
        // The consumer stays registered after each call. Ending it first makes the next begin
        // count as a new one, which is what brings the statistics in at once.
        model().endStatisticsUpdates(QStringLiteral("cards-test"));
        model().beginStatisticsUpdates(QStringLiteral("cards-test"));
    }

    CaptureHeroModel hero;
    CaptureProfileModel profile;
    CaptureBufferModel buffer;
};

} // namespace

// Hero ----------------------------------------------------------------------------------

TEST_F(CaptureCardsModelTest, HeroTitlesAndEnablingFollowTheCaptureState)
{
    // Two rules meet in this table. The headline and saving follow the running state alone, while
    // the button already offers to stop during starting and recovering, when there is nothing to
    // save yet.
    const struct
    {
        const char *name;
        State state;
        const char *headline;
        const char *startStop;
        const char *symbol;
        bool canSave;
    } cases[] = {
        {"running", State::running(), "Your replay\nis rolling.", "Stop buffer", "stop", true},
        {"starting", State::starting(), "Ready when\nyou are.", "Stop buffer", "stop", false},
        {"recovering", State::recovering(QStringLiteral("The display went away")), "Ready when\nyou are.", "Stop buffer", "stop", false},
        {"idle", State::idle(), "Ready when\nyou are.", "Start buffer", "record.circle", false},
        {"failed", State::failed(QStringLiteral("<b>Encoder</b> failed")), "Ready when\nyou are.", "Start buffer", "record.circle", false},
    };
    EXPECT_EQ(hero.eyebrowText(), QStringLiteral("Replay capture / active source"));
    EXPECT_EQ(hero.bufferCaption(), QStringLiteral("Replay buffer"));
    EXPECT_EQ(hero.ringCaption(), QStringLiteral("BUFFERED"));
    EXPECT_EQ(hero.saveSymbol(), QStringLiteral("arrow.down.to.line"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture().setState(c.state);
        EXPECT_EQ(hero.headline(), QString::fromUtf8(c.headline));
        EXPECT_EQ(hero.startStopTitle(), QString::fromUtf8(c.startStop));
        EXPECT_EQ(hero.startStopSymbol(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(hero.canSave(), c.canSave);
        EXPECT_EQ(hero.saveTitle(), QStringLiteral("Save replay"));
        EXPECT_EQ(hero.statusText(), model().statusText());
    }
    // A failure's reason is the status line, as the model gives it.
    EXPECT_EQ(hero.statusText(), QStringLiteral("<b>Encoder</b> failed"));
}

TEST_F(CaptureCardsModelTest, TheRingShowsTheBufferedTimeAsTheModelReportsIt)
{
    run();
    // Times are rounded to the nearest second: 42.4 gives 0:42 and 59.5 gives 1:00. Values above
    // the one-minute length are held to it, infinity included, while a negative time or NaN has no
    // meaning and shows dashes.
    const struct
    {
        double seconds;
        const char *shown;
    } cases[] = {
        {30, "0:30"},
        {42.4, "0:42"},
        {59.5, "1:00"},
        {0, "0:00"},
        // Beyond the replay length (a keyframe interval's slack): the length,
        // which is what a save keeps.
        {62.4, "1:00"},
        {-1, "--:--"},
        {notANumber, "--:--"},
        {infinity, "1:00"},
    };
    QSignalSpy ring(&hero, &CaptureHeroModel::ringChanged);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        buffered(c.seconds);
        EXPECT_EQ(hero.ringTime(), QString::fromUtf8(c.shown));
    }
    // Eight rows give seven signals. Only the NaN row repeats the text of the row before it,
    // dashes after dashes.
    EXPECT_EQ(ring.size(), 7) << "the same text twice is no change";

    // A two-minute buffer, then a shorter length while it still holds more.
    settings().setReplayDuration(ReplayDuration {120});
    buffered(122.3);
    EXPECT_EQ(hero.ringTime(), QStringLiteral("2:00"));
    // No new statistics are sent after this. The ring has to follow the setting itself, holding
    // the same 122.3 seconds to 30 instead of 120.
    settings().setReplayDuration(ReplayDuration {30});
    EXPECT_EQ(hero.ringTime(), QStringLiteral("0:30"));
}

TEST_F(CaptureCardsModelTest, TheRingArcIsTheFillHeldToTheCircle)
{
    BufferRingItem ring;
    const struct
    {
        // Values outside 0 to 1 go to the nearer end, so 1.5 draws one full turn and -0.2 draws
        // nothing. NaN has no nearer end and counts as empty.
        double fill, arc;
    } cases[] = {{0, 0}, {0.5, 0.5}, {1, 1}, {1.5, 1}, {-0.2, 0}, {notANumber, 0}, {infinity, 1}, {-infinity, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fill);
        ring.setFill(c.fill);
        EXPECT_DOUBLE_EQ(ring.arcFraction(), c.arc);
    }
}

TEST_F(CaptureCardsModelTest, TheDetectionRowNamesTheGameOnOneLine)
{
    EXPECT_EQ(hero.detectionText(), QStringLiteral("No running game detected"));
    EXPECT_EQ(hero.detectionSymbol(), QStringLiteral("gamecontroller"));
    const struct
    {
        // Each break character becomes one space and runs are not merged: the \r, the \n and the
        // line separator before Remix give three spaces. Markup is neither removed nor escaped,
        // and the long name is not shortened here.
        const char *name;
        QString game;
        QString shown;
    } cases[] = {
        {"plain", QStringLiteral("Portal 2"), QStringLiteral("Detected: Portal 2")},
        {"markup", QStringLiteral("<b>Portal</b> &amp;"), QStringLiteral("Detected: <b>Portal</b> &amp;")},
        {"line breaks", QStringLiteral("Portal\n2\r\n\u2028Remix"), QStringLiteral("Detected: Portal 2   Remix")},
        {"long", QString(1000, u'W'), QStringLiteral("Detected: ") + QString(1000, u'W')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside setGames would return from that helper only. This macro stops the test
        // as well, so the checks below do not run on a stale list of games. Only the name differs
        // from row to row.
        ASSERT_NO_FATAL_FAILURE(
            harness().setGames({makeApplication(10, c.game.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"))}));
        ASSERT_TRUE(model().games().currentGame());
        EXPECT_EQ(hero.detectionText(), c.shown);
    }
    ASSERT_NO_FATAL_FAILURE(harness().setGames({}));
    EXPECT_EQ(hero.detectionText(), QStringLiteral("No running game detected"));
}

TEST_F(CaptureCardsModelTest, RefreshingGamesDisablesTheButtonUntilThePassEnds)
{
    // Holds the scan open until release() is called, so the state during a refresh lasts long
    // enough to be checked.
    harness().games.holdScans = true;
    EXPECT_EQ(hero.refreshGamesTitle(), QStringLiteral("Refresh games"));
    ASSERT_TRUE(hero.canRefreshGames());
    hero.refreshGames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness().games.held.size() == 1; }, Bounds::hangMs));
    EXPECT_EQ(hero.refreshGamesTitle(), QStringLiteral("Refreshing…"));
    EXPECT_FALSE(hero.canRefreshGames());
    // A second press while one runs asks for nothing more.
    hero.refreshGames();
    // Shows that something does not happen, so there is no condition to wait for. The pause runs
    // the event loop and gives a second scan the chance to appear.
    QTest::qWait(50);
    EXPECT_EQ(harness().games.held.size(), 1u);
    harness().games.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hero.canRefreshGames(); }, Bounds::hangMs));
    EXPECT_EQ(hero.refreshGamesTitle(), QStringLiteral("Refresh games"));
    // Counted after the release too: the press made during the scan was dropped and not kept for
    // later.
    EXPECT_EQ(harness().games.scanCalls, 1);
}

TEST_F(CaptureCardsModelTest, TheGameSessionLineShowsOnlyWithoutAGameAndWithAServiceOn)
{
    // The line shows when there is no game and at least one of the two services is on. The row
    // with a game and both services on shows that the game takes precedence.
    const struct
    {
        bool game, geforceNow, whisky, shows;
    } cases[] = {
        {false, false, false, false},
        {false, true, false, true},
        {false, false, true, true},
        {false, true, true, true},
        {true, true, true, false},
        {true, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "game " << c.game << " geforceNow " << c.geforceNow << " whisky " << c.whisky);
        GameSessionOptions options = model().games().sessionOptions();
        options.geforceNow = c.geforceNow;
        options.whisky = c.whisky;
        model().games().setSessionOptions(options);
        ASSERT_NO_FATAL_FAILURE(
            harness().setGames(c.game ? std::vector {makeApplication(10, "Portal 2", QStringLiteral("com.valvesoftware.steam.app.10"))}
                                      : std::vector<GameApplication> {}));
        EXPECT_EQ(hero.showsGameSessionLine(), c.shows);
        EXPECT_EQ(hero.gameSessionText(), model().games().sessionStatusText());
    }
    // The last row has a game and no service on, so the line is hidden here, and yet its text is
    // there. Whether to show it is for showsGameSessionLine to say.
    EXPECT_FALSE(hero.gameSessionText().isEmpty());
}

TEST_F(CaptureCardsModelTest, WithoutPermissionThePromptTakesThePlaceOfTheControls)
{
    EXPECT_TRUE(hero.isAuthorized());
    QSignalSpy controls(&hero, &CaptureHeroModel::controlsChanged);
    ASSERT_NO_FATAL_FAILURE(harness().setPermission(false));
    EXPECT_FALSE(hero.isAuthorized());
    // Counted before the permission comes back, as that may send the signal again. One change of
    // permission gives one signal.
    EXPECT_EQ(controls.size(), 1);
    ASSERT_NO_FATAL_FAILURE(harness().setPermission(true));
    EXPECT_TRUE(hero.isAuthorized());
}

TEST_F(CaptureCardsModelTest, StopPausesTheBufferAndStartClearsThePause)
{
    // Capturing the whole display gives the model a target without any game. With the policy set
    // to always, the pause is the only thing that keeps the buffer from starting again.
    settings().setCaptureMode(CaptureMode::entireDisplay);
    settings().setBufferPolicy(BufferPolicy::always);
    run();
    ASSERT_FALSE(model().isPaused());
    // The settings and the state change above may already have made the model call the engine.
    // Clearing the record leaves only what the button causes.
    capture().calls.clear();

    hero.startOrStopBuffer();
    EXPECT_TRUE(model().isPaused());
    ASSERT_EQ(capture().calls.size(), 1u);
    EXPECT_EQ(capture().calls[0], FakeCaptureControl::stop());
    EXPECT_EQ(capture().state().kind, State::Kind::idle);
    EXPECT_EQ(hero.startStopTitle(), QStringLiteral("Start buffer"));
    // Paused, the policy does not start it again.
    model().evaluateBufferPolicy();
    EXPECT_EQ(capture().state().kind, State::Kind::idle);
    EXPECT_TRUE(model().isPaused());

    hero.startOrStopBuffer();
    EXPECT_FALSE(model().isPaused());
    EXPECT_TRUE(model().isManuallyArmed());
    // Two calls in all, the stop and this start, so the policy evaluated in between asked nothing
    // of the engine.
    ASSERT_EQ(capture().calls.size(), 2u);
    EXPECT_EQ(capture().calls[1].kind, FakeCaptureControl::Call::Kind::start);
    EXPECT_EQ(hero.startStopTitle(), QStringLiteral("Stop buffer"));
}

TEST_F(CaptureCardsModelTest, StopOnAnEngineThatHasStoppedMeanwhileStartsInstead)
{
    settings().setCaptureMode(CaptureMode::entireDisplay);
    // With the manual policy nothing starts by itself, so the one recorded call comes from the
    // press.
    settings().setBufferPolicy(BufferPolicy::manual);
    for (const State &state : {State::idle(), State::failed(QStringLiteral("gone"))}) {
        SCOPED_TRACE(state.reason.toStdString());
        capture().setState(state);
        capture().calls.clear();
        hero.startOrStopBuffer();
        // On the second pass the model arrives paused from the stop at the end of the first, so
        // this also shows that starting clears the pause.
        EXPECT_FALSE(model().isPaused());
        ASSERT_EQ(capture().calls.size(), 1u);
        EXPECT_EQ(capture().calls[0].kind, FakeCaptureControl::Call::Kind::start);
        // Stop again for the next case.
        hero.startOrStopBuffer();
        EXPECT_TRUE(model().isPaused());
    }
}

TEST_F(CaptureCardsModelTest, StartWithoutATargetSaysSo)
{
    // Game-window mode with no game and no pick: nothing to capture.
    hero.startOrStopBuffer();
    EXPECT_EQ(harness().message(), QStringLiteral("Choose a capture window first."));
    EXPECT_TRUE(capture().calls.empty());
}

TEST_F(CaptureCardsModelTest, TheTargetLineKeepsOutsideNamesOnTwoLinesAtMost)
{
    const struct
    {
        // A newline and a tab each become one space, so Racer, Lap and 2 end up on one line.
        // Markup and length are left as they are.
        const char *name;
        QString window;
        QString shown;
    } cases[] = {
        {"markup", QStringLiteral("<i>Racer</i>"), QStringLiteral("Recording: <i>Racer</i>")},
        {"line breaks", QStringLiteral("Racer\nLap\t2"), QStringLiteral("Recording: Racer Lap 2")},
        {"long", QString(1000, u'x'), QStringLiteral("Recording: ") + QString(1000, u'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The window is chosen in the model and also given to the engine, so both name the same
        // target when the line is read.
        model().selectCaptureTarget(CaptureTarget::window(7, 41, {}, c.window, false));
        run(CaptureTarget::window(7, 41, {}, c.window, false));
        EXPECT_EQ(hero.captureTargetText(), c.shown);
    }
}

TEST_F(CaptureCardsModelTest, SaveIsDisabledAndTitledSavingWhileAClipIsWritten)
{
    // A real save, held in the writer until the test lets it go.
    QTemporaryDir media;
    // Four seconds at ten frames a second make 40 frames. A key frame at least every ten frames
    // gives one each second to cut at, and without B-frames the frames are stored in the order
    // they are shown.
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4", "-c:v", "libx264", "-preset",
        "ultrafast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", media.filePath("source.mp4")});
    ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    // Atomic because the writer polls it on another thread while this test goes on and clears it.
    std::atomic<bool> hold = true;
    // The old harness has to be gone before the new one is built on the same connection. Assigning
    // without the reset would build the second while the first still exists.
    views.reset();
    views = std::make_unique<ViewHarness>(connection,
        ModelHarness::Options {
            .makesClipsFolder = true, .clipWrite = [&](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) {
                while (hold)
                    std::this_thread::sleep_for(5ms);
                return writer.write(snapshot, path);
            }});
    // SetUp gave the permission to the harness that was just replaced, so the new one needs it
    // again. The fixture's hero belonged to that harness too, hence the local one below.
    harness().setPermission(true);
    CaptureHeroModel saving;
    saving.setAppModel(&model());

    saving.saveReplay();
    EXPECT_FALSE(model().isSavingClip()) << "nothing to save while not running";

    run();
    capture().setSnapshot(replaySnapshot(MediaSamples::loadVideo(media.filePath("source.mp4")), MediaTime(1000, 1), 4 * 48000));
    buffered(4);
    ASSERT_TRUE(saving.canSave());
    saving.saveReplay();
    // True as soon as the press returns, and it stays true because the writer is held. The title
    // and the refused second press can therefore be checked without a race.
    ASSERT_TRUE(model().isSavingClip());
    EXPECT_EQ(saving.saveTitle(), QStringLiteral("Saving…"));
    EXPECT_FALSE(saving.canSave());
    saving.saveReplay(); // refused: one save at a time
    hold = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isSavingClip(); }, Bounds::hangMs));
    EXPECT_EQ(saving.saveTitle(), QStringLiteral("Save replay"));
    EXPECT_TRUE(saving.canSave());
    // The store may list the clip after the saving flag has dropped, so it gets a wait of its own.
    // Of the three presses, one came before capture ran and one during the save, which leaves a
    // single clip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model().clips().clips().size() == 1; }, Bounds::hangMs)) << harness().message().toStdString();
}

// Profile -------------------------------------------------------------------------------

TEST_F(CaptureCardsModelTest, ProfileRowsReadTheSettingsInForce)
{
    const struct
    {
        VideoResolution resolution;
        FrameRate rate;
        const char *video;
    } videos[] = {
        {VideoResolution::native, FrameRate::fps120, "Native · 120 FPS"},
        {VideoResolution::p2160, FrameRate::fps30, "2160p (4K) · 30 FPS"},
        {VideoResolution::p1440, FrameRate::fps60, "1440p · 60 FPS"},
        {VideoResolution::p1080, FrameRate::fps60, "1080p · 60 FPS"},
        {VideoResolution::p720, FrameRate::fps30, "720p · 30 FPS"},
    };
    for (const auto &c : videos) {
        SCOPED_TRACE(c.video);
        settings().setResolution(c.resolution);
        settings().setFrameRate(c.rate);
        // Rows are read by position here and below. The label check further down fixes the order:
        // video, replay, codec, system audio, microphone.
        EXPECT_EQ(profile.rows()->value(0, QStringLiteral("value")).toString(), QString::fromUtf8(c.video));
    }
    const struct
    {
        int seconds;
        // Whole minutes are written out, while a length with seconds left over takes the short
        // form: 90 gives 1 min 30 sec.
        const char *label;
    } lengths[] = {{90, "1 min 30 sec"}, {60, "1 minute"}, {30, "30 seconds"}};
    for (const auto &c : lengths) {
        settings().setReplayDuration(ReplayDuration {c.seconds});
        EXPECT_EQ(profile.rows()->value(1, QStringLiteral("value")).toString(), QString::fromUtf8(c.label));
    }

    // Sets each value the five rows depend on, so the comparison of the whole column rests neither
    // on defaults nor on what the loops above left behind.
    settings().setResolution(VideoResolution::p1080);
    settings().setFrameRate(FrameRate::fps60);
    settings().setReplayDuration(ReplayDuration {60});
    settings().setCodec(VideoCodec::h264);
    settings().setCapturesSystemAudio(true);
    settings().setCapturesMicrophone(false);
    EXPECT_EQ(column(*profile.rows(), "label"),
        (QStringList {QStringLiteral("Video"), QStringLiteral("Replay"), QStringLiteral("Codec"), QStringLiteral("System audio"),
            QStringLiteral("Microphone")}));
    EXPECT_EQ(column(*profile.rows(), "value"),
        (QStringList {QStringLiteral("1080p · 60 FPS"), QStringLiteral("1 minute"), QStringLiteral("H264"), QStringLiteral("On"),
            QStringLiteral("Off")}));
    settings().setCodec(VideoCodec::hevc);
    settings().setCapturesSystemAudio(false);
    settings().setCapturesMicrophone(true);
    EXPECT_EQ(column(*profile.rows(), "value").mid(2), (QStringList {QStringLiteral("HEVC"), QStringLiteral("Off"), QStringLiteral("On")}));
}

TEST_F(CaptureCardsModelTest, WhileCaptureRunsTheProfileShowsTheCodecAndRateThatRun)
{
    settings().setResolution(VideoResolution::p2160);
    settings().setFrameRate(FrameRate::fps120);
    settings().setCodec(VideoCodec::hevc);
    EXPECT_EQ(profile.rows()->value(0, QStringLiteral("value")).toString(), QStringLiteral("2160p (4K) · 120 FPS"));
    EXPECT_EQ(profile.rows()->value(2, QStringLiteral("value")).toString(), QStringLiteral("HEVC"));

    // No HEVC encoder opened: the engine runs H.264, at the rate its level allows.
    capture().setActiveConfiguration(EncoderConfiguration::forCapture(3840, 2160, 120, VideoCodec::h264));
    run();
    EXPECT_EQ(profile.rows()->value(0, QStringLiteral("value")).toString(), QStringLiteral("2160p (4K) · 60 FPS"));
    EXPECT_EQ(profile.rows()->value(2, QStringLiteral("value")).toString(), QStringLiteral("H264"));

    // With nothing running, the rows go back to the settings. Those kept HEVC and 120 all the
    // while: what the engine fell back to was never written into them.
    capture().setActiveConfiguration(std::nullopt);
    capture().setState(State::idle());
    EXPECT_EQ(profile.rows()->value(0, QStringLiteral("value")).toString(), QStringLiteral("2160p (4K) · 120 FPS"));
    EXPECT_EQ(profile.rows()->value(2, QStringLiteral("value")).toString(), QStringLiteral("HEVC"));
}

TEST_F(CaptureCardsModelTest, TheMicrophoneLineShowsItsLiveStateOnlyWhileItIsRecorded)
{
    settings().setCapturesMicrophone(false);
    // A status worth showing is there already, and the line still stays hidden because the
    // microphone is not being recorded.
    capture().setMicrophoneStatus(MicrophoneStatus::unavailable(QStringLiteral("no input")));
    EXPECT_FALSE(profile.showsMicrophoneStatus());

    QSignalSpy microphone(&profile, &CaptureProfileModel::microphoneChanged);
    settings().setCapturesMicrophone(true);
    EXPECT_EQ(microphone.size(), 1) << "at once";
    EXPECT_TRUE(profile.showsMicrophoneStatus());
    const struct
    {
        // The reason and the device name are passed on as they come. The newline in the device
        // name is kept here, unlike in game, window and clip names, where it becomes a space.
        const char *name;
        MicrophoneStatus status;
        QString text;
        bool unavailable;
    } cases[] = {
        {"unavailable", MicrophoneStatus::unavailable(QStringLiteral("<b>Device</b> busy")),
            QStringLiteral("Microphone unavailable: <b>Device</b> busy"), true},
        {"opened", MicrophoneStatus::opened(MicrophoneDevice {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic\nLeft")}),
            QStringLiteral("Opened: USB Mic\nLeft"), false},
        {"starting", MicrophoneStatus::starting(), QStringLiteral("Opening microphone…"), false},
        {"not running", MicrophoneStatus::notRunning(), QStringLiteral("Microphone is not running"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture().setMicrophoneStatus(c.status);
        EXPECT_EQ(profile.microphoneStatusText(), c.text);
        EXPECT_EQ(profile.isMicrophoneUnavailable(), c.unavailable);
    }
}

TEST_F(CaptureCardsModelTest, TheBufferPolicyChangesOnlyWhileCaptureIsNotActive)
{
    EXPECT_EQ(profile.bufferPolicyLabels(),
        (QStringList {QStringLiteral("While a game is running"), QStringLiteral("Always"), QStringLiteral("Only when I turn it on")}));
    const struct
    {
        const char *name;
        State state;
        bool canChange;
    } cases[] = {
        {"idle", State::idle(), true},
        {"failed", State::failed(QStringLiteral("x")), true},
        {"starting", State::starting(), false},
        {"running", State::running(), false},
        {"recovering", State::recovering(QStringLiteral("x")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from whilePlaying, which is index 0. A refused change is then told from
        // an accepted one by reading 0 or 2 afterwards.
        settings().setBufferPolicy(BufferPolicy::whilePlaying);
        capture().setState(c.state);
        EXPECT_EQ(profile.canChangeBufferPolicy(), c.canChange);
        profile.setBufferPolicy(2);
        EXPECT_EQ(settings().bufferPolicy(), c.canChange ? BufferPolicy::manual : BufferPolicy::whilePlaying);
        EXPECT_EQ(profile.bufferPolicy(), c.canChange ? 2 : 0);
    }
    // The last row left the engine recovering, where any change is refused. Back at idle, -1 and 3
    // can only be turned down because they lie outside the three choices, 0 to 2.
    capture().setState(State::idle());
    profile.setBufferPolicy(2);
    for (const int outside : {-1, 3})
        profile.setBufferPolicy(outside);
    EXPECT_EQ(settings().bufferPolicy(), BufferPolicy::manual);
}

TEST_F(CaptureCardsModelTest, TheCardAndTheGeneralPaneShowTheSamePolicy)
{
    GeneralPaneModel general;
    general.setAppModel(&model());
    // The card works with positions in its list of labels and the general pane with the enum, so
    // index 1 here has to arrive there as always.
    profile.setBufferPolicy(1);
    EXPECT_EQ(general.bufferPolicy(), BufferPolicy::always);
    EXPECT_EQ(GeneralPaneModel::bufferPolicyLabel(general.bufferPolicy()), QStringLiteral("Always"));
    // Created after the card's own change, so the one signal counted below comes from the change
    // made in the general pane.
    QSignalSpy policy(&profile, &CaptureProfileModel::bufferPolicyChanged);
    general.setBufferPolicy(BufferPolicy::manual);
    EXPECT_EQ(policy.size(), 1);
    EXPECT_EQ(profile.bufferPolicyLabels().at(profile.bufferPolicy()), QStringLiteral("Only when I turn it on"));
}

TEST_F(CaptureCardsModelTest, DetailsNameTheEncoderThatRuns)
{
    const struct
    {
        // The hardware flag counts only while capture runs. An engine that is idle, starting or
        // recovering may still carry the flag from before, and the word must not name an encoder
        // then.
        const char *name;
        State state;
        bool hardware;
        const char *word;
    } cases[] = {
        {"idle", State::idle(), false, "not running"},
        {"idle, hardware last time", State::idle(), true, "not running"},
        {"starting", State::starting(), true, "not running"},
        {"recovering", State::recovering(QStringLiteral("x")), true, "not running"},
        {"failed", State::failed(QStringLiteral("x")), false, "not running"},
        {"running in software", State::running(), false, "software"},
        {"running in hardware", State::running(), true, "hardware"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the state, so the word is already right when the change to running is
        // announced.
        capture().setHardwareAccelerated(c.hardware);
        capture().setState(c.state);
        EXPECT_EQ(profile.encodingWord(), QString::fromUtf8(c.word));
        EXPECT_EQ(profile.detailsText(),
            QStringLiteral("Window mode records only the selected window. System audio includes other applications when enabled.\n"
                           "Encoding: ")
                + QString::fromUtf8(c.word));
    }
    EXPECT_EQ(profile.eyebrowText(), QStringLiteral("Capture profile"));
    EXPECT_EQ(profile.bufferingTitle(), QStringLiteral("Buffering"));
    EXPECT_EQ(profile.recordingSettingsTitle(), QStringLiteral("Recording settings"));
    EXPECT_EQ(profile.detailsTitle(), QStringLiteral("Details"));
}

// Buffer card ---------------------------------------------------------------------------

TEST_F(CaptureCardsModelTest, TheBufferCardReadsBufferedTimeAgainstTheLength)
{
    const struct
    {
        // Lengths up to 90 seconds in these rows stay in seconds, as 60s and 90s. From two minutes
        // on they are split, and seconds appear only when some are left: 120 gives 2m and 150
        // gives 2m 30s.
        double seconds;
        int length;
        const char *buffered;
        const char *shortLength;
    } cases[] = {
        {42.4, 60, "0:42 buffered", "60s"},
        {0, 60, "0:00 buffered", "60s"},
        // A keyframe interval's slack beyond the length, and just after the
        // length was shortened: the length, which is what a save keeps.
        {122.3, 120, "2:00 buffered", "2m"},
        {90, 30, "0:30 buffered", "30s"},
        {120, 300, "2:00 buffered", "5m"},
        {notANumber, 90, "--:-- buffered", "90s"},
        {-3, 150, "--:-- buffered", "2m 30s"},
    };
    EXPECT_EQ(buffer.eyebrowText(), QStringLiteral("Replay buffer"));
    run();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        // The length comes first, because the time is held against it: 90 seconds with a length of
        // 30 reads 0:30, while 120 with a length of 300 stays 2:00.
        settings().setReplayDuration(ReplayDuration {c.length});
        buffered(c.seconds);
        EXPECT_EQ(buffer.bufferedText(), QString::fromUtf8(c.buffered));
        EXPECT_EQ(buffer.lengthText(), QString::fromUtf8(c.shortLength));
    }
}

TEST_F(CaptureCardsModelTest, TheBarShowsTheFillHeldToOne)
{
    const struct
    {
        // The fill is handed in through setFill, so no capture has to run. It follows the ring's
        // rule: values are held to 0 and 1, and NaN counts as empty.
        double fill, progress;
    } cases[] = {{42.4 / 60, 42.4 / 60}, {0, 0}, {1, 1}, {1.5, 1}, {-1, 0}, {notANumber, 0}, {infinity, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fill);
        buffer.setFill(c.fill);
        EXPECT_DOUBLE_EQ(buffer.progress(), c.progress);
    }
    buffer.setFill(42.4 / 60);
    // 42.4 / 60 is 0.7067, which lies within 0.005 of 0.71.
    EXPECT_NEAR(buffer.progress(), 0.71, 0.005);
}

TEST_F(CaptureCardsModelTest, TheSaveHintFollowsOnlyTheWholeBufferBinding)
{
    HotkeyBindings hotkeys = settings().hotkeys();
    // Only the binding for the whole buffer is taken away. The two for the last 15 and 30 seconds
    // stay bound, and the hint must still say that no shortcut is set.
    hotkeys.erase(HotkeyAction::saveReplay);
    hotkeys[HotkeyAction::saveLast15] = HotkeyBinding {0x01, HotkeyBinding::command | HotkeyBinding::shift};
    hotkeys[HotkeyAction::saveLast30] = HotkeyBinding {0x02, HotkeyBinding::command | HotkeyBinding::shift};
    settings().setHotkeys(hotkeys);
    EXPECT_EQ(buffer.saveHint(), QStringLiteral("Set a save shortcut in Settings."));

    QSignalSpy texts(&buffer, &CaptureBufferModel::textsChanged);
    // Option-command-R.
    hotkeys[HotkeyAction::saveReplay] = HotkeyBinding {0x0F, HotkeyBinding::option | HotkeyBinding::command};
    settings().setHotkeys(hotkeys);
    EXPECT_EQ(texts.size(), 1) << "at once";
    // The command flag is written as Ctrl and the option flag as Alt, so the names in the code
    // differ from the keys the user reads.
    EXPECT_EQ(buffer.saveHint(), QStringLiteral("Press Ctrl+Alt+R to save a replay."));
}

// Recent clips --------------------------------------------------------------------------

TEST_F(CaptureCardsModelTest, AnEmptyLibraryShowsTheEmptyText)
{
    RecentClipsModel recent;
    recent.setAppModel(&model());
    EXPECT_TRUE(recent.isEmpty());
    EXPECT_EQ(recent.clips()->count(), 0);
    EXPECT_EQ(recent.emptyText(), QStringLiteral("Your first replay will appear here.\nStart buffering a window, then save a moment."));
    EXPECT_EQ(recent.eyebrowText(), QStringLiteral("Recent clips"));
    EXPECT_EQ(recent.openLibraryTitle(), QStringLiteral("Open Library"));
}

TEST_F(CaptureCardsModelTest, TheFirstThreeClipsInTheStoresOrderAndANewSaveComesFirst)
{
    RecentClipsModel recent;
    recent.setAppModel(&model());
    QSignalSpy empty(&recent, &RecentClipsModel::isEmptyChanged);
    for (const char *name : {"One", "Two", "Three", "Four", "Race"}) {
        addClip(QString::fromLatin1(name));
        QTest::qWait(5); // distinct birth times
    }
    ASSERT_EQ(store().clips().size(), 5);
    EXPECT_FALSE(recent.isEmpty());
    // Five clips were added but the library stopped being empty only once, so there is one signal.
    EXPECT_EQ(empty.size(), 1);
    // The expected names come from the store's own order, so this checks that the model takes the
    // first three as they stand. That the order is newest first is checked separately, with Race.
    const QStringList newest = ClipFixtures::displayNames(store().clips()).mid(0, 3);
    EXPECT_EQ(column(*recent.clips(), "name"), newest);
    EXPECT_EQ(newest.first(), QStringLiteral("Race")) << "newest first";
    const Clip race = listed(QStringLiteral("Race"));
    EXPECT_EQ(recent.clips()->value(0, QStringLiteral("url")).toUrl(), race.url);
    EXPECT_EQ(recent.clips()->value(0, QStringLiteral("durationText")).toString(), Formatters::duration(race.duration));
    EXPECT_EQ(recent.clips()->value(0, QStringLiteral("clip")).value<Clip>(), race);

    addClip(QStringLiteral("Newest"));
    // The new clip takes the first row, the former first two move down by one and the former third
    // drops out.
    EXPECT_EQ(column(*recent.clips(), "name"), (QStringList {QStringLiteral("Newest"), newest[0], newest[1]}));
}

TEST_F(CaptureCardsModelTest, ClipNamesWithMarkupOrLineBreaksStayOnOneLine)
{
    RecentClipsModel recent;
    recent.setAppModel(&model());
    const struct
    {
        // A newline or a tab becomes one space and markup stays as text. The dots inside
        // v1.2.final are kept, so only the file extension is taken off the name.
        QString stem;
        QString shown;
    } cases[] = {
        {QStringLiteral("<b>Bold<br>&lt;"), QStringLiteral("<b>Bold<br>&lt;")},
        {QStringLiteral("Two\nLines\tTab"), QStringLiteral("Two Lines Tab")},
        {QStringLiteral("v1.2.final"), QStringLiteral("v1.2.final")},
        // As long as a file name can be: 255 bytes with ".mp4".
        {QString(251, u'L'), QString(251, u'L')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.left(30).toStdString());
        addClip(c.stem);
        // The clip just added is the newest, so its name is read from row 0.
        EXPECT_EQ(recent.clips()->value(0, QStringLiteral("name")).toString(), c.shown);
    }
}

TEST_F(CaptureCardsModelTest, TenThousandClipsGiveThreeRows)
{
    // Hard links to one real clip: regular files, listed and measured like any other.
    const QString first = QDir(folder()).filePath(QStringLiteral("clip-00000.mp4"));
    // Only this file is a real copy. The others share its data on disk, so ten thousand clips cost
    // hardly more than ten thousand names.
    ClipFixtures::copyRealClip(first, 1);
    const QByteArray source = QFile::encodeName(first);
    for (int i = 1; i < 10000; ++i) {
        // The number is padded to five digits, so 42 gives clip-00042.mp4. Counting starts at 1
        // because 00000 is the real file, which makes 10000 in all.
        const QByteArray name = QFile::encodeName(QDir(folder()).filePath(QStringLiteral("clip-%1.mp4").arg(i, 5, 10, QLatin1Char('0'))));
        // Both names are in one folder because a hard link cannot cross file systems. On failure
        // link returns -1, and the test stops with the number it had reached.
        ASSERT_EQ(::link(source.constData(), name.constData()), 0) << i;
    }
    // The links were made without telling the store, so it has to read the folder again. Listing
    // this many files gets the longer time limit.
    ASSERT_EQ(ClipFixtures::refreshAndWait(store(), Bounds::slowWorkMs), ClipStore::RefreshOutcome::listed);
    // Created after the listing, so the model has to pick up clips already in the store. The
    // earlier tests cover clips added while it watches.
    RecentClipsModel recent;
    recent.setAppModel(&model());
    ASSERT_EQ(store().clips().size(), 10000);
    EXPECT_EQ(recent.clips()->count(), 3);
    EXPECT_EQ(column(*recent.clips(), "name"), ClipFixtures::displayNames(store().clips()).mid(0, 3));
}
