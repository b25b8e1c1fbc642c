/*
 * Plays the tray host's side of the StatusNotifier protocol on a test bus. The main thread starts
 * and stops it through blocking calls onto a worker thread, where the service object lives and
 * answers D-Bus. Both sides meet in the shared State, under its mutex; registrations add items
 * there, and a bus name that disappears takes its items away.
 */
#include "tests/support/status_notifier_watcher.h"

#include "tests/support/test_bus.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace {

constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
constexpr const char *watcherPath = "/StatusNotifierWatcher";
constexpr const char *defaultItemPath = "/StatusNotifierItem";

QString entry(const StatusNotifierItemAddress &item)
{
    // An item is announced as name and path run together, such as ":1.42/StatusNotifierItem".
    return item.service + item.path;
}

} // namespace

StatusNotifierWatcher::StatusNotifierWatcher(TestBus &bus)
    : m_bus(bus)
    , m_connection(QStringLiteral("unconnected"))
    , m_state(std::make_shared<State>())
{
    m_thread.setObjectName(QStringLiteral("test.status-notifier-watcher"));
    // m_context has no work of its own: calls invoked on it run on the thread it belongs to,
    // through that thread's event loop.
    m_context.moveToThread(&m_thread);
    m_thread.start();
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    // Must come before quit(): stop() posts a blocking call, which would never return once the
    // event loop has ended.
    stop();
    m_thread.quit();
    m_thread.wait();
}

bool StatusNotifierWatcher::start()
{
    // Makes a repeated start() a fresh one, with a new connection and no items.
    stop();
    m_connection = m_bus.connect();
    // Made, registered and destroyed on its own thread, where it answers.
    bool registered = false;
    QMetaObject::invokeMethod(
        &m_context,
        [&] {
            // m_service is set before registration is tried, so stop() also cleans up after a
            // start() that returned false.
            auto *service = new StatusNotifierWatcherService(m_connection, m_state);
            m_service = service;
            // The object goes up before the name, so whoever sees the name appear can already call
            // it.
            registered = m_connection.registerObject(QString::fromLatin1(watcherPath), service,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties)
                && m_connection.registerService(QString::fromLatin1(watcherService));
        },
        Qt::BlockingQueuedConnection);
    return registered;
}

void StatusNotifierWatcher::stop()
{
    if (!m_service)
        return;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_connection.unregisterService(QString::fromLatin1(watcherService));
            m_connection.unregisterObject(QString::fromLatin1(watcherPath));
            // Deleted on its own thread, as a QObject with a child watching the bus must be.
            delete std::exchange(m_service, nullptr);
        },
        Qt::BlockingQueuedConnection);
    m_bus.disconnect(m_connection);
    m_connection = QDBusConnection(QStringLiteral("unconnected"));
    // Only the items are cleared; the registration count goes on over a restart.
    std::lock_guard lock(m_state->mutex);
    m_state->items.clear();
}

QList<StatusNotifierWatcher::Item> StatusNotifierWatcher::items() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy made under the lock, so the caller can go through it while the worker changes
    // the list.
    return m_state->items;
}

int StatusNotifierWatcher::registrations() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->registrations;
}

StatusNotifierWatcherService::StatusNotifierWatcherService(
    const QDBusConnection &connection, std::shared_ptr<StatusNotifierWatcher::State> state)
    : m_state(std::move(state))
    , m_owners(new QDBusServiceWatcher(QString(), connection, QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierWatcherService::serviceGone);
}

QStringList StatusNotifierWatcherService::registeredStatusNotifierItems() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList result;
    for (const StatusNotifierItemAddress &item : m_state->items)
        result << entry(item);
    return result;
}

void StatusNotifierWatcherService::RegisterStatusNotifierItem(const QString &name)
{
    // The argument is a bus name (the item at the usual path) or a path on
    // the caller's connection.
    const StatusNotifierItemAddress item = name.startsWith(QLatin1Char('/'))
        ? StatusNotifierItemAddress {message().service(), name}
        : StatusNotifierItemAddress {name, QString::fromLatin1(defaultItemPath)};
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->registrations;
        // A repeated registration has been counted by now, but adds no second item and sends no
        // second signal.
        if (m_state->items.contains(item))
            return;
        m_state->items << item;
    }
    // The lock is released by now, so the signal goes out without holding up the accessors.
    m_owners->addWatchedService(item.service);
    Q_EMIT StatusNotifierItemRegistered(entry(item));
}

void StatusNotifierWatcherService::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

void StatusNotifierWatcherService::serviceGone(const QString &name)
{
    m_owners->removeWatchedService(name);
    QList<StatusNotifierItemAddress> gone;
    {
        std::lock_guard lock(m_state->mutex);
        // Backwards, so that taking an item out does not shift those still to be checked;
        // prepending restores the order of registration. One bus name may have several items.
        for (qsizetype i = m_state->items.size() - 1; i >= 0; --i) {
            if (m_state->items[i].service == name)
                gone.prepend(m_state->items.takeAt(i));
        }
    }
    // Signalled after removal, so a host that asks for the list in response no longer finds them.
    for (const StatusNotifierItemAddress &item : gone)
        Q_EMIT StatusNotifierItemUnregistered(entry(item));
}
