/*
 * Holds back app updates while a capture, a replay save or a clip export is under way. start()
 * takes the rule that reports these activities, has the updater made and follows its state. When
 * the updater wants to relaunch at a bad moment, the continuation is kept in m_install until
 * installWhenReady has it confirmed by the user. The rule is asked afresh at each decision,
 * because the answer can change between them. Results are published through setters that signal
 * only real changes.
 */
#include "Kelvane/app/app_update_controller.h"

#include "platform/core/build_info.h"

#include <QPointer>

#include <utility>

namespace {

// The controller whose updater was made; QPointer forgets it when it goes.
QPointer<AppUpdateController> g_active;

// Until the model hands over its rule, an update counts as unsafe.
UpdateSafety defaultSafety()
{
    return UpdateSafety {.captureActive = true, .savingReplay = false, .exportingClip = false};
}

// Position of the install button in the list built below; the two must change together.
constexpr int installButtonIndex = 1;

AppUpdateController::ConfirmationRequest confirmationRequest()
{
    // The default button is 0, cancel, so accepting the default leaves the install pending.
    return {
        .message = QString::fromUtf8(AppUpdateController::confirmationMessage),
        .informativeText = QString::fromUtf8(AppUpdateController::confirmationInformativeText),
        .buttons = {QString::fromUtf8(AppUpdateController::cancelButton), QString::fromUtf8(AppUpdateController::installButton)},
        .defaultButton = 0,
    };
}

} // namespace

// Passes an empty factory, and without one start() ends before an updater exists.
AppUpdateController::AppUpdateController(QObject *parent)
    : AppUpdateController(BuildInfo::publicRelease(), {}, parent)
{ }

// The rule starts as defaultSafety, so isSafeNow() has something to call, and refuses, before
// start().
AppUpdateController::AppUpdateController(std::optional<bool> publicRelease, UpdaterFactory makeUpdater, QObject *parent)
    : QObject(parent)
    , m_publicRelease(publicRelease)
    , m_makeUpdater(std::move(makeUpdater))
    , m_safety(defaultSafety)
{ }

// Null until a start() has made an updater, and again once that controller is destroyed.
AppUpdateController *AppUpdateController::active()
{
    return g_active.data();
}

void AppUpdateController::start(SafetyRule safety)
{
    // Replaced on every call, even when the updater already exists. An empty rule falls back to
    // the one that refuses.
    m_safety = safety ? std::move(safety) : SafetyRule(defaultSafety);
    if (m_controller)
        return;
    // The value is optional: an unknown release kind differs from true just as false does, so
    // neither gets an updater.
    if (m_publicRelease != true)
        return;
    auto updater = m_makeUpdater ? m_makeUpdater(*this) : nullptr;
    if (!updater)
        return;
    m_controller = std::move(updater);
    g_active = this;
    // Reports may come from any thread; each becomes a refresh in a later
    // turn here, dropped when this controller is gone.
    m_observations = {
        connect(m_controller.get(), &SoftwareUpdater::canCheckForUpdatesChanged, this, &AppUpdateController::refresh, Qt::QueuedConnection),
        connect(m_controller.get(), &SoftwareUpdater::automaticallyChecksForUpdatesChanged, this, &AppUpdateController::refresh,
            Qt::QueuedConnection),
    };
    // Started after the connections are made, so changes it reports while starting are not missed.
    // The refresh below then reads the first values.
    m_controller->start();
    setIsAvailable(true);
    refresh();
}

void AppUpdateController::installWhenReady()
{
    if (!m_install || !isSafeNow()) {
        setMessage(QString::fromUtf8(installRefusedMessage));
        return;
    }
    // Without a dialog service nothing is confirmed: the install stays pending.
    if (!m_confirm)
        return;
    // The answer may come after this controller is gone, hence the guarded pointer. Any button but
    // install leaves m_install as it was.
    m_confirm(confirmationRequest(), [self = QPointer(this)](int chosenButton) {
        if (self && chosenButton == installButtonIndex)
            self->installConfirmed();
    });
}

void AppUpdateController::installConfirmed()
{
    // The rule may have changed while the alert was up; the install then
    // stays pending and the user can try again.
    if (!isSafeNow())
        return;
    // An abort (or an earlier answer) may have taken the install meanwhile.
    if (!m_install)
        return;
    // Emptied before the call, so a second answer cannot run it again. permitsUpdateTermination
    // also refuses to quit while m_install is set, and install() may lead straight to a quit.
    auto install = std::exchange(m_install, {});
    setHasPendingInstall(false);
    setIsInstalling(true);
    install();
}

