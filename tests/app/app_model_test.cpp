/*
 * Checks the app model against a fake capture engine, mostly without starting the model: a test
 * sets settings, permission, games and engine state, calls the model, and compares the engine
 * calls it made, its messages and its derived values. The fake records calls in order and can hold
 * their completions, which lets tests step through overlapping work. Tables build a fresh harness
 * for each row, because pausing, arming and chosen targets stay in the model. The saving tests add
 * real encoded video, a notification server and clip files read back from disk. Their write hook
 * can block a save midway, and it must be released before the harness goes.
 */
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/games/installed_game_catalog.h"

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/quit_controller.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "platform/core/notification_center.h"
#include "platform/media/libav_handles.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/app/model_harness.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/small_volume.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using State = CaptureControl::State;
using Call = FakeCaptureControl::Call;
using Kind = StatusMessage::Kind;
using namespace std::chrono_literals;

// Uses the process id as the Steam app number too, so steamGame(10, "Portal 2") gets an identifier
// ending in .app.10. Games with different ids therefore never share an identifier.
GameApplication steamGame(pid_t pid, const char *name, bool isActive = false)
{
    return makeApplication(pid, name, QStringLiteral("com.valvesoftware.steam.app.%1").arg(pid), true, isActive);
}

// The shared harness with what these tests add: notifications allowed,
// buffered seconds and the clips written.
struct Harness : ModelHarness
{
    using ModelHarness::ModelHarness;

    // Needs a notification server already answering on the bus, or the last check fails. The
    // assertions end just this helper, so a calling test goes on after a failure.
    void authorizeNotifications()
    {
        bool done = false;
        model->notifications().requestAuthorization([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
        ASSERT_TRUE(model->notifications().isAuthorized());
    }

    // The buffered seconds the model has copied from the engine.
    void setBuffered(double seconds)
    {
        // The frame count is made up at 60 a second: 30 seconds become 1800 frames. A change of
        // seconds thus changes the count too.
        capture->setStatistics({.bufferedSeconds = seconds, .frameCount = std::int64_t(seconds * 60)});
        // Beginning takes one copy inside the call, and ending at once stops the polling. The
        // model then holds exactly these numbers, with no timer left to overwrite them.
        model->beginStatisticsUpdates(QStringLiteral("test"));
        model->endStatisticsUpdates(QStringLiteral("test"));
    }

    // Gives bare file names, not paths. Hidden files and other endings are left out, so a
    // temporary file with another name would not be counted as a clip.
    QStringList clipFiles() const { return QDir(clipsFolder).entryList({QStringLiteral("*.mp4")}, QDir::Files); }
};

class AppModelTest : public BusTest
{
protected:
    std::unique_ptr<Harness> make(Harness::Options options = {}) { return std::make_unique<Harness>(connection, std::move(options)); }

    // Authorised, capturing the display under the "always" policy.
    std::unique_ptr<Harness> makeAlwaysOnDisplay(Harness::Options options = {})
    {
        // The model is not started, so these changes cause no engine call by themselves. Tests
        // built on this can expect the first recorded call to be one they asked for.
        auto harness = make(std::move(options));
        harness->settings().setBufferPolicy(BufferPolicy::always);
        harness->settings().setCaptureMode(CaptureMode::entireDisplay);
        harness->setPermission(true);
        return harness;
    }
};

} // namespace

// MARK: - Buffering decision

TEST_F(AppModelTest, TheBufferingDecisionMakesAtMostOneEngineCall)
{
    enum class Permission { unknown, authorized, denied };
    enum class Action { none, stop, start, reconfigure };
    const CaptureTarget display = CaptureTarget::display();
    const CaptureTarget portal = CaptureTarget::applicationWindow(10, QStringLiteral("Portal 2"));
    struct Row
    {
        const char *name;
        bool installing;
        Permission permission;
        bool paused;
        BufferPolicy policy;
        bool armed;
        bool gameRunning;
        CaptureMode mode;
        State engine;
        // Rows that expect a start or a reconfigure must also give a target, since the check below
        // dereferences it. The other rows leave it empty.
        Action action;
        std::optional<CaptureTarget> target = std::nullopt;
    };
    const auto always = BufferPolicy::always;
    const auto whilePlaying = BufferPolicy::whilePlaying;
    const auto manual = BufferPolicy::manual;
    const auto onDisplay = CaptureMode::entireDisplay;
    const auto onGame = CaptureMode::gameWindow;
    // The rows run roughly from the strongest rule to the weakest: an update being installed
    // blocks everything, then come permission, pause, the lack of a target and finally the policy.
    // Stops are expected for starting, running and recovering engines alone. An idle or failed
    // engine gets no call when it is not wanted.
    const Row rows[] = {
        {"installing, permission lost: nothing", true, Permission::denied, false, always, false, false, onDisplay, State::running(),
            Action::none},
        {"installing, wanted: nothing", true, Permission::authorized, false, always, false, true, onDisplay, State::idle(), Action::none},
        {"not authorized, running: stop", false, Permission::denied, false, always, false, false, onDisplay, State::running(),
            Action::stop},
        {"permission unknown, recovering: stop", false, Permission::unknown, false, always, false, false, onDisplay,
            State::recovering(QStringLiteral("x")), Action::stop},
        {"not authorized, idle: nothing", false, Permission::denied, false, always, false, false, onDisplay, State::idle(), Action::none},
        {"not authorized, failed: nothing", false, Permission::unknown, false, always, false, false, onDisplay,
            State::failed(QStringLiteral("x")), Action::none},
        {"paused, starting: stop", false, Permission::authorized, true, always, false, false, onDisplay, State::starting(), Action::stop},
        {"paused, idle: nothing", false, Permission::authorized, true, always, false, false, onDisplay, State::idle(), Action::none},
        {"no target, running: stop", false, Permission::authorized, false, always, false, false, onGame, State::running(), Action::stop},
        {"no target, idle: nothing", false, Permission::authorized, false, always, false, false, onGame, State::idle(), Action::none},
        {"wanted with a target, running: reconfigure", false, Permission::authorized, false, always, false, false, onDisplay,
            State::running(), Action::reconfigure, display},
        {"wanted with a target, idle: start", false, Permission::authorized, false, always, false, false, onDisplay, State::idle(),
            Action::start, display},
        {"wanted with a target, failed: start afresh", false, Permission::authorized, false, always, false, false, onDisplay,
            State::failed(QStringLiteral("x")), Action::start, display},
        {"while playing, a game runs: its window", false, Permission::authorized, false, whilePlaying, false, true, onGame, State::idle(),
            Action::start, portal},
        {"while playing, armed without a game", false, Permission::authorized, false, whilePlaying, true, false, onDisplay, State::idle(),
            Action::start, display},
        {"manual, armed", false, Permission::authorized, false, manual, true, false, onDisplay, State::idle(), Action::start, display},
        {"manual, not armed, running: stop", false, Permission::authorized, false, manual, false, true, onDisplay, State::running(),
            Action::stop},
        {"while playing, no game, recovering: stop", false, Permission::authorized, false, whilePlaying, false, false, onDisplay,
            State::recovering(QStringLiteral("x")), Action::stop},
        {"not wanted, failed: stays failed", false, Permission::authorized, false, manual, false, false, onDisplay,
            State::failed(QStringLiteral("x")), Action::none},
        {"not wanted, idle: nothing", false, Permission::authorized, false, manual, false, false, onDisplay, State::idle(), Action::none},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new model for each row, since pause, arming and the installing mark would otherwise
        // carry over into the next.
        auto h = make();
        h->settings().setBufferPolicy(row.policy);
        h->settings().setCaptureMode(row.mode);
        // Unknown means that no answer was ever set, which is a different starting point from an
        // explicit refusal, though both must keep the engine off.
        if (row.permission != Permission::unknown)
            h->setPermission(row.permission == Permission::authorized);
        if (row.gameRunning)
            h->setGames({steamGame(10, "Portal 2")});
        if (row.paused)
            h->model->togglePause();
        if (row.armed)
            h->model->toggleBuffer();
        if (row.installing)
            h->model->updates().willRelaunchApplication();
        // Set after the toggles, which may call the engine and change its state. Their calls are
        // then dropped, so what remains comes from the one evaluation below.
        h->capture->setState(row.engine);
        h->capture->calls.clear();

        h->model->evaluateBufferPolicy();

        const CaptureSettings settings = h->settings().captureSnapshot();
        std::vector<Call> expected;
        switch (row.action) {
        case Action::none:
            break;
        case Action::stop:
            expected = {FakeCaptureControl::stop()};
            break;
        case Action::start:
            expected = {FakeCaptureControl::start(settings, *row.target)};
            break;
        case Action::reconfigure:
            expected = {FakeCaptureControl::reconfigure(settings, *row.target)};
            break;
        }
        EXPECT_EQ(h->capture->calls, expected);
        // With no call made, the failed state and its reason must survive the evaluation, because
        // the status text shows that reason to the user.
        if (row.engine.kind == State::Kind::failed && row.action == Action::none) {
            EXPECT_EQ(h->capture->state(), row.engine) << "the failure stays visible";
        }
    }
}

// The expected start uses the session window's own target. Capturing the application by its
// process id, as for an ordinary game, would give a different one.
TEST_F(AppModelTest, AGameWithASessionWindowIsCapturedThroughThatWindow)
{
    const GameSessionWindow stream {GameSessionKind::geforceNow, 7, 60, QStringLiteral("com.nvidia.gfnpc.streamer"),
        QStringLiteral("Cyberpunk 2077 - GeForce NOW"), 1280, 720, 0, true, false};
    auto h = make({.sessions = {true, false, false, {}}});
    // Has to be in place before the games are set, because the current game is expected to carry
    // its session window right after that.
    h->games.snapshot = {GameSessionSnapshot::State::ready, {stream}};
    h->setGames({makeApplication(60, "GeForce NOW", QStringLiteral("com.nvidia.gfnpc.streamer"), true, true)});
    ASSERT_TRUE(h->model->games().currentGame().has_value());
    ASSERT_TRUE(h->model->games().currentGame()->sessionWindow.has_value());
    h->setPermission(true);
    EXPECT_EQ(h->model->captureTargetText(), QStringLiteral("Selected: GeForce NOW session"));

    h->model->evaluateBufferPolicy();
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::start(h->settings().captureSnapshot(), stream.captureTarget())});
}

