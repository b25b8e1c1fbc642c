/*
 * Drives the menu bar panel's three view models (panel, profiles, footer) against the real app
 * model and settings, with a fake capture engine underneath. A shared fixture builds the harness,
 * grants the capture permission and hands the model and the shell to each view model by property.
 * A test then either changes settings, capture state or buffered seconds and reads the view model
 * back, or calls a view model action and reads the settings, the model or the shell's signals.
 * Within a test the steps build on each other: settings, messages and pause state carry over from
 * one check to the next, so their order matters.
 */
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/menubar/menu_bar_panel_model.h"
#include "Kelvane/ui/menubar/panel_footer_model.h"
#include "Kelvane/ui/menubar/panel_profiles_model.h"
#include "platform/updates/software_updater.h"
#include "tests/games/detector_sources.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using State = CaptureControl::State;
using namespace std::chrono_literals;

// A NaN is not equal even to itself, so the tests state what a view model should make of it and
// don't compare with it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Gathers one role over all rows in row order, so that a single comparison checks the values,
// their order and the row count. A value that is missing reads as an empty string, so here it
// looks the same as an empty one.
QStringList column(const PanelListModel &list, const char *role)
{
    QStringList values;
    for (int row = 0; row < list.count(); ++row)
        values << list.value(row, QString::fromLatin1(role)).toString();
    return values;
}

// Works as column() does, for yes-or-no roles. A value that is missing reads as false, so a list
// of nothing but false doesn't show that the role exists.
QList<bool> flags(const PanelListModel &list, const char *role)
{
    QList<bool> values;
    for (int row = 0; row < list.count(); ++row)
        values << list.value(row, QString::fromLatin1(role)).toBool();
    return values;
}

// The panel's view models on the real model, with its fake capture engine,
// capture permitted; no QML.
class PanelModelTest : public BusTest
{
protected:
    void SetUp() override
    {
        // Comes first because the harness below is built on the base's connection.
        BusTest::SetUp();
        // A skip in the base only returns from the base's own SetUp(), so this one has to stop
        // itself. The test body doesn't run then, and views stays null.
        if (IsSkipped())
            return;
        views = std::make_unique<ViewHarness>(connection, ModelHarness::Options {.makesClipsFolder = true});
        harness().setPermission(true);
        // The properties are set by name through the meta-object. The names must match declared
        // properties: setProperty() with an unknown name only adds a dynamic property, and the
        // view model would stay without its model or shell.
        for (QObject *object : std::initializer_list<QObject *> {&panel, &profiles, &footer}) {
            object->setProperty("appModel", QVariant::fromValue(&model()));
            object->setProperty("shell", QVariant::fromValue(&views->shell()));
        }
    }