// An ordinary quit is always allowed. During an install, the rule must report no activity and no
// continuation may still be waiting.
bool AppUpdateController::permitsUpdateTermination()
{
    if (!m_isInstalling)
        return true;
    if (isSafeNow() && !m_install)
        return true;
    setMessage(QString::fromUtf8(terminationRefusedMessage));
    return false;
}

// True tells the caller to hold the relaunch, which now waits in m_install. False lets it go ahead
// by itself, so a continuation kept from an earlier attempt is dropped.
bool AppUpdateController::postponeRelaunchIfNeeded(std::function<void()> install)
{
    if (!isSafeNow()) {
        m_install = std::move(install);
        setHasPendingInstall(true);
        // Waiting does not count as installing, so the user can still quit normally.
        setIsInstalling(false);
        setMessage(QString::fromUtf8(relaunchPostponedMessage));
        return true;
    }
    m_install = {};
    setHasPendingInstall(false);
    setMessage(std::nullopt);
    setIsInstalling(true);
    return false;
}

void AppUpdateController::checkForUpdates()
{
    if (m_canCheck && m_controller)
        m_controller->checkForUpdates();
}

void AppUpdateController::setChecksAutomatically(bool value)
{
    if (m_controller)
        m_controller->setAutomaticallyChecksForUpdates(value);
    // Reads the value back from the updater, so the property shows what it really holds. With no
    // updater, setting true still leaves false.
    refresh();
}

std::expected<void, SoftwareUpdateError> AppUpdateController::shouldProceedWithUpdate()
{
    if (!isSafeNow())
        return std::unexpected(SoftwareUpdateError {
            .domain = QString::fromUtf8(errorDomain),
            .code = refusedErrorCode,
            .localizedDescription = QString::fromUtf8(refusedErrorDescription),
        });
    return {};
}

bool AppUpdateController::shouldPostponeRelaunch(std::function<void()> continueRelaunch)
{
    // The wrapper is never empty, even around an empty continuation. Stored bare, that would look
    // like no pending install to installWhenReady.
    return postponeRelaunchIfNeeded([continueRelaunch = std::move(continueRelaunch)] {
        if (continueRelaunch)
            continueRelaunch();
    });
}

void AppUpdateController::willRelaunchApplication()
{
    setIsInstalling(true);
}

// The continuation belongs to the update that failed, so it is dropped and cannot be confirmed
// later.
void AppUpdateController::didAbort(const SoftwareUpdateError &error)
{
    setIsInstalling(false);
    m_install = {};
    setHasPendingInstall(false);
    setMessage(error.localizedDescription);
    refresh();
}

QStringList AppUpdateController::allowedSystemProfileKeys()
{
    // No system profile is sent.
    return {};
}

bool AppUpdateController::isSafeNow() const
{
    const UpdateSafety safety = m_safety();
    return !safety.captureActive && !safety.savingReplay && !safety.exportingClip;
}

// Without an updater both values become false.
void AppUpdateController::refresh()
{
    setCanCheck(m_controller && m_controller->canCheckForUpdates());
    setChecksAutomaticallyValue(m_controller && m_controller->automaticallyChecksForUpdates());
}

void AppUpdateController::setIsInstalling(bool value)
{
    if (value == m_isInstalling)
        return;
    m_isInstalling = value;
    Q_EMIT isInstallingChanged();
}

void AppUpdateController::setIsAvailable(bool value)
{
    if (value == m_isAvailable)
        return;
    m_isAvailable = value;
    Q_EMIT isAvailableChanged();
}

void AppUpdateController::setCanCheck(bool value)
{
    if (value == m_canCheck)
        return;
    m_canCheck = value;
    Q_EMIT canCheckChanged();
}

void AppUpdateController::setHasPendingInstall(bool value)
{
    if (value == m_hasPendingInstall)
        return;
    m_hasPendingInstall = value;
    Q_EMIT hasPendingInstallChanged();
}

// The same text set twice signals once, so a repeated refusal does not notify observers again.
void AppUpdateController::setMessage(std::optional<QString> value)
{
    if (value == m_message)
        return;
    m_message = std::move(value);
    Q_EMIT messageChanged();
}

void AppUpdateController::setChecksAutomaticallyValue(bool value)
{
    if (value == m_checksAutomatically)
        return;
    m_checksAutomatically = value;
    Q_EMIT checksAutomaticallyChanged();
}