TEST_F(AppModelTest, PauseStopsAndResumeStartsAgainWithAMessageEachTime)
{
    auto h = makeAlwaysOnDisplay();
    // Gives the pause something to stop: pausing with an idle engine makes no call.
    h->capture->setState(State::running());
    QSignalSpy paused(h->model.get(), &AppModel::isPausedChanged);

    h->model->togglePause();
    EXPECT_TRUE(h->model->isPaused());
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::success, QStringLiteral("Buffer paused")}));
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::stop()});
    // This text belongs to an idle engine, so it also shows that the stop has taken effect and not
    // just been requested.
    EXPECT_EQ(h->model->statusText(), QStringLiteral("Paused"));

    h->model->togglePause();
    EXPECT_FALSE(h->model->isPaused());
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::success, QStringLiteral("Buffer resumed")}));
    // The second call is a start and not a reconfigure, because the stop left the engine idle.
    ASSERT_EQ(h->capture->calls.size(), 2u);
    EXPECT_EQ(h->capture->calls[1], FakeCaptureControl::start(h->settings().captureSnapshot(), CaptureTarget::display()));
    // One signal for pausing and one for resuming; the engine calls in between add none.
    EXPECT_EQ(paused.count(), 2);
}

// Under the manual policy the armed flag alone decides. The evaluation before arming shows that a
// granted permission and an available display are not enough.
TEST_F(AppModelTest, ManualArmingStartsAndASecondToggleStops)
{
    auto h = makeAlwaysOnDisplay();
    h->settings().setBufferPolicy(BufferPolicy::manual);
    h->model->evaluateBufferPolicy();
    EXPECT_TRUE(h->capture->calls.empty()) << "nothing starts until the user arms buffering";

    h->model->toggleBuffer();
    EXPECT_TRUE(h->model->isManuallyArmed());
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::start(h->settings().captureSnapshot(), CaptureTarget::display())});
    h->model->toggleBuffer();
    EXPECT_FALSE(h->model->isManuallyArmed());
    EXPECT_EQ(h->capture->calls.back(), FakeCaptureControl::stop());
    EXPECT_FALSE(h->model->lastMessage().has_value()) << "arming shows no message";
}

// No game runs and the display is not selected, so there is no target. The refusal has to come
// before any state changes: the model stays paused and unarmed, and the engine is left alone.
TEST_F(AppModelTest, StartingByHandNeedsATargetAndThenUnpausesAndArms)
{
    auto h = make();
    h->setPermission(true);
    h->settings().setBufferPolicy(BufferPolicy::manual);
    h->model->togglePause();
    h->capture->calls.clear();

    h->model->startBufferingManually();
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::failure, QStringLiteral("Choose a capture window first.")}));
    EXPECT_TRUE(h->model->isPaused());
    EXPECT_FALSE(h->model->isManuallyArmed());
    EXPECT_TRUE(h->capture->calls.empty());

    // The display counts as a target without any window, so the same call now succeeds. It lifts
    // the pause, arms the buffer and starts the engine once.
    h->settings().setCaptureMode(CaptureMode::entireDisplay);
    h->model->startBufferingManually();
    EXPECT_FALSE(h->model->isPaused());
    EXPECT_TRUE(h->model->isManuallyArmed());
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::start(h->settings().captureSnapshot(), CaptureTarget::display())});
}

// A game is running throughout, so without the override its window would be the target. Clearing
// the choice must fall back to that window.
TEST_F(AppModelTest, AChosenTargetOverridesTheGameUntilCleared)
{
    auto h = make();
    h->setPermission(true);
    h->setGames({steamGame(10, "Portal 2")});
    const CaptureTarget editor = CaptureTarget::window(42, 77, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"), false);
    const CaptureSettings settings = h->settings().captureSnapshot();
    QSignalSpy selected(h->model.get(), &AppModel::selectedCaptureTargetChanged);

    h->model->selectCaptureTarget(editor);
    EXPECT_EQ(h->model->selectedCaptureTarget(), editor);
    // Choosing makes two calls: a reconfigure that hands the engine the new target, then the
    // decision, which starts because the engine was idle.
    EXPECT_EQ(
        h->capture->calls, (std::vector {FakeCaptureControl::reconfigure(settings, editor), FakeCaptureControl::start(settings, editor)}));
    EXPECT_EQ(h->model->captureTargetText(), QStringLiteral("Selected: Editor"));

    h->capture->calls.clear();
    h->model->selectCaptureTarget(std::nullopt);
    const CaptureTarget portal = CaptureTarget::applicationWindow(10, QStringLiteral("Portal 2"));
    ASSERT_FALSE(h->capture->calls.empty());
    // Just the first call is compared, as the one that carries the fallback target. The check of
    // the engine's own target then covers where it ended up.
    EXPECT_EQ(h->capture->calls.front(), FakeCaptureControl::reconfigure(settings, portal));
    EXPECT_EQ(h->capture->target(), portal);
    // One signal for the choice and one for clearing it.
    EXPECT_EQ(selected.count(), 2);
}

// Holds the engine's completions to make two picks overlap. Each pick is a reconfigure followed by
// a decision, and a pick that has been superseded must not go on to its decision.
TEST_F(AppModelTest, OfTwoQuickTargetPicksOnlyTheSecondGoesOn)
{
    auto h = makeAlwaysOnDisplay();
    const CaptureTarget first = CaptureTarget::window(1, 10, {}, QStringLiteral("First"), false);
    const CaptureTarget second = CaptureTarget::window(2, 20, {}, QStringLiteral("Second"), false);
    const CaptureSettings settings = h->settings().captureSnapshot();
    h->capture->holdsCompletions = true;

    h->model->selectCaptureTarget(first);
    h->model->selectCaptureTarget(second);
    // Both reconfigures are pending together: the second pick does not wait for the first to end.
    ASSERT_EQ(h->capture->pendingCount(), 2u);
    h->capture->finishNext(); // the first pick's reconfigure ends late
    EXPECT_EQ(h->capture->calls,
        (std::vector {FakeCaptureControl::reconfigure(settings, first), FakeCaptureControl::reconfigure(settings, second)}))
        << "the superseded pick makes no further call";
    // Ends the second pick's reconfigure. That pick is still the latest, so its decision runs and
    // becomes the third call, a start on its target.
    h->capture->finishNext();
    ASSERT_EQ(h->capture->calls.size(), 3u);
    EXPECT_EQ(h->capture->calls.back(), FakeCaptureControl::start(settings, second));
    // Ends the start itself, so no completion is left pending when the test finishes.
    h->capture->finishNext();
    EXPECT_EQ(h->capture->target(), second);
    EXPECT_EQ(h->model->selectedCaptureTarget(), second);
}

// MARK: - Status messages

TEST_F(AppModelTest, ANewerMessageReplacesTheOlderAndLivesItsOwnFullTime)
{
    constexpr auto lifetime = 600ms;
    auto h = make({.timing = {.messageLifetime = lifetime}});
    QSignalSpy changed(h->model.get(), &AppModel::lastMessageChanged);

    h->model->togglePause();
    EXPECT_EQ(h->message(), QStringLiteral("Buffer paused"));
    QTest::qWait(int(lifetime.count() / 2));
    h->model->togglePause();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    EXPECT_EQ(h->message(), QStringLiteral("Buffer resumed")) << "the first is replaced at once";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !h->model->lastMessage(); }, Bounds::hangMs));
    EXPECT_GE(sinceSecond.elapsed(), lifetime.count()) << "the first message's expiry cleared nothing";
    // Paused, resumed and cleared: the replacement is a single change, with no empty message in
    // between.
    EXPECT_EQ(changed.count(), 3);
    // Without a message the property gives an invalid QVariant, not an empty StatusMessage, so
    // anything reading it through the property system can test for that.
    EXPECT_FALSE(h->model->property("lastMessage").isValid());
}

