#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>

class QDBusServiceWatcher;
class TestBus;

// Where a registered StatusNotifierItem lives.
struct StatusNotifierItemAddress
{
    QString service;
    QString path;

    bool operator==(const StatusNotifierItemAddress &) const = default;
};

// A tray host's watcher for tests: owns "org.kde.StatusNotifierWatcher" on a
// test bus through a connection of its own and keeps the items that register,
// dropping one when its bus name goes, as a desktop's watcher does.
//
// It answers on a thread of its own: Qt's tray code asks the watcher with
// blocking calls from the main thread, which a watcher served there could
// never answer. Its accessors are for the main thread.
class StatusNotifierWatcher final
{
public:
    using Item = StatusNotifierItemAddress;

    explicit StatusNotifierWatcher(TestBus &bus);
    ~StatusNotifierWatcher();

    StatusNotifierWatcher(const StatusNotifierWatcher &) = delete;
    StatusNotifierWatcher &operator=(const StatusNotifierWatcher &) = delete;

    // Takes the name; false when another connection holds it.
    bool start();
    // Gives the name up and leaves the bus, as a tray host that quits; its
    // items are forgotten.
    void stop();

    // The live items, oldest first.
    QList<Item> items() const;
    // RegisterStatusNotifierItem calls so far, repeated ones included.
    int registrations() const;

    // What the watcher's thread and the accessors share.
    struct State
    {
        mutable std::mutex mutex;
        QList<Item> items;
        int registrations = 0;
    };

private:
    TestBus &m_bus;
    QDBusConnection m_connection;
    QThread m_thread;
    QObject m_context; // on m_thread
    QObject *m_service = nullptr; // a StatusNotifierWatcherService on m_thread, while started
    std::shared_ptr<State> m_state;
};

// The watcher's D-Bus object, on the watcher's thread. Its members keep the
// protocol's names.
class StatusNotifierWatcherService final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    StatusNotifierWatcherService(const QDBusConnection &connection, std::shared_ptr<StatusNotifierWatcher::State> state);

    QStringList registeredStatusNotifierItems() const;
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    void serviceGone(const QString &service);

    std::shared_ptr<StatusNotifierWatcher::State> m_state;
    QDBusServiceWatcher *m_owners; // child
};
