/*
 * Backs a settings pane for the clips folder, buffering, notifications, updates and starting at
 * login. The state of these stays with the app model's services: getters ask them when called and
 * give a neutral answer while no model is set, and the setters for user choices pass the value on.
 * setAppModel() connects the services' change signals to the pane's own, which tell a view when to
 * read again. The update controller can be exchanged later, so followUpdates() keeps its
 * connections apart and renews them.
 */
#include "general_pane_model.h"

#include "Kelvane/app/app_model.h"
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/games/game_detector.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWindow>

GeneralPaneModel::GeneralPaneModel(QObject *parent)
    : QObject(parent)
    , m_home(QDir::homePath())
{ }

GeneralPaneModel::~GeneralPaneModel() = default;

// The switch has no default, so the compiler can warn when a policy is added without a label. The
// empty text at the end is for a value outside the enum.
QString GeneralPaneModel::bufferPolicyLabel(CaptureValues::BufferPolicy policy)
{
    switch (policy) {
    case BufferPolicy::whilePlaying:
        return QStringLiteral("While a game is running");
    case BufferPolicy::always:
        return QStringLiteral("Always");
    case BufferPolicy::manual:
        return QStringLiteral("Only when I turn it on");
    }
    return {};
}

QString GeneralPaneModel::bufferPolicyExplanation(CaptureValues::BufferPolicy policy)
{
    switch (policy) {
    case BufferPolicy::whilePlaying:
        return QStringLiteral("Ombrix watches for games and starts buffering on its own.");
    case BufferPolicy::always:
        return QStringLiteral("The buffer runs the whole time Ombrix is open.");
    case BufferPolicy::manual:
        return QStringLiteral("Nothing is captured until you start the buffer yourself.");
    }
    return {};
}

// The labels follow the order of allCases(), so an index in this list is a position in that order.
QStringList GeneralPaneModel::bufferPolicyLabels()
{
    QStringList labels;
    for (BufferPolicy policy : EnumText::allCases<BufferPolicy>())
        labels.append(bufferPolicyLabel(policy));
    return labels;
}