// Starting by hand without a target gives the same failure text each time. An equal message sends
// no signal, yet its time must start over.
TEST_F(AppModelTest, TheSameMessageAgainNotifiesNothingButRestartsItsExpiry)
{
    constexpr auto lifetime = 600ms;
    auto h = make({.timing = {.messageLifetime = lifetime}});
    QSignalSpy changed(h->model.get(), &AppModel::lastMessageChanged);

    h->model->startBufferingManually();
    const QVariant shown = h->model->property("lastMessage");
    ASSERT_TRUE(shown.canConvert<StatusMessage>());
    EXPECT_EQ(shown.value<StatusMessage>(), (StatusMessage {Kind::failure, QStringLiteral("Choose a capture window first.")}));
    QTest::qWait(int(lifetime.count() / 2));
    h->model->startBufferingManually();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    // Still the signal of the first call. Listeners hear nothing of the repetition, although the
    // message will now stay longer.
    EXPECT_EQ(changed.count(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !h->model->lastMessage(); }, Bounds::hangMs));
    EXPECT_GE(sinceSecond.elapsed(), lifetime.count());
    // The second signal is the clearing at the end.
    EXPECT_EQ(changed.count(), 2);
}

// MARK: - Statistics

TEST_F(AppModelTest, StatisticsArePolledWhileSomeoneWatchesWithAFirstCopyAtOnce)
{
    // A short interval, so that several polls happen within the test.
    auto h = make({.timing = {.statisticsInterval = 20ms}});
    // Differs from zeros in all three numbers, so the first copy cannot be mistaken for the
    // model's initial value.
    const ReplayBuffer::Statistics first {.bufferedSeconds = 12.5, .frameCount = 750, .byteCount = 9000};
    h->capture->setStatistics(first);
    QSignalSpy changed(h->model.get(), &AppModel::bufferStatisticsChanged);

    h->model->beginStatisticsUpdates(QStringLiteral("menu-bar"));
    EXPECT_EQ(h->model->bufferStatistics(), first) << "the first copy is taken at once";
    EXPECT_TRUE(h->model->isPollingStatistics());

    const ReplayBuffer::Statistics second {.bufferedSeconds = 13, .frameCount = 780, .byteCount = 9500};
    h->capture->setStatistics(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->model->bufferStatistics() == second; }, Bounds::hangMs));

    // Unchanged statistics are not written again.
    const int reads = h->capture->statisticsReads;
    // Waits for three more reads of the engine, which proves that polling went on while the signal
    // count below stayed the same.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->capture->statisticsReads >= reads + 3; }, Bounds::hangMs));
    // The first copy and the second value. Later polls read equal numbers and announce nothing.
    EXPECT_EQ(changed.count(), 2);

    h->model->endStatisticsUpdates(QStringLiteral("menu-bar"));
    EXPECT_FALSE(h->model->isPollingStatistics());
    EXPECT_EQ(h->model->bufferStatistics(), second) << "the last value stays";
}

// The first copy equals the zeros the model already holds, so even that one sends no signal. Three
// reads make sure that polling took place.
TEST_F(AppModelTest, AnIdleEngineGivesZerosThatAreNeverAnnounced)
{
    auto h = make({.timing = {.statisticsInterval = 20ms}});
    QSignalSpy changed(h->model.get(), &AppModel::bufferStatisticsChanged);
    h->model->beginStatisticsUpdates(QStringLiteral("menu-bar"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->capture->statisticsReads >= 3; }, Bounds::hangMs));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(h->model->bufferStatistics(), ReplayBuffer::Statistics {});
}

// Consumers are kept by name. Polling stops when the last name is removed, whatever the order in
// which they leave.
TEST_F(AppModelTest, PollingLastsWhileAnyConsumerNameRemains)
{
    auto h = make();
    AppModel &model = *h->model;
    model.beginStatisticsUpdates(QStringLiteral("menu-bar"));
    model.beginStatisticsUpdates(QStringLiteral("game-overlay"));
    model.endStatisticsUpdates(QStringLiteral("menu-bar"));
    EXPECT_TRUE(model.isPollingStatistics()) << "one consumer remains";
    // Ending a name that was never begun must not take away the one still registered.
    model.endStatisticsUpdates(QStringLiteral("not registered"));
    EXPECT_TRUE(model.isPollingStatistics());
    model.endStatisticsUpdates(QStringLiteral("game-overlay"));
    EXPECT_FALSE(model.isPollingStatistics());

    // Names form a set and not a count. A window that registers twice, for example when shown
    // again, needs one end and leaves no polling behind.
    model.beginStatisticsUpdates(QStringLiteral("menu-bar"));
    model.beginStatisticsUpdates(QStringLiteral("menu-bar"));
    model.endStatisticsUpdates(QStringLiteral("menu-bar"));
    EXPECT_FALSE(model.isPollingStatistics()) << "a name registered twice is ended by one end";
}

// MARK: - Derived values

