#pragma once

#include "platform/core/serial_queue.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <expected>
#include <functional>

// The application's one view of whether it may capture the screen. On X11
// capture is allowed wherever an X server is reachable (outside a Wayland
// session), so the preflight asks the screen layer and the capture-server
// probe really reads the screen. It keeps polling while capture is denied,
// recognises a grant the running process cannot use (the probe fails),
// relaunches the program for that case and opens the desktop's settings.
// Main thread only; the probes run on a queue of their own.
class PermissionsManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool requiresRelaunch READ requiresRelaunch NOTIFY requiresRelaunchChanged FINAL)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged FINAL)
    Q_PROPERTY(bool hasPromptedThisLaunch READ hasPromptedThisLaunch NOTIFY hasPromptedThisLaunchChanged FINAL)
    Q_PROPERTY(QDateTime lastCheckedAt READ lastCheckedAt NOTIFY lastCheckedAtChanged FINAL)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged FINAL)

public:
    enum class Status { unknown, authorized, denied };
    Q_ENUM(Status)

    // What the manager asks of the system; tests give their own answers.
    struct Platform
    {
        std::function<bool()> preflight; // never asks anyone
        std::function<bool()> request; // may ask; says whether capture is allowed
        std::function<bool()> verifyAccess; // capture really works
        std::function<std::expected<void, QString>(const QString &program, const QStringList &arguments)> launch;
        std::function<std::expected<void, QString>()> openSettings;

        static Platform system();
    };

    static constexpr std::chrono::milliseconds pollInterval {2000};
    static constexpr std::chrono::milliseconds recheckMinimum {350};

    explicit PermissionsManager(Platform platform = Platform::system(), QObject *parent = nullptr);
    ~PermissionsManager() override;

    Status status() const { return m_status; }
    bool requiresRelaunch() const { return m_requiresRelaunch; }
    bool isChecking() const { return m_isChecking; }
    bool hasPromptedThisLaunch() const { return m_hasPromptedThisLaunch; }
    QDateTime lastCheckedAt() const { return m_lastCheckedAt; }
    // A poll runs (every 2 s while capture is denied).
    bool isPolling() const { return m_isPolling; }

    // Probes without asking anyone, updates the properties and calls
    // `done` with the new status on the main thread.
    void refresh(std::function<void(Status)> done = {});
    // Starts the poll unless one runs; its first check comes after 2 s.
    void beginMonitoring();
    // Asks for capture (X11: nothing to ask) and updates the state.
    void request(std::function<void()> done = {});
    // A refresh for the prompt's check-again button; isChecking stays true
    // for at least 0.35 s.
    void recheck(std::function<void()> done = {});
    // Starts a new instance with "--relaunched", which ends this one.
    void relaunch();
    // Opens the desktop's settings application; false (and a log line with
    // the reason) when there is none for this desktop or it did not start.
    bool openSystemSettings();

signals:
    void statusChanged();
    void requiresRelaunchChanged();
    void isCheckingChanged();
    void hasPromptedThisLaunchChanged();
    void lastCheckedAtChanged();
    void isPollingChanged();

private:
    void apply(bool granted, bool captureWorks, const std::function<void(Status)> &done);
    void pollTick();
    void setStatus(Status status);
    void setRequiresRelaunch(bool value);
    void setIsChecking(bool value);
    void setIsPolling(bool value);

    Platform m_platform;
    Status m_status = Status::unknown;
    bool m_requiresRelaunch = false;
    bool m_isChecking = false;
    bool m_hasPromptedThisLaunch = false;
    QDateTime m_lastCheckedAt;
    bool m_isPolling = false;
    QTimer m_pollTimer;
    SerialQueue m_probes {"app.kelvane.permissions"}; // last: drained first at destruction
};
