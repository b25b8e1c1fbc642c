// The capture engine's states, generations, restarts and system events on
// the fake backends: sources that deliver, stall, fail and end when told,
// and waits that run only when the test fires them. Nothing here waits for
// a clock; the real pipeline is in capture_engine_test.cpp.
#include "Kelvane/capture/capture_engine.h"
#include "tests/capture/small_settings.h"

#include "platform/power/system_sleep_monitor.h"
#include "platform/screen/display_configuration_monitor.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_capture_backends.h"
#include "tests/support/log_capture.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Passed to LogCapture::texts(), so that the log checks see this category's messages and nothing
// logged elsewhere.
constexpr const char *captureCategory = "app.kelvane.Kelvane.Capture";

using Kind = CaptureEngine::State::Kind;

CaptureSettings withSystemAudio()
{
    CaptureSettings settings = smallSettings();
    settings.capturesSystemAudio = true;
    return settings;
}

// Everything here completes within milliseconds; the limit only ends a
// broken test.
bool waitFor(const std::function<bool()> &condition)
{
    // Runs the event loop while it waits, which is what lets queued signals and completions reach
    // the test thread. A condition that already holds returns at once.
    return QTest::qWaitFor(condition, Bounds::hangMs);
}

// Runs one engine operation and spins the event loop until its completion is called. The assertion
// ends this helper only, so callers check the engine's state afterwards. A completion says that
// the operation is over, not that it succeeded: a failed or overtaken start completes as well.
void await(const std::function<void(CaptureEngine::Done)> &operation)
{
    bool done = false;
    operation([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
}

bool contains(const std::vector<QString> &texts, const QString &text)
{
    return std::ranges::find(texts, text) != texts.end();
}

bool anyStartsWith(const std::vector<QString> &texts, const QString &prefix)
{
    return std::ranges::any_of(texts, [&](const QString &text) { return text.startsWith(prefix); });
}

// Delays in the unit that the fake timers record, ready to compare with armed() and history().
std::vector<std::chrono::nanoseconds> seconds(std::initializer_list<int> values)
{
    std::vector<std::chrono::nanoseconds> delays;
    for (int value : values)
        delays.push_back(std::chrono::seconds(value));
    return delays;
}

// One engine on fake backends. A test first sets up failures or stalls on `fake`, then calls
// makeEngine(), and from there drives sources, timers and system events by hand. Most of the
// engine's reactions arrive through the event loop, so they are awaited with waitFor() and not
// checked right after the trigger.
class CaptureEngineLogicTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A start still blocked on the control queue would hold up the engine's end.
        fake.releaseScreenStart();
        fake.releaseSystemAudioStart();
        engine.reset();
    }

    // Tests call this themselves, so that `fake` can be prepared before the engine sees it. The
    // new engine is built before the assignment destroys the old one.
    CaptureEngine &makeEngine()
    {
        engine = std::make_unique<CaptureEngine>(fake.platform());
        return *engine;
    }

    // Needs makeEngine() first. Anything short of a full start, such as a retry or a refused
    // permission, fails here and not later under a misleading check.
    void startRunning(const CaptureSettings &settings = smallSettings(), const CaptureTarget &target = CaptureTarget::display())
    {
        await([&](auto done) { engine->start(settings, target, done); });
        ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    }

    // Frames delivered now reach the buffer, one sample each.
    void fillFrames(int count)
    {
        // Counts from what is already held, so it can be called repeatedly on one pipeline. It
        // waits for the exact sum: a buffer that dropped old frames or was replaced meanwhile
        // would run into the time limit.
        const auto before = engine->bufferStatistics().frameCount;
        fake.deliverFrames(count);
        ASSERT_TRUE(waitFor([&] { return engine->bufferStatistics().frameCount == before + count; }));
    }

    // Declared before the engine, so it is built first and destroyed last; the engine uses its
    // backends until the end.
    FakeCaptureBackends fake;
    std::unique_ptr<CaptureEngine> engine;
};

} // namespace

TEST_F(CaptureEngineLogicTest, ANewEngineIsIdleWithNothingBuffered)
{
    makeEngine();
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_EQ(engine->microphoneStatus(), MicrophoneStatus::disabled());
    EXPECT_FALSE(engine->snapshot());
    EXPECT_EQ(engine->bufferStatistics(), ReplayBuffer::Statistics {});
    EXPECT_FALSE(engine->activeConfiguration());
    // Merely creating an engine asks for no permission and arms no timer. Both wait for a start.
    EXPECT_EQ(fake.preflightCount(), 0);
    EXPECT_TRUE(fake.timers.armed().empty());
}

TEST_F(CaptureEngineLogicTest, TheStateIsAPropertyViewsCanBindTo)
{
    makeEngine();
    const QMetaObject &meta = CaptureEngine::staticMetaObject;
    // An unknown name gives index -1 and with it an invalid property, so the ASSERT below also
    // catches a renamed property.
    const QMetaProperty property = meta.property(meta.indexOfProperty("state"));
    ASSERT_TRUE(property.isValid());
    EXPECT_TRUE(property.hasNotifySignal());
    EXPECT_EQ(property.notifySignal(), QMetaMethod::fromSignal(&CaptureEngine::stateChanged));
    const QMetaEnum kinds = QMetaEnum::fromType<CaptureEngine::StateKind>();
    EXPECT_STREQ(kinds.valueToKey(int(Kind::recovering)), "recovering");
    EXPECT_STREQ(kinds.valueToKey(int(Kind::running)), "running");

    // What a binding reads at each notification.
    std::vector<std::pair<QString, QString>> seen;
    // The values are read inside the notification. This proves that they are already up to date
    // when the signal goes out, which a binding depends on.
    QObject::connect(engine.get(), &CaptureEngine::stateChanged, [&] {
        seen.emplace_back(
            QString::fromLatin1(kinds.valueToKey(engine->property("state").toInt())), engine->property("stateReason").toString());
    });
    EXPECT_EQ(engine->property("state").value<CaptureEngine::StateKind>(), Kind::idle);
    startRunning();
    fake.endScreen(ScreenError(ScreenError::Code::displayRemoved));
    ASSERT_TRUE(waitFor([&] { return engine->state().kind == Kind::recovering; }));

    const QString reason = ScreenError(ScreenError::Code::displayRemoved).description();
    // The idle state at the beginning is missing because nothing changed to reach it. The reason
    // is empty while starting and running and filled for recovering.
    const std::vector<std::pair<QString, QString>> expected {{"starting", ""}, {"running", ""}, {"recovering", reason}};
    EXPECT_EQ(seen, expected);
}