TEST_F(AppModelTest, StatusTextFollowsTheFirstMatchingRow)
{
    enum class Permission { unknown, authorized, denied };
    struct Row
    {
        const char *name;
        Permission permission;
        State engine;
        bool paused;
        BufferPolicy policy;
        CaptureMode mode;
        int length;
        double buffered;
        QString expected;
    };
    const auto display = CaptureMode::entireDisplay;
    const auto game = CaptureMode::gameWindow;
    const auto always = BufferPolicy::always;
    // Permission outranks the engine's state, and for an idle engine the pause outranks the
    // missing target. Buffered seconds are rounded first: 59.5 becomes 60 and counts as full,
    // while 59.4 becomes 59 and shows 0:59. More than the length also counts as full, and 100 of
    // 150 seconds reads 1:40 of 2m 30s.
    const Row rows[] = {
        {"denied, whatever the engine does", Permission::denied, State::running(), false, always, display, 60, 30,
            QStringLiteral("Screen capture permission needed")},
        {"unknown permission", Permission::unknown, State::failed(QStringLiteral("Boom")), false, always, display, 60, 0,
            QStringLiteral("Screen capture permission needed")},
        {"recovering", Permission::authorized, State::recovering(QStringLiteral("the capture stream ended")), false, always, display, 60, 0,
            QStringLiteral("Reconnecting: the capture stream ended")},
        {"failed", Permission::authorized, State::failed(QStringLiteral("Portal 2 has no window to capture")), false, always, display, 60,
            0, QStringLiteral("Portal 2 has no window to capture")},
        {"idle and paused, even without a target", Permission::authorized, State::idle(), true, always, game, 60, 0,
            QStringLiteral("Paused")},
        {"idle without a target", Permission::authorized, State::idle(), false, always, game, 60, 0,
            QStringLiteral("Choose a window or start a game")},
        {"idle while playing", Permission::authorized, State::idle(), false, BufferPolicy::whilePlaying, display, 60, 0,
            QStringLiteral("Waiting for a game")},
        {"idle always", Permission::authorized, State::idle(), false, always, display, 60, 0, QStringLiteral("Idle")},
        {"idle manual", Permission::authorized, State::idle(), false, BufferPolicy::manual, display, 60, 0,
            QStringLiteral("Buffer is off")},
        {"starting", Permission::authorized, State::starting(), false, always, display, 60, 0, QStringLiteral("Starting\u2026")},
        {"running, full", Permission::authorized, State::running(), false, always, display, 60, 60,
            QStringLiteral("Buffering the last 60s")},
        {"running, 59.6 s rounds to full", Permission::authorized, State::running(), false, always, display, 60, 59.6,
            QStringLiteral("Buffering the last 60s")},
        {"running, 59.5 s rounds away from zero", Permission::authorized, State::running(), false, always, display, 60, 59.5,
            QStringLiteral("Buffering the last 60s")},
        {"running, more than the length", Permission::authorized, State::running(), false, always, display, 60, 75,
            QStringLiteral("Buffering the last 60s")},
        {"running, half full", Permission::authorized, State::running(), false, always, display, 60, 30,
            QStringLiteral("Filling buffer \u2014 0:30 of 60s")},
        {"running, 59.4 s", Permission::authorized, State::running(), false, always, display, 60, 59.4,
            QStringLiteral("Filling buffer \u2014 0:59 of 60s")},
        {"running, empty", Permission::authorized, State::running(), false, always, display, 60, 0,
            QStringLiteral("Filling buffer \u2014 0:00 of 60s")},
        {"running, a long length", Permission::authorized, State::running(), false, always, display, 150, 100,
            QStringLiteral("Filling buffer \u2014 1:40 of 2m 30s")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto h = make();
        h->settings().setBufferPolicy(row.policy);
        h->settings().setCaptureMode(row.mode);
        h->settings().setReplayDuration(ReplayDuration {row.length});
        // Rows with unknown permission leave it unset, so that state and a refusal are both shown
        // to give the same text.
        if (row.permission != Permission::unknown)
            h->setPermission(row.permission == Permission::authorized);
        if (row.paused)
            h->model->togglePause();
        // Comes after the pause, so that nothing the toggle does to the engine can replace the
        // state under test.
        h->capture->setState(row.engine);
        h->setBuffered(row.buffered);
        EXPECT_EQ(h->model->statusText(), row.expected);
        // The property must give the same text as the getter, since bindings read it by name.
        EXPECT_EQ(h->model->property("statusText").toString(), row.expected);
    }
}

// Separates two targets: the one the settings or the user select, and the one the engine holds.
// Which of them is named depends on the engine's state.
TEST_F(AppModelTest, CaptureTargetTextNamesWhatIsCaptured)
{
    const CaptureTarget stream
        = CaptureTarget::window(7, 60, QStringLiteral("com.nvidia.gfnpc.streamer"), QStringLiteral("GeForce NOW session"), true);
    const CaptureTarget oldGame = CaptureTarget::applicationWindow(11, QStringLiteral("Old Game"));
    const CaptureTarget editor = CaptureTarget::window(42, 77, {}, QStringLiteral("Editor"), false);
    struct Row
    {
        const char *name;
        CaptureMode mode;
        bool gameRunning;
        std::optional<CaptureTarget> chosen;
        State engine;
        CaptureTarget engineTarget;
        QString expected;
    };
    // Without a selected target the text is the waiting one, even while the engine runs. Otherwise
    // an idle or failed engine shows the selected target, and a starting, running or recovering
    // one shows its own. "Recording" is used for running alone. The engine's target differs from
    // the selected one in most rows, so a mix-up shows.
    const Row rows[] = {
        {"no target", CaptureMode::gameWindow, false, std::nullopt, State::idle(), CaptureTarget::display(),
            QStringLiteral("Waiting for a window")},
        {"no target while the engine still runs", CaptureMode::gameWindow, false, std::nullopt, State::running(), stream,
            QStringLiteral("Waiting for a window")},
        {"the display, idle", CaptureMode::entireDisplay, false, std::nullopt, State::idle(), oldGame, QStringLiteral("Selected: display")},
        {"a game's window, idle", CaptureMode::gameWindow, true, std::nullopt, State::idle(), CaptureTarget::display(),
            QStringLiteral("Selected: Portal 2's window")},
        {"running: the engine's own target", CaptureMode::entireDisplay, false, std::nullopt, State::running(), stream,
            QStringLiteral("Recording: GeForce NOW session")},
        {"running on the display", CaptureMode::entireDisplay, false, std::nullopt, State::running(), CaptureTarget::display(),
            QStringLiteral("Recording: display")},
        {"starting", CaptureMode::gameWindow, true, std::nullopt, State::starting(), oldGame,
            QStringLiteral("Selected: Old Game's window")},
        {"recovering", CaptureMode::entireDisplay, false, std::nullopt, State::recovering(QStringLiteral("x")), stream,
            QStringLiteral("Selected: GeForce NOW session")},
        {"failed: the current target", CaptureMode::entireDisplay, false, std::nullopt, State::failed(QStringLiteral("x")), oldGame,
            QStringLiteral("Selected: display")},
        {"a chosen window", CaptureMode::gameWindow, true, editor, State::idle(), CaptureTarget::display(),
            QStringLiteral("Selected: Editor")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto h = make();
        h->settings().setCaptureMode(row.mode);
        if (row.gameRunning)
            h->setGames({steamGame(10, "Portal 2")});
        if (row.chosen)
            h->model->selectCaptureTarget(row.chosen);
        // Follows the choice above, which hands the chosen target to the engine. Setting this
        // earlier would let the choice overwrite it.
        h->capture->setTarget(row.engineTarget);
        h->capture->setState(row.engine);
        EXPECT_EQ(h->model->captureTargetText(), row.expected);
    }
}

TEST_F(AppModelTest, GaugeAndMissingAudioWarning)
{
    struct Row
    {
        const char *name;
        State engine;
        bool systemAudio;
        bool receivingAudio;
        double buffered;
        double progress;
        bool missingAudio;
    };
    // The gauge is the buffered time over the default length of 60 seconds, limited to 1: 9 gives
    // 0.15 and 90 gives 1. The warning needs a running engine, system audio switched on, no audio
    // received and more than 8 seconds buffered; exactly 8 is not enough.
    const Row rows[] = {
        {"no audio after 9 s", State::running(), true, false, 9, 0.15, true},
        {"no audio after exactly 8 s", State::running(), true, false, 8, 8.0 / 60, false},
        {"audio arrived", State::running(), true, true, 30, 0.5, false},
        {"system audio off", State::running(), false, false, 30, 0.5, false},
        {"not yet running", State::starting(), true, false, 30, 0.5, false},
        {"longer than the length", State::running(), true, true, 90, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto h = make();
        h->settings().setCapturesSystemAudio(row.systemAudio);
        h->capture->setReceivingAudio(row.receivingAudio);
        h->capture->setState(row.engine);
        h->setBuffered(row.buffered);
        EXPECT_DOUBLE_EQ(h->model->bufferProgress(), row.progress);
        EXPECT_EQ(h->model->isMissingAudio(), row.missingAudio);
    }
}

// Follows one model through a sequence of states, so the signal counts add up from step to step.
TEST_F(AppModelTest, MenuBarStateAndUpdateSafety)
{
    using Menu = AppModel::MenuBarState;
    auto h = make();
    EXPECT_EQ(h->model->menuBarState(), Menu::needsPermission);
    EXPECT_EQ(h->model->updateSafety(), UpdateSafety {});
    h->setPermission(true);
    EXPECT_EQ(h->model->menuBarState(), Menu::idle);

    QSignalSpy safety(h->model.get(), &AppModel::updateSafetyChanged);
    QSignalSpy menu(h->model.get(), &AppModel::menuBarStateChanged);
    // None of these states changes the menu-bar state. Capture counts as active in the first two,
    // so the update safety changes on entering the first and again on the third.
    for (const State &state : {State::starting(), State::recovering(QStringLiteral("x")), State::failed(QStringLiteral("x"))}) {
        h->capture->setState(state);
        EXPECT_EQ(h->model->menuBarState(), Menu::idle);
        EXPECT_EQ(h->model->updateSafety().captureActive, state.isActive());
    }
    EXPECT_EQ(menu.count(), 0) << "the menu-bar state did not change";
    EXPECT_EQ(safety.count(), 2) << "active from starting to recovering, inactive when failed";

    // Running brings the first menu-bar change and, because capture is active again, the third
    // change of the update safety.
    h->capture->setState(State::running());
    EXPECT_EQ(h->model->menuBarState(), Menu::buffering);
    EXPECT_EQ(menu.count(), 1);

    // Beginning an export is the fourth safety change and ending it the fifth. Capture stays
    // active throughout, so one flag changes without the other.
    const QUuid job = h->exports.begin();
    EXPECT_TRUE(h->model->updateSafety().exportingClip);
    EXPECT_EQ(safety.count(), 4);
    h->exports.end(job);
    EXPECT_FALSE(h->model->updateSafety().exportingClip);
    EXPECT_EQ(safety.count(), 5);
}

// Derived values are computed from several sources, so a change in one source may leave a text as
// it was. A signal is due when the result differs, not when an input does.
TEST_F(AppModelTest, DerivedValuesAreAnnouncedOnlyWhenTheyChange)
{
    auto h = makeAlwaysOnDisplay();
    h->capture->setState(State::running());
    // Done before the spies are attached, so this first copy is not among the signals counted
    // below.
    h->setBuffered(30);
    QSignalSpy status(h->model.get(), &AppModel::statusTextChanged);
    QSignalSpy progress(h->model.get(), &AppModel::bufferProgressChanged);
    QSignalSpy target(h->model.get(), &AppModel::captureTargetTextChanged);
    QSignalSpy menu(h->model.get(), &AppModel::menuBarStateChanged);
    QSignalSpy statistics(h->model.get(), &AppModel::bufferStatisticsChanged);

    // More frames in the same seconds: the statistics change, no text does.
    h->capture->setStatistics({.bufferedSeconds = 30, .frameCount = 9999});
    // Copies the new frame count inside the call, and polling goes on afterwards. That polling
    // picks up the 31 seconds set further down.
    h->model->beginStatisticsUpdates(QStringLiteral("test"));
    EXPECT_EQ(statistics.count(), 1);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(progress.count(), 0);
    h->settings().setBufferPolicy(BufferPolicy::whilePlaying); // running: the policy does not show
    EXPECT_EQ(status.count(), 0);

    h->capture->setStatistics({.bufferedSeconds = 31, .frameCount = 9999});
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.count() == 1; }, Bounds::hangMs));
    EXPECT_EQ(h->model->statusText(), QStringLiteral("Filling buffer \u2014 0:31 of 60s"));
    EXPECT_EQ(progress.count(), 1);
    // More buffered time touches neither the target text nor the menu-bar state, so both spies
    // stay empty to the end of this step.
    EXPECT_EQ(target.count(), 0);
    EXPECT_EQ(menu.count(), 0);

    // The 31 seconds held now exceed the new length, so the text changes to full without a new
    // copy of the statistics.
    h->settings().setReplayDuration(ReplayDuration {30});
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(h->model->statusText(), QStringLiteral("Buffering the last 30s"));
}

