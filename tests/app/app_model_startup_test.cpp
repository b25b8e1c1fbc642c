// The model's start-up, settings propagation and hotkey actions, over the
// real services except the capture engine and the key grabs.
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/application.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/user_defaults.h"
#include "tests/app/model_harness.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/media_samples.h"
#include "tests/support/media_tools.h"
#include "tests/support/test_applications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = CaptureControl::State;
using Kind = StatusMessage::Kind;

// Modifier bits, joined with | to make a binding: the tests below use option | command together
// with one of the key codes.
constexpr std::uint32_t command = HotkeyBinding::command;
constexpr std::uint32_t option = HotkeyBinding::option;
constexpr std::uint32_t keyK = 0x28, keyM = 0x2E, keyP = 0x23;

// Key grabs that always succeed, with presses the test makes.
struct FakeKeyGrabs
{
    // Reports success for each grab and keeps a log in its owner instead of touching the desktop's
    // keys. It holds the owner by reference, so the FakeKeyGrabs must outlive the backend.
    class Backend final : public GlobalHotkeys
    {
    public:
        explicit Backend(FakeKeyGrabs &owner)
            : m_owner(owner)
        { }
        // Logs the identifier in call order and ignores the combination, so a test can check which
        // actions were registered but not with which keys. The empty braces returned are the
        // success value of std::expected.
        std::expected<void, QString> grab(std::uint32_t id, Combination) override
        {
            m_owner.grabs.push_back(id);
            return {};
        }
        // Removes nothing from `grabs`: the list is a history of registrations, not the set held
        // now. A test that wants the latest one reads its last element.
        void ungrab(std::uint32_t) override { }
        void suspend() override { }
        void resume() override { }

    private:
        FakeKeyGrabs &m_owner;
    };

    // The returned function captures `this`, so the object may not be moved or destroyed while a
    // hotkey manager can still ask for a backend. Calling it counts one connection and makes
    // `current` point at the newest backend.
    HotkeyManager::BackendFactory factory()
    {
        return [this]() -> HotkeyManager::Backend {
            ++connections;
            auto backend = std::make_unique<Backend>(*this);
            // The plain pointer is taken before the return hands ownership to the caller. It is
            // valid just as long as the caller keeps that backend.
            current = backend.get();
            return backend;
        };
    }

    // Emits the backend's signal as a real key press would. `current` is null until the factory
    // has run, so the model must be started first. Nothing checks that the action was grabbed,
    // which lets a test press an unbound one.
    void press(HotkeyAction action) const { Q_EMIT current->pressed(hotkeyIdentifier(action)); }

    int connections = 0;
    std::vector<std::uint32_t> grabs;
    Backend *current = nullptr;
};

// Everything queued on the main thread so far has run.
void runPostedWork()
{
    // Work that runs in one round may post more work, which lands behind that round's marker.
    // Three rounds therefore follow a chain a few steps deep; a longer chain may still have
    // something queued afterwards.
    for (int round = 0; round < 3; ++round) {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
        (void)QTest::qWaitFor([&] { return reached; }, Bounds::hangMs);
    }
}

// Two seconds of real encoded video, as a replay buffer would hold it.
ReplaySnapshot sampleSnapshot()
{
    // The folder is deleted when the function returns, so the samples have to be loaded from the
    // file before then.
    QTemporaryDir media;
    const QString source = media.filePath(QStringLiteral("source.mp4"));
    // Two seconds at 10 frames a second give 20 frames, with a keyframe at least every 10. Without
    // B-frames the decoding order equals the display order.
    const auto made = MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-c:v", "libx264", "-preset",
        "ultrafast", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", source});
    EXPECT_TRUE(made.succeeded) << made.errorOutput.toStdString();
    // The zero at the end asks for no audio, so clips made from this snapshot have video alone.
    return replaySnapshot(MediaSamples::loadVideo(source), MediaTime::zero(), 0);
}