TEST_F(CaptureEngineLogicTest, WithoutPermissionItFailsAndStopKeepsTheFailure)
{
    fake.setPermission(false);
    makeEngine();
    LogCapture log;
    await([&](auto done) { engine->start(smallSettings(), CaptureTarget::display(), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::failed(QStringLiteral("Screen capture permission is needed")));
    // The permission check comes first: no content was looked up, and no retry is armed either,
    // since trying again by itself would not grant the permission.
    EXPECT_TRUE(fake.filterTargets().empty());
    EXPECT_FALSE(engine->snapshot());
    EXPECT_TRUE(fake.timers.armed().empty());
    EXPECT_TRUE(contains(log.texts(captureCategory), QStringLiteral("Not starting capture: no screen recording permission")));

    // A stop normally ends in idle. After a refused permission it keeps the failure, so that the
    // reason stays visible.
    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state().kind, Kind::failed);
}

TEST_F(CaptureEngineLogicTest, AFailingSetUpRetriesWithBackOffUntilStopped)
{
    // Stays in force for every attempt until it is changed, so each retry in this test fails the
    // same way.
    fake.failFilter(CaptureError::windowUnavailable(QStringLiteral("Game")));
    makeEngine();
    LogCapture log;
    std::vector<Kind> states;
    QObject::connect(engine.get(), &CaptureEngine::stateChanged, [&] { states.push_back(engine->state().kind); });
    const QString reason = CaptureError::windowUnavailable(QStringLiteral("Game")).errorDescription();
    const CaptureTarget game = CaptureTarget::applicationWindow(4242, QStringLiteral("Game"));

    await([&](auto done) { engine->start(smallSettings(), game, done); });
    // Pass n begins with n attempts made and one timer armed; firing it causes attempt n + 1. The
    // seven passes and the first start make eight attempts in all.
    for (int attempt = 1; attempt < 8; ++attempt) {
        ASSERT_EQ(engine->state(), CaptureEngine::State::recovering(reason));
        ASSERT_EQ(fake.timers.armed().size(), 1u);
        EXPECT_EQ(int(fake.filterTargets().size()), attempt);
        ASSERT_TRUE(fake.timers.fireNext());
        ASSERT_TRUE(waitFor([&] { return !fake.timers.armed().empty(); })); // the next failure rearms
    }
    // The delay doubles from 1 s and is capped: after 16 would come 32, which becomes 30 and stays
    // there. The eighth entry belongs to the retry that is still armed.
    EXPECT_EQ(fake.timers.history(), seconds({1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(fake.filterTargets().back(), game);
    // Starting during each attempt, recovering between them.
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], i % 2 == 0 ? Kind::starting : Kind::recovering) << i;

    std::vector<QString> delays;
    for (const QString &text : log.texts(captureCategory)) {
        // Matching the whole beginning, reason included, picks out the retry messages. Section 1
        // is the text behind "retrying in ", the delay as it is logged.
        if (text.startsWith(QStringLiteral("Capture interrupted (") + reason + QStringLiteral("); retrying in ")))
            delays.push_back(text.section(QStringLiteral("retrying in "), 1));
    }
    const std::vector<QString> expected {
        "1.000000s", "2.000000s", "4.000000s", "8.000000s", "16.000000s", "30.000000s", "30.000000s", "30.000000s"};
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(log.texts(captureCategory).front(), QStringLiteral("Failed to start capture: ") + reason);

    // Stopping cancels the retry that is still pending, so there is nothing left to fire and the
    // engine ends in idle.
    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_TRUE(fake.timers.armed().empty());
    EXPECT_FALSE(fake.timers.fireNext());
}

TEST_F(CaptureEngineLogicTest, ACompletedStartResetsTheBackOff)
{
    fake.failScreenStart(ScreenError(ScreenError::Code::grabFailed));
    makeEngine();
    // The first failure arms 1 s. Firing it fails again and arms 2 s.
    await([&](auto done) { engine->start(smallSettings(), CaptureTarget::display(), done); });
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return fake.timers.armed().size() == 1; }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::recovering(ScreenError(ScreenError::Code::grabFailed).description()));

    // Clears the failure before the timer fires, so the third attempt succeeds.
    fake.failScreenStart(std::nullopt);
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    fake.endScreen(ScreenError(ScreenError::Code::connectionLost));
    ASSERT_TRUE(waitFor([&] { return engine->state().kind == Kind::recovering; }));
    // The interruption after a successful start waits 1 s again. Without the reset it would have
    // been 4 s, the next step after 1 and 2.
    EXPECT_EQ(fake.timers.history(), seconds({1, 2, 1}));
}

