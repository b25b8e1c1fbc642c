/*
 * Exercises the model behind the microphone settings: the access question, the status line, the
 * device and channel pickers, and device scans. The fixture builds the model over the harness's
 * settings and replaces its scan and access request with scripted ones, while engine states are
 * pushed through the fake capture control. Scan answers come from worker threads, so tests arm a
 * signal spy first and then wait on it within a bound. Scans can be held midway, which makes the
 * states between start and answer stable enough to check. The last test leaves the scripts aside
 * and uses the running sound server.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/settings/microphone_control_model.h"
#include "platform/audio/audio_source_watcher.h"
#include "tests/support/bounds.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"
#include "tests/support/view_harness.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const MicrophoneDevice usb {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")};
const MicrophoneDevice webcam {QStringLiteral("alsa_input.webcam"), QStringLiteral("Webcam")};

// A device scan a test steers: what it answers, and whether scans wait
// until let go. Scans run on worker threads.
class ScriptedScan
{
public:
    // The returned closure keeps a bare pointer to this object, so the object must outlive every
    // scan that has begun; TearDown sees to that with finish().
    MicrophoneControlModel::Scan scan()
    {
        return [this] {
            std::unique_lock lock(m_mutex);
            ++m_started;
            // Both counters rise before the wait, so a held scan already counts as started and
            // running. That is what lets waitForStarted() return while the scan is still blocked.
            ++m_running;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_holds; });
            // Copied after the hold ends, not when the scan begins: an answer set while a scan is
            // held is the one that scan returns.
            MicrophoneInventory answer = m_answer;
            --m_running;
            // Wakes finish(). It can go on only after this closure has given up the lock, which
            // happens as it returns, so the closure no longer uses the members by then.
            m_changed.notify_all();
            return answer;
        };
    }

    // Notifies nobody, since no wait depends on the answer. It affects scans that have not yet
    // copied theirs.
    void answer(MicrophoneInventory inventory)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(inventory);
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holds = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holds = false;
        // Wakes held scans. Without it they would sleep on, as changing the flag alone does not
        // make them test it again.
        m_changed.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Lets every scan go and waits until none runs any more.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_holds = false;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_running == 0; });
    }
    // Waits until `count` scans have begun.
    bool waitForStarted(int count)
    {
        std::unique_lock lock(m_mutex);
        // Gives false when the bound runs out, so a scan that never begins fails the test instead
        // of hanging it.
        return m_changed.wait_for(lock, Bounds::hang, [&] { return m_started >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    MicrophoneInventory m_answer;
    bool m_holds = false;
    int m_started = 0;
    int m_running = 0;
};

// The control's model over the harness's real settings, with a scripted
// scan and access answer.
class MicrophoneControlTest : public ViewTest
{
protected:
    void TearDown() override
    {
        // The order matters. The model goes first, while the harness it was connected to still
        // stands; then finish() frees workers that a test left held, so none is blocked on the
        // mutex and condition when the fixture's members are destroyed.
        mic.reset();
        scans.finish();
        ViewTest::TearDown();
    }

    // The reference stays valid until the next makeControl() or mic.reset(), as the fixture owns
    // the model. Without an argument, two inputs are connected and the USB one is the default.
    MicrophoneControlModel &makeControl(MicrophoneInventory inventory = {{usb, webcam}, usb.id})
    {
        scans.answer(std::move(inventory));
        mic = std::make_unique<MicrophoneControlModel>();
        mic->setScan(scans.scan());
        // Either answers inside the request call, so the outcome can be checked on the next line,
        // or parks the callback in `pending` for the test to call when it likes.
        mic->setAccessRequest([this](std::function<void(bool)> answer) {
            ++requests;
            if (answersAtOnce)
                answer(granted);
            else
                pending = std::move(answer);
        });
        mic->setAppModel(&views->model());
        return *mic;
    }

    // Shows the control without its device watch, so sound-server events of
    // other programs start no scans here.
    void appear()
    {
        mic->appear();
        // Cut after appear(), because a connection made during that call would survive an earlier
        // disconnect.
        QObject::disconnect(&mic->watcher(), &AudioSourceWatcher::changed, mic.get(), nullptr);
    }

    // Shows the control and waits for its first scan to answer.
    void showAndScan()
    {
        // The spy exists before the scan can start, so its signal cannot be missed.
        QSignalSpy finished(mic.get(), &MicrophoneControlModel::scanFinished);
        appear();
        ASSERT_TRUE(finished.wait(Bounds::hangMs));
        ASSERT_FALSE(mic->isRefreshing());
    }

    SettingsStore &settings() const { return views->settings(); }
    FakeCaptureControl &capture() { return *views->modelHarness().capture; }

    ScriptedScan scans;
    std::unique_ptr<MicrophoneControlModel> mic;
    // Counts over the whole test, not per model: makeControl() does not set it back.
    int requests = 0;
    bool answersAtOnce = true;
    bool granted = true;
    // Belongs to the fixture rather than the model, so it can still be called after the model is
    // destroyed.
    std::function<void(bool)> pending;
};

} // namespace

TEST_F(MicrophoneControlTest, SwitchingOnAsksForAccessAndStoresTheAnswer)
{
    MicrophoneControlModel &model = makeControl();
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "granted" : "refused");
        // The granted round leaves the setting on. Putting it back makes the second round a real
        // switch from off to on, with a question of its own.
        settings().setCapturesMicrophone(false);
        granted = answer;
        model.setMicrophoneEnabled(true);
        EXPECT_EQ(settings().capturesMicrophone(), answer);
        EXPECT_EQ(model.isDenied(), !answer);
        EXPECT_FALSE(model.isRequestingAccess());
        EXPECT_TRUE(model.showsStatus());
        if (!answer) {
            EXPECT_EQ(model.statusText(),
                QStringLiteral("Microphone access was refused. Enable Ombrix under system settings › Privacy › Microphone."));
            EXPECT_EQ(model.statusSymbol(), QStringLiteral("mic.slash"));
            EXPECT_TRUE(model.statusIsWarning());
        }
    }
    EXPECT_EQ(requests, 2);

    // Off: at once, without asking, and the refusal is forgotten.
    settings().setCapturesMicrophone(true);
    model.setMicrophoneEnabled(false);
    EXPECT_FALSE(settings().capturesMicrophone());
    // The loop ended with the refusal, so isDenied() was true there; this checks that it does not
    // outlast switching off.
    EXPECT_FALSE(model.isDenied());
    EXPECT_FALSE(model.showsStatus());
    EXPECT_EQ(requests, 2);
}

TEST_F(MicrophoneControlTest, TheToggleWaitsForAPendingAnswer)
{
    answersAtOnce = false;
    MicrophoneControlModel &model = makeControl();
    model.setMicrophoneEnabled(true);
    EXPECT_TRUE(model.isRequestingAccess());
    EXPECT_FALSE(model.toggleEnabled());
    EXPECT_FALSE(model.microphoneEnabled()); // shows the stored setting meanwhile
    model.setMicrophoneEnabled(true); // no second request while one waits
    EXPECT_EQ(requests, 1);

    // Runs the model's callback on this thread, so the checks below need no turn of the event
    // loop.
    pending(true);
    EXPECT_FALSE(model.isRequestingAccess());
    EXPECT_TRUE(model.toggleEnabled());
    EXPECT_TRUE(model.microphoneEnabled());
}

TEST_F(MicrophoneControlTest, AnAnswerAfterTheControlWentIsStillStored)
{
    answersAtOnce = false;
    makeControl().setMicrophoneEnabled(true);
    mic.reset();
    // The model is already destroyed here. The callback must reach the settings without touching
    // it.
    pending(true);
    EXPECT_TRUE(settings().capturesMicrophone());
}

TEST_F(MicrophoneControlTest, TheStatusLineShowsTheEnginesMicrophone)
{
    MicrophoneControlModel &model = makeControl();
    const struct
    {
        MicrophoneStatus status;
        const char *text;
        bool warning;
    } cases[] = {
        {MicrophoneStatus::opened(usb), "Opened: USB Microphone", false},
        {MicrophoneStatus::unavailable(QStringLiteral("The selected input disconnected.")),
            "Microphone unavailable: The selected input disconnected.", true},
        {MicrophoneStatus::disabled(), "Microphone off", false},
        {MicrophoneStatus::notRunning(), "Microphone is not running", false},
        {MicrophoneStatus::starting(), "Opening microphone…", false},
    };
    settings().setCapturesMicrophone(true);
    QSignalSpy changes(&model, &MicrophoneControlModel::statusChanged);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        changes.clear();
        capture().setMicrophoneStatus(c.status);
        // A lower bound, as several signals for one change are fine. For the disabled status it is
        // 0, so no signal is demanded there.
        EXPECT_GE(changes.count(), c.status == MicrophoneStatus::disabled() ? 0 : 1);
        EXPECT_TRUE(model.showsStatus());
        EXPECT_EQ(model.statusText(), QString::fromUtf8(c.text));
        EXPECT_EQ(model.statusIsWarning(), c.warning);
        // The symbol goes with the warning: in this table the unavailable microphone alone gets
        // the struck-out one, while "off" and "not running" keep the plain one.
        EXPECT_EQ(model.statusSymbol(), c.warning ? QStringLiteral("mic.slash") : QStringLiteral("mic"));
    }
    // The engine still reports the last row's "starting" status. The line disappears all the same,
    // so the stored setting decides whether it shows, and the engine what it says.
    settings().setCapturesMicrophone(false);
    EXPECT_FALSE(model.showsStatus());
    EXPECT_EQ(model.statusText(), QString());
}

TEST_F(MicrophoneControlTest, BufferingLocksThePickersAndSaysWhy)
{
    MicrophoneControlModel &model = makeControl();
    // The device picker is also locked until a first scan has answered. Without this wait the idle
    // row would find it disabled for that other reason.
    showAndScan();
    using State = CaptureControl::State;
    const struct
    {
        const char *name;
        State state;
        // Starting and recovering lock the pickers just as running does; a failed engine frees
        // them again, like an idle one.
        bool buffering;
    } cases[] = {
        {"idle", State::idle(), false},
        {"starting", State::starting(), true},
        {"running", State::running(), true},
        {"recovering", State::recovering(QStringLiteral("display changed")), true},
        {"failed", State::failed(QStringLiteral("no encoder")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture().setState(c.state);
        EXPECT_EQ(model.isBuffering(), c.buffering);
        EXPECT_EQ(model.devicePickerEnabled(), !c.buffering);
        EXPECT_EQ(model.channelPickerEnabled(), !c.buffering);
        EXPECT_TRUE(model.toggleEnabled());
    }
    EXPECT_EQ(MicrophoneControlModel::bufferingNote(), QStringLiteral("Stop buffering to change the input or its channels."));
}

TEST_F(MicrophoneControlTest, TheDevicePickerOffersTheDefaultEachInputAndAMissingStoredOne)
{
    const struct
    {
        const char *name;
        MicrophoneInventory inventory;
        std::optional<QString> stored;
        QStringList titles;
        // Entry 0 is the system default and connected inputs follow from 1, so the webcam is 2 in
        // a list of two. A missing stored input comes last: with one input connected it is 2 as
        // well.
        int index;
        bool note;
    } cases[] = {
        {"default named", {{usb, webcam}, usb.id}, std::nullopt, {"System Default · USB Microphone", "USB Microphone", "Webcam"}, 0, false},
        {"no default", {{usb, webcam}, std::nullopt}, webcam.id, {"System Default", "USB Microphone", "Webcam"}, 2, false},
        {"nothing connected", {}, std::nullopt, {"System Default"}, 0, false},
        {"stored one missing", {{usb}, usb.id}, QStringLiteral("alsa_input.gone"),
            {"System Default · USB Microphone", "USB Microphone", "Selected microphone unavailable"}, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the model is built, so each row's model meets the setting as one saved
        // earlier.
        settings().setMicrophoneDeviceID(c.stored);
        MicrophoneControlModel &model = makeControl(c.inventory);
        showAndScan();
        EXPECT_EQ(model.deviceTitles(), c.titles);
        EXPECT_EQ(model.deviceIndex(), c.index);
        EXPECT_EQ(model.showsUnavailableNote(), c.note);
        // Choosing what is shown changes nothing: the control never replaces a stored input.
        model.setDeviceIndex(c.index);
        // The last row matters most: choosing entry 2, the missing input, must keep
        // "alsa_input.gone" stored rather than clear it or take a connected one.
        EXPECT_EQ(settings().microphoneDeviceID(), c.stored);
    }
    EXPECT_EQ(MicrophoneControlModel::unavailableNote(),
        QStringLiteral("The saved input is unavailable. It will not be replaced by another microphone."));
}

TEST_F(MicrophoneControlTest, ChoosingAnEntryStoresItsDeviceAndTheDefaultRemovesIt)
{
    MicrophoneControlModel &model = makeControl();
    showAndScan();
    // The list is the default (0), USB (1) and the webcam (2), so this stores the webcam's ID.
    model.setDeviceIndex(2);
    EXPECT_EQ(settings().microphoneDeviceID(), std::optional(webcam.id));
    EXPECT_EQ(model.deviceIndex(), 2);
    model.setDeviceIndex(0);
    EXPECT_EQ(settings().microphoneDeviceID(), std::nullopt);
    // Past the last entry, which is 2. It must be ignored, and the setting stays empty as entry 0
    // left it.
    model.setDeviceIndex(7);
    EXPECT_EQ(settings().microphoneDeviceID(), std::nullopt);

    EXPECT_EQ(MicrophoneControlModel::channelTitles(),
        (QStringList {"Mono · both ears", "Left input · both ears", "Right input · both ears", "Stereo · original channels"}));
    // Modes follow the order of the titles above, so 3 is the fourth, stereo.
    model.setChannelIndex(3);
    EXPECT_EQ(settings().microphoneChannelMode(), MicrophoneChannelMode::stereo);
    EXPECT_EQ(model.channelIndex(), 3);
}

// The scan starts as the control is shown, and until it answers the
// control passes no verdict on the stored input.
TEST_F(MicrophoneControlTest, NoVerdictOnTheStoredInputBeforeTheFirstAnswer)
{
    settings().setMicrophoneDeviceID(QStringLiteral("alsa_input.gone"));
    // Held before the control appears, so the first scan cannot answer while the checks below look
    // at the state in between.
    scans.hold();
    MicrophoneControlModel &model = makeControl();
    // -1 means no selection: a stored input that no scan has confirmed is shown neither as present
    // nor as missing.
    EXPECT_EQ(model.deviceIndex(), -1);
    appear();
    EXPECT_TRUE(model.isRefreshing()); // at once, not a turn later
    EXPECT_FALSE(model.hasInventory());
    EXPECT_FALSE(model.showsUnavailableNote());
    EXPECT_FALSE(model.deviceTitles().contains(QStringLiteral("Selected microphone unavailable")));
    EXPECT_EQ(model.deviceIndex(), -1);
    EXPECT_EQ(model.refreshTitle(), QStringLiteral("Refreshing…"));
    EXPECT_FALSE(model.refreshEnabled());
    EXPECT_FALSE(model.devicePickerEnabled());

    QSignalSpy finished(&model, &MicrophoneControlModel::scanFinished);
    scans.release();
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    EXPECT_TRUE(model.hasInventory());
    EXPECT_TRUE(model.showsUnavailableNote());
    EXPECT_EQ(model.deviceTitles().last(), QStringLiteral("Selected microphone unavailable"));
    EXPECT_EQ(model.refreshTitle(), QStringLiteral("Refresh microphones"));

    // A later scan hides the note while it runs.
    scans.hold();
    model.refreshDevices();
    EXPECT_FALSE(model.showsUnavailableNote());
    scans.release();
    // wait() returns on the next signal, not on ones already recorded, so the spy from the first
    // scan serves again.
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    EXPECT_TRUE(model.showsUnavailableNote());
}

TEST_F(MicrophoneControlTest, RequestsDuringAScanRunOneMoreScanAfterIt)
{
    MicrophoneControlModel &model = makeControl({{usb}, usb.id});
    scans.hold();
    appear();
    // The worker must be inside the scan before the requests come; otherwise the count below could
    // still be 0.
    ASSERT_TRUE(scans.waitForStarted(1));
    model.refreshDevices();
    model.refreshDevices();
    model.refreshDevices();
    // The three requests are remembered, not started beside the running scan.
    EXPECT_EQ(scans.started(), 1);

    // The second scan sees the device that came meanwhile.
    scans.answer({{usb, webcam}, usb.id});
    QSignalSpy finished(&model, &MicrophoneControlModel::scanFinished);
    scans.release();
    // One signal for the held scan and one for the single follow-up that stands for all three
    // requests.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, Bounds::hangMs));
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(scans.started(), 2);
    EXPECT_EQ(model.inventory(), (MicrophoneInventory {{usb, webcam}, usb.id}));
    // Leaves time for a surplus third scan to begin, which the unchanged count then rules out.
    QTest::qWait(100);
    EXPECT_EQ(scans.started(), 2);
}

TEST_F(MicrophoneControlTest, HidingDropsARunningScansAnswer)
{
    MicrophoneControlModel &model = makeControl({{usb}, usb.id});
    showAndScan();
    // Differs from the first answer in both devices and default, so a late answer that slipped
    // through would show in the inventory.
    scans.answer({{usb, webcam}, webcam.id});
    scans.hold();
    model.refreshDevices();
    // 2, because showAndScan() already ran one scan.
    ASSERT_TRUE(scans.waitForStarted(2));
    model.disappear();
    EXPECT_FALSE(model.isRefreshing());
    scans.release();
    // Runs the event loop long enough for the released worker's answer to be delivered, if
    // anything still took it.
    QTest::qWait(200);
    EXPECT_EQ(model.inventory(), (MicrophoneInventory {{usb}, usb.id}));
    EXPECT_FALSE(model.isRefreshing());
    // Nobody listens to the device watch any more.
    EXPECT_FALSE(model.watcher().isWatching());
}

TEST_F(MicrophoneControlTest, DeviceNamesFromOutsideStayOnOneLineAsTheyAre)
{
    const QString longName(1000, u'm');
    // Covers markup, line breaks with a tab, and 1000 characters. The default is "b", so the
    // cleaned name must also appear in the first entry.
    const MicrophoneInventory odd {{{QStringLiteral("a"), QStringLiteral("<b>Mic</b> &amp; <img src=x>")},
                                       {QStringLiteral("b"), QStringLiteral("Line one\nLine two\r\tend")}, {QStringLiteral("c"), longName}},
        QStringLiteral("b")};
    MicrophoneControlModel &model = makeControl(odd);
    showAndScan();
    // Each control character turns into one space of its own: "\n" gives one, "\r\t" gives two.
    // Markup stays literal text and the long name is not shortened.
    EXPECT_EQ(model.deviceTitles(),
        (QStringList {QStringLiteral("System Default · Line one Line two  end"), QStringLiteral("<b>Mic</b> &amp; <img src=x>"),
            QStringLiteral("Line one Line two  end"), longName}));
    model.setDeviceIndex(1);
    // What is stored is the device's ID, not its title.
    EXPECT_EQ(settings().microphoneDeviceID(), std::optional(QStringLiteral("a")));
}

// The real sound server: an input added while the control is shown joins
// its list without reopening it, and leaves it when removed.
TEST_F(MicrophoneControlTest, AnInputAddedToTheSoundServerAppearsInTheList)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    // Built here instead of with makeControl(), so it keeps its own scan, and its device watch
    // stays connected.
    auto model = std::make_unique<MicrophoneControlModel>();
    model->setAppModel(&views->model());
    QSignalSpy finished(model.get(), &MicrophoneControlModel::scanFinished);
    model->appear();
    ASSERT_TRUE(finished.wait(Bounds::hangMs));
    // The module may be loaded only once the subscription stands; an earlier event could pass
    // unheard, and no scan would follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->watcher().isSubscribed(); }, Bounds::hangMs));
    const QString name = QStringLiteral("Ombrix Added Mic");
    ASSERT_FALSE(model->deviceTitles().contains(name));

    // pactl prints the number of the loaded module, which is needed below to unload exactly this
    // one.
    const QByteArray module
        = SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                 QStringLiteral("source_name=ombrix_added_mic"), QStringLiteral("description=\"Ombrix Added Mic\"")})
              .trimmed();
    ASSERT_FALSE(module.isEmpty());
    // An expectation rather than an assertion, so the module is unloaded even when the input never
    // appears.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->deviceTitles().contains(name) && !model->isRefreshing(); }, Bounds::hangMs))
        << model->deviceTitles().join(u'|').toStdString();

    SoundServer::pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->deviceTitles().contains(name) && !model->isRefreshing(); }, Bounds::hangMs));
}
