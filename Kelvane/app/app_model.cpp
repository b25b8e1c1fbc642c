/*
 * Builds the model around its services, keeps its small state and decides when replay capture
 * runs. Pause, arming and target picks go through setters that store a value and announce it only
 * when it differs, and end in evaluateBufferPolicy(), which weighs them against permission,
 * settings and the detected game and makes at most one engine call. The setters leave the engine
 * alone, so a command sets its state first and asks for the decision after. selectCaptureTarget()
 * takes two steps: it hands the engine the new target, then decides once that call has ended.
 */
#include "Kelvane/app/app_model.h"

#include "Kelvane/app/application_icon_controller.h"
#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/dock_icon_publisher.h"
#include "platform/core/install_layout.h"

#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/hotkey_manager.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/resource_monitor.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/log.h"
#include "Kelvane/capture/permissions_manager.h"
#include "Kelvane/clips/clip_compressor.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/editor_export_activity.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_catalog_scanner.h"
#include "Kelvane/games/game_detector.h"
#include "Kelvane/games/installed_game_catalog.h"
#include "platform/core/continuous_timer.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

std::unique_ptr<ApplicationIconController> makeIcons(SettingsStore &settings)
{
    return std::make_unique<ApplicationIconController>(settings, std::make_unique<DesktopShortcut>(settings.defaults()),
        InstallLayout::launcherPath(), [](const AppearanceSettings &appearance) { DockIconPublisher::shared().publish(appearance); });
}

} // namespace

AppModel::AppModel(Services services, QObject *parent)
    : AppModel(std::move(services), Timing {}, parent)
{ }