// Uses the real engine behind the adapter with every platform entry it sets replaced. The refused
// permission makes the start fail early, which is enough to see calls, state, target and change
// notices pass through.
TEST_F(AppModelTest, TheEngineAdapterPassesCallsAndChangesThrough)
{
    // Declared before the control, so both centres outlive the engine that was given pointers to
    // them.
    NotificationCenter sleepCenter;
    NotificationCenter screenCenter;
    CaptureEngine::Platform platform;
    platform.preflight = [] { return false; };
    // Fails if it is ever asked, so the test cannot reach a real capture source.
    platform.makeFilter = [](const CaptureTarget &) -> std::expected<ShareableContentProvider::Filter, CaptureError> {
        return std::unexpected(CaptureError::noDisplaysAvailable());
    };
    platform.microphoneAuthorized = [] { return false; };
    platform.sleepCenter = &sleepCenter;
    platform.screenCenter = &screenCenter;
    CaptureEngineControl control(std::make_unique<CaptureEngine>(platform));
    int changes = 0;
    control.setOnChange([&] { ++changes; });

    bool done = false;
    const CaptureTarget target = CaptureTarget::applicationWindow(5, QStringLiteral("Game"));
    control.start(CaptureSettings {}, target, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
    EXPECT_EQ(control.state(), State::failed(CaptureEngine::permissionReason));
    EXPECT_EQ(control.target(), target);
    // A lower bound, as the adapter may also report states passed on the way to the failure.
    EXPECT_GE(changes, 2) << "the target and the state changed";
    EXPECT_FALSE(control.snapshot().has_value());
    EXPECT_EQ(control.bufferStatistics(), ReplayBuffer::Statistics {});
}

// MARK: - Saving a replay

namespace {

// Saves with real encoded video (20 s at 10 fps, a keyframe every 2 s) and
// real PCM, written by the real writer and read back from disk.
class AppModelSaveTest : public AppModelTest
{
protected:
    // The encoding runs once for the whole suite, since every test reads the file and none changes
    // it. An assertion that fails here is reported before any test begins.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        // Twenty seconds at 10 frames a second make 200 frames, and a group of 20 puts a keyframe
        // at 0, 2, 4 seconds and so on. Scene-cut detection is off so that no extra keyframes
        // appear, because several expected durations depend on that grid.
        const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=20", "-c:v", "libx264",
            "-preset", "ultrafast", "-bf", "0", "-g", "20", "-sc_threshold", "0", "-pix_fmt", "yuv420p", s_folder->filePath("source.mp4")});
        ASSERT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    }
    static void TearDownTestSuite() { delete s_folder; }

    void SetUp() override
    {
        AppModelTest::SetUp();
        // A skip in the base class returns from its own SetUp alone. Without this check the rest
        // would go on without a bus.
        if (IsSkipped())
            return;
        // Comes before any harness is made, because authorizing notifications needs an answer from
        // the server.
        ASSERT_TRUE(server.start());
        m_video = MediaSamples::loadVideo(s_folder->filePath("source.mp4"));
        // Guards the frame positions the tests count on, such as keyframes at samples 0 and 20.
        ASSERT_EQ(m_video.size(), 200u);
    }

    // Authorised, capturing the display, running, with a real snapshot.
    std::unique_ptr<Harness> makeRunning(Harness::Options options = {})
    {
        // Order matters: notifications are authorized while the engine is still idle, and the
        // snapshot goes in last, so a save can be asked for as soon as this returns.
        auto h = makeAlwaysOnDisplay(std::move(options));
        h->authorizeNotifications();
        h->capture->setState(State::running());
        h->capture->setSnapshot(snapshot());
        return h;
    }

    // Audio is counted in frames: 20 × 48000 = 960000 lasts as long as the video at 48 kHz. Zero
    // leaves the audio out.
    ReplaySnapshot snapshot(bool withAudio = true) const { return replaySnapshot(m_video, MediaTime(1000, 1), withAudio ? 20 * 48000 : 0); }

    // The notifications shown since `from`: a marker notification is sent
    // last and waited for, and the bus keeps one connection's messages in
    // order, so nothing sent before it can still be on its way.
    QList<FakeNotificationServer::Shown> shownSince(Harness &h, qsizetype from)
    {
        // The counter makes each marker's text unique, so an earlier marker cannot end the wait.
        const QString marker = QStringLiteral("marker %1").arg(++m_markers);
        h.model->notifications().failure(marker);
        if (!QTest::qWaitFor([&] { return !server.shown().isEmpty() && server.shown().last().body == marker; }, Bounds::hangMs)) {
            ADD_FAILURE() << "the marker notification never arrived";
            return {};
        }
        // Leaves out the marker itself: with `from` 1 and three shown, the result is the single
        // entry at index 1. The marker stays in the server's list, so a later call needs a newly
        // read `from`.
        return server.shown().mid(from, server.shown().size() - from - 1);
    }

    // A write that waits until `release`; `writes` counts the writes begun.
    static AppModel::ClipWrite heldWrite(std::atomic<bool> &release, std::atomic<int> &writes)
    {
        // The function keeps references to both atomics, so a test declares them before the
        // harness that may still be writing. It must run off the main thread, which has to keep
        // handling events while this waits.
        return [&](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) {
            ++writes;
            while (!release)
                std::this_thread::sleep_for(5ms);
            return writer.write(snapshot, path);
        };
    }

    static bool finishesSaving(const Harness &h)
    {
        // Also true at once when no save ever began. Tests that need a real save therefore check
        // the saving flag or the written file as well.
        return QTest::qWaitFor([&] { return !h.model->isSavingClip(); }, Bounds::hangMs);
    }

    // A written clip read back: its duration, and whether it has audio.
    struct ReadBack
    {
        // The defaults are values no good clip has, so a file that cannot be opened fails the
        // caller's expectations without a separate error.
        double duration = -1;
        bool hasAudio = false;
        bool firstFrameDecodes = false;
        bool startsOnKeyframe = false;
    };
    static ReadBack readBack(const QString &path)
    {
        ReadBack result;
        auto reader = Mp4Reader::open(path);
        if (!reader)
            return result;
        result.duration = reader->duration();
        // Exactly one audio track counts; two would be reported as none, which makes a doubled
        // track fail too.
        result.hasAudio = reader->tracks(Mp4Reader::TrackType::audio).size() == 1;
        const auto video = reader->tracks(Mp4Reader::TrackType::video);
        result.firstFrameDecodes = video.size() == 1 && reader->firstVideoFrame(video.front()).has_value();
        // The flags of the first video packet in file order contain a K for a keyframe. A clip
        // that starts elsewhere could not be decoded from its beginning.
        const QStringList packets = MediaTools::packetLines(path, QStringLiteral("v:0"));
        result.startsOnKeyframe = !packets.isEmpty() && packets.front().contains(u'K');
        return result;
    }

    // Static because the suite set-up runs before any test object exists. It is a pointer so that
    // the folder is removed in the suite tear-down and not at process exit.
    static QTemporaryDir *s_folder;
    FakeNotificationServer server {bus};
    std::vector<EncodedSample> m_video;
    int m_markers = 0;
};

QTemporaryDir *AppModelSaveTest::s_folder = nullptr;

} // namespace

