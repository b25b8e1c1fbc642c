/*
 * Tracks whether screen capture is allowed by running blocking probes on a serial queue and
 * posting their answers to the main thread, where all state changes. Each refresh ends in apply,
 * which derives the status and the relaunch flag from two answers and starts the poll when access
 * is denied. The poll itself goes through refresh again, so every probe result takes the same
 * path. Posted work holds the manager through a QPointer and does nothing once it is gone.
 */
#include "Kelvane/capture/permissions_manager.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "platform/core/detached_program.h"
#include "platform/core/install_layout.h"
#include "platform/core/main_thread.h"
#include "platform/screen/screen_capture_access.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace {

// The settings application of the common desktops, by their
// XDG_CURRENT_DESKTOP name.
struct SettingsApplication
{
    const char *desktop;
    const char *program;
    const char *argument; // may be null
};
constexpr SettingsApplication settingsApplications[] = {
    {"GNOME", "gnome-control-center", "privacy"},
    {"Unity", "gnome-control-center", "privacy"},
    {"KDE", "systemsettings", nullptr},
    {"XFCE", "xfce4-settings-manager", nullptr},
    {"X-Cinnamon", "cinnamon-settings", nullptr},
    {"MATE", "mate-control-center", nullptr},
    {"LXQt", "lxqt-config", nullptr},
};

std::expected<void, QString> startDetached(const QString &program, const QStringList &arguments)
{
    return DetachedProgram::start({.program = program, .arguments = arguments});
}

} // namespace

PermissionsManager::Platform PermissionsManager::Platform::system()
{
    Platform platform;
    platform.preflight = [] { return ScreenCaptureAccess::preflight().has_value(); };
    // Same check as the preflight, since there is no prompt to raise here.
    platform.request = [] { return ScreenCaptureAccess::preflight().has_value(); };
    platform.verifyAccess = [] { return ShareableContentProvider::verifyAccess().has_value(); };
    platform.launch = startDetached;
    platform.openSettings = []() -> std::expected<void, QString> {
        // The variable is a colon-separated list, tried in order: with "ubuntu:GNOME" the first
        // name matches no entry and the second opens gnome-control-center on its privacy page.
        const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
        for (const QString &desktop : desktops) {
            for (const SettingsApplication &application : settingsApplications) {
                if (desktop.compare(QLatin1String(application.desktop), Qt::CaseInsensitive) != 0)
                    continue;
                QStringList arguments;
                if (application.argument)
                    arguments << QString::fromLatin1(application.argument);
                return startDetached(QString::fromLatin1(application.program), arguments);
            }
        }
        return std::unexpected(QStringLiteral("no settings application is known for this desktop"));
    };
    return platform;
}

PermissionsManager::PermissionsManager(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
    // Single shot, because the next wait is armed only after a probe has answered; a slow probe
    // therefore cannot pile up further ones.
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &PermissionsManager::pollTick);
}

PermissionsManager::~PermissionsManager() = default;

void PermissionsManager::refresh(std::function<void(Status)> done)
{
    QPointer<PermissionsManager> self(this);
    // The functions are copied into the task so that the queue's thread never reads the manager's
    // members. If the manager is destroyed meanwhile, done is not called.
    m_probes.async([self, preflight = m_platform.preflight, verify = m_platform.verifyAccess, done = std::move(done)]() mutable {
        const bool granted = preflight();
        // The capture-server probe runs only with a grant.
        const bool works = granted && verify();
        MainThread::post([self, granted, works, done = std::move(done)] {
            if (self)
                self->apply(granted, works, done);
        });
    });
}

void PermissionsManager::apply(bool granted, bool captureWorks, const std::function<void(Status)> &done)
{
    m_lastCheckedAt = QDateTime::currentDateTime();
    emit lastCheckedAtChanged();
    if (!granted) {
        setStatus(Status::denied);
        setRequiresRelaunch(false);
    } else if (captureWorks) {
        setStatus(Status::authorized);
        setRequiresRelaunch(false);
    } else {
        // Tested before the flag is set, so repeated checks in this state log the line once.
        if (!m_requiresRelaunch)
            qCInfo(Log::permissions).noquote() << "Grant exists but the capture server refused; a relaunch is needed";
        setStatus(Status::denied);
        setRequiresRelaunch(true);
    }
    // A grant this process cannot use is left out, as polling would not change it; only a plain
    // denial starts the poll.
    if (m_status == Status::denied && !m_requiresRelaunch)
        beginMonitoring();
    if (done)
        done(m_status);
}