TEST_F(CaptureEngineLogicTest, AScreenThatEndsKeepsItsFramesUntilTheRestart)
{
    makeEngine();
    startRunning();
    fillFrames(30);

    fake.endScreen(ScreenError(ScreenError::Code::windowClosed));
    const QString reason = ScreenError(ScreenError::Code::windowClosed).description();
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::recovering(reason); }));
    // The buffer is still there while the engine is recovering: what was recorded before the
    // interruption can be saved until the restart replaces it.
    const auto snapshot = engine->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->video.size(), 30u);

    // A second report while the restart is pending changes nothing.
    fake.reportEncoderFailure(-EIO);
    // Delivers the second report in case it was queued. The first reason and the single 1 s timer
    // must both survive it; a second timer would mean two restarts for one interruption.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(engine->state(), CaptureEngine::State::recovering(reason));
    EXPECT_EQ(fake.timers.history(), seconds({1}));

    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    // The restart builds a new pipeline with an empty buffer. Two screens were started in all, but
    // just one is running, so the ended one has been let go.
    EXPECT_EQ(engine->bufferStatistics().frameCount, 0);
    EXPECT_EQ(fake.screensStarted(), 2);
    EXPECT_EQ(fake.screensRunning(), 1);
    EXPECT_EQ(snapshot->video.size(), 30u); // a copy that outlives its pipeline
}

TEST_F(CaptureEngineLogicTest, AnEncoderFailureRestartsCaptureAndTheEarlierSnapshotStaysValid)
{
    makeEngine();
    LogCapture log;
    startRunning();
    fillFrames(20);
    const auto before = engine->snapshot();
    ASSERT_TRUE(before);

    // The failure surfaces when a frame is encoded, so one frame is delivered to set it off.
    fake.failEncoding(true);
    fake.deliverFrames(1);
    const QString reason = VideoEncoder::EncoderError {VideoEncoder::EncoderError::Kind::encodeFailed, -EIO}.description();
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::recovering(reason); }));
    EXPECT_TRUE(engine->snapshot()); // the failed pipeline's buffer stays until the restart
    // Must be undone before the timer fires, or the restarted pipeline would fail on its next
    // frame.
    fake.failEncoding(false);
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    fillFrames(6);

    ASSERT_EQ(before->video.size(), 20u);
    // A clip can be decoded only from a keyframe on, so the snapshot has to begin with one.
    EXPECT_TRUE(before->video.front().isKeyframe);
    // Reads every sample after the pipeline that produced it is gone. The sizes must still match,
    // so the snapshot does not depend on the old encoder or buffer.
    for (const auto &frame : before->video)
        ASSERT_EQ(std::int64_t(frame.sampleBuffer.data().size()), frame.byteCount);
    EXPECT_TRUE(contains(log.texts(captureCategory), QStringLiteral("Capture interrupted (%1); retrying in 1.000000s").arg(reason)));
}

TEST_F(CaptureEngineLogicTest, AReportArrivingAfterStopNeverRestartsCapture)
{
    makeEngine();
    LogCapture log;
    startRunning();

    bool stopped = false;
    // Not awaited on purpose: the failure below has to be reported while the stop is still under
    // way.
    engine->stop([&] { stopped = true; });
    // The old encoder fails after the stop has begun.
    fake.reportEncoderFailure(-EIO);
    ASSERT_TRUE(waitFor([&] { return stopped; }));
    QCoreApplication::sendPostedEvents(); // the report, if the stop came first
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_TRUE(fake.timers.armed().empty());
    // The late report is dropped before it is even logged as an interruption, so it also arms no
    // timer that would bring capture back.
    EXPECT_FALSE(anyStartsWith(log.texts(captureCategory), QStringLiteral("Capture interrupted")));
}

TEST_F(CaptureEngineLogicTest, AStopDuringAStalledSetUpWinsAndLeavesNothingRunning)
{
    makeEngine();
    // Holds the set-up in the middle of starting the screen, where a slow display server could
    // hold it as well.
    fake.stallScreenStart(true);
    bool started = false;
    engine->start(withSystemAudio(), CaptureTarget::display(), [&] { started = true; });
    ASSERT_TRUE(waitFor([&] { return fake.isScreenStartStalled(); }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::starting());

    // The stop completes although the screen start is still blocked. It overtakes the set-up
    // instead of waiting behind it.
    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    fake.releaseScreenStart();
    // The overtaken start must still call its completion, or its caller would wait for ever.
    ASSERT_TRUE(waitFor([&] { return started; }));
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 0; })); // the abandoned screen is released
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_FALSE(engine->snapshot());
    // System audio had been asked for. Zero starts show that the set-up gave up after the screen
    // step, before it came to the audio.
    EXPECT_EQ(fake.systemAudioStarts(), 0);
}

// The same race one step later: the stop arrives when the screen is up and the system audio start
// is under way. An audio source that comes up after that has no pipeline to belong to, and it must
// be stopped instead of left running.
TEST_F(CaptureEngineLogicTest, ASystemAudioStartThatIsSupersededIsStoppedAgain)
{
    makeEngine();
    fake.stallSystemAudioStart(true);
    bool started = false;
    engine->start(withSystemAudio(), CaptureTarget::display(), [&] { started = true; });
    ASSERT_TRUE(waitFor([&] { return fake.systemAudioStarts() == 1; }));

    await([&](auto done) { engine->stop(done); });
    fake.releaseSystemAudioStart();
    ASSERT_TRUE(waitFor([&] { return started; }));
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 0; }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_FALSE(engine->isReceivingAudio());
}