// Follows one successful save through every place it shows: flags, menu bar, file, message, clip
// list, metadata, notification and clipboard.
TEST_F(AppModelSaveTest, ASaveWritesTheBufferAsAClipAndTellsEveryone)
{
    auto h = makeRunning();
    h->settings().setCopiesToClipboard(true);
    h->setGames({steamGame(10, "Portal 2")});
    QSignalSpy saving(h->model.get(), &AppModel::isSavingClipChanged);
    QSignalSpy menu(h->model.get(), &AppModel::menuBarStateChanged);
    // The server lives as long as the test, so notifications are counted from this position
    // instead of from zero.
    const qsizetype shownBefore = server.shown().size();

    h->model->saveReplay();
    // The flag is set before saveReplay returns. Menu bar and update safety must already agree
    // with it, or an update could begin between the press and the write.
    EXPECT_TRUE(h->model->isSavingClip());
    EXPECT_EQ(h->model->menuBarState(), AppModel::MenuBarState::saving);
    EXPECT_TRUE(h->model->updateSafety().savingReplay);
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(saving.count(), 2);
    EXPECT_EQ(menu.count(), 2);

    ASSERT_EQ(h->clipFiles().size(), 1);
    const QString path = QDir(h->clipsFolder).filePath(h->clipFiles().front());
    EXPECT_TRUE(h->clipFiles().front().startsWith(QStringLiteral("Portal 2 "))) << h->clipFiles().front().toStdString();
    const ReadBack clip = readBack(path);
    // The tolerance is one and a half frames at 10 frames a second. The duration in the clip list
    // is checked below without one.
    EXPECT_NEAR(clip.duration, 20.0, 0.15);
    EXPECT_TRUE(clip.hasAudio);
    EXPECT_TRUE(clip.firstFrameDecodes);
    EXPECT_TRUE(clip.startsOnKeyframe);

    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::success, QStringLiteral("Saved 0:20 clip")}));
    ASSERT_FALSE(h->model->clips().clips().isEmpty());
    const Clip listed = h->model->clips().clips().front();
    EXPECT_EQ(listed.path(), path);
    // The listed size is that of the finished file, so the clip may not be listed while it is
    // still growing.
    EXPECT_EQ(listed.fileSize, QFileInfo(path).size());
    EXPECT_DOUBLE_EQ(listed.duration, 20.0);
    EXPECT_EQ(h->model->metadata().metadata(listed.url).gameName, QStringLiteral("Portal 2"));

    const auto shown = shownSince(*h, shownBefore);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().summary, QStringLiteral("Replay saved"));
    EXPECT_TRUE(shown.front().body.startsWith(QStringLiteral("0:20 "))) << shown.front().body.toStdString();

    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->urls(), QList<QUrl> {QUrl::fromLocalFile(path)});
}

// Refusals are decided inside the call: the saving flag never changes and no file appears. The
// window's message and the desktop notification use different texts, and some refusals send no
// notification.
TEST_F(AppModelSaveTest, RefusalsSayWhyAndLeaveTheSavingFlagAlone)
{
    enum class Setup { notGranted, idleEngine, failedEngine, noSnapshot, snapshotWithoutVideo, folderUncreatable };
    struct Row
    {
        const char *name;
        Setup setup;
        QString message; // empty: the clip store's storage error
        QString notification; // empty: none
    };
    const QString nothing = QStringLiteral("Nothing is buffered yet.");
    const QString notRunning = QStringLiteral("The replay buffer isn't running.");
    const Row rows[] = {
        {"permission not granted", Setup::notGranted, QStringLiteral("Screen capture permission is needed first."), {}},
        {"engine idle", Setup::idleEngine, nothing, notRunning},
        {"engine failed", Setup::failedEngine, nothing, notRunning},
        {"no buffer", Setup::noSnapshot, nothing, notRunning},
        {"a buffer without video", Setup::snapshotWithoutVideo, nothing, notRunning},
        {"the clips folder cannot be made", Setup::folderUncreatable, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Harness::Options options;
        QTemporaryDir blocked;
        if (row.setup == Setup::folderUncreatable) {
            // A plain file stands where the parent folder should be, so the path below it cannot
            // be created. Unlike taking away permissions, this also works when the tests run as
            // root.
            ASSERT_TRUE(QFile(blocked.filePath("file")).open(QIODevice::WriteOnly));
            options.clipsFolder = blocked.filePath("file/Clips");
        }
        auto h = makeRunning(std::move(options));
        switch (row.setup) {
        case Setup::notGranted:
            h->setPermission(false);
            break;
        case Setup::idleEngine:
            h->capture->setState(State::idle());
            break;
        case Setup::failedEngine:
            h->capture->setState(State::failed(QStringLiteral("x")));
            break;
        case Setup::noSnapshot:
            h->capture->setSnapshot(std::nullopt);
            break;
        case Setup::snapshotWithoutVideo: {
            // Keeps the audio, which shows that sound alone does not count as something buffered.
            ReplaySnapshot audioOnly = snapshot();
            audioOnly.video.clear();
            h->capture->setSnapshot(audioOnly);
            break;
        }
        case Setup::folderUncreatable:
            break;
        }
        QSignalSpy saving(h->model.get(), &AppModel::isSavingClipChanged);
        const qsizetype shownBefore = server.shown().size();
        // Opened after the harness is ready, so the count below covers this one refusal.
        LogCapture log;

        h->model->saveReplay();

        EXPECT_EQ(saving.count(), 0);
        // The storage error is worded by the clip store, so the text is read from there. It must
        // not be empty, or the comparison would prove nothing.
        const QString expected = row.message.isEmpty() ? h->model->clips().storageErrorText() : row.message;
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::failure, expected}));
        const auto logged = log.texts("app.kelvane.Kelvane.Storage");
        EXPECT_EQ(std::ranges::count(logged, QStringLiteral("Save refused: ") + expected), 1);
        const auto shown = shownSince(*h, shownBefore);
        if (row.notification.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.front().summary, QStringLiteral("Couldn't save replay"));
            EXPECT_EQ(shown.front().body, row.notification);
        }
        EXPECT_TRUE(h->clipFiles().isEmpty());
    }
}

// Holds the first write open and presses again by both entry points. The later presses must leave
// message, flag and notifications as they are.
TEST_F(AppModelSaveTest, ASecondPressWhileSavingIsIgnoredSilently)
{
    std::atomic<bool> release = false;
    std::atomic<int> writes = 0;
    auto h = makeRunning({.clipWrite = heldWrite(release, writes)});
    // Runs on every way out, also after a failed assertion, and before the harness declared above
    // it is destroyed. Otherwise the held write would never end and the save could not finish.
    const auto released = qScopeGuard([&] { release = true; });
    QSignalSpy saving(h->model.get(), &AppModel::isSavingClipChanged);

    h->model->saveReplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 1; }, Bounds::hangMs));
    const std::optional<StatusMessage> before = h->model->lastMessage();
    const qsizetype shownBefore = server.shown().size();
    // With permission gone, a new save would normally be refused with a message. The silence below
    // shows that the check for a save in progress comes first.
    h->setPermission(false);
    EXPECT_EQ(h->model->menuBarState(), AppModel::MenuBarState::saving) << "saving shows even without permission";
    for (int press = 0; press < 4; ++press) {
        h->model->saveReplay();
        h->model->saveLast(15);
    }
    EXPECT_EQ(h->model->lastMessage(), before);
    EXPECT_EQ(saving.count(), 1);
    EXPECT_TRUE(shownSince(*h, shownBefore).isEmpty());

    release = true;
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(h->clipFiles().size(), 1);
    EXPECT_EQ(saving.count(), 2);
}

// Sends quit requests from two sources while a write is held. All are accepted, but the signal
// that lets the process end must come once and after the clip is complete.
TEST_F(AppModelSaveTest, AQuitOnAnyRoadWaitsForTheClipBeingWritten)
{
    std::atomic<bool> release = false;
    std::atomic<int> writes = 0;
    auto h = makeRunning({.clipWrite = heldWrite(release, writes)});
    const auto released = qScopeGuard([&] { release = true; });
    QuitController quit(*h->model, [] { return true; });
    QSignalSpy quitting(&quit, &QuitController::quitting);

    h->model->saveReplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 1; }, Bounds::hangMs));
    EXPECT_TRUE(quit.request(QuitController::Source::user));
    EXPECT_TRUE(quit.request(QuitController::Source::terminationSignal));
    EXPECT_TRUE(quit.request(QuitController::Source::terminationSignal)) << "a second SIGTERM changes nothing";
    // Time for a premature quit to show itself. The write cannot finish meanwhile, since nothing
    // has released it.
    QTest::qWait(100);
    EXPECT_EQ(quitting.count(), 0) << "the clip is still being written";

    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitting.count() == 1; }, Bounds::hangMs));
    EXPECT_FALSE(h->model->isSavingClip());
    ASSERT_EQ(h->clipFiles().size(), 1);
    const ReadBack clip = readBack(QDir(h->clipsFolder).filePath(h->clipFiles().front()));
    EXPECT_NEAR(clip.duration, 20.0, 0.15);
    EXPECT_TRUE(clip.hasAudio);
    EXPECT_EQ(h->model->clips().clips().size(), 1) << "listed before the process goes";
    // Three requests were accepted, so the test waits a little longer to catch a second signal
    // that arrives late.
    QTest::qWait(50);
    EXPECT_EQ(quitting.count(), 1);
}

