// Start-up wiring, settings propagation and what a hotkey does.
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_library_startup.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"
#include "platform/core/main_thread.h"
#include "platform/core/utility_work.h"
#include "platform/desktop/file_manager.h"

#include <QFileInfo>
#include <QPointer>

#include <deque>
#include <vector>

// The part of the settings that a capture run, the hotkeys, the clips folder and game detection
// depend on, copied by value so that two moments can be compared. Each group of fields has a
// matching signal in observeSettingsChanges. A field added without one would be noticed only when
// the observation is next armed, not when it changes.
struct AppModel::ObservedSettings
{
    CaptureSettings capture;
    HotkeyBindings hotkeys;
    QString folder;
    QString folderAccessError;
    BufferPolicy bufferPolicy = BufferPolicy::whilePlaying;
    std::vector<SelectedGame> selectedGames;

    // Filled by position, so the order must follow the fields above. folder and folderAccessError
    // are both strings, and swapping them would still compile.
    static ObservedSettings of(const SettingsStore &settings)
    {
        return {settings.captureSnapshot(), settings.hotkeys(), settings.outputFolder().directory(), settings.outputFolder().accessError(),
            settings.bufferPolicy(), settings.selectedGames()};
    }

    // Compares every field, so a new one takes part in the check for missed changes without
    // further code.
    bool operator==(const ObservedSettings &) const = default;
};

namespace {

using Next = std::function<void()>;
using Step = std::function<void(Next next)>;

// Runs the steps one after another, each when the one before calls its
// continuation; nothing more runs once the model is gone.
void runInOrder(const QPointer<AppModel> &model, const std::shared_ptr<std::deque<Step>> &steps)
{
    if (!model || steps->empty())
        return;
    // Taken off the queue before it runs, because a step may call its continuation before it
    // returns. The nested call must then find the following step at the front, not this one again.
    Step step = std::move(steps->front());
    steps->pop_front();
    // The continuation shares ownership of the queue, which keeps the remaining steps alive while
    // a step waits. Each step must call it at most once: a second call would start a later step
    // early.
    step([model, steps] { runInOrder(model, steps); });
}

QSet<QString> bundleIDs(const std::vector<SelectedGame> &games)
{
    QSet<QString> identifiers;
    for (const SelectedGame &game : games)
        identifiers.insert(game.bundleIdentifier);
    return identifiers;
}

} // namespace

// Only the first call does the wiring. A later call runs its callback at once, even if the steps
// of the first are still under way, so the callback does not prove that start-up has finished.
void AppModel::start(std::function<void()> done)
{
    if (m_hasStarted) {
        if (done)
            done();
        return;
    }
    m_hasStarted = true;
    // What the wiring below applies; later changes are caught when the
    // settings observation is armed.
    m_appliedSettings = std::make_shared<const ObservedSettings>(ObservedSettings::of(*m_settings));
    const QPointer<AppModel> self(this);

    // A model that is gone can no longer say what is safe: no update installs.
    m_updates->start([self] { return self ? self->updateSafety() : UpdateSafety {.captureActive = true}; });

    // The handler is in place before apply() hands over the bindings, so a key that works also has
    // its action.
    m_hotkeys->setOnAction([self](HotkeyAction action) {
        if (self)
            MainThread::post(self.data(), [model = self.data(), action] { model->perform(action); });
    });
    m_hotkeys->apply(m_settings->hotkeys());

    m_notifications->setOnReveal([self](const QUrl &file) {
        if (!self)
            return;
        UtilityWork::whenFinished(FileManager::reveal(file), self.data(), [model = self.data(), file](const FileManager::Outcome &shown) {
            if (!shown) {
                // The error text gets the folder, not the clip: for /a/b/clip.mp4, absolutePath()
                // gives /a/b.
                model->m_notifications->actionFailed(
                    QStringLiteral("Couldn't show the clip"), shown.error().text(QFileInfo(file.toLocalFile()).absolutePath()));
            }
        });
    });
    m_notifications->setOnOpen([](const QUrl &file) { FileManager::open(file); });

    // The detected game is ignored here; it only prompts a new decision by evaluateBufferPolicy.
    m_games->setOnChange([self](const std::optional<DetectedGame> &) {
        if (self)
            MainThread::post(self.data(), [model = self.data()] { model->evaluateBufferPolicy(); });
    });
    // Set before the detector starts in the last step below, so its first look already knows the
    // user's selection.
    m_games->setSelectedBundleIDs(bundleIDs(m_settings->selectedGames()));

    // The order matters: the clips folder is tidied first, then notification and capture
    // permissions are read, and only then are the observers armed and the buffer policy decided.
    // Settings changed during the earlier steps are not lost, because observeSettingsChanges
    // compares them with the snapshot taken above.
    runInOrder(self,
        std::make_shared<std::deque<Step>>(std::deque<Step> {
            [this, self](Next next) {
                // Watches and lists the folder, prunes the data of clips
                // that are gone and retires expired ones, each only when
                // the folder could be read whole.
                ClipLibraryStartup::run(*m_clips, *m_metadata, retentionRules(), [self, next](int moved) {
                    // Returning without next() ends the chain, so when the model is gone the later
                    // steps and the caller's callback do not run.
                    if (!self)
                        return;
                    if (!self->m_clips->storageError())
                        self->removeStaleCompressionFiles();
                    self->reportRetired(moved);
                    next();
                });
            },
            [this, self](Next next) {
                m_notifications->refreshAuthorization([self, next] {
                    if (!self)
                        return;
                    // Asks only when notifications are wanted but not yet authorized. The request
                    // then receives next itself, so the remaining steps wait for it.
                    if (self->m_settings->showsNotifications() && !self->m_notifications->isAuthorized())
                        self->m_notifications->requestAuthorization(next);
                    else
                        next();
                });
            },
            [this, self](Next next) {
                m_permissions->refresh([self, next](PermissionsManager::Status) {
                    if (!self)
                        return;
                    self->m_permissions->beginMonitoring();
                    next();
                });
            },
            [this, done = std::move(done)](Next) mutable {
                // This step has no successor and ignores its continuation. The caller's callback
                // travels on through evaluateBufferPolicy instead, so it is called after the
                // policy has been handled.
                observeSettingsChanges();
                observePermissionChanges();
                m_games->start();
                evaluateBufferPolicy(std::move(done));
            },
        }));
}