QString GeneralPaneModel::displayPath(const QString &path, const QString &home)
{
    // With an empty home the prefix tested below would be "/", which fits every absolute path:
    // "/srv/clips" would be shown as "~/srv/clips".
    if (home.isEmpty())
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The separator is part of the test: "/home/u1" is not inside "/home/u".
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

void GeneralPaneModel::setAppModel(AppModel *model)
{
    // The first model stays for good. A second call must not get through, or each signal below
    // would be connected twice.
    if (m_model || !model)
        return;
    m_model = model;
    SettingsStore &settings = model->settings();
    OutputFolderAccess &folder = settings.outputFolder();
    ClipStore &clips = model->clips();
    connect(&folder, &OutputFolderAccess::directoryChanged, this, &GeneralPaneModel::folderChanged);
    // Selection, access and storage errors share one signal because folderProblem() picks one text
    // out of the three.
    for (auto signal : {&OutputFolderAccess::selectionErrorChanged, &OutputFolderAccess::accessErrorChanged})
        connect(&folder, signal, this, &GeneralPaneModel::folderProblemChanged);
    connect(&clips, &ClipStore::storageErrorChanged, this, &GeneralPaneModel::folderProblemChanged);
    connect(&clips, &ClipStore::clipsChanged, this, &GeneralPaneModel::libraryChanged);

    connect(&settings, &SettingsStore::bufferPolicyChanged, this, &GeneralPaneModel::bufferPolicyChanged);
    // The detected game is shown under one policy only, so a change of policy can make its text
    // appear or vanish while the game stays the same.
    connect(&settings, &SettingsStore::bufferPolicyChanged, this, &GeneralPaneModel::detectedGameChanged);
    connect(&model->games(), &GameDetector::currentGameChanged, this, &GeneralPaneModel::detectedGameChanged);

    // The warning depends on the switch and on the system's permission, so
    // notificationWarningChanged is fed from both.
    connect(&settings, &SettingsStore::showsNotificationsChanged, this, &GeneralPaneModel::showsNotificationsChanged);
    connect(&settings, &SettingsStore::showsNotificationsChanged, this, &GeneralPaneModel::notificationWarningChanged);
    connect(&settings, &SettingsStore::playsSoundOnSaveChanged, this, &GeneralPaneModel::playsSoundOnSaveChanged);
    connect(&model->notifications(), &NotificationManager::isAuthorizedChanged, this, &GeneralPaneModel::notificationWarningChanged);

    // canInstallUpdate() reads the model's update safety, so the install button has to follow it
    // as well as the controller.
    connect(model, &AppModel::updateSafetyChanged, this, &GeneralPaneModel::updatesChanged);

    LaunchAtLogin &login = model->launchAtLogin();
    connect(&login, &LaunchAtLogin::isEnabledChanged, this, &GeneralPaneModel::loginItemChanged);
    connect(&login, &LaunchAtLogin::errorMessageChanged, this, &GeneralPaneModel::loginItemChanged);

    // Must come after m_model is set, because updates() falls back to the model's controller. It
    // sends updatesChanged itself, which is why that signal is not among those below.
    followUpdates();
    Q_EMIT appModelChanged();
    Q_EMIT folderChanged();
    Q_EMIT folderProblemChanged();
    Q_EMIT libraryChanged();
    Q_EMIT bufferPolicyChanged();
    Q_EMIT detectedGameChanged();
    Q_EMIT showsNotificationsChanged();
    Q_EMIT playsSoundOnSaveChanged();
    Q_EMIT notificationWarningChanged();
    Q_EMIT loginItemChanged();
}

void GeneralPaneModel::setShell(ShellContext *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    Q_EMIT shellChanged();
}

void GeneralPaneModel::setIsGameOverlay(bool value)
{
    if (m_isGameOverlay == value)
        return;
    m_isGameOverlay = value;
    Q_EMIT isGameOverlayChanged();
}

// A controller set here takes precedence over the model's own; null goes back to the model's.
void GeneralPaneModel::setUpdateController(AppUpdateController *controller)
{
    m_updates = controller;
    followUpdates();
}

// Changes only how the folder is shown, as the home serves to shorten the path to "~".
void GeneralPaneModel::setHomePath(const QString &home)
{
    m_home = home;
    Q_EMIT folderChanged();
}

AppUpdateController *GeneralPaneModel::updates() const
{
    if (m_updates)
        return m_updates;
    return m_model ? &m_model->updates() : nullptr;
}

void GeneralPaneModel::followUpdates()
{
    // The old connections have to go first. Otherwise a replaced controller would still trigger
    // the pane, and a repeated call with the same one would signal each change twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_updateObservations))
        disconnect(connection);
    m_updateObservations.clear();
    if (AppUpdateController *controller = updates()) {
        for (auto signal : {&AppUpdateController::isAvailableChanged, &AppUpdateController::canCheckChanged,
                 &AppUpdateController::checksAutomaticallyChanged, &AppUpdateController::messageChanged,
                 &AppUpdateController::hasPendingInstallChanged})
            m_updateObservations.append(connect(controller, signal, this, &GeneralPaneModel::updatesChanged));
    }
    Q_EMIT updatesChanged();
}

// MARK: - Clips folder and library

QString GeneralPaneModel::folderPath() const
{
    return m_model ? m_model->settings().outputFolder().directory() : QString();
}

QString GeneralPaneModel::displayPath() const
{
    // A line break in a folder name would make the row two lines, which
    // cannot be cut at its head: it shows as a return arrow instead.
    QString shown = displayPath(folderPath(), m_home);
    // Only the shown text is altered; folderPath() keeps the true name, which the folder dialog
    // needs as its start.
    shown.replace(u'\n', u'\u21b5');
    shown.replace(u'\r', u'\u21b5');
    return shown;
}

QString GeneralPaneModel::folderProblem() const
{
    if (!m_model)
        return {};
    const OutputFolderAccess &folder = m_model->settings().outputFolder();
    // The first text that is not empty wins, so a failed selection hides an access error, and both
    // hide a storage error.
    for (const QString &problem : {folder.selectionError(), folder.accessError(), m_model->clips().storageErrorText()}) {
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

QString GeneralPaneModel::libraryText() const
{
    if (!m_model)
        return {};
    const ClipStore &clips = m_model->clips();
    return QStringLiteral("%1 clips \u00b7 %2").arg(clips.clips().size()).arg(Formatters::fileSize(clips.totalSize()));
}

// Gives back the open dialog, or null when there is no model or no dialog service. The choice
// itself arrives later in the callback, which does nothing if the pane has gone or the dialog was
// dismissed.
FolderDialogModel *GeneralPaneModel::chooseFolder(QObject *parent)
{
    DialogService *dialogs = m_shell ? m_shell->dialogs() : nullptr;
    if (!m_model || !dialogs)
        return nullptr;
    FolderDialogModel *dialog = dialogs->showFolderDialog(
        {
            .title = QString::fromUtf8(chooserMessage),
            .acceptLabel = QString::fromUtf8(chooserAcceptLabel),
            .startFolder = QUrl::fromLocalFile(folderPath()),
        },
        DialogService::windowOf(parent), [self = QPointer(this)](std::optional<QUrl> chosen) {
            if (self && chosen && !chosen->isEmpty())
                self->useFolder(*chosen);
        });
    // A parentless object returned to QML would otherwise belong to the JavaScript engine, which
    // could collect the dialog while it is open.
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    return dialog;
}

void GeneralPaneModel::useFolder(const QUrl &folder)
{
    if (!m_model)
        return;
    OutputFolderAccess &access = m_model->settings().outputFolder();
    // A refused folder ends here, so the clip store keeps the directory it has; the reason can be
    // read through folderProblem().
    if (!access.select(folder))
        return;
    // The directory is read back from the access object after the selection rather than taken from
    // the argument, so store and settings agree on one path. The access problem goes along with
    // it.
    m_model->clips().setDirectory(QUrl::fromLocalFile(access.directory()), access.accessProblem());
}

// MARK: - Buffering

CaptureValues::BufferPolicy GeneralPaneModel::bufferPolicy() const
{
    // Without a model this reports whilePlaying, which gives the explanation a text to show.
    return m_model ? m_model->settings().bufferPolicy() : BufferPolicy::whilePlaying;
}

void GeneralPaneModel::setBufferPolicy(CaptureValues::BufferPolicy policy)
{
    if (m_model)
        m_model->settings().setBufferPolicy(policy);
}

QString GeneralPaneModel::bufferExplanation() const
{
    return bufferPolicyExplanation(bufferPolicy());
}

QString GeneralPaneModel::detectedGameText() const
{
    // The model is tested separately because bufferPolicy() also answers whilePlaying when there
    // is none.
    if (!m_model || bufferPolicy() != BufferPolicy::whilePlaying)
        return {};
    const std::optional<DetectedGame> &game = m_model->games().currentGame();
    return game ? QStringLiteral("Detected: ") + Formatters::isolated(game->name) : QString();
}

// MARK: - Notifications

bool GeneralPaneModel::showsNotifications() const
{
    return m_model && m_model->settings().showsNotifications();
}

void GeneralPaneModel::setShowsNotifications(bool value)
{
    if (m_model)
        m_model->settings().setShowsNotifications(value);
}

bool GeneralPaneModel::playsSoundOnSave() const
{
    return m_model && m_model->settings().playsSoundOnSave();
}

void GeneralPaneModel::setPlaysSoundOnSave(bool value)
{
    if (m_model)
        m_model->settings().setPlaysSoundOnSave(value);
}

bool GeneralPaneModel::showsNotificationWarning() const
{
    // The warning needs both halves: notifications wanted in the settings and not permitted by the
    // system. With the switch off, a missing permission is of no concern.
    return m_model && m_model->settings().showsNotifications() && !m_model->notifications().isAuthorized();
}

QString GeneralPaneModel::notificationWarning()
{
    return PlatformTexts::notificationsTurnedOff.shown();
}

// MARK: - Updates

bool GeneralPaneModel::showsUpdates() const
{
    const AppUpdateController *controller = updates();
    return controller && controller->isAvailable();
}

bool GeneralPaneModel::canCheckForUpdates() const
{
    const AppUpdateController *controller = updates();
    return controller && controller->canCheck();
}

bool GeneralPaneModel::checksAutomatically() const
{
    const AppUpdateController *controller = updates();
    return controller && controller->checksAutomatically();
}

void GeneralPaneModel::setChecksAutomatically(bool value)
{
    // The controller copies the updater's flag back; the switch follows that.
    if (AppUpdateController *controller = updates())
        controller->setChecksAutomatically(value);
    // Sent even when nothing changed, so a switch the user has already flipped reads the real
    // value again.
    Q_EMIT updatesChanged();
}

QString GeneralPaneModel::updateMessage() const
{
    const AppUpdateController *controller = updates();
    return controller ? controller->messageText() : QString();
}

bool GeneralPaneModel::hasPendingInstall() const
{
    const AppUpdateController *controller = updates();
    return controller && controller->hasPendingInstall();
}

// A waiting update can be installed only while nothing would be interrupted: a capture, a replay
// being saved or a clip being exported each turn this off. With an update pending and an export
// running the answer is false, and it becomes true when the export ends.
bool GeneralPaneModel::canInstallUpdate() const
{
    if (!m_model || !hasPendingInstall())
        return false;
    const UpdateSafety safety = m_model->updateSafety();
    return !safety.captureActive && !safety.savingReplay && !safety.exportingClip;
}

void GeneralPaneModel::checkForUpdates()
{
    // A model is required even when a controller was set separately, since the overlay is reached
    // through it.
    if (!m_model)
        return;
    // The updater's windows would open behind the overlay.
    if (m_isGameOverlay) {
        // Hidden before the check starts, so that it is out of the way when the first window
        // opens.
        if (GameOverlayController *overlay = m_model->gameOverlay())
            overlay->hide();
    }
    if (AppUpdateController *controller = updates())
        controller->checkForUpdates();
}

void GeneralPaneModel::installUpdate()
{
    if (AppUpdateController *controller = updates())
        controller->installWhenReady();
}

// MARK: - Startup

bool GeneralPaneModel::launchesAtLogin() const
{
    return m_model && m_model->launchAtLogin().isEnabled();
}

void GeneralPaneModel::setLaunchesAtLogin(bool value)
{
    if (!m_model)
        return;
    m_model->launchAtLogin().setEnabled(value);
    // A refused change leaves the state as it was: the switch goes back.
    Q_EMIT loginItemChanged();
}

QString GeneralPaneModel::loginItemError() const
{
    return m_model ? m_model->launchAtLogin().errorMessage() : QString();
}

// Asks again for the login item and the notification permission, which can change outside the
// program. The results reach the view through the connections made in setAppModel().
void GeneralPaneModel::appear()
{
    if (!m_model)
        return;
    m_model->launchAtLogin().refresh();
    m_model->notifications().refreshAuthorization();
}