// Made before the harness, whose model grabs keys through them.
struct KeyGrabsPart
{
    FakeKeyGrabs keys;
};

// One unstarted model, allowed to capture, with an existing clips folder
// and fake key grabs.
struct Harness : KeyGrabsPart, ModelHarness
{
    // Bases are built in the order they are listed, so `keys` already exists when its factory goes
    // into the options, and it is destroyed after the model. Swapping the two bases would break
    // both.
    Harness(const QDBusConnection &bus, Options options)
        : ModelHarness(bus, withKeys(std::move(options), keys))
    { }

    // Returns once the model has called back. The assertion needs a void function and ends just
    // this one: after a timeout the failure is recorded and the calling test carries on.
    void start()
    {
        bool started = false;
        model->start([&] { started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, Bounds::hangMs));
    }

    // Builds the address a file of this name would have in the clips folder. The file need not
    // exist, which the pruning test uses for its missing clip.
    QUrl clip(const QString &name) const { return QUrl::fromLocalFile(QDir(clipsFolder).filePath(name)); }

private:
    // Static because it runs while the arguments of the ModelHarness constructor are prepared,
    // before there is a harness to call it on. It overwrites these three options whatever the test
    // passed.
    static Options withKeys(Options options, FakeKeyGrabs &keys)
    {
        options.makesClipsFolder = true;
        options.granted = true;
        options.hotkeys = keys.factory();
        return options;
    }
};

// With this pair the engine is wanted at once: the display is a target that needs no game, and the
// policy needs no arming.
void alwaysOnDisplay(SettingsStore &settings)
{
    settings.setBufferPolicy(BufferPolicy::always);
    settings.setCaptureMode(CaptureMode::entireDisplay);
}

class AppModelStartup : public BusTest
{
protected:
    std::unique_ptr<Harness> make(Harness::Options options = {}) { return std::make_unique<Harness>(connection, std::move(options)); }

    // Started under the "always" policy on the display, the engine running.
    std::unique_ptr<Harness> makeRunning(std::function<void(SettingsStore &)> more = {})
    {
        // `more` runs after the common settings, so a test can override them as well as add to
        // them.
        auto h = make({.settings = [more](SettingsStore &settings) {
            alwaysOnDisplay(settings);
            if (more)
                more(settings);
        }});
        h->start();
        // The test itself moves the fake engine to running, then drops the calls start-up made, so
        // that later comparisons hold just what the test caused.
        h->capture->setState(State::running());
        h->capture->calls.clear();
        return h;
    }
};

} // namespace

// Calls start three times: twice before the first has completed and once after. One engine start,
// one backend and one grab for each binding must come of it.
TEST_F(AppModelStartup, StartingTwiceWiresAndDecidesOnce)
{
    auto h = make({.settings = alwaysOnDisplay});
    EXPECT_EQ(h->keys.connections, 0) << "nothing is registered before start";
    bool first = false, second = false;
    h->model->start([&] { first = true; });
    // Made while the first start is still pending. Its callback runs inside the call, before the
    // first one's, and so does not mean that start-up is complete.
    h->model->start([&] { second = true; });
    EXPECT_TRUE(second) << "the second call returns at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, Bounds::hangMs));
    h->model->start();
    runPostedWork();

    const CaptureSettings settings = h->settings().captureSnapshot();
    EXPECT_TRUE(h->model->hasStarted());
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::start(settings, CaptureTarget::display())});
    EXPECT_EQ(h->keys.connections, 1);
    // The expected list follows the iteration order of the bindings, so the comparison fixes the
    // order of the grabs as well as their number.
    std::vector<std::uint32_t> bound;
    for (const auto &[action, binding] : h->settings().hotkeys())
        bound.push_back(hotkeyIdentifier(action));
    EXPECT_EQ(h->keys.grabs, bound) << "each binding registered once";
    EXPECT_TRUE(h->model->permissions().isPolling());

    // One observation: a change is applied once (its engine call, then the
    // decision that stops).
    h->capture->calls.clear();
    // The policy makes no difference to the reconfigure call, so `settings`, taken before the
    // change, still matches it. The decision then finds a manual policy that nobody armed and
    // stops the engine. A second observer would double these calls.
    h->settings().setBufferPolicy(BufferPolicy::manual);
    runPostedWork();
    EXPECT_EQ(
        h->capture->calls, (std::vector {FakeCaptureControl::reconfigure(settings, CaptureTarget::display()), FakeCaptureControl::stop()}));
}