void PermissionsManager::beginMonitoring()
{
    if (m_isPolling)
        return;
    setIsPolling(true);
    m_pollTimer.start(pollInterval);
}

void PermissionsManager::pollTick()
{
    // Polling ends here rather than in apply, so isPolling stays true for up to one more interval
    // of 2 s after access is found.
    if (m_status == Status::authorized || m_requiresRelaunch) {
        setIsPolling(false);
        return;
    }
    // Apply runs before this callback and may call beginMonitoring, which returns at once because
    // isPolling is still true; the timer is therefore armed once per round.
    refresh([this](Status) {
        if (m_isPolling)
            m_pollTimer.start(pollInterval);
    });
}

void PermissionsManager::request(std::function<void()> done)
{
    if (!m_hasPromptedThisLaunch) {
        m_hasPromptedThisLaunch = true;
        emit hasPromptedThisLaunchChanged();
    }
    QPointer<PermissionsManager> self(this);
    m_probes.async([self, ask = m_platform.request, done = std::move(done)]() mutable {
        const bool granted = ask();
        MainThread::post([self, granted, done = std::move(done)] {
            if (!self)
                return;
            if (granted) {
                // A positive answer is not taken as authorized yet: refresh must still show that
                // capture works, and done waits for that.
                self->refresh([done](Status) {
                    if (done)
                        done();
                });
                return;
            }
            self->setStatus(Status::denied);
            qCInfo(Log::permissions).noquote() << "Screen recording request returned denied";
            if (done)
                done();
        });
    });
}

void PermissionsManager::recheck(std::function<void()> done)
{
    setIsChecking(true);
    // Both the minimum showing time and the refresh must be over.
    auto pending = std::make_shared<int>(2);
    // Runs twice, once from the timer and once from the refresh, and acts on the second call. The
    // counter is shared because each holder has its own copy of the lambda; both run on the main
    // thread, so it needs no lock. A refresh of 100 ms clears the flag at 350 ms, one of 900 ms at
    // 900 ms.
    auto finished = [this, pending, done = std::move(done)] {
        if (--*pending > 0)
            return;
        setIsChecking(false);
        if (done)
            done();
    };
    QTimer::singleShot(recheckMinimum, Qt::PreciseTimer, this, finished);
    refresh([finished](Status) { finished(); });
}

void PermissionsManager::relaunch()
{
    // Through "current" in an install, so a relaunch after an update runs the new version.
    const QString program = InstallLayout::launcherPath();
    // A failed launch is only logged, and this instance keeps running.
    if (const auto launched = m_platform.launch(program, {QStringLiteral("--relaunched")}); !launched)
        qCCritical(Log::permissions).noquote() << "Relaunch failed:" << launched.error();
}

bool PermissionsManager::openSystemSettings()
{
    const auto opened = m_platform.openSettings();
    if (!opened)
        qCInfo(Log::permissions).noquote() << "Cannot open the system settings:" << opened.error();
    return opened.has_value();
}

// Like the other setters, stores the value before emitting, so handlers read the new one, and
// stays silent when nothing changed, so polling does not emit the same status every round.
void PermissionsManager::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void PermissionsManager::setRequiresRelaunch(bool value)
{
    if (m_requiresRelaunch == value)
        return;
    m_requiresRelaunch = value;
    emit requiresRelaunchChanged();
}

void PermissionsManager::setIsChecking(bool value)
{
    if (m_isChecking == value)
        return;
    m_isChecking = value;
    emit isCheckingChanged();
}

void PermissionsManager::setIsPolling(bool value)
{
    if (m_isPolling == value)
        return;
    m_isPolling = value;
    emit isPollingChanged();
}