    // Runs after a skipped set-up too, so it must not touch views, which is null in that case. The
    // null receiver means that pending deferred deletes of every object in this thread are carried
    // out now, while the fixture's members still exist.
    void TearDown() override
    {
        // The alerts' windows go in a later turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ModelHarness &harness() { return views->modelHarness(); }
    AppModel &model() { return views->model(); }
    SettingsStore &settings() { return views->settings(); }

    void run(const CaptureTarget &target = CaptureTarget::display())
    {
        // The target goes in before the state, so the engine already has it by the time it reports
        // running.
        harness().capture->setTarget(target);
        harness().capture->setState(State::running());
    }

    // The statistics as the model's poll copies them.
    void buffer(double seconds)
    {
        // This changes only the engine's figures. The model has its own copy, which the next two
        // lines bring up to date.
        harness().capture->setStatistics({.bufferedSeconds = seconds, .frameCount = 1});
        // Registering a consumer makes the model take the figures within this call pair, so
        // callers can read the gauge right after with no timer to wait for. The end uses the same
        // name, so no registration is left to keep the polling on.
        model().beginStatisticsUpdates(QStringLiteral("test"));
        model().endStatisticsUpdates(QStringLiteral("test"));
    }

    QList<bool> quickSavesEnabled() const { return flags(*panel.quickSaves(), "isEnabled"); }

    // Declared before the view models so that it is destroyed after them: members go in reverse
    // order, and the three below were given pointers to the model and shell that live in here.
    std::unique_ptr<ViewHarness> views;
    MenuBarPanelModel panel;
    PanelProfilesModel profiles;
    PanelFooterModel footer;
};

// Status, gauge and save controls ------------------------------------------------

TEST_F(PanelModelTest, QuickSavesNeedThatMuchBufferedWithinTheReplayLength)
{
    struct Case
    {
        const char *what;
        int length;
        double buffered;
        QList<bool> enabled; // 0:15, 0:30, 1:00
    };
    // A button needs both the buffered seconds and the replay length to reach its own length. With
    // 20 of 60 only 0:15 is reached; with 600 buffered but a length of 15, the length holds back
    // the other two. 14.99 isn't rounded up to 15. NaN enables nothing, while infinity at a length
    // of 30 enables 0:15 and 0:30 but not 1:00.
    const Case cases[] = {
        {"a 15 s length never reaches 0:30 or 1:00", 15, 600, {true, false, false}},
        {"20 of 60", 60, 20, {true, false, false}},
        {"30 of 60", 60, 30, {true, true, false}},
        {"just under 15", 60, 14.99, {false, false, false}},
        {"61.4 of 60", 60, 61.4, {true, true, true}},
        {"nothing buffered", 60, 0, {false, false, false}},
        {"a figure that is no number", 60, nan, {false, false, false}},
        {"an endless figure", 30, infinity, {true, true, false}},
    };
    // Running is set once for all cases, so only the length and the buffered figure decide the
    // outcome.
    run();
    // Asserted because the cases below compare flags by position, which means nothing if the
    // buttons come in another order.
    ASSERT_EQ(column(*panel.quickSaves(), "title"), (QStringList {"0:15", "0:30", "1:00"}));
    EXPECT_EQ(column(*panel.quickSaves(), "toolTip"),
        (QStringList {"Save only the last 15 seconds", "Save only the last 30 seconds", "Save only the last 60 seconds"}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings().setReplayDuration(ReplayDuration {c.length});
        buffer(c.buffered);
        EXPECT_EQ(quickSavesEnabled(), c.enabled);
    }
}

TEST_F(PanelModelTest, SaveIsEnabledOnlyWhileRunningAndSaysWhy)
{
    struct Case
    {
        const char *what;
        State state;
        bool canSave;
        const char *toolTip;
    };
    // Starting and recovering count as not running, just like idle and failed, and all four share
    // one tooltip. The title is the same in each case because no save is under way.
    const Case cases[] = {
        {"idle", State::idle(), false, "The replay buffer isn't running"},
        {"starting", State::starting(), false, "The replay buffer isn't running"},
        {"recovering", State::recovering(QStringLiteral("Display went away")), false, "The replay buffer isn't running"},
        {"failed", State::failed(QStringLiteral("No encoder")), false, "The replay buffer isn't running"},
        {"running", State::running(), true, "Save the last 90 seconds"},
    };
    // The running tooltip quotes this length, so 90 gives "Save the last 90 seconds".
    settings().setReplayDuration(ReplayDuration {90});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness().capture->setState(c.state);
        EXPECT_EQ(panel.isRunning(), c.canSave);
        EXPECT_EQ(panel.canSave(), c.canSave);
        EXPECT_EQ(panel.saveToolTip(), QString::fromUtf8(c.toolTip));
        EXPECT_EQ(panel.saveTitle(), QStringLiteral("Save Replay"));
    }

    // Save while it is disabled starts nothing.
    harness().capture->setState(State::idle());
    // Called directly, with no disabled button in between, so the refusal has to come from the
    // code behind it.
    panel.save();
    EXPECT_FALSE(model().isSavingClip());
    // This refusal is silent. One that happens while the buffer runs leaves a message for the
    // banner instead.
    EXPECT_FALSE(model().lastMessage().has_value());
}

// The buffer holds up to a keyframe interval beyond the length, but a save
// keeps only the length: the text reads no more than that, as the bar does.
TEST_F(PanelModelTest, GaugeTextIsRoundedAndHeldToTheLengthAsTheBarIs)
{
    struct Case
    {
        double buffered;
        const char *text;
        double progress;
        const char *accessible;
    };
    // The text rounds to whole seconds with halves going up, so 42.4 reads 42 and 42.5 reads 43,
    // while the bar keeps the exact share, 42.5 / 60. At 59.6 the text already says 60s though the
    // bar is not quite full. 61.4 is held to 60, which makes the bar exactly 1. NaN counts as an
    // empty buffer and infinity as a full one.
    const Case cases[] = {
        {0, "0s / 60s", 0, "Replay buffer 0 of 60 seconds"},
        {42.4, "42s / 60s", 42.4 / 60, "Replay buffer 42 of 60 seconds"},
        {42.5, "43s / 60s", 42.5 / 60, "Replay buffer 43 of 60 seconds"},
        {59.6, "60s / 60s", 59.6 / 60, "Replay buffer 60 of 60 seconds"},
        {61.4, "60s / 60s", 1, "Replay buffer 60 of 60 seconds"},
        {nan, "0s / 60s", 0, "Replay buffer 0 of 60 seconds"},
        {infinity, "60s / 60s", 1, "Replay buffer 60 of 60 seconds"},
    };
    run();
    QSignalSpy gauge(&panel, &MenuBarPanelModel::gaugeChanged);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        buffer(c.buffered);
        EXPECT_EQ(panel.gaugeText(), QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(panel.gaugeProgress(), c.progress);
        EXPECT_EQ(panel.gaugeAccessibleName(), QString::fromUtf8(c.accessible));
    }
    // The last case left the figure at infinity, so sending infinity again is no change and must
    // add no signal. The check depends on that case staying last.
    const qsizetype changes = gauge.size();
    buffer(infinity);
    EXPECT_EQ(gauge.size(), changes) << "announced only on a real change";

    // A two-minute buffer a keyframe interval over, then a shorter length
    // while the buffer still holds the longer one.
    settings().setReplayDuration(ReplayDuration {120});
    buffer(121.6);
    EXPECT_EQ(panel.gaugeText(), QStringLiteral("120s / 120s"));
    // No new figure is sent here. The shorter length alone has to bring the same 121.6 buffered
    // seconds down to a reading of 60.
    settings().setReplayDuration(ReplayDuration {60});
    EXPECT_EQ(panel.gaugeText(), QStringLiteral("60s / 60s"));
    EXPECT_EQ(panel.gaugeAccessibleName(), QStringLiteral("Replay buffer 60 of 60 seconds"));
}

TEST_F(PanelModelTest, ARefusedSaveNeverShowsSavingAndReachesTheBanner)
{
    run();
    // With the engine running and 40 seconds reported, Save is enabled, so the refusal below comes
    // from the model and not from a disabled button.
    buffer(40);
    ASSERT_TRUE(panel.canSave());
    // A save the model refuses at once (nothing to write) never shows "Saving…".
    QSignalSpy controls(&panel, &MenuBarPanelModel::controlsChanged);
    panel.save();
    EXPECT_FALSE(model().isSavingClip());
    EXPECT_EQ(panel.saveTitle(), QStringLiteral("Save Replay"));
    // Asserted because the last line reads through the model's optional message, which has to hold
    // a value by then.
    ASSERT_TRUE(panel.hasMessage()) << "the refusal reaches the banner";
    EXPECT_TRUE(panel.messageIsFailure());
    EXPECT_EQ(panel.messageSymbol(), QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(panel.messageText(), model().lastMessage()->text);
}

TEST_F(PanelModelTest, SaveShortcutShowsOnlyWithABinding)
{
    EXPECT_EQ(panel.saveShortcut(), QStringLiteral("Ctrl+Alt+R")) << "option-command-R by default";
    HotkeyBindings hotkeys = settings().hotkeys();
    // Having no binding means having no entry in the map. The shortcut text is then empty, with no
    // placeholder.
    hotkeys.erase(HotkeyAction::saveReplay);
    settings().setHotkeys(hotkeys);
    EXPECT_EQ(panel.saveShortcut(), QString());
    // The text names other modifiers than the binding does: control reads Super, and the default's
    // option-command reads Ctrl+Alt. Shift keeps its name.
    hotkeys[HotkeyAction::saveReplay] = HotkeyBinding {0x01, HotkeyBinding::shift | HotkeyBinding::control};
    settings().setHotkeys(hotkeys);
    EXPECT_EQ(panel.saveShortcut(), QStringLiteral("Shift+Super+S"));
}

TEST_F(PanelModelTest, StartStopOnlyUnderTheManualPolicyAndNeverWhilePaused)
{
    struct Case
    {
        BufferPolicy policy;
        bool paused;
        bool armed;
        bool shows;
        const char *pause;
        const char *startStop;
    };
    // Start/Stop shows only when the policy is manual and the model isn't paused. The fifth row is
    // manual and armed but paused, so the button is hidden, yet its title still reads Stop because
    // the title follows the arming alone. The rows share one model, so each starts from the state
    // the row before left behind.
    const Case cases[] = {
        {BufferPolicy::always, false, false, false, "Pause", "Start"},
        {BufferPolicy::whilePlaying, false, false, false, "Pause", "Start"},
        {BufferPolicy::manual, false, false, true, "Pause", "Start"},
        {BufferPolicy::manual, false, true, true, "Pause", "Stop"},
        {BufferPolicy::manual, true, true, false, "Resume", "Stop"},
        {BufferPolicy::always, true, false, false, "Resume", "Start"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.policy) << " paused " << c.paused << " armed " << c.armed);
        settings().setBufferPolicy(c.policy);
        // toggleBuffer() and togglePause() only flip the state, so each is called just when the
        // model isn't yet where the row wants it. Calling them every time would undo a state that
        // was already right, such as the arming that the fifth row takes over from the fourth.
        if (model().isManuallyArmed() != c.armed)
            panel.toggleBuffer();
        if (model().isPaused() != c.paused)
            panel.togglePause();
        // Stops here if the toggles didn't get the model into the row's state, since the checks
        // below would then judge the wrong one.
        ASSERT_EQ(model().isPaused(), c.paused);
        ASSERT_EQ(model().isManuallyArmed(), c.armed);
        EXPECT_EQ(panel.showsStartStop(), c.shows);
        EXPECT_EQ(panel.pauseTitle(), QString::fromUtf8(c.pause));
        EXPECT_EQ(panel.pauseSymbol(), c.paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
        EXPECT_EQ(
            panel.pauseToolTip(), c.paused ? QStringLiteral("Start buffering again") : QStringLiteral("Stop buffering without quitting"));
        EXPECT_EQ(panel.startStopTitle(), QString::fromUtf8(c.startStop));
        EXPECT_EQ(panel.startStopSymbol(), c.armed ? QStringLiteral("stop.fill") : QStringLiteral("record.circle"));
        EXPECT_TRUE(panel.canPause());
    }

    // Without the permission neither button acts.
    harness().setPermission(false);
    EXPECT_FALSE(panel.isAuthorized());
    EXPECT_FALSE(panel.canPause());
    // The last row leaves the model paused, so the state is noted and compared, not assumed to be
    // unpaused.
    const bool paused = model().isPaused();
    panel.togglePause();
    EXPECT_EQ(model().isPaused(), paused);
}

TEST_F(PanelModelTest, BannerShowsTheMessageWithItsKindsSymbol)
{
    EXPECT_FALSE(panel.hasMessage());
    // Pausing is a simple way to have the model post a message that isn't a failure.
    panel.togglePause();
    ASSERT_TRUE(panel.hasMessage());
    EXPECT_EQ(panel.messageText(), QStringLiteral("Buffer paused"));
    EXPECT_FALSE(panel.messageIsFailure());
    EXPECT_EQ(panel.messageSymbol(), QStringLiteral("checkmark.circle.fill"));

    // Game-window capture with no game: nothing to arm.
    model().startBufferingManually();
    // The newer message takes the place of "Buffer paused", and its kind changes the failure flag
    // and the symbol along with the text.
    EXPECT_EQ(panel.messageText(), QStringLiteral("Choose a capture window first."));
    EXPECT_TRUE(panel.messageIsFailure());
    EXPECT_EQ(panel.messageSymbol(), QStringLiteral("exclamationmark.circle.fill"));
}

// What a recent clip's reveal could not do takes the banner as a failure,
// until the panel hides or the model has something newer to say.
TEST_F(PanelModelTest, ARevealsNoticeTakesTheBannerUntilHiddenOrSomethingNewer)
{
    // Shown first, so that hiding the panel at the end is a real change that can drop the notice.
    panel.setShown(true);
    panel.showFileNotice(QStringLiteral("No file manager is installed."));
    ASSERT_TRUE(panel.hasMessage());
    EXPECT_EQ(panel.messageText(), QStringLiteral("No file manager is installed."));
    EXPECT_TRUE(panel.messageIsFailure());
    EXPECT_EQ(panel.messageSymbol(), QStringLiteral("exclamationmark.circle.fill"));

    // A reveal that worked says nothing.
    panel.showFileNotice({});
    // An empty text clears the notice. The model has posted nothing so far, so the banner goes
    // away altogether.
    EXPECT_FALSE(panel.hasMessage());

    // Something newer from the model takes the banner back.
    panel.showFileNotice(QStringLiteral("No file manager is installed."));
    panel.togglePause();
    EXPECT_EQ(panel.messageText(), QStringLiteral("Buffer paused"));
    EXPECT_FALSE(panel.messageIsFailure());

    // Hiding drops it.
    panel.showFileNotice(QStringLiteral("No file manager is installed."));
    // The notice covers the model's "Buffer paused" without erasing it, which is what the hiding
    // below relies on.
    EXPECT_TRUE(panel.messageIsFailure());
    QSignalSpy changes(&panel, &MenuBarPanelModel::messageChanged);
    panel.setShown(false);
    // With the notice gone, the model's own message shows again, as it was still there underneath.
    EXPECT_EQ(panel.messageText(), QStringLiteral("Buffer paused"));
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(PanelModelTest, TargetSymbolTellsADisplayFromAWindow)
{
    // With a target of the model's own, the engine's is named while it runs.
    settings().setCaptureMode(CaptureMode::entireDisplay);
    struct Case
    {
        CaptureTarget target;
        const char *symbol;
    };
    // The argument to display() makes no difference to the symbol, and both kinds of window target
    // share one. Markup in a window's title has no effect either.
    const Case cases[] = {
        {CaptureTarget::display(), "display"},
        {CaptureTarget::display(2), "display"},
        {CaptureTarget::applicationWindow(41, QStringLiteral("Racer")), "macwindow"},
        {CaptureTarget::window(7, 41, {}, QStringLiteral("<b>Racer</b>"), false), "macwindow"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.symbol);
        run(c.target);
        EXPECT_EQ(panel.targetSymbol(), QString::fromUtf8(c.symbol));
    }
}

TEST_F(PanelModelTest, HeaderFollowsPermissionRunningAndTheDetectedGame)
{
    EXPECT_TRUE(panel.isAuthorized());
    EXPECT_FALSE(panel.isRunning());
    EXPECT_FALSE(panel.hasDetectedGame());
    EXPECT_EQ(panel.detectedGameToolTip(), QString());
    run();
    EXPECT_TRUE(panel.isRunning());

    // The name carries markup, which has to stay literal text, and U+202E, the right-to-left
    // override, which would turn around the text that follows it.
    const QString name = QStringLiteral("<b>Portal</b>\u202E 2");
    // The temporary from toUtf8() lives until the end of the whole statement, so the pointer from
    // constData() stays valid during the call.
    harness().setGames({makeApplication(10, name.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"), true, false)});
    ASSERT_TRUE(panel.hasDetectedGame());
    // Shown isolated, without its own direction override.
    const QString shown = QChar(0x2068) + QStringLiteral("<b>Portal</b> 2") + QChar(0x2069);
    // U+2068 and U+2069 open and close a directional isolate, so the name can't change the
    // direction of text next to it, such as the "Detected game: " prefix. Only the override is
    // removed; the tags and the space before the 2 remain.
    EXPECT_EQ(panel.detectedGameName(), shown);
    EXPECT_EQ(panel.detectedGameToolTip(), QStringLiteral("Detected game: ") + shown);

    harness().setGames({});
    EXPECT_FALSE(panel.hasDetectedGame());
    harness().setPermission(false);
    EXPECT_FALSE(panel.isAuthorized());
}

// Showing and hiding ------------------------------------------------------------------

TEST_F(PanelModelTest, EveryShowingRegistersTheConsumerAndRefreshesTheClips)
{
    QSignalSpy loading(&model().clips(), &ClipStore::isLoadingChanged);
    EXPECT_FALSE(model().isPollingStatistics());
    // Done twice to show that a later showing registers and lists the folder again, and not just
    // the first one.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        panel.setShown(true);
        EXPECT_TRUE(model().isPollingStatistics()) << "\"menu-bar\" registered";
        // Each listing signals twice, once when loading starts and once when it ends, so the count
        // is 2 after the first showing and 4 after the second. Checking isLoading() as well makes
        // sure the listing is over before the panel hides. The wait runs the event loop, and the
        // limit turns a hang into a failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return loading.size() == 2 * showing && !model().clips().isLoading(); }, Bounds::hangMs))
            << "the folder is listed again";
        panel.setShown(false);
        EXPECT_FALSE(model().isPollingStatistics()) << "hiding ends it";
    }
    // Another consumer stays when the panel hides.
    model().beginStatisticsUpdates(QStringLiteral("game-overlay"));
    panel.setShown(true);
    panel.setShown(false);
    // The panel may end only its own registration; polling goes on for as long as another name is
    // registered.
    EXPECT_TRUE(model().isPollingStatistics());
    model().endStatisticsUpdates(QStringLiteral("game-overlay"));
}

TEST_F(PanelModelTest, GoingAwayWhileShownEndsTheRegistration)
{
    // A separate panel, because the fixture's already has its model and can't be destroyed in the
    // middle of a test.
    auto shown = std::make_unique<MenuBarPanelModel>();
    shown->setShown(true);
    // The model arrives after the panel was shown, so setting it has to make up for the
    // registration that setShown() had no model for.
    shown->setAppModel(&model());
    EXPECT_TRUE(model().isPollingStatistics()) << "shown before the model came";
    // There is no setShown(false) before this, so destruction itself has to end the registration.
    // Otherwise the model would go on polling for a panel that no longer exists.
    shown.reset();
    EXPECT_FALSE(model().isPollingStatistics());
}

// Recent clips ------------------------------------------------------------------------

TEST_F(PanelModelTest, RecentClipsAreTheThreeNewest)
{
    const QDir folder(model().clips().directory().toLocalFile());
    auto clip = [&](int n) {
        Clip made;
        made.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Clip %1.mp4").arg(n)));
        // The times rise by one second with each number, so a higher number is a newer clip. The
        // same number gives the same values each time, which lets the checks below build a clip
        // again to compare with.
        made.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n);
        made.duration = n;
        return made;
    };
    const PanelListModel &recent = *panel.recentClips();
    EXPECT_EQ(recent.count(), 0) << "none without clips";

    model().clips().insert(clip(1));
    model().clips().insert(clip(2));
    ASSERT_EQ(recent.count(), 2);
    EXPECT_EQ(recent.value(0, QStringLiteral("clip")).value<Clip>(), clip(2));
    EXPECT_EQ(recent.value(1, QStringLiteral("url")).toUrl(), clip(1).url);

    for (int n = 3; n <= 5; ++n)
        model().clips().insert(clip(n));
    ASSERT_EQ(recent.count(), 3);
    // Clips 1 to 5 went in oldest first. The list turns that around and stops at three: 5, 4, 3.
    EXPECT_EQ(column(recent, "url"), (QStringList {clip(5).url.toString(), clip(4).url.toString(), clip(3).url.toString()}));

    // A new clip heads the list and pushes the third out.
    QSignalSpy reset(&recent, &QAbstractItemModel::modelReset);
    model().clips().insert(clip(6));
    EXPECT_EQ(column(recent, "url"), (QStringList {clip(6).url.toString(), clip(5).url.toString(), clip(4).url.toString()}));
    // A reset would make a view throw away its rows and build them anew, although only the
    // contents have moved along.
    EXPECT_EQ(reset.size(), 0) << "three rows stay three rows";
}

// Profiles ----------------------------------------------------------------------------

TEST_F(PanelModelTest, ActiveProfileNameAndCheckMarkFollowTheSettings)
{
    // The reference is taken once and read after every change, so the same list object has to be
    // kept up to date in place.
    const PanelListModel &entries = *profiles.profiles();
    EXPECT_EQ(entries.count(), int(settings().profiles().size()));
    settings().setProfiles({});
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Custom"));
    EXPECT_EQ(entries.count(), 0);

    // No setting changes between the two profiles, so both match what is in force. Neither gets a
    // check mark, because that also needs the profile to be the active one.
    const CaptureProfile raid = settings().makeProfile(QStringLiteral("Raid"));
    const CaptureProfile lb = settings().makeProfile(QStringLiteral("<b>Long</b>"));
    settings().setProfiles({raid, lb});
    EXPECT_EQ(column(entries, "name"), (QStringList {"Raid", "<b>Long</b>"}));
    EXPECT_EQ(flags(entries, "isChecked"), (QList<bool> {false, false})) << "no active profile, no check mark";
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Custom"));

    profiles.applyProfile(raid.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(settings().activeProfileID(), raid.id);
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Raid"));
    EXPECT_EQ(flags(entries, "isChecked"), (QList<bool> {true, false}));

    // A chip click to another length leaves the profile edited.
    profiles.chooseDuration(30);
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Raid (edited)"));
    EXPECT_EQ(flags(entries, "isChecked"), (QList<bool> {false, false}));
    // Editing leaves the active identifier alone; only the name and the check mark show it. That
    // is why the profile still counts as "Raid (edited)" and not as "Custom".
    EXPECT_EQ(settings().activeProfileID(), raid.id);

    profiles.applyProfile(raid.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Raid"));
    EXPECT_EQ(flags(entries, "isChecked"), (QList<bool> {true, false}));

    // The active profile removed: "Custom".
    settings().setProfiles({lb});
    // The settings keep the identifier of a profile that is gone, so the name and the check mark
    // have to allow for an active identifier that matches no entry.
    EXPECT_EQ(settings().activeProfileID(), raid.id);
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Custom"));
    EXPECT_EQ(flags(entries, "isChecked"), (QList<bool> {false}));

    // Unknown identifiers change nothing.
    profiles.applyProfile(QStringLiteral("not-a-uuid"));
    profiles.applyProfile(QUuid::createUuid().toString());
    EXPECT_EQ(settings().activeProfileID(), raid.id);
}

TEST_F(PanelModelTest, SavingAProfileTrimsSpacesAndTabsOnly)
{
    struct Case
    {
        const char *typed;
        const char *saved; // none: nothing saved, the text kept
    };
    // Only spaces and tabs are cut from the ends. The newline in "Line\n" is kept, so
    // QString::trimmed(), which would remove it, can't be used for this.
    const Case cases[] = {
        {"  Raid  ", "Raid"},
        {"\t Arena\t", "Arena"},
        {"Two words", "Two words"},
        {"Line\n", "Line\n"},
        {"", nullptr},
        {"   ", nullptr},
        {" \t ", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Saved profiles pile up from case to case, so the count and the active profile are taken
        // afresh each time.
        const std::size_t before = settings().profiles().size();
        const std::optional<QUuid> active = settings().activeProfileID();
        profiles.setProfileName(QString::fromUtf8(c.typed));
        profiles.saveProfile();
        if (!c.saved) {
            EXPECT_EQ(settings().profiles().size(), before);
            EXPECT_EQ(settings().activeProfileID(), active);
            EXPECT_EQ(profiles.profileName(), QString::fromUtf8(c.typed)) << "kept for the next opening";
            continue;
        }
        ASSERT_EQ(settings().profiles().size(), before + 1);
        const CaptureProfile &added = settings().profiles().back();
        EXPECT_EQ(added.name, QString::fromUtf8(c.saved));
        EXPECT_EQ(settings().activeProfileID(), added.id);
        // The new profile becomes active and matches the settings it was just made from, so its
        // name shows without "(edited)".
        EXPECT_EQ(profiles.activeProfileName(), added.name);
        EXPECT_EQ(profiles.profileName(), QString()) << "the field is cleared";
    }
}

TEST_F(PanelModelTest, ADuplicateNameIsASecondProfileAndOnlyTheNewOneIsChecked)
{
    settings().setProfiles({});
    profiles.setProfileName(QStringLiteral("Raid"));
    profiles.saveProfile();
    // Changes the length after the first save, so the two profiles differ in what they store as
    // well as in their identifiers.
    settings().setReplayDuration(ReplayDuration {120});
    profiles.setProfileName(QStringLiteral("Raid"));
    profiles.saveProfile();
    ASSERT_EQ(settings().profiles().size(), 2u);
    EXPECT_NE(settings().profiles()[0].id, settings().profiles()[1].id);
    EXPECT_EQ(column(*profiles.profiles(), "name"), (QStringList {"Raid", "Raid"}));
    // The check mark goes by identifier, not by name, or both rows called "Raid" would have it.
    EXPECT_EQ(flags(*profiles.profiles(), "isChecked"), (QList<bool> {false, true}));
    EXPECT_EQ(profiles.activeProfileName(), QStringLiteral("Raid"));
}

TEST_F(PanelModelTest, SaveProfileAlertGoesThroughTheDialogService)
{
    settings().setProfiles({});
    DialogService &dialogs = *views->shell().dialogs();
    // Opens the alert and returns the one that is open. value(0) gives a null pointer when the
    // list is empty, so the caller has to assert on the result; an ASSERT can't be used in here,
    // since it returns without a value. The count of one also shows that the alert from the round
    // before has gone.
    auto ask = [&]() -> AlertModel * {
        profiles.beginNamingProfile(nullptr);
        EXPECT_TRUE(profiles.isNamingProfile());
        EXPECT_EQ(dialogs.openAlerts().size(), 1);
        return dialogs.openAlerts().value(0);
    };

    AlertModel *alert = ask();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Save Profile"));
    EXPECT_EQ(alert->message(),
        QStringLiteral("Stores the current resolution, frame rate, codec, audio, replay length, and compression settings together."));
    EXPECT_TRUE(alert->hasTextField());
    EXPECT_EQ(alert->placeholder(), QStringLiteral("Name"));
    EXPECT_EQ(alert->buttons(), (QStringList {"Cancel", "Save"}));
    // An index into the buttons above, the same numbers that choose() takes below: 0 is Cancel and
    // 1 is Save.
    EXPECT_EQ(alert->cancelButton(), 0);
    profiles.beginNamingProfile(nullptr);
    EXPECT_EQ(dialogs.openAlerts().size(), 1) << "one alert at a time";

    // Spaces only: nothing saved, the text waits for the next opening.
    alert->setText(QStringLiteral("   "));
    ASSERT_TRUE(alert->choose(1));
    EXPECT_FALSE(profiles.isNamingProfile());
    EXPECT_TRUE(settings().profiles().empty());
    EXPECT_EQ(profiles.profileName(), QStringLiteral("   "));

    alert = ask();
    ASSERT_NE(alert, nullptr);
    // The new alert starts with the text that the refused save left in profileName.
    EXPECT_EQ(alert->text(), QStringLiteral("   "));
    alert->setText(QStringLiteral("  Raid  "));
    ASSERT_TRUE(alert->choose(1));
    ASSERT_EQ(settings().profiles().size(), 1u);
    EXPECT_EQ(settings().profiles().front().name, QStringLiteral("Raid"));
    EXPECT_EQ(settings().activeProfileID(), settings().profiles().front().id);
    EXPECT_EQ(profiles.profileName(), QString());

    // Cancel always clears, and closing the window counts as Cancel.
    alert = ask();
    ASSERT_NE(alert, nullptr);
    alert->setText(QStringLiteral("Draft"));
    ASSERT_TRUE(alert->choose(0));
    // The draft is dropped here, whereas a Save with nothing but spaces keeps its text for the
    // next opening.
    EXPECT_EQ(profiles.profileName(), QString());
    EXPECT_EQ(settings().profiles().size(), 1u);
    alert = ask();
    ASSERT_NE(alert, nullptr);
    alert->setText(QStringLiteral("Draft"));
    alert->cancel();
    EXPECT_EQ(profiles.profileName(), QString());
    EXPECT_FALSE(profiles.isNamingProfile());
}

TEST_F(PanelModelTest, ChipsShowThePresetsAndTheLengthInForce)
{
    const PanelListModel &chips = *profiles.chips();
    EXPECT_EQ(column(chips, "title"), (QStringList {"30s", "60s", "90s", "2m", "5m", "10m"}));
    // The help spells the length out in its own way: the 90s chip reads "1 min 30 sec", and 60
    // reads "1 minute" in the singular.
    EXPECT_EQ(column(chips, "help"),
        (QStringList {"Keep the last 30 seconds", "Keep the last 1 minute", "Keep the last 1 min 30 sec", "Keep the last 2 minutes",
            "Keep the last 5 minutes", "Keep the last 10 minutes"}));
    EXPECT_EQ(flags(chips, "selected"), (QList<bool> {false, true, false, false, false, false})) << "60 s by default";
    EXPECT_EQ(profiles.durationLabel(), QString());

    // A length with no chip of its own selects none, and the label names it instead. 200 becomes 3
    // × 60 + 20, so "3 min 20 sec". For a preset the label is empty.
    settings().setReplayDuration(ReplayDuration {45});
    EXPECT_EQ(flags(chips, "selected"), (QList<bool> {false, false, false, false, false, false}));
    EXPECT_EQ(profiles.durationLabel(), QStringLiteral("45 seconds"));
    settings().setReplayDuration(ReplayDuration {200});
    EXPECT_EQ(profiles.durationLabel(), QStringLiteral("3 min 20 sec"));

    // The length in force is 200 here and no chip is selected, so choosing 30 changes just one
    // chip. Coming from a preset, the old chip would change as well.
    QSignalSpy changed(&chips, &QAbstractItemModel::dataChanged);
    profiles.chooseDuration(30);
    EXPECT_EQ(settings().replayDuration().rawValue, 30);
    EXPECT_EQ(flags(chips, "selected"), (QList<bool> {true, false, false, false, false, false}));
    EXPECT_EQ(profiles.durationLabel(), QString());
    EXPECT_EQ(changed.size(), 1) << "only the chip that changed";

    // 45 is a length the settings accept, as shown above, but chooseDuration() ignores it because
    // no chip stands for it. 0 is ignored in the same way.
    profiles.chooseDuration(45);
    profiles.chooseDuration(0);
    EXPECT_EQ(settings().replayDuration().rawValue, 30) << "only presets are chips";
}

// Footer ------------------------------------------------------------------------------

// An updater whose check flag the test sets; it counts the checks asked for.
class TestUpdater final : public SoftwareUpdater
{
public:
    void start() override { }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override { }
    void checkForUpdates() override { ++checks; }

    void setCanCheck(bool value)
    {
        // Stored before the signal goes out, so that a listener which asks canCheckForUpdates() in
        // response gets the new value.
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged();
    }

    bool canCheck = true;
    int checks = 0;
};

TEST_F(PanelModelTest, FooterRowsWithoutAnUpdater)
{
    const PanelListModel &rows = *footer.rows();
    // The divider is a row of its own with an empty title, symbol and shortcut, so it counts in
    // every row index, here as row 3.
    EXPECT_EQ(column(rows, "title"), (QStringList {"Game overlay", "Open Clips", "Settings…", "", "About Ombrix", "Quit Ombrix"}));
    EXPECT_EQ(flags(rows, "isDivider"), (QList<bool> {false, false, false, true, false, false})) << "the divider follows Settings…";
    EXPECT_EQ(column(rows, "symbol"), (QStringList {"gamecontroller", "film.stack", "gearshape", "", "info.circle", "power"}));
    EXPECT_EQ(column(rows, "shortcut"), (QStringList {"Alt+Shift+V", "", "Ctrl+,", "", "", "Ctrl+Q"}));
    // The keys the panel takes itself; the overlay's is a desktop-wide hotkey.
    EXPECT_EQ(column(rows, "keys"), (QStringList {"", "", "Ctrl+,", "", "", "Ctrl+Q"}));

    HotkeyBindings hotkeys = settings().hotkeys();
    hotkeys.erase(HotkeyAction::toggleGameOverlay);
    settings().setHotkeys(hotkeys);
    // Only the text goes; the overlay row keeps its place at the top.
    EXPECT_EQ(rows.value(0, QStringLiteral("shortcut")).toString(), QString()) << "no binding, no text";
}

TEST_F(PanelModelTest, FooterUpdateRowFollowsTheUpdater)
{
    TestUpdater *updater = nullptr;
    // The factory is called when the controller starts, so updater is null until then. Ownership
    // goes to the controller with the returned pointer; the raw copy is only for looking in, and
    // is good for as long as the controller keeps the object.
    AppUpdateController updates(true, [&](SoftwareUpdaterDelegate &) {
        auto made = std::make_unique<TestUpdater>();
        updater = made.get();
        return made;
    });
    footer.setUpdates(&updates);
    EXPECT_EQ(footer.rows()->count(), 6) << "not started: no updater yet";
    updates.start([] { return UpdateSafety {}; });
    ASSERT_NE(updater, nullptr);
    // Waited for and not read at once, so the controller may follow its updater in a later turn of
    // the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.canCheck(); }, Bounds::hangMs));

    const PanelListModel &rows = *footer.rows();
    // The update row goes in after Settings…, as row 3, and pushes the divider down to row 4.
    EXPECT_EQ(column(rows, "title"),
        (QStringList {"Game overlay", "Open Clips", "Settings…", "Check for Updates…", "", "About Ombrix", "Quit Ombrix"}));
    EXPECT_EQ(rows.value(3, QStringLiteral("symbol")).toString(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_TRUE(rows.value(3, QStringLiteral("isEnabled")).toBool());
    footer.activate(QStringLiteral("updates"));
    EXPECT_EQ(updater->checks, 1);

    updater->setCanCheck(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.canCheck(); }, Bounds::hangMs));
    EXPECT_EQ(rows.count(), 7) << "shown while it cannot check";
    EXPECT_FALSE(rows.value(3, QStringLiteral("isEnabled")).toBool());
    // This goes past the disabled row, so the action itself has to refuse when no check is
    // possible.
    footer.activate(QStringLiteral("updates"));
    EXPECT_EQ(updater->checks, 1) << "no check while it cannot";
    // The controller is a local and is destroyed before the fixture's footer, which must not be
    // left pointing at it.
    footer.setUpdates(nullptr);
}

TEST_F(PanelModelTest, FooterActionsOpenWindowsAndAskToQuit)
{
    ShellContext &shell = views->shell();
    QSignalSpy windows(&shell, &ShellContext::windowRequested);
    QSignalSpy quits(&shell, &ShellContext::quitRequested);
    for (const char *action : {"clips", "settings", "about"})
        footer.activate(QString::fromLatin1(action));
    EXPECT_EQ(windows.size(), 3);
    // The first index picks the signal and the second its argument, so this is the window name in
    // the first request.
    EXPECT_EQ(windows.value(0).value(0).toString(), QStringLiteral("clips"));
    EXPECT_EQ(windows.value(1).value(0).toString(), QStringLiteral("settings"));
    EXPECT_EQ(windows.value(2).value(0).toString(), QStringLiteral("about"));
    // No overlay controller: the overlay row does nothing; unknown actions neither.
    footer.activate(QStringLiteral("gameOverlay"));
    footer.activate(QStringLiteral("workspace"));
    EXPECT_EQ(windows.size(), 3);
    EXPECT_EQ(quits.size(), 0);
    footer.activate(QStringLiteral("quit"));
    EXPECT_EQ(quits.size(), 1);

    // Managing profiles has no window of its own: it asks for the settings window, which makes
    // this the fourth request.
    profiles.manageProfiles();
    // "workspace" means nothing to the footer as an action, as checked above, but the panel passes
    // it on as a window name.
    panel.openWindow(QStringLiteral("workspace"));
    EXPECT_EQ(windows.value(3).value(0).toString(), QStringLiteral("settings"));
    EXPECT_EQ(windows.value(4).value(0).toString(), QStringLiteral("workspace"));
}

} // namespace