// A refused request is not kept for later: permitting quits afterwards does nothing until someone
// asks again.
TEST_F(AppModelSaveTest, AQuitTheUpdateRuleRefusesIsDroppedAndALaterOneGoes)
{
    auto h = makeRunning();
    bool permitted = false;
    QuitController quit(*h->model, [&] { return permitted; });
    QSignalSpy quitting(&quit, &QuitController::quitting);

    EXPECT_FALSE(quit.request(QuitController::Source::terminationSignal));
    EXPECT_FALSE(quit.isQuitting());
    EXPECT_EQ(quitting.count(), 0);

    permitted = true;
    EXPECT_TRUE(quit.request(QuitController::Source::user));
    EXPECT_TRUE(quit.isQuitting());
    // Counted without turning the event loop, so with no save under way the signal is sent inside
    // the request.
    EXPECT_EQ(quitting.count(), 1) << "nothing is being saved: at once";
}

TEST_F(AppModelSaveTest, AQuitGoesAfterItsBoundWhenTheClipNeverFinishes)
{
    std::atomic<bool> release = false;
    std::atomic<int> writes = 0;
    auto h = makeRunning({.clipWrite = heldWrite(release, writes)});
    const auto released = qScopeGuard([&] { release = true; });
    // The third argument limits the wait for a save to 200 ms, in place of the default.
    QuitController quit(
        *h->model, [] { return true; }, 200ms);
    QSignalSpy quitting(&quit, &QuitController::quitting);

    h->model->saveReplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writes == 1; }, Bounds::hangMs));
    quit.request(QuitController::Source::sessionManager);
    // The write is still held here, so it can only be the limit that let the quit go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quitting.count() == 1; }, Bounds::hangMs));
    release = true;
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(quitting.count(), 1) << "the finished save does not quit again";
}

// The first press sets the saving flag before it returns, so the other four find a save in
// progress, although no event has been handled in between.
TEST_F(AppModelSaveTest, ABurstOfPressesWritesOneClip)
{
    auto h = makeRunning();
    for (int press = 0; press < 5; ++press)
        h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(h->clipFiles().size(), 1);
}

TEST_F(AppModelSaveTest, SavingTheLastSecondsStartsOnAKeyframe)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char *name;
        std::optional<double> seconds;
        double duration; // of the written clip
    };
    // The buffer is 20 seconds long with keyframes every 2. The last 15 would begin at 5, which is
    // no keyframe, so the clip begins at 4 and lasts 16. Asking for more than is held gives
    // everything, and so do zero, negative, infinite and undefined lengths.
    const Row rows[] = {
        {"the whole buffer", std::nullopt, 20},
        {"the last 15 s: from the keyframe at 4 s", 15.0, 16},
        {"the last 30 s of 20: everything", 30.0, 20},
        {"zero: the whole buffer", 0.0, 20},
        {"negative: the whole buffer", -5.0, 20},
        {"not a number: the whole buffer", std::numeric_limits<double>::quiet_NaN(), 20},
        {"infinite: the whole buffer", infinity, 20},
        {"minus infinite: the whole buffer", -infinity, 20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto h = makeRunning();
        h->model->saveReplay(row.seconds);
        // A refusal would also leave the model not saving, and the wait below would pass at once.
        // This makes sure that a save really began.
        ASSERT_TRUE(h->model->isSavingClip());
        ASSERT_TRUE(finishesSaving(*h));
        ASSERT_EQ(h->clipFiles().size(), 1);
        const ReadBack clip = readBack(QDir(h->clipsFolder).filePath(h->clipFiles().front()));
        EXPECT_NEAR(clip.duration, row.duration, 0.15);
        EXPECT_TRUE(clip.startsOnKeyframe);
        EXPECT_TRUE(clip.hasAudio);
        // The message gives the length written and not the length asked for: a request for 15
        // seconds reads 0:16.
        EXPECT_EQ(h->message(), QStringLiteral("Saved 0:%1 clip").arg(int(row.duration)));
    }
}

TEST_F(AppModelSaveTest, AFailedWriteIsShownAndNotifiedWithTheWritersText)
{
    auto h = makeRunning();
    // Frames between two keyframes: nothing the writer can start a clip on.
    ReplaySnapshot noKeyframe = snapshot(false);
    // Takes samples 1 to 18. Keyframes sit at 0 and 20, so none is among them.
    noKeyframe.video = std::vector(noKeyframe.video.begin() + 1, noKeyframe.video.begin() + 19);
    h->capture->setSnapshot(noKeyframe);
    QSignalSpy saving(h->model.get(), &AppModel::isSavingClipChanged);
    const qsizetype shownBefore = server.shown().size();

    h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));

    const QString text = ClipWriter::WriterError::of(ClipWriter::WriterError::Kind::noKeyframe).description();
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::failure, text}));
    // On and off again: the writer finds this fault after the save has begun, unlike the refusals,
    // which never touch the flag.
    EXPECT_EQ(saving.count(), 2);
    const auto shown = shownSince(*h, shownBefore);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().body, text);
    EXPECT_TRUE(h->clipFiles().isEmpty());
    EXPECT_TRUE(h->model->clips().clips().isEmpty());
}

// /proc reports no free space, yet it is no full disk: it takes no files.
TEST_F(AppModelSaveTest, AClipsFolderOnAPseudoFileSystemIsNotWritableRatherThanFull)
{
    auto h = makeRunning({.clipsFolder = QStringLiteral("/proc")});
    // No value means that the free space is unknown, which is not the same as zero. The save is
    // therefore not refused for lack of space and goes on to the write, whose failure gives the
    // true reason.
    EXPECT_EQ(h->model->clips().availableCapacity(), std::nullopt);
    const qsizetype shownBefore = server.shown().size();
    LogCapture log;

    h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));

    const QString text = QStringLiteral("The clips folder isn't writable.");
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::failure, text}));
    const auto shown = shownSince(*h, shownBefore);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().body, text);
    const auto logged = log.texts("app.kelvane.Kelvane.Storage");
    // The user sees the short text, while the log line keeps the detail given by the system. Both
    // are checked, since either could be lost alone.
    const auto failed = std::ranges::find_if(logged, [](const QString &line) { return line.startsWith(QStringLiteral("Save failed: ")); });
    ASSERT_NE(failed, logged.end());
    EXPECT_TRUE(failed->contains(QStringLiteral("could not be created"))) << failed->toStdString(); // the system's reason
    EXPECT_EQ(std::ranges::count_if(logged, [](const QString &line) { return line.contains(QStringLiteral("disk space")); }), 0);
}

TEST_F(AppModelSaveTest, ANameTakenMeanwhileGivesTheNextFreeNameOnce)
{
    const QByteArray theirs("someone else's file");
    std::atomic<int> writes = 0;
    auto h = makeRunning({.clipWrite = [&](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) {
        // Before the first write, and just then, another file is put at the path the model has
        // already chosen. NewOnly never replaces a file. The second attempt therefore finds its
        // own name free.
        if (writes++ == 0) {
            QFile other(path);
            if (other.open(QIODevice::NewOnly))
                other.write(theirs);
        }
        return writer.write(snapshot, path);
    }});

    h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(writes, 2);
    ASSERT_EQ(h->clipFiles().size(), 2);
    const QString ours = h->model->clips().clips().front().path();
    EXPECT_TRUE(ours.endsWith(QStringLiteral(" (2).mp4"))) << ours.toStdString();
    // The ending " (2).mp4" has 8 characters. Cutting them off and adding .mp4 gives back the name
    // that was tried first.
    const QString taken = ours.chopped(8) + QStringLiteral(".mp4");
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), theirs) << "the other file is left as it was";
    EXPECT_NEAR(readBack(ours).duration, 20.0, 0.15);
    EXPECT_EQ(h->message(), QStringLiteral("Saved 0:20 clip"));
}

