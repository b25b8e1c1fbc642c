#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

// An error as the software updater reports it and as its delegate refuses
// an update with it.
struct SoftwareUpdateError
{
    QString domain;
    int code = 0;
    QString localizedDescription;

    bool operator==(const SoftwareUpdateError &) const = default;
};

// What the software updater asks of the application, on the main thread.
class SoftwareUpdaterDelegate
{
public:
    // An update was found: proceed, or refuse with the error the updater
    // then reports in its own way.
    virtual std::expected<void, SoftwareUpdateError> shouldProceedWithUpdate() = 0;
    // The update is ready to relaunch the application. True holds the
    // relaunch back; `continueRelaunch` then finishes it when the
    // application runs it later (once, on the main thread).
    virtual bool shouldPostponeRelaunch(std::function<void()> continueRelaunch) = 0;
    // The application is about to be relaunched for the update.
    virtual void willRelaunchApplication() = 0;
    // The update ended early with `error` (no relaunch follows).
    virtual void didAbort(const SoftwareUpdateError &error) = 0;
    // The system-profile keys the updater may send with its checks.
    virtual QStringList allowedSystemProfileKeys() = 0;

protected:
    ~SoftwareUpdaterDelegate() = default;
};

// The software updater: finds, fetches and installs updates of the
// application and shows its own windows while doing so. Made without being
// started; it calls its delegate, which outlives it, on the main thread.
// Owned and used on the main thread; the two flag signals may be emitted
// from any thread.
class SoftwareUpdater : public QObject
{
    Q_OBJECT

public:
    ~SoftwareUpdater() override = default;

    // Begins the updater's work (its scheduled checks among it).
    virtual void start() = 0;

    // Whether a check may be asked for now (none runs, the updater started).
    virtual bool canCheckForUpdates() const = 0;
    // Whether the updater checks on its own schedule; kept by the updater.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;

    // A check the user asked for; the updater shows its own windows.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();

protected:
    explicit SoftwareUpdater(QObject *parent = nullptr)
        : QObject(parent)
    { }
};