TEST_F(CaptureEngineLogicTest, TwoQuickStartsLeaveOnlyTheSecondPipeline)
{
    makeEngine();
    // Not awaited, so the second start arrives before this one has got anywhere.
    engine->start(smallSettings(), CaptureTarget::display(1));
    await([&](auto done) { engine->start(smallSettings(), CaptureTarget::display(2), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->target(), CaptureTarget::display(2));
    // Display 1 was never looked up: the first start noticed that it was overtaken before it
    // touched any content. Nothing of it has to be torn down.
    EXPECT_EQ(fake.filterTargets(), std::vector<CaptureTarget> {CaptureTarget::display(2)});
    EXPECT_EQ(fake.screensStarted(), 1);
    EXPECT_EQ(fake.liveSources(), 1);
}

TEST_F(CaptureEngineLogicTest, QuickStopsAndStartsLeaveOneSourceOfEachKind)
{
    makeEngine();
    // Varies where each stop hits: rounds 0, 3, 6 and 9 have frames on the way, and rounds 0, 4
    // and 8 end with a finished start that the next round then replaces.
    for (int round = 0; round < 12; ++round) {
        engine->start(withSystemAudio(), CaptureTarget::display());
        if (round % 3 == 0)
            fake.deliverFrames(2);
        engine->stop();
        if (round % 4 == 0)
            await([&](auto done) { engine->start(withSystemAudio(), CaptureTarget::display(), done); });
    }
    startRunning(withSystemAudio());
    // Two sources, the screen and the system audio. This is waited for because replaced sources
    // are released in the background and may outlive the last start for a moment.
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 2; })) << fake.liveSources();
    EXPECT_EQ(fake.screensRunning(), 1);
    EXPECT_EQ(fake.systemAudioRunning(), 1);

    await([&](auto done) { engine->stop(done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 0; })) << fake.liveSources();
}