TEST_F(AppModelStartup, PruningAndStaleFilesWaitForAFolderThatCanBeRead)
{
    // The name has a leading dot, an upper-case identifier without braces and the ending
    // .compressing. Start-up deletes a file named like this from a readable folder.
    const QString staleName = QStringLiteral(".%1.compressing").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    for (const bool accessError : {false, true}) {
        SCOPED_TRACE(accessError ? "folder remembered without access" : "folder readable");
        auto h = make({.folderAccessError = accessError});
        QFile kept(QDir(h->clipsFolder).filePath(QStringLiteral("kept.mp4")));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.close();
        QFile stale(QDir(h->clipsFolder).filePath(staleName));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
        // Marking a favourite creates a metadata entry. One entry belongs to a file that exists
        // and one to a file that does not, so pruning has exactly one to remove.
        h->model->metadata().toggleFavorite(h->clip(QStringLiteral("kept.mp4")));
        h->model->metadata().toggleFavorite(h->clip(QStringLiteral("gone.mp4")));

        h->start();
        EXPECT_EQ(h->model->clips().storageError().has_value(), accessError);
        QStringList entries = h->model->metadata().entries().keys();
        // Sorted so that the comparison does not depend on the order in which the keys come back.
        entries.sort();
        if (accessError) {
            EXPECT_EQ(entries, (QStringList {QStringLiteral("gone.mp4"), QStringLiteral("kept.mp4")}));
            EXPECT_TRUE(stale.exists()) << "a folder that may not be touched keeps every file";
        } else {
            EXPECT_EQ(entries, QStringList {QStringLiteral("kept.mp4")});
            EXPECT_FALSE(stale.exists());
        }
        EXPECT_TRUE(kept.exists());
    }
}

// Authorization stays false in both rounds, because no server answers. The log line of a failed
// request is what tells asking from not asking.
TEST_F(AppModelStartup, AuthorizationIsAskedForOnlyWhenNotificationsAreOn)
{
    // No notification server: a request fails and says so; a refresh is silent.
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "notifications on" : "notifications off");
        // Opened before the model is made, so nothing logged during start-up is missed.
        LogCapture log;
        auto h = make({.settings = [shows](SettingsStore &settings) { settings.setShowsNotifications(shows); }});
        h->start();
        EXPECT_FALSE(h->model->notifications().isAuthorized());
        int requests = 0;
        for (const QString &text : log.texts("app.kelvane.Kelvane.App"))
            requests += text.startsWith(QStringLiteral("Notification authorization failed")) ? 1 : 0;
        EXPECT_EQ(requests, shows ? 1 : 0);
    }
}

// A new hotkey goes through the same observation as a capture setting, so the engine is called
// although no capture value changed. What matters is that those calls carry the old values and
// leave the engine running.
TEST_F(AppModelStartup, ChangingOnlyAHotkeyRegistersItWithoutRestartingCapture)
{
    auto h = makeRunning();
    const CaptureSettings settings = h->settings().captureSnapshot();
    HotkeyBindings bindings = h->settings().hotkeys();
    bindings[HotkeyAction::saveLast15] = {keyK, option | command};

    h->settings().setHotkeys(bindings);
    EXPECT_TRUE(h->capture->calls.empty()) << "applied in a later turn";
    runPostedWork();
    EXPECT_EQ(h->keys.grabs.back(), hotkeyIdentifier(HotkeyAction::saveLast15));
    // Two equal calls: one from applying the settings, and one from the buffering decision, which
    // reconfigures an engine that is already active.
    EXPECT_EQ(h->capture->calls,
        (std::vector {FakeCaptureControl::reconfigure(settings, CaptureTarget::display()),
            FakeCaptureControl::reconfigure(settings, CaptureTarget::display())}));
    EXPECT_EQ(h->capture->state(), State::running()) << "unchanged values do not restart";
}