void AppModel::perform(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::saveReplay:
        // No length is given here, unlike the two cases below, which pass 15.0 and 30.0.
        saveReplay(std::nullopt);
        break;
    case HotkeyAction::saveLast15:
        saveReplay(15.0);
        break;
    case HotkeyAction::saveLast30:
        saveReplay(30.0);
        break;
    case HotkeyAction::pauseResume:
        togglePause();
        break;
    case HotkeyAction::openClips:
        if (m_openClipsWindow)
            m_openClipsWindow();
        break;
    // The new value is worked out once, before it is stored. Reading the setting again for the
    // message and negating it would announce the opposite.
    case HotkeyAction::toggleMicrophone: {
        // The settings observation reconfigures the capture.
        const bool on = !m_settings->capturesMicrophone();
        m_settings->setCapturesMicrophone(on);
        present(StatusMessage::Kind::success, on ? QStringLiteral("Microphone on") : QStringLiteral("Microphone off"));
        break;
    }
    case HotkeyAction::toggleGameOverlay:
        if (m_gameOverlay)
            m_gameOverlay->toggle();
        break;
    }
}

// Suppose a run applied A and the setting moved to B meanwhile. No signal was connected to report
// B, but the comparison at the end finds that B differs from A and starts another run at once.
void AppModel::observeSettingsChanges()
{
    // One shot: the first change drops every connection and starts one run,
    // which arms the observation again when it has finished.
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    const auto changed = [this, connections] {
        // An empty list means this round has already fired, so several signals from one change
        // still lead to a single run.
        if (connections->empty())
            return;
        for (const QMetaObject::Connection &connection : *connections)
            disconnect(connection);
        connections->clear();
        MainThread::post(this, [this] {
            // Armed again only from the completion callback, so one run has ended before the next
            // can begin.
            applySettings([self = QPointer<AppModel>(this)] {
                if (self)
                    self->observeSettingsChanges();
            });
        });
    };
    SettingsStore *const settings = m_settings.get();
    // The list must be filled before the comparison below, since changed() does nothing while it
    // is empty. Connecting first also leaves no gap between the comparison and the first signal.
    OutputFolderAccess *const folder = &settings->outputFolder();
    *connections = {
        connect(settings, &SettingsStore::captureSnapshotChanged, this, changed),
        connect(settings, &SettingsStore::hotkeysChanged, this, changed),
        connect(folder, &OutputFolderAccess::directoryChanged, this, changed),
        connect(folder, &OutputFolderAccess::accessErrorChanged, this, changed),
        connect(settings, &SettingsStore::bufferPolicyChanged, this, changed),
        connect(settings, &SettingsStore::selectedGamesChanged, this, changed),
    };
    // Changes made while the last run was under way announced themselves to
    // no one; they differ from what that run applied.
    if (m_appliedSettings && ObservedSettings::of(*settings) != *m_appliedSettings)
        changed();
}

// Passes the settings to each part that uses them, then adjusts or stops the capture, and last
// lets the buffer policy decide what should run. The callback is called only if the model still
// exists by then.
void AppModel::applySettings(std::function<void()> done)
{
    // Everything up to the engine call reads the settings in this one turn.
    m_appliedSettings = std::make_shared<const ObservedSettings>(ObservedSettings::of(*m_settings));
    m_hotkeys->apply(m_settings->hotkeys());
    const OutputFolderAccess &folder = m_settings->outputFolder();
    m_clips->setDirectory(QUrl::fromLocalFile(folder.directory()), folder.accessProblem());
    m_games->setSelectedBundleIDs(bundleIDs(m_settings->selectedGames()));
    // Reached on every settings run as well as at start-up, so the detector has to accept repeated
    // calls.
    m_games->start();

    // Moves the callback out when it runs, so it is good for one call only.
    auto decide = [self = QPointer<AppModel>(this), done = std::move(done)]() mutable {
        if (self)
            self->evaluateBufferPolicy(std::move(done));
    };
    // Without a target there is nothing to reconfigure, so an active capture is stopped. Both
    // branches continue with decide, once the engine is done.
    if (const std::optional<CaptureTarget> target = currentTarget())
        m_capture->reconfigure(m_settings->captureSnapshot(), *target, std::move(decide));
    else
        stopIfActive(std::move(decide));
}

// Fires once and is armed again after the policy has been evaluated, so a burst of status changes
// does not start overlapping evaluations from here.
void AppModel::observePermissionChanges()
{
    connect(
        m_permissions.get(), &PermissionsManager::statusChanged, this,
        [this] {
            MainThread::post(this, [this] {
                evaluateBufferPolicy([self = QPointer<AppModel>(this)] {
                    if (self)
                        self->observePermissionChanges();
                });
            });
        },
        Qt::SingleShotConnection);
}