TEST_F(CaptureEngineLogicTest, AnOldPipelineStoppingLateLeavesTheNewEncoderAlone)
{
    makeEngine();
    startRunning(withSystemAudio());
    fillFrames(2);

    // The old pipeline's system audio takes its time to stop; meanwhile
    // two starts come in and the second builds a new pipeline.
    fake.stallSystemAudioStop(true);
    // Returns at once and leaves its teardown waiting for the held audio stop. The start to
    // display 3 overtakes it and builds the pipeline that must survive.
    engine->start(withSystemAudio(), CaptureTarget::display(2));
    await([&](auto done) { engine->start(withSystemAudio(), CaptureTarget::display(3), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    fillFrames(2);

    // When the old audio stop completes at last, only the old pieces go.
    // The old source goes on the release queue; the old pieces' release
    // is queued right behind it.
    fake.releaseSystemAudioStop();
    ASSERT_TRUE(waitFor([&] { return fake.liveSources() == 2; })) << fake.liveSources();
    // Frames that still arrive show that the new encoder is alive. Had the late teardown cleared
    // whatever was current instead of its own pieces, these waits would time out.
    fillFrames(3);
    fillFrames(3);
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
}

TEST_F(CaptureEngineLogicTest, ReconfigureRestartsOnlyForChangedValues)
{
    makeEngine();
    const CaptureSettings settings = smallSettings();
    startRunning(settings);
    fillFrames(20);

    // Created after the start, so it counts just what reconfigure() causes.
    QSignalSpy states(engine.get(), &CaptureEngine::stateChanged);
    // Equal settings and an equal target are no change: no restart, no signal, and the twenty
    // recorded frames are kept.
    await([&](auto done) { engine->reconfigure(settings, CaptureTarget::display(), done); });
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(engine->bufferStatistics().frameCount, 20); // the buffer survives
    EXPECT_EQ(fake.screensStarted(), 1);

    CaptureSettings longer = settings;
    // A different clip length needs another buffer, so it costs a full restart and the frames held
    // so far.
    longer.duration.rawValue = 4;
    await([&](auto done) { engine->reconfigure(longer, CaptureTarget::display(), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->bufferStatistics().frameCount, 0); // a new, empty buffer
    EXPECT_EQ(fake.screensStarted(), 2);

    await([&](auto done) { engine->stop(done); });
    CaptureSettings withMicrophone = settings;
    withMicrophone.capturesMicrophone = true;
    // On a stopped engine reconfigure() stores the values and starts nothing. The stored values
    // show in the target and in the microphone's status, which is now "not running" instead of
    // "disabled".
    await([&](auto done) { engine->reconfigure(withMicrophone, CaptureTarget::display(1), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_EQ(engine->microphoneStatus(), MicrophoneStatus::notRunning());
    EXPECT_EQ(engine->target(), CaptureTarget::display(1));
    EXPECT_EQ(fake.screensStarted(), 2); // nothing started
}

TEST_F(CaptureEngineLogicTest, AMicrophoneThatCannotOpenLeavesCaptureRunning)
{
    // The error a source gives when the chosen input is not there. The status is expected to carry
    // its text.
    const MicrophoneSource::MicrophoneError missing {MicrophoneSource::MicrophoneError::Code::selectedDeviceUnavailable, {}};
    fake.failMicrophoneStart(missing);
    makeEngine();
    CaptureSettings settings = smallSettings();
    settings.capturesMicrophone = true;
    settings.microphoneDeviceID = QStringLiteral("no-such-input");
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    // A microphone is optional for capture: its failure ends up in its own status, while the
    // screen goes on and no restart follows.
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->microphoneStatus(), MicrophoneStatus::unavailable(missing.errorDescription()));
    await([&](auto done) { engine->stop(done); });
    // A stop clears the old error, so that a problem from an earlier run is not shown as a current
    // one.
    EXPECT_EQ(engine->microphoneStatus(), MicrophoneStatus::notRunning());

    // Without access the set-up never opens it.
    fake.failMicrophoneStart(std::nullopt);
    fake.setMicrophoneAuthorized(false);
    await([&](auto done) { engine->start(settings, CaptureTarget::display(), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->microphoneStatus(),
        MicrophoneStatus::unavailable(QStringLiteral("Access is not granted. Enable microphone access in Settings.")));
    // One request for two starts: the second, without access, did not try to open the device. Its
    // status names the missing permission instead.
    EXPECT_EQ(fake.microphoneRequests(), std::vector<std::optional<QString>> {QStringLiteral("no-such-input")});
}

TEST_F(CaptureEngineLogicTest, AnOpenedMicrophoneFeedsTheBufferAndItsLossLeavesCaptureRunning)
{
    makeEngine();
    CaptureSettings settings = smallSettings();
    settings.capturesMicrophone = true;
    settings.microphoneDeviceID = QStringLiteral("usb-mic");
    startRunning(settings);
    EXPECT_EQ(engine->microphoneStatus(), MicrophoneStatus::opened(FakeCaptureBackends::deviceFor(QStringLiteral("usb-mic"))));
    fillFrames(10);
    fake.deliverMicrophone(20);
    // Blocks that follow each other are held joined; all twenty are there.
    const auto heldBlocks = [&] {
        std::int64_t blocks = 0;
        const auto snapshot = engine->snapshot();
        for (const BufferedAudioFrame &frame : snapshot->microphone)
            blocks += frame.blockCount;
        return blocks;
    };
    ASSERT_TRUE(waitFor([&] { return heldBlocks() == 20; }));

    const QString reason = QStringLiteral("The selected input disconnected. Reconnect it and restart buffering when ready.");
    fake.dropMicrophone(reason);
    ASSERT_TRUE(waitFor([&] { return engine->microphoneStatus().kind == MicrophoneStatus::Kind::unavailable; }));
    EXPECT_EQ(engine->microphoneStatus().message, reason);
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    // Losing the microphone arms no restart. It stays off until capture is started again, as the
    // message tells the user.
    EXPECT_TRUE(fake.timers.armed().empty());
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 1; })); // the microphone is released, the screen runs on
    // The screen still feeds the same pipeline after the microphone has gone.
    fillFrames(5);
}

TEST_F(CaptureEngineLogicTest, AMicrophoneLossReportedByAnOlderPipelineChangesNothing)
{
    makeEngine();
    CaptureSettings settings = smallSettings();
    settings.capturesMicrophone = true;
    startRunning(settings);
    std::vector<MicrophoneStatus::Kind> statuses;
    // Connected after the first start, so the list holds just the changes made by the reconfigure
    // and, if it got through, by the late report.
    QObject::connect(engine.get(), &CaptureEngine::microphoneStatusChanged, [&] { statuses.push_back(engine->microphoneStatus().kind); });

    // The old input goes away just as a restart for a new target takes the pipeline away.
    fake.dropMicrophone(QStringLiteral("The microphone stopped. Check the input and restart buffering when ready."));
    await([&](auto done) { engine->reconfigure(settings, CaptureTarget::display(1), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    using Status = MicrophoneStatus::Kind;
    // The three steps of a normal restart. An "unavailable" among them would mean that the old
    // pipeline's loss had been charged to the new microphone.
    EXPECT_EQ(statuses, (std::vector<Status> {Status::notRunning, Status::starting, Status::opened}));
    EXPECT_EQ(fake.microphonesRunning(), 1);
}

TEST_F(CaptureEngineLogicTest, SleepTearsDownAndWakeStartsAgainUnlessStoppedMeanwhile)
{
    makeEngine();
    startRunning();
    fillFrames(5);

    fake.sleepCenter.post(SystemSleepMonitor::willSleep);
    // Checked without waiting: the buffer is gone by the time post() returns. Stopping the sources
    // may take longer, hence the wait below.
    EXPECT_FALSE(engine->snapshot());
    EXPECT_EQ(engine->state(), CaptureEngine::State::running()); // the state is left as it was
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 0; }));
    fake.sleepCenter.post(SystemSleepMonitor::didWake);
    // Waits for the snapshot and not for the state, because the state said "running" throughout
    // the sleep and would prove nothing.
    ASSERT_TRUE(waitFor([&] { return engine->snapshot().has_value(); }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(fake.screensStarted(), 2);

    // Stopped while asleep: the wake does not start it again.
    fake.sleepCenter.post(SystemSleepMonitor::willSleep);
    await([&](auto done) { engine->stop(done); });
    // The baseline for the counts below. Each set-up checks the permission once, so this counter
    // reveals a set-up that leaves no other trace.
    const int preflights = fake.preflightCount();
    fake.sleepCenter.post(SystemSleepMonitor::didWake);
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_FALSE(engine->snapshot());
    // A start runs its permission check after any the wake queued.
    startRunning();
    // Exactly one more, from the start just made. A start triggered by the wake would have checked
    // before it and made this two.
    EXPECT_EQ(fake.preflightCount(), preflights + 1);

    // Started while asleep: idle until the wake.
    fake.sleepCenter.post(SystemSleepMonitor::willSleep);
    // The start completes without doing anything except leaving the request for the wake. No
    // permission check has run yet, so the count below is unchanged.
    await([&](auto done) { engine->start(smallSettings(), CaptureTarget::display(), done); });
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
    EXPECT_FALSE(engine->snapshot());
    EXPECT_EQ(fake.preflightCount(), preflights + 1);
    fake.sleepCenter.post(SystemSleepMonitor::didWake);
    EXPECT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    // One check for the start before the sleep and one for the start that the wake carried out.
    EXPECT_EQ(fake.preflightCount(), preflights + 2);
}

TEST_F(CaptureEngineLogicTest, ARestartDueWhileAsleepLeavesTheStartToTheWake)
{
    makeEngine();
    startRunning();
    fake.endScreen(ScreenError(ScreenError::Code::connectionLost));
    ASSERT_TRUE(waitFor([&] { return engine->state().kind == Kind::recovering; }));

    fake.sleepCenter.post(SystemSleepMonitor::willSleep);
    // Taken after the sleep notice, so any set-up that begins while asleep shows up in the
    // difference.
    const int preflights = fake.preflightCount();
    ASSERT_TRUE(fake.timers.fireNext()); // the restart's teardown runs, its start does not
    // Still recovering and not idle: the restart is owed, and the wake will make it.
    EXPECT_EQ(engine->state().kind, Kind::recovering);
    EXPECT_TRUE(waitFor([&] { return fake.liveSources() == 0; }));

    fake.sleepCenter.post(SystemSleepMonitor::didWake);
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    // Just one set-up after the wake. The restart that came due and the wake must not both start
    // capture.
    EXPECT_EQ(fake.preflightCount(), preflights + 1);
    EXPECT_TRUE(fake.timers.armed().empty());
}

TEST_F(CaptureEngineLogicTest, ADisplayChangeRestartsOnlyARunningEngine)
{
    makeEngine();
    LogCapture log;
    const QString changed = QStringLiteral("Display configuration changed; restarting capture");
    // On an idle engine a display change does nothing; the next start reads the new size anyway.
    fake.screenCenter.post(DisplayConfigurationMonitor::didChangeScreenParameters);
    EXPECT_EQ(engine->state(), CaptureEngine::State::idle());

    CaptureSettings settings = smallSettings();
    // At native resolution the output takes the size of the content, so a changed display shows
    // directly in the configuration.
    settings.resolution = VideoResolution::native;
    startRunning(settings);
    ASSERT_EQ(engine->activeConfiguration()->width, 640);
    fillFrames(10);
    // Set before the notification, because the restart it triggers reads the size right away.
    fake.setContentSize(QSize(1280, 720));
    fake.screenCenter.post(DisplayConfigurationMonitor::didChangeScreenParameters);
    // The configuration is tested for presence first: during the restart there may be none, and
    // the condition runs again and again in that time.
    ASSERT_TRUE(waitFor([&] { return engine->activeConfiguration() && engine->activeConfiguration()->width == 1280; }));
    EXPECT_EQ(engine->activeConfiguration()->height, 720);
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    EXPECT_EQ(engine->bufferStatistics().frameCount, 0);
    EXPECT_EQ(fake.lastScreenConfiguration()->width, 1280);
    EXPECT_EQ(std::ranges::count(log.texts(captureCategory), changed), 1);

    // Recovering: the pending restart stands alone.
    fake.endScreen(ScreenError(ScreenError::Code::displayRemoved));
    ASSERT_TRUE(waitFor([&] { return engine->state().kind == Kind::recovering; }));
    const int started = fake.screensStarted();
    // The pending restart will read the new layout itself, so this change is neither logged nor
    // given a second timer. One more screen at the end confirms a single restart.
    fake.screenCenter.post(DisplayConfigurationMonitor::didChangeScreenParameters);
    EXPECT_EQ(engine->state().kind, Kind::recovering);
    EXPECT_EQ(std::ranges::count(log.texts(captureCategory), changed), 1);
    EXPECT_EQ(fake.timers.armed().size(), 1u);
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return engine->state() == CaptureEngine::State::running(); }));
    EXPECT_EQ(fake.screensStarted(), started + 1);
}

// A restart's or a display change's teardown waits for the old sources;
// a stop that comes meanwhile must not be undone when it ends.
TEST_F(CaptureEngineLogicTest, AStopDuringARestartsOrDisplayChangesTeardownStaysAStop)
{
    // The two ways into the same teardown: a restart that comes due after an interruption, and a
    // display change on a running engine.
    enum class Begin { restart, displayChange };
    const std::pair<const char *, Begin> rows[] = {{"restart", Begin::restart}, {"display change", Begin::displayChange}};
    for (const auto &[name, begin] : rows) {
        SCOPED_TRACE(name);
        makeEngine();
        startRunning(withSystemAudio());
        ASSERT_TRUE(waitFor([&] { return fake.systemAudioRunning() == 1; }));
        // Baselines for the end of the row: no new screen and no new permission check may follow
        // the stop.
        const int screens = fake.screensStarted();
        const int preflights = fake.preflightCount();
        // Holds the teardown open at its last source. Without this the stop could hardly be placed
        // inside it.
        fake.stallSystemAudioStop(true);
        if (begin == Begin::restart) {
            fake.endScreen(ScreenError(ScreenError::Code::connectionLost));
            ASSERT_TRUE(waitFor([&] { return engine->state().kind == Kind::recovering; }));
            ASSERT_TRUE(fake.timers.fireNext());
        } else {
            fake.screenCenter.post(DisplayConfigurationMonitor::didChangeScreenParameters);
        }
        ASSERT_TRUE(waitFor([&] { return fake.screensRunning() == 0; })); // the teardown now waits for the audio

        await([&](auto done) { engine->stop(done); });
        EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
        std::vector<Kind> states;
        // Connected after the stop has finished, so whatever it records was caused by the old
        // teardown coming to its end.
        const auto watch = QObject::connect(engine.get(), &CaptureEngine::stateChanged, [&] { states.push_back(engine->state().kind); });
        fake.releaseSystemAudioStop();
        ASSERT_TRUE(waitFor([&] { return fake.liveSources() == 0; }));
        // A set-up would show itself within milliseconds; give it far longer.
        EXPECT_FALSE(QTest::qWaitFor([&] { return !states.empty(); }, 500));
        // reset() below empties the `engine` pointer before it destroys the object. A state change
        // sent from the destructor would make this lambda go through a null pointer.
        QObject::disconnect(watch);
        EXPECT_EQ(engine->state(), CaptureEngine::State::idle());
        EXPECT_EQ(fake.screensStarted(), screens);
        EXPECT_EQ(fake.preflightCount(), preflights);
        EXPECT_TRUE(fake.timers.armed().empty());
        // makeEngine() in the next row builds the new engine before it drops the old one. Without
        // this reset both would be attached to the same fake for a moment.
        engine.reset();
    }
}

TEST_F(CaptureEngineLogicTest, SystemAudioThatStopsIsStartedAgainIntoTheSameBuffer)
{
    makeEngine();
    LogCapture log;
    startRunning(withSystemAudio());
    EXPECT_FALSE(engine->isReceivingAudio());
    fillFrames(10);
    fake.deliverSystemAudio(5);
    ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));

    // More rounds than the three failures after which the log changes its tone, to show that
    // successful restarts in between do not add up.
    for (int stop = 0; stop < 4; ++stop) {
        const AudioError error(AudioError::Code::connectionLost);
        fake.endSystemAudio(error);
        ASSERT_TRUE(waitFor([&] { return !engine->isReceivingAudio(); }));
        EXPECT_TRUE(contains(log.texts(captureCategory), QStringLiteral("System audio stream stopped: ") + error.description()));
        // Only the audio's own 1 s timer is armed. Capture as a whole is not restarted for it.
        ASSERT_EQ(fake.timers.armed(), seconds({1})) << stop; // each successful start resets the count
        ASSERT_TRUE(fake.timers.fireNext());
        ASSERT_TRUE(waitFor([&] { return fake.systemAudioRunning() == 1; }));
        fake.deliverSystemAudio(5);
        ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); })); // the probe was re-armed
    }
    // The first start and one for each of the four stops.
    EXPECT_EQ(fake.systemAudioStarts(), 5);
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
    fillFrames(5);
    EXPECT_EQ(engine->bufferStatistics().frameCount, 15); // the same buffer kept filling
    // Five blocks before the loop and five in each of its four rounds: 25. The 15 frames above are
    // the ten before and the five after, so the buffer was not replaced at any time.
    EXPECT_EQ(engine->bufferStatistics().audioFrameCount, 25);
}