// Starts on a game's window, the capture mode in force when a test sets none, and then changes the
// mode while the capture is running.
TEST_F(AppModelStartup, SwitchingFromTheGameWindowToTheDisplayRestartsOnTheDisplay)
{
    auto h = make();
    h->games.apps = {makeApplication(10, "Portal 2", QStringLiteral("com.valvesoftware.steam.app.10"), true, true)};
    h->start();
    const CaptureTarget portal = CaptureTarget::applicationWindow(10, QStringLiteral("Portal 2"));
    // The detector finds the game after the first decision; its change decides again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h->capture->target() == portal && h->capture->state().isActive(); }, Bounds::hangMs));
    h->capture->setState(State::running());
    h->capture->calls.clear();

    h->settings().setCaptureMode(CaptureMode::entireDisplay);
    runPostedWork();
    const CaptureSettings settings = h->settings().captureSnapshot();
    ASSERT_FALSE(h->capture->calls.empty());
    EXPECT_EQ(h->capture->calls.front(), FakeCaptureControl::reconfigure(settings, CaptureTarget::display()));
    EXPECT_EQ(h->capture->target(), CaptureTarget::display());
    EXPECT_EQ(h->capture->state(), State::starting()) << "the running capture restarted";
    // The number of calls is left open, but each has to be a reconfigure: the switch may not go
    // through a stop and a separate start.
    for (const FakeCaptureControl::Call &call : h->capture->calls)
        EXPECT_EQ(call.kind, FakeCaptureControl::Call::Kind::reconfigure);
}

TEST_F(AppModelStartup, TheMicrophoneHotkeyFlipsTheSettingAndTheObservationReconfigures)
{
    auto h = makeRunning([](SettingsStore &settings) {
        HotkeyBindings bindings = settings.hotkeys();
        bindings[HotkeyAction::toggleMicrophone] = {keyM, option | command};
        settings.setHotkeys(bindings);
    });
    // What had happened when the message appeared.
    std::size_t callsAtMessage = 0;
    // Notes how many engine calls had been made when the message changed. The calls are cleared in
    // each round, so zero means that the message came before the reconfigure.
    QObject::connect(h->model.get(), &AppModel::lastMessageChanged, [&] { callsAtMessage = h->capture->calls.size(); });

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        h->capture->calls.clear();
        h->keys.press(HotkeyAction::toggleMicrophone);
        EXPECT_EQ(h->settings().capturesMicrophone(), !on) << "the press is handled in a later turn";
        runPostedWork();
        EXPECT_EQ(h->settings().capturesMicrophone(), on);
        // A second UserDefaults reads the file by its path, which shows that the new value was
        // stored and not just kept in the model's settings.
        EXPECT_EQ(UserDefaults(h->defaults.filePath()).boolean(QStringLiteral("capturesMicrophone")), on);
        EXPECT_EQ(h->model->lastMessage(),
            (StatusMessage {Kind::success, on ? QStringLiteral("Microphone on") : QStringLiteral("Microphone off")}));
        EXPECT_EQ(callsAtMessage, 0u) << "the hotkey does not reconfigure by itself";
        ASSERT_FALSE(h->capture->calls.empty());
        EXPECT_EQ(h->capture->calls.front(), FakeCaptureControl::reconfigure(h->settings().captureSnapshot(), CaptureTarget::display()));
        EXPECT_EQ(h->capture->calls.front().settings.capturesMicrophone, on);
    }
}

