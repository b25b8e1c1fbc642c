#pragma once

#include "platform/core/notification_center.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

// The system's will-sleep and did-wake events, posted on a centre of their
// own: logind's PrepareForSleep signal (true before a suspend or hibernate,
// false after the wake), taken only from the owner of the name
// "org.freedesktop.login1", so no other client of the bus can stop or
// start capture by sending a look-alike. Without a system bus nothing is
// watched and nothing is posted. Main thread only.
class SystemSleepMonitor final : public QObject
{
    Q_OBJECT

public:
    static inline const QString willSleep = QStringLiteral("willSleep");
    static inline const QString didWake = QStringLiteral("didWake");

    static inline const QString loginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString loginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

    // Watches logind on `bus` (tests give a bus of their own).
    explicit SystemSleepMonitor(const QDBusConnection &bus, QObject *parent = nullptr);

    // The process's monitor, on the system bus; made on first use.
    static SystemSleepMonitor &shared();

    NotificationCenter &center() { return m_center; }

    // A bus is connected and the signal subscribed.
    bool isWatching() const { return m_isWatching; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    NotificationCenter m_center;
    QDBusConnection m_bus;
    bool m_isWatching = false;
};