TEST_F(CaptureEngineLogicTest, SystemAudioIsTriedAgainWhileTheSoundServerIsAwayAndResumesWhenItReturns)
{
    makeEngine();
    LogCapture log;
    startRunning(withSystemAudio());
    fillFrames(5);
    const QString stillAway
        = QStringLiteral("System audio did not recover after 3 attempts; clips will be silent until it does (trying again every second)");
    // Counts the logged failures, which stop at three, while systemAudioStarts() counts the real
    // attempts, which go on.
    const auto failedStarts = [&] {
        return std::ranges::count_if(log.texts(captureCategory),
            [](const QString &text) { return text.startsWith(QStringLiteral("Could not start system audio: ")); });
    };
    // Set before the stream ends, so that already the first retry meets a missing server.
    fake.failSystemAudioStart(AudioError(AudioError::Code::noServer, QStringLiteral("Connection refused")));
    fake.endSystemAudio(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return fake.timers.armed().size() == 1; }));
    EXPECT_TRUE(contains(log.texts(captureCategory), QStringLiteral("System audio stream stopped: no error")));

    // Every failed start tries again a second later, without end; video runs
    // on meanwhile. The first three failures are logged, then once that the
    // sound stays away while the tries go on.
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_EQ(fake.timers.armed().size(), 1u) << attempt;
        ASSERT_TRUE(fake.timers.fireNext());
        // The start count includes the original one: after the first retry it is 2, after the
        // seventh 8. Waiting for the new timer as well makes sure the failure has been dealt with
        // before the checks.
        ASSERT_TRUE(waitFor([&] { return fake.systemAudioStarts() == 2 + attempt && fake.timers.armed().size() == 1; })) << attempt;
        EXPECT_EQ(engine->state(), CaptureEngine::State::running());
        EXPECT_FALSE(engine->isReceivingAudio());
        EXPECT_EQ(failedStarts(), std::min(attempt + 1, 3)) << attempt;
        // The message appears with the third failure, at attempt 2, and is not repeated however
        // long the server stays away.
        EXPECT_EQ(std::ranges::count(log.texts(captureCategory), stillAway), attempt >= 2 ? 1 : 0) << attempt;
        // Never that the sound is gone for good while it is still tried.
        EXPECT_FALSE(
            contains(log.texts(captureCategory), QStringLiteral("System audio did not recover after 3 attempts; clips will be silent")));
    }
    // One timer for the lost stream and one after each of the seven failed retries, all of 1 s:
    // unlike a capture restart, the audio does not back off.
    EXPECT_EQ(fake.timers.history(), seconds({1, 1, 1, 1, 1, 1, 1, 1}));
    fillFrames(5);

    // The server is back: the next try feeds the same buffer, and a later stop waits 1 s again.
    fake.failSystemAudioStart(std::nullopt);
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return fake.systemAudioRunning() == 1; }));
    EXPECT_TRUE(fake.timers.armed().empty());
    fake.deliverSystemAudio(5);
    ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));
    // The first block is announced before it is appended; the rest follow on the source's queue.
    EXPECT_TRUE(waitFor([&] { return engine->bufferStatistics().audioFrameCount == 5; }));
    // Five frames before the outage and five during it, all in one buffer.
    EXPECT_EQ(engine->bufferStatistics().frameCount, 10);
    fake.endSystemAudio(AudioError(AudioError::Code::connectionLost));
    ASSERT_TRUE(waitFor([&] { return fake.timers.armed().size() == 1; }));
    EXPECT_EQ(fake.timers.armed(), seconds({1}));

    // Stopped: a pending try finds nothing to feed and tries no more.
    await([&](auto done) { engine->stop(done); });
    // Stopping the engine leaves this timer armed, unlike a capture restart. The retry itself has
    // to notice that its pipeline is gone and do nothing.
    ASSERT_TRUE(fake.timers.fireNext());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(fake.timers.armed().empty());
    EXPECT_EQ(fake.systemAudioRunning(), 0);
}