TEST_F(AppModelStartup, HotkeysReachTheModelsActions)
{
    auto h = makeRunning([](SettingsStore &settings) {
        HotkeyBindings bindings = settings.hotkeys();
        bindings[HotkeyAction::pauseResume] = {keyP, option | command};
        bindings[HotkeyAction::openClips] = {keyK, option | command};
        settings.setHotkeys(bindings);
    });
    int opened = 0;
    h->model->setOpenClipsWindow([&] { ++opened; });

    h->keys.press(HotkeyAction::pauseResume);
    runPostedWork();
    EXPECT_TRUE(h->model->isPaused());
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::success, QStringLiteral("Buffer paused")}));
    EXPECT_EQ(h->capture->calls, std::vector {FakeCaptureControl::stop()});

    h->keys.press(HotkeyAction::openClips);
    runPostedWork();
    EXPECT_EQ(opened, 1);

    // saveLast15 has no binding here, yet the fake sends the press anyway. Had it reached a save,
    // the outcome would have replaced the message left by the pause.
    h->keys.press(HotkeyAction::saveLast15);
    runPostedWork();
    EXPECT_EQ(h->model->lastMessage(), (StatusMessage {Kind::success, QStringLiteral("Buffer paused")}))
        << "an unbound action does nothing";
}

// Changes that arrive while a run is applying earlier ones are not lost: the
// run after it applies the final values.
TEST_F(AppModelStartup, ABurstOfChangesEndsAppliedWithTheFinalValues)
{
    auto h = makeRunning();
    // Engine calls now stay pending until finishNext, which holds the first run open while more
    // changes come in.
    h->capture->holdsCompletions = true;

    h->settings().setFrameRate(FrameRate::fps30);
    runPostedWork();
    ASSERT_EQ(h->capture->calls.size(), 1u);
    ASSERT_EQ(h->capture->pendingCount(), 1u) << "the run waits in its engine call";
    h->settings().setResolution(VideoResolution::p720);
    h->settings().setReplayDuration(ReplayDuration {120});
    h->settings().setFrameRate(FrameRate::fps120);
    runPostedWork();
    EXPECT_EQ(h->capture->calls.size(), 1u) << "one run at a time";

    // Finishing a call lets the run go on to its next one, which is pending in turn, so the queue
    // is drained one at a time with posted work between. First run: reconfigure and decision.
    // Second run: the same with the final values. That makes four calls.
    while (h->capture->pendingCount() > 0) {
        h->capture->finishNext();
        runPostedWork();
    }
    const CaptureSettings final = h->settings().captureSnapshot();
    EXPECT_EQ(final.frameRate, FrameRate::fps120);
    ASSERT_FALSE(h->capture->calls.empty());
    EXPECT_EQ(h->capture->calls.back(), FakeCaptureControl::reconfigure(final, CaptureTarget::display()));
    EXPECT_EQ(h->capture->calls.size(), 4u) << "two runs, each an engine call and a decision";

    // Armed again: the next change is applied too.
    h->capture->holdsCompletions = false;
    h->settings().setCodec(VideoCodec::h264);
    runPostedWork();
    EXPECT_EQ(h->capture->calls.back().settings.codec, VideoCodec::h264);
}

