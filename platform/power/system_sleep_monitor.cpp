#include "platform/power/system_sleep_monitor.h"

SystemSleepMonitor::SystemSleepMonitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Naming the service makes Qt match the sender against the name's
    // current owner (and follow a change of owner), not just the name.
    m_isWatching = m_bus.isConnected()
        && m_bus.connect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

SystemSleepMonitor &SystemSleepMonitor::shared()
{
    // Kept to the end of the process, past the application object, and
    // never torn down while the bus connection may still deliver.
    static auto *monitor = new SystemSleepMonitor(QDBusConnection::systemBus());
    return *monitor;
}

void SystemSleepMonitor::prepareForSleep(bool start)
{
    m_center.post(start ? willSleep : didWake, this);
}