TEST_F(CaptureEngineLogicTest, SystemAudioThatCannotStartWithTheSetUpIsTriedAgain)
{
    makeEngine();
    fake.failSystemAudioStart(AudioError(AudioError::Code::noServer, QStringLiteral("Connection refused")));
    // The helper asserts the running state, so this line already shows that missing system audio
    // does not hold up the set-up.
    startRunning(withSystemAudio());
    EXPECT_EQ(fake.timers.armed(), seconds({1}));
    fake.failSystemAudioStart(std::nullopt);
    // The retry adds the audio to the running pipeline; no second set-up is needed.
    ASSERT_TRUE(fake.timers.fireNext());
    ASSERT_TRUE(waitFor([&] { return fake.systemAudioRunning() == 1; }));
    fake.deliverSystemAudio(3);
    ASSERT_TRUE(waitFor([&] { return engine->isReceivingAudio(); }));
    EXPECT_EQ(engine->state(), CaptureEngine::State::running());
}

TEST_F(CaptureEngineLogicTest, ASystemAudioStopOfAnOlderPipelineIsIgnored)
{
    makeEngine();
    LogCapture log;
    startRunning(withSystemAudio());
    // The old stream ends just as a restart for a new target takes the pipeline away.
    fake.endSystemAudio(AudioError(AudioError::Code::connectionLost));
    // The stop reported just before belongs to the pipeline that this call replaces. When the
    // report is handled, the engine must see that it is out of date.
    await([&](auto done) { engine->reconfigure(withSystemAudio(), CaptureTarget::display(1), done); });
    ASSERT_EQ(engine->state(), CaptureEngine::State::running());
    // No retry and no log entry: acting on the old report would start a second audio source next
    // to the new one.
    EXPECT_TRUE(fake.timers.armed().empty());
    EXPECT_FALSE(anyStartsWith(log.texts(captureCategory), QStringLiteral("System audio stream stopped")));
    // One start for each pipeline and none from a retry.
    EXPECT_EQ(fake.systemAudioStarts(), 2);
    EXPECT_EQ(fake.systemAudioRunning(), 1);
}

