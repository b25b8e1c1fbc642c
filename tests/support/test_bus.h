#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A D-Bus message bus of one test's own: a real dbus-daemon with nothing to
// activate, so tests that own well-known names (a notification server, a
// file manager) can run side by side. Main thread.
class TestBus final
{
public:
    TestBus();
    ~TestBus();

    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    // Empty when the bus runs, else why it does not.
    const QString &failure() const { return m_failure; }
    const QString &address() const { return m_address; }

    // A new connection to this bus, with a unique name of its own; closed
    // when the bus goes.
    QDBusConnection connect();
    // Closes a connection made by connect().
    void disconnect(const QDBusConnection &connection);

    // Ends the daemon now, as at the end of a session, and waits until it
    // is gone.
    void stop();

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_failure;
    QStringList m_connections;
};