// Members are initialised in the header's order, not this list's. m_settings must stay declared
// ahead of m_gameCatalog and m_icons, whose defaults read it.
AppModel::AppModel(Services services, Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_settings(std::move(services.settings))
    , m_permissions(std::move(services.permissions))
    , m_capture(std::move(services.capture))
    , m_notifications(std::move(services.notifications))
    , m_games(std::move(services.games))
    , m_metadata(services.metadata ? std::move(services.metadata) : std::make_unique<ClipMetadataStore>())
    , m_updates(std::make_unique<AppUpdateController>())
    , m_hotkeys(services.hotkeys ? std::move(services.hotkeys) : std::make_unique<HotkeyManager>())
    , m_gameCatalog(services.gameCatalog
              ? std::move(services.gameCatalog)
              : std::make_unique<InstalledGameCatalog>(m_settings->defaults(), GameCatalogScanner::roots(QDir::homePath())))
    , m_launchAtLogin(services.launchAtLogin ? std::move(services.launchAtLogin) : std::make_unique<LaunchAtLogin>())
    , m_icons(services.icons ? std::move(services.icons) : makeIcons(*m_settings))
    , m_resources(std::make_unique<ResourceMonitor>())
    , m_compressor(std::make_unique<ClipCompressor>())
    , m_exports(services.exports ? services.exports : &EditorExportActivity::shared())
    , m_clipWrite(std::move(services.clipWrite))
    , m_statisticsTimer(new ContinuousTimer(this))
    , m_messageTimer(new ContinuousTimer(this))
{
    // These five have no default; the other services are filled in above when the caller leaves
    // them out.
    Q_ASSERT(m_settings && m_permissions && m_capture && m_notifications && m_games);
    const OutputFolderAccess &folder = m_settings->outputFolder();
    m_clips = std::make_unique<ClipStore>(
        QUrl::fromLocalFile(folder.directory()), folder.accessProblem(), nullptr, std::move(services.clipDuration));
    // The store gets a plain pointer. m_metadata is declared before m_clips and so is destroyed
    // after it.
    m_clips->setMetadata(m_metadata.get());
    if (!m_clipWrite)
        m_clipWrite = [](ClipWriter &writer, const ReplaySnapshot &snapshot, const QString &path) { return writer.write(snapshot, path); };

    // The baseline is taken before any input is observed, so the first change is compared with
    // real values and not with the defaults of Derived.
    m_derived = derive();
    observeInputs();
}

AppModel::~AppModel()
{
    // The services go one by one after this; none of them may reach a
    // half-destroyed model through a change it announces on the way out.
    m_capture->setOnChange({});
    // QObject's own destructor would also disconnect, but only after the members are gone.
    // m_exports is not owned and may be the shared instance, which can outlive this model.
    for (QObject *service : std::initializer_list<QObject *> {m_settings.get(), m_permissions.get(), m_games.get(), m_exports})
        disconnect(service, nullptr, this, nullptr);
}

// MARK: - State

QVariant AppModel::lastMessageValue() const
{
    return m_lastMessage ? QVariant::fromValue(*m_lastMessage) : QVariant();
}

QVariant AppModel::selectedCaptureTargetValue() const
{
    return m_selectedCaptureTarget ? QVariant::fromValue(*m_selectedCaptureTarget) : QVariant();
}

void AppModel::setIsGameOverlayVisible(bool value)
{
    if (value == m_isGameOverlayVisible)
        return;
    m_isGameOverlayVisible = value;
    Q_EMIT isGameOverlayVisibleChanged();
}

void AppModel::setIsGameOverlayPresented(bool value)
{
    if (value == m_isGameOverlayPresented)
        return;
    m_isGameOverlayPresented = value;
    Q_EMIT isGameOverlayPresentedChanged();
}

GameOverlayController *AppModel::gameOverlay() const
{
    // Null again once the controller has been destroyed, because m_gameOverlay is a QPointer.
    return m_gameOverlay;
}

void AppModel::setGameOverlay(GameOverlayController *controller)
{
    m_gameOverlay = controller;
}

void AppModel::setOpenClipsWindow(std::function<void()> open)
{
    // Actions cannot be compared: every installation counts as a change.
    m_openClipsWindow = std::move(open);
    Q_EMIT openClipsWindowChanged();
}

void AppModel::setIsPaused(bool value)
{
    if (value == m_isPaused)
        return;
    // Stored before the signals go out, so a slot that reads isPaused() gets the new value.
    m_isPaused = value;
    Q_EMIT isPausedChanged();
    announceDerivedChanges();
}

void AppModel::setIsSavingClip(bool value)
{
    if (value == m_isSavingClip)
        return;
    m_isSavingClip = value;
    Q_EMIT isSavingClipChanged();
    announceDerivedChanges();
}

// Arming alone starts nothing; the caller has to follow it with evaluateBufferPolicy().
void AppModel::setIsManuallyArmed(bool value)
{
    if (value == m_isManuallyArmed)
        return;
    m_isManuallyArmed = value;
    Q_EMIT isManuallyArmedChanged();
}

void AppModel::setSelectedCaptureTarget(const std::optional<CaptureTarget> &value)
{
    if (value == m_selectedCaptureTarget)
        return;
    m_selectedCaptureTarget = value;
    Q_EMIT selectedCaptureTargetChanged();
    announceDerivedChanges();
}

void AppModel::setLastMessage(const std::optional<StatusMessage> &value)
{
    if (value == m_lastMessage)
        return;
    m_lastMessage = value;
    Q_EMIT lastMessageChanged();
}

void AppModel::setBufferStatistics(const ReplayBuffer::Statistics &value)
{
    if (value == m_bufferStatistics)
        return;
    m_bufferStatistics = value;
    Q_EMIT bufferStatisticsChanged();
    announceDerivedChanges();
}

// MARK: - Status messages

void AppModel::present(StatusMessage::Kind kind, const QString &text)
{
    // Repeating the same kind and text emits no change, yet the timer below still restarts. With
    // the default 4 seconds, a message shown at 0 s and repeated at 3 s goes at 7 s.
    setLastMessage(StatusMessage {kind, text});
    // Re-arming drops the earlier expiry, so a newer message always lives
    // its full time.
    m_messageTimer->start(m_timing.messageLifetime, [this] { setLastMessage(std::nullopt); });
}

// MARK: - Buffering decision

bool AppModel::isAuthorized() const
{
    return m_permissions->status() == PermissionsManager::Status::authorized;
}

std::optional<CaptureTarget> AppModel::currentTarget() const
{
    // A target picked by hand outranks both the capture mode and the detected game.
    if (m_selectedCaptureTarget)
        return m_selectedCaptureTarget;
    if (m_settings->captureMode() == CaptureMode::entireDisplay)
        return CaptureTarget::display();
    const std::optional<DetectedGame> &game = m_games->currentGame();
    if (!game)
        return std::nullopt;
    // The game's session window is preferred; without one the target is made from the process
    // identifier and name.
    if (game->sessionWindow)
        return game->sessionWindow->captureTarget();
    return CaptureTarget::applicationWindow(game->processIdentifier, game->name);
}

// Runs `done` on either path: the engine gets it when there is something to stop, otherwise it
// runs inside this call, before the caller continues.
void AppModel::stopIfActive(std::function<void()> done)
{
    if (m_capture->state().isActive())
        return m_capture->stop(std::move(done));
    if (done)
        done();
}

void AppModel::evaluateBufferPolicy()
{
    evaluateBufferPolicy({});
}

void AppModel::evaluateBufferPolicy(std::function<void()> done)
{
    // An install is about to relaunch the program: leave capture as it is.
    if (m_updates->isInstalling()) {
        // `done` still runs though nothing was decided, so a caller waiting on it is not left
        // hanging.
        if (done)
            done();
        return;
    }
    // Missing permission or a pause outranks every policy, even always, and stops a running
    // capture.
    if (!isAuthorized() || m_isPaused)
        return stopIfActive(std::move(done));

    bool wanted = false;
    // Arming counts under whilePlaying too, so the buffer can be wanted with no game running.
    // Under manual a running game changes nothing, and under always the arming has no say.
    switch (m_settings->bufferPolicy()) {
    case BufferPolicy::whilePlaying:
        wanted = m_isManuallyArmed || m_games->isGameRunning();
        break;
    case BufferPolicy::always:
        wanted = true;
        break;
    case BufferPolicy::manual:
        wanted = m_isManuallyArmed;
        break;
    }
    const std::optional<CaptureTarget> target = currentTarget();
    // Being wanted is not enough. Under always, with no pick, no game and a mode other than
    // entireDisplay, there is nothing to record and capture stops.
    if (!target || !wanted)
        return stopIfActive(std::move(done));

    // A running capture is reconfigured on every pass that gets here, whether or not the settings
    // or target changed.
    if (m_capture->state().isActive())
        m_capture->reconfigure(m_settings->captureSnapshot(), *target, std::move(done));
    else
        m_capture->start(m_settings->captureSnapshot(), *target, std::move(done));
}

void AppModel::togglePause()
{
    // Manual arming is left as it was, so resuming brings an armed buffer back.
    setIsPaused(!m_isPaused);
    qCInfo(Log::app, "Buffer %s", m_isPaused ? "paused" : "resumed");
    present(StatusMessage::Kind::success, m_isPaused ? QStringLiteral("Buffer paused") : QStringLiteral("Buffer resumed"));
    evaluateBufferPolicy();
}

void AppModel::toggleBuffer()
{
    // A pause stays in force here, unlike in startBufferingManually(): toggling while paused
    // changes the flag but starts no capture.
    setIsManuallyArmed(!m_isManuallyArmed);
    evaluateBufferPolicy();
}

void AppModel::startBufferingManually()
{
    // Checked before any state changes, so a refused request leaves pause and arming untouched.
    if (!currentTarget()) {
        present(StatusMessage::Kind::failure, QStringLiteral("Choose a capture window first."));
        return;
    }
    // Both flags are set before the single decision; with the pause still on, it would stop
    // capture instead of starting it.
    setIsPaused(false);
    setIsManuallyArmed(true);
    evaluateBufferPolicy();
}

void AppModel::selectCaptureTarget(const std::optional<CaptureTarget> &target)
{
    setSelectedCaptureTarget(target);
    // Two quick picks get 1 and 2. When the engine call of pick 1 ends after pick 2 began, 1 no
    // longer matches and only pick 2 goes on to the decision.
    const std::uint64_t pick = ++m_targetPickGeneration;
    // The QPointer covers an engine call that ends after the model is gone.
    auto then = [self = QPointer<AppModel>(this), pick] {
        if (self && pick == self->m_targetPickGeneration)
            self->evaluateBufferPolicy();
    };
    // Asks for the current target, not the argument: clearing the pick can still leave the display
    // or a detected game to capture. Permission, pause and policy are not looked at here; the
    // decision in `then` applies them.
    if (const std::optional<CaptureTarget> current = currentTarget())
        m_capture->reconfigure(m_settings->captureSnapshot(), *current, std::move(then));
    else
        stopIfActive(std::move(then));
}