TEST(RestartPolicy, RestartsBackOffAndCompletedStartsResetThem)
{
    ManualTimers timers;
    RestartPolicy policy(timers.factory());
    int restarts = 0;
    std::vector<std::chrono::seconds> delays;
    for (int attempt = 0; attempt < 7; ++attempt) {
        EXPECT_FALSE(policy.isRestartPending());
        delays.push_back(policy.scheduleRestart([&] {
            // The restart no longer counts as pending while its callback runs. An attempt that
            // fails in there can therefore schedule the next one.
            EXPECT_FALSE(policy.isRestartPending());
            ++restarts;
        }));
        EXPECT_TRUE(policy.isRestartPending());
        ASSERT_TRUE(timers.fireNext());
    }
    EXPECT_EQ(restarts, 7);
    // Doubling from 1 s up to 16 s, then the cap: the sixth value would be 32 and is held at 30.
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds> {1s, 2s, 4s, 8s, 16s, 30s, 30s}));

    policy.scheduleRestart([&] { ++restarts; });
    // The cancelled restart is gone from the timers too, so its callback cannot run later.
    policy.cancelRestart();
    EXPECT_FALSE(policy.isRestartPending());
    EXPECT_FALSE(timers.fireNext());
    EXPECT_EQ(restarts, 7);

    policy.setupCompleted();
    // After seven attempts the delay stood at its cap of 30 s. A completed set-up brings it back
    // to 1 s.
    EXPECT_EQ(policy.scheduleRestart([] {}), 1s);
}

TEST(RestartPolicy, SystemAudioIsTriedEverySecondUntilAStartSucceeds)
{
    ManualTimers timers;
    // The second argument scales the waits: with 0.5, a delay of 1 s is armed as 500 ms.
    RestartPolicy policy(timers.factory(), 0.5);
    int retries = 0;
    const auto retry = [&] { ++retries; };
    std::vector<std::chrono::seconds> delays;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The count rises with each try but stops one past the limit. Even an endless outage
        // cannot overflow it, and "limit just reached" stays distinct from "long past it".
        EXPECT_EQ(policy.systemAudioRestartAttempt(), std::min(attempt, RestartPolicy::systemAudioRestartLimit + 1));
        // Returns the delay before scaling, so the sum of these values is not the time really
        // waited. No timer is fired in this loop, and all eight stay armed side by side.
        delays.push_back(policy.scheduleSystemAudioRestart(retry));
    }
    EXPECT_EQ(delays, std::vector<std::chrono::seconds>(8, 1s));
    EXPECT_EQ(timers.armed(), std::vector<std::chrono::nanoseconds>(8, 500ms)); // scaled
    // Fires timers until none is left. The retry callback schedules nothing itself, so the loop
    // comes to an end.
    while (timers.fireNext()) { }
    EXPECT_EQ(retries, 8);

    // A successful start puts the count back to 0, so the next outage is treated and logged like a
    // first one.
    policy.systemAudioStarted();
    EXPECT_EQ(policy.systemAudioRestartAttempt(), 0);
    EXPECT_EQ(policy.scheduleSystemAudioRestart(retry), 1s);
}
