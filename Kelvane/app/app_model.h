#pragma once

#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/capture_control.h"
#include "Kelvane/app/update_safety.h"
#include "Kelvane/base/hotkey_binding.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/replay_snapshot.h"
#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_writer.h"
#include "Kelvane/clips/retention_policy.h"
#include "platform/core/serial_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class AppUpdateController;
class ClipCompressor;
class HotkeyManager;
class InstalledGameCatalog;
class LaunchAtLogin;
class ResourceMonitor;
class ClipMetadataStore;
class ClipStore;
class ContinuousTimer;
class EditorExportActivity;
class GameDetector;
class GameOverlayController;
class NotificationManager;
class PermissionsManager;
class SettingsStore;

// A success or failure text the windows show for a while.
struct StatusMessage
{
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString text MEMBER text)

public:
    enum class Kind { success, failure };
    Q_ENUM(Kind)

    Kind kind = Kind::success;
    QString text;

    bool operator==(const StatusMessage &) const = default;
};

// The one application model of the process: owns the long-lived services,
// holds the little state that belongs to none of them (pause, manual
// arming, the chosen target, the saving flag, the status message, the last
// buffer statistics), decides when the replay buffer runs, saves replays
// and derives the texts the windows show.
//
// Main thread only. Operations return at once; their outcomes arrive as
// state. The blocking clip write runs on the queue "app.kelvane.save" and
// its result comes back to the main thread. Every derived property is
// recomputed on a change of any of its inputs and announced only when its
// value really changed.
class AppModel final : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("Kelvane/app/settings_store.h")
    Q_PROPERTY(SettingsStore *settings READ settingsObject CONSTANT FINAL)
    Q_PROPERTY(ApplicationIconController *icons READ iconsObject CONSTANT FINAL)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged FINAL)
    Q_PROPERTY(bool isSavingClip READ isSavingClip NOTIFY isSavingClipChanged FINAL)
    Q_PROPERTY(bool isManuallyArmed READ isManuallyArmed NOTIFY isManuallyArmedChanged FINAL)
    // A CaptureTarget, or nothing (undefined in QML) while there is none.
    Q_PROPERTY(QVariant selectedCaptureTarget READ selectedCaptureTargetValue NOTIFY selectedCaptureTargetChanged FINAL)
    // A StatusMessage, or null while there is none.
    Q_PROPERTY(QVariant lastMessage READ lastMessageValue NOTIFY lastMessageChanged FINAL)
    Q_PROPERTY(ReplayBuffer::Statistics bufferStatistics READ bufferStatistics NOTIFY bufferStatisticsChanged FINAL)
    Q_PROPERTY(bool isGameOverlayVisible READ isGameOverlayVisible WRITE setIsGameOverlayVisible NOTIFY isGameOverlayVisibleChanged FINAL)
    Q_PROPERTY(
        bool isGameOverlayPresented READ isGameOverlayPresented WRITE setIsGameOverlayPresented NOTIFY isGameOverlayPresentedChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
    Q_PROPERTY(QString captureTargetText READ captureTargetText NOTIFY captureTargetTextChanged FINAL)
    Q_PROPERTY(double bufferProgress READ bufferProgress NOTIFY bufferProgressChanged FINAL)
    Q_PROPERTY(bool isMissingAudio READ isMissingAudio NOTIFY isMissingAudioChanged FINAL)
    Q_PROPERTY(MenuBarState menuBarState READ menuBarState NOTIFY menuBarStateChanged FINAL)
    Q_PROPERTY(UpdateSafety updateSafety READ updateSafety NOTIFY updateSafetyChanged FINAL)

public:
    enum class MenuBarState { needsPermission, buffering, saving, idle };
    Q_ENUM(MenuBarState)

    using StatusMessage = ::StatusMessage;

    // One clip write on the save queue. Tests wrap the real writer to force
    // faults between choosing a destination and writing it.
    using ClipWrite = std::function<std::expected<void, ClipWriter::WriterError>(
        ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path)>;

    // The services handed to the model, which owns them from then on.
    struct Services
    {
        std::unique_ptr<SettingsStore> settings;
        std::unique_ptr<PermissionsManager> permissions;
        std::unique_ptr<CaptureControl> capture;
        std::unique_ptr<NotificationManager> notifications;
        std::unique_ptr<GameDetector> games;
        std::unique_ptr<HotkeyManager> hotkeys;
        std::unique_ptr<InstalledGameCatalog> gameCatalog;
        std::unique_ptr<LaunchAtLogin> launchAtLogin;
        // None: a controller over the settings' desktop shortcut that starts
        // this program and publishes through DockIconPublisher::shared().
        std::unique_ptr<ApplicationIconController> icons;
        // None: a store on its default folder.
        std::unique_ptr<ClipMetadataStore> metadata;
        // Where running exports and compressions are registered.
        EditorExportActivity *exports = nullptr; // none: EditorExportActivity::shared()
        ClipWrite clipWrite; // none: the writer's own write
        // A clip file's length in seconds, 0 when unreadable; called on the
        // store's workers. None: read from the file's MP4.
        std::function<double(const QString &path)> clipDuration;
    };

    // How long things wait; tests shorten them.
    struct Timing
    {
        std::chrono::nanoseconds messageLifetime = std::chrono::seconds(4);
        std::chrono::nanoseconds statisticsInterval = std::chrono::milliseconds(500);
    };

    // A clip volume with this many bytes free or fewer refuses a save.
    static constexpr std::int64_t minimumFreeBytes = 536'870'911;

    // Makes the clip store for the settings' clips folder, the update
    // controller and the clip writer; starts nothing.
    explicit AppModel(Services services, QObject *parent = nullptr);
    AppModel(Services services, Timing timing, QObject *parent = nullptr);
    ~AppModel() override;

    // The services, for the windows and the start-up wiring.
    SettingsStore &settings() const { return *m_settings; }
    PermissionsManager &permissions() const { return *m_permissions; }
    CaptureControl &capture() const { return *m_capture; }
    NotificationManager &notifications() const { return *m_notifications; }
    GameDetector &games() const { return *m_games; }
    ClipMetadataStore &metadata() const { return *m_metadata; }
    ClipStore &clips() const { return *m_clips; }
    AppUpdateController &updates() const { return *m_updates; }
    HotkeyManager &hotkeys() const { return *m_hotkeys; }
    InstalledGameCatalog &gameCatalog() const { return *m_gameCatalog; }
    LaunchAtLogin &launchAtLogin() const { return *m_launchAtLogin; }
    ApplicationIconController &icons() const { return *m_icons; }
    ResourceMonitor &resources() const { return *m_resources; }

    bool isPaused() const { return m_isPaused; }
    // Sets the pause alone, without a message or a buffering decision: the
    // workspace's stop button pauses and then asks for the decision itself.
    void setIsPaused(bool value);
    bool isSavingClip() const { return m_isSavingClip; }
    bool isManuallyArmed() const { return m_isManuallyArmed; }
    const std::optional<CaptureTarget> &selectedCaptureTarget() const { return m_selectedCaptureTarget; }
    QVariant selectedCaptureTargetValue() const;
    const std::optional<StatusMessage> &lastMessage() const { return m_lastMessage; }
    QVariant lastMessageValue() const;
    const ReplayBuffer::Statistics &bufferStatistics() const { return m_bufferStatistics; }

    // Written only by the game-overlay controller.
    bool isGameOverlayVisible() const { return m_isGameOverlayVisible; }
    void setIsGameOverlayVisible(bool value);
    bool isGameOverlayPresented() const { return m_isGameOverlayPresented; }
    void setIsGameOverlayPresented(bool value);

    // The game-overlay controller, held weakly; it sets itself. The overlay
    // hotkey toggles it.
    GameOverlayController *gameOverlay() const;
    void setGameOverlay(GameOverlayController *controller);

    // Opens the clip library window; installed by the window scenes.
    const std::function<void()> &openClipsWindow() const { return m_openClipsWindow; }
    void setOpenClipsWindow(std::function<void()> open);

    // Derived values.
    QString statusText() const;
    QString captureTargetText() const;
    double bufferProgress() const;
    // The buffered seconds as every counter shows them: never more than the
    // replay length, though the buffer holds up to a keyframe interval more
    // (a save keeps only the length).
    double shownBufferedSeconds() const;
    bool isMissingAudio() const;
    MenuBarState menuBarState() const;
    UpdateSafety updateSafety() const;

    // The buffering decision: one engine call (start, stop, reconfigure) or
    // none, from the inputs as they are now. `done` runs when that call
    // has ended.
    Q_INVOKABLE void evaluateBufferPolicy();
    void evaluateBufferPolicy(std::function<void()> done);
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void toggleBuffer();
    Q_INVOKABLE void startBufferingManually();
    // None returns to the automatic choice. Of picks made in quick
    // succession only the last goes on to the buffering decision.
    void selectCaptureTarget(const std::optional<CaptureTarget> &target);

    // Saves the whole buffer, or its last `seconds` from a keyframe (a
    // length that is not a positive finite number keeps the whole buffer).
    void saveReplay(std::optional<double> seconds);
    Q_INVOKABLE void saveReplay() { saveReplay(std::nullopt); }
    Q_INVOKABLE void saveLast(double seconds) { saveReplay(std::optional<double>(seconds)); }

    // The one-time start-up: wires the services, starts watching the clips
    // folder, detection and permission monitoring, and makes the first
    // buffering decision. A second call does nothing. `done` runs when the
    // first decision has been made.
    void start(std::function<void()> done = {});
    bool hasStarted() const { return m_hasStarted; }

    // What a hotkey does.
    void perform(HotkeyAction action);

    // Start-up upkeep of the clips folder: moves expired clips to the Trash
    // by the retention settings (after a listing that read the whole
    // folder) and says how many went. `done` runs when it is over.
    void applyRetentionPolicy(std::function<void()> done = {});

    // Named consumers of the buffer statistics: polling runs while there is
    // at least one, with a first copy at once.
    Q_INVOKABLE void beginStatisticsUpdates(const QString &consumer);
    Q_INVOKABLE void endStatisticsUpdates(const QString &consumer);
    bool isPollingStatistics() const;

Q_SIGNALS:
    void isPausedChanged();
    void isSavingClipChanged();
    void isManuallyArmedChanged();
    void selectedCaptureTargetChanged();
    void lastMessageChanged();
    void bufferStatisticsChanged();
    void isGameOverlayVisibleChanged();
    void isGameOverlayPresentedChanged();
    void openClipsWindowChanged();
    void statusTextChanged();
    void captureTargetTextChanged();
    void bufferProgressChanged();
    void isMissingAudioChanged();
    void menuBarStateChanged();
    void updateSafetyChanged();
    // After any change capture() reports (its state, configuration, hardware
    // encoding, microphone status); views read the new values from it.
    void captureChanged();

private:
    // Derived values last announced, compared on every change of an input.
    struct Derived
    {
        QString statusText;
        QString captureTargetText;
        double bufferProgress = 0;
        bool isMissingAudio = false;
        MenuBarState menuBarState = MenuBarState::idle;
        UpdateSafety updateSafety;
    };

    // What a save carries from its checks to the write's outcome.
    struct SaveJob
    {
        ReplaySnapshot snapshot; // released on the save queue after the write
        double duration = 0; // of the snapshot, for the report
        std::optional<QString> gameName;
        QUrl destination;
        bool retried = false;
    };

    SettingsStore *settingsObject() const { return m_settings.get(); }
    ApplicationIconController *iconsObject() const { return m_icons.get(); }

    void present(StatusMessage::Kind kind, const QString &text);

    std::optional<CaptureTarget> currentTarget() const;
    bool isAuthorized() const;
    void stopIfActive(std::function<void()> done);

    void write(SaveJob job);
    void writeFinished(SaveJob job, const std::expected<void, ClipWriter::WriterError> &result);
    void saved(const SaveJob &job);
    void saveFailed(const ClipWriter::WriterError &error);
    // Post-save compression of a saved clip, registered as a running export.
    void compress(const Clip &clip);
    // Hidden ".<UUID>.compressing" files a killed compression left behind.
    void removeStaleCompressionFiles();
    // The retention settings; nothing expires in a folder with an access problem.
    RetentionSweeper::Rules retentionRules() const;
    // "Moved N old clips to the Trash", when any went.
    void reportRetired(int moved);

    // Start-up wiring and settings propagation.
    void observeSettingsChanges();
    void applySettings(std::function<void()> done);
    void observePermissionChanges();

    void pollStatistics();
    void observeInputs();
    Derived derive() const;
    void announceDerivedChanges();

    void setIsSavingClip(bool value);
    void setIsManuallyArmed(bool value);
    void setSelectedCaptureTarget(const std::optional<CaptureTarget> &value);
    void setLastMessage(const std::optional<StatusMessage> &value);
    void setBufferStatistics(const ReplayBuffer::Statistics &value);

    const Timing m_timing;

    // Services, owned for the life of the model.
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<CaptureControl> m_capture;
    std::unique_ptr<NotificationManager> m_notifications;
    std::unique_ptr<GameDetector> m_games;
    std::unique_ptr<ClipMetadataStore> m_metadata;
    std::unique_ptr<ClipStore> m_clips;
    std::unique_ptr<AppUpdateController> m_updates;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<InstalledGameCatalog> m_gameCatalog;
    std::unique_ptr<LaunchAtLogin> m_launchAtLogin;
    std::unique_ptr<ApplicationIconController> m_icons;
    std::unique_ptr<ResourceMonitor> m_resources;
    std::unique_ptr<ClipCompressor> m_compressor;
    // Post-save compressions queued or running, each with its own stop; when
    // the model goes they are stopped and waited for before the compressor
    // goes. Made on first use.
    struct CompressionJobs;
    std::shared_ptr<CompressionJobs> m_compressionJobs;
    // Tests reach the start-up upkeep through their fixture.
    friend class AppModelUpkeepTest;
    EditorExportActivity *m_exports;
    ClipWriter m_clipWriter;
    ClipWrite m_clipWrite;

    // Observable state.
    bool m_isPaused = false;
    bool m_isSavingClip = false;
    bool m_isManuallyArmed = false;
    std::optional<CaptureTarget> m_selectedCaptureTarget;
    std::optional<StatusMessage> m_lastMessage;
    ReplayBuffer::Statistics m_bufferStatistics;
    bool m_isGameOverlayVisible = false;
    bool m_isGameOverlayPresented = false;
    QPointer<GameOverlayController> m_gameOverlay;
    std::function<void()> m_openClipsWindow;
    Derived m_derived;

    bool m_hasStarted = false;
    // The observed settings as the last applySettings() (or start()) applied
    // them: a change made while that ran is found when the observation is
    // armed again.
    struct ObservedSettings;
    std::shared_ptr<const ObservedSettings> m_appliedSettings;

    std::set<QString> m_statisticsConsumers;
    ContinuousTimer *m_statisticsTimer; // child
    ContinuousTimer *m_messageTimer; // child
    // Raised by every target pick; a pick whose engine call ends after a
    // later pick began goes no further.
    std::uint64_t m_targetPickGeneration = 0;

    // Last: drained first when the model goes, while the writer and the
    // snapshot's owners still exist.
    SerialQueue m_saveQueue {"app.kelvane.save"};
};