TEST_F(AppModelSaveTest, ANameTakenTwiceFailsWithoutTouchingTheOtherFiles)
{
    std::atomic<int> writes = 0;
    auto h = makeRunning({.clipWrite = [&](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) {
        ++writes;
        // Takes the name before every attempt, so the second choice fails like the first and the
        // model has to give up.
        QFile other(path);
        if (other.open(QIODevice::NewOnly))
            other.write("theirs");
        return writer.write(snapshot, path);
    }});

    h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));
    EXPECT_EQ(writes, 2) << "one more name, not more";
    EXPECT_EQ(h->model->lastMessage(),
        (StatusMessage {Kind::failure, ClipWriter::WriterError::of(ClipWriter::WriterError::Kind::destinationExists).description()}));
    const QStringList files = h->clipFiles();
    // Both files are the foreign ones, one for each name tried. The failed save left neither a
    // file of its own nor changed contents.
    ASSERT_EQ(files.size(), 2);
    for (const QString &name : files) {
        QFile other(QDir(h->clipsFolder).filePath(name));
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), QByteArray("theirs")) << name.toStdString();
    }
}

TEST_F(AppModelSaveTest, AGameNameCannotLeaveTheClipsFolder)
{
    auto h = makeRunning();
    // Holds path separators, parent folders, a line break and markup. Used as it stands in a path,
    // it would point outside the clips folder.
    h->setGames({steamGame(12, "Racer/../../etc\nEvil <b>Bold</b>")});
    ASSERT_TRUE(h->model->games().currentGame().has_value());
    const QString name = h->model->games().currentGame()->name;
    // Confirms that the raw name reached the model. If detection had cleaned it up, the rest of
    // the test would pass without testing anything.
    ASSERT_TRUE(name.contains(u'/') && name.contains(u'\n')) << name.toStdString();

    h->model->saveReplay();
    ASSERT_TRUE(finishesSaving(*h));
    ASSERT_EQ(h->clipFiles().size(), 1) << "the clip is a file right inside the folder";
    const QString file = h->clipFiles().front();
    EXPECT_FALSE(file.contains(u'\n'));
    const Clip listed = h->model->clips().clips().front();
    // Compares the parent folder itself, so a clip in a subfolder made from the slashes would fail
    // as well.
    EXPECT_EQ(QFileInfo(listed.path()).absolutePath(), QFileInfo(h->clipsFolder).absoluteFilePath());
    EXPECT_EQ(h->model->metadata().metadata(listed.url).gameName, name) << "the name itself is kept as detected";
    EXPECT_NEAR(readBack(listed.path()).duration, 20.0, 0.15);
}

TEST_F(AppModelSaveTest, LessThan512MiBFreeRefusesTheSave)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    struct Row
    {
        const char *name;
        qint64 size;
        bool saves;
    };
    // The limit is inclusive: exactly 512 MiB free still saves, and one mebibyte less is refused.
    for (const Row row : {Row {"511 MiB", 511 * mebibyte, false}, Row {"512 MiB", 512 * mebibyte, true}}) {
        SCOPED_TRACE(row.name);
        SmallVolume volume(row.size);
        // A skip ends the whole test and not just this row.
        if (!volume.isMounted())
            GTEST_SKIP() << "cannot mount a small volume here (needs root)";
        auto h = makeRunning({.clipsFolder = volume.path()});
        // Confirms that the empty volume offers exactly the size asked for. Otherwise the rows
        // would not sit on the two sides of the limit.
        ASSERT_EQ(h->model->clips().availableCapacity(), row.size);
        QSignalSpy saving(h->model.get(), &AppModel::isSavingClipChanged);
        const qsizetype shownBefore = server.shown().size();

        h->model->saveReplay();

        if (row.saves) {
            ASSERT_TRUE(finishesSaving(*h));
            EXPECT_EQ(h->clipFiles().size(), 1);
            continue;
        }
        // The refusal comes before the save begins, so the flag stays untouched. Its message and
        // its notification are worded differently.
        EXPECT_EQ(saving.count(), 0);
        EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::failure, QStringLiteral("Not enough disk space to save a clip.")}));
        const auto shown = shownSince(*h, shownBefore);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front().body, QStringLiteral("Your disk is almost full."));
        EXPECT_TRUE(h->clipFiles().isEmpty());
    }
}

namespace {

// Where the pictures of a snapshot are let go: each gets a payload of its
// own whose release notes the thread, so the last holder shows.
struct ReleaseWatch
{
    // Taken when the object is made, so it has to be made on the main thread.
    const std::thread::id mainThread = std::this_thread::get_id();
    // Atomic because the releases may come from a save thread while the test thread reads the
    // counts.
    std::atomic<int> released = 0;
    std::atomic<int> releasedOnMainThread = 0;

    // Called by libav when the last reference to a buffer goes, on whichever thread drops it.
    // `opaque` is the watch given at creation, so the watch must outlive every sample made from
    // it.
    static void release(void *opaque, std::uint8_t *data)
    {
        auto *watch = static_cast<ReleaseWatch *>(opaque);
        if (std::this_thread::get_id() == watch->mainThread)
            ++watch->releasedOnMainThread;
        ++watch->released;
        av_free(data);
    }

    // The samples with their payloads copied into watched buffers.
    std::vector<EncodedSample> watched(const std::vector<EncodedSample> &video)
    {
        std::vector<EncodedSample> result;
        for (const EncodedSample &sample : video) {
            const std::span<const std::byte> bytes = sample.data();
            // libav wants zeroed padding behind packet data, because its readers may run past the
            // end. The packet's size below leaves the padding out.
            const std::size_t size = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
            auto *payload = static_cast<std::uint8_t *>(av_mallocz(size));
            std::memcpy(payload, bytes.data(), bytes.size());
            LibavHandles::Packet packet(av_packet_alloc());
            // The buffer takes over the payload and will free it through `release`. It must be
            // tied to the packet, or dropping the packet would not be counted.
            packet->buf = av_buffer_create(payload, size, release, this, 0);
            packet->data = payload;
            packet->size = int(bytes.size());
            // The new packet starts without flags. Without copying this one, no sample would count
            // as a keyframe and the save would fail.
            if (sample.isKeyframe())
                packet->flags |= AV_PKT_FLAG_KEY;
            // The local packet is dropped at the end of each round, so from then on the sample's
            // own reference has to keep the payload alive.
            result.push_back(*EncodedSample::fromPacket(
                packet.get(), {sample.presentationTime(), sample.decodeTime(), sample.duration()}, sample.formatDescription()));
        }
        return result;
    }
};

} // namespace

// A full buffer holds ~100,000 shared references: letting go of them takes
// milliseconds, so the model does it on its save queue, never on the main
// thread, whatever length is saved.
TEST_F(AppModelSaveTest, TheSnapshotIsReleasedOffTheMainThread)
{
    struct Row
    {
        const char *name;
        std::optional<double> seconds;
    };
    // The rows cover keeping all samples, cutting some off and asking for more than there is,
    // since samples left out of the clip must be let go on the save queue too.
    for (const Row row : {Row {"the whole buffer", std::nullopt}, Row {"the last 5 s", 5.0}, Row {"more than is held", 30.0}}) {
        SCOPED_TRACE(row.name);
        // Declared before the harness, so it is still there when the last samples are released.
        ReleaseWatch watch;
        auto h = makeRunning();
        h->capture->setSnapshot(replaySnapshot(watch.watched(m_video), MediaTime(1000, 1), 20 * 48000));
        // Once the model holds its copy, the engine drops its own.
        QObject::connect(h->model.get(), &AppModel::isSavingClipChanged, h->model.get(), [&] {
            // The flag also changes when the save ends, and just its start matters here. If the
            // fake engine kept its copy, the last references would be dropped later by the test
            // itself, on the main thread.
            if (h->model->isSavingClip())
                h->capture->setSnapshot(std::nullopt);
        });

        h->model->saveReplay(row.seconds);
        ASSERT_TRUE(finishesSaving(*h));
        ASSERT_EQ(h->clipFiles().size(), 1);
        ASSERT_TRUE(h->model->lastMessage().has_value());
        EXPECT_EQ(h->model->lastMessage()->kind, Kind::success) << h->message().toStdString();
        // All 200 samples are gone by the time the save is reported, including those that were not
        // written.
        EXPECT_EQ(watch.released, int(m_video.size())) << "nothing is held after the report";
        EXPECT_EQ(watch.releasedOnMainThread, 0);
    }
}

TEST_F(AppModelSaveTest, AModelReleasedDuringASaveFinishesTheFileAndHearsNothing)
{
    auto h = makeRunning();
    h->model->saveReplay();
    ASSERT_TRUE(h->model->isSavingClip());
    // Destroys the model in the middle of the save. The file is checked almost at once, so the
    // write must not be abandoned or left running behind.
    h->model.reset();
    // Delivers whatever the save had queued for the main thread. A result that still reached the
    // destroyed model would show up here.
    QCoreApplication::processEvents();
    ASSERT_EQ(h->clipFiles().size(), 1);
    EXPECT_NEAR(readBack(QDir(h->clipsFolder).filePath(h->clipFiles().front())).duration, 20.0, 0.15);
}