TEST_F(AppModelStartup, NotificationActionsOpenTheClipOrShowItsFolderOrSayWhyNot)
{
    const ReplaySnapshot snapshot = sampleSnapshot();
    // An empty snapshot would make the save below be refused, so a failed encoding ends the test
    // here.
    ASSERT_FALSE(snapshot.video.empty());
    // Has to be up before the model starts, because authorization is settled during start-up and
    // no notification could be shown without it.
    FakeNotificationServer server(bus);
    ASSERT_TRUE(server.start());
    auto h = makeRunning();
    ASSERT_TRUE(h->model->notifications().isAuthorized()) << "a server answers at start-up";
    h->capture->setSnapshot(snapshot);

    h->model->saveReplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h->model->isSavingClip(); }, Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.shown().isEmpty(); }, Bounds::hangMs));
    const FakeNotificationServer::Shown shown = server.shown().last();
    ASSERT_EQ(shown.summary, QStringLiteral("Replay saved"));
    ASSERT_EQ(h->model->clips().clips().size(), 1);
    const QUrl clip = h->model->clips().clips().front().url;

    TestOpener desktop;
    ASSERT_TRUE(desktop.isValid());
    server.invokeAction(shown.id, QStringLiteral("open"));
    ASSERT_TRUE(desktop.waitForOpened(1));
    EXPECT_EQ(desktop.opened(), QList<QUrl> {clip});
    // No file manager answers on the bus here: revealing opens the clip's
    // folder in the application that opens folders. With none installed, a
    // new notification says so, since the one clicked is gone.
    const QString folder = QFileInfo(clip.toLocalFile()).absolutePath();
    TestApplications applications;
    server.invokeAction(shown.id, QStringLiteral("reveal"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown().size() == 2; }, Bounds::hangMs));
    EXPECT_EQ(server.shown().last().summary, QStringLiteral("Couldn't show the clip"));
    EXPECT_EQ(server.shown().last().body, QStringLiteral("No file manager found. Install one, or open “%1” yourself.").arg(folder));

    ASSERT_TRUE(applications.addFileManager());
    server.invokeAction(shown.id, QStringLiteral("reveal"));
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {folder});
    // Still the one clip opened earlier: revealing went to the application for folders, not to the
    // one that opens clips.
    EXPECT_EQ(desktop.opened().size(), 1);
    // That nothing happens cannot be waited for, so the test gives a late notification a fixed
    // time to turn up.
    QTest::qWait(200);
    EXPECT_EQ(server.shown().size(), 2) << "nothing more to say once the folder opened";
}

// The application waits for a save under way when the user quits, so the
// clip is listed, announced and its game remembered on disk.
TEST_F(AppModelStartup, QuittingDuringASaveFinishesAndAnnouncesTheClip)
{
    const ReplaySnapshot snapshot = sampleSnapshot();
    ASSERT_FALSE(snapshot.video.empty());
    auto h = makeRunning();
    h->games.apps = {makeApplication(10, "Portal 2", QStringLiteral("com.valvesoftware.steam.app.10"), true, true)};
    // The refresh must finish before the save, or the model would know no current game to store
    // with the clip.
    ASSERT_TRUE(finishes(h->model->games().refresh()));
    h->capture->setSnapshot(snapshot);
    h->model->saveReplay();
    ASSERT_TRUE(h->model->isSavingClip());

    // Returns with the save complete, so everything below is checked without turning the event
    // loop again.
    finishSaveBeforeQuit(*h->model, std::chrono::seconds(60));
    EXPECT_FALSE(h->model->isSavingClip());
    ASSERT_EQ(h->model->clips().clips().size(), 1);
    ASSERT_TRUE(h->model->lastMessage().has_value());
    EXPECT_TRUE(h->model->lastMessage()->text.startsWith(QStringLiteral("Saved "))) << h->model->lastMessage()->text.toStdString();
    // Reads the stored file itself. The entry has to be on disk by now, since a process about to
    // quit gets no later chance to write it.
    QFile metadata(h->root.filePath(QStringLiteral("Support/clips.json")));
    ASSERT_TRUE(metadata.open(QIODevice::ReadOnly));
    const QByteArray stored = metadata.readAll();
    EXPECT_TRUE(stored.contains("Portal 2")) << stored.constData();
    EXPECT_TRUE(stored.contains(h->model->clips().clips().front().url.fileName().toUtf8())) << stored.constData();
}
