// The sleep monitor on a bus of the test's own, where the test plays
// logind (owning its name) and an impostor sending the same signal.
#include "platform/power/system_sleep_monitor.h"
#include "tests/support/bounds.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// A dbus-daemon on a socket in a temporary folder, killed at the end.
class PrivateBus final
{
public:
    // Leaves address empty when the program is missing or does not come up in time. The tests take
    // an empty address as the sign to skip, so it must be checked before connect is called.
    PrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return;
        address = QStringLiteral("unix:path=%1/bus").arg(m_folder.path());
        // With --nofork the daemon stays the direct child of m_daemon, so the destructor can kill
        // it. With --print-address it writes a line once it has its address, and the wait for
        // readable output below relies on that line.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address,
                QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(Bounds::hangMs) || !m_daemon.waitForReadyRead(Bounds::hangMs))
            address.clear();
    }
    ~PrivateBus()
    {
        // The wait reaps the daemon before the members go. m_daemon is declared after m_folder and
        // so is destroyed first, which keeps the socket's folder in place until the process has
        // ended.
        m_daemon.kill();
        m_daemon.waitForFinished(Bounds::hangMs);
    }

    // Qt keeps connections by name, so each new name yields a separate peer with its own unique
    // bus name. That is how one process can play monitor, logind and impostor at once.
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(address, name); }

    QString address;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

void sendPrepareForSleep(QDBusConnection &connection, bool start)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(SystemSleepMonitor::loginPath, SystemSleepMonitor::loginInterface, QStringLiteral("PrepareForSleep"));
    signal << start;
    ASSERT_TRUE(connection.send(signal));
}

struct Posted
{
    QStringList names;
    // The lambda captures this, so the object must stay where it is for as long as the center can
    // post.
    explicit Posted(NotificationCenter &center)
    {
        QObject::connect(&center, &NotificationCenter::posted, &center, [this](const QString &name, const QObject *) { names << name; });
    }
};

} // namespace

TEST(SystemSleepMonitor, TakesPrepareForSleepOnlyFromLogind)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to start";
    QDBusConnection watcherConnection = bus.connect(QStringLiteral("watcher"));
    QDBusConnection login = bus.connect(QStringLiteral("login"));
    QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(watcherConnection.isConnected() && login.isConnected() && impostor.isConnected());

    SystemSleepMonitor monitor(watcherConnection);
    ASSERT_TRUE(monitor.isWatching());
    Posted posted(monitor.center());

    // Nobody owns the name yet: nothing is taken.
    sendPrepareForSleep(impostor, true);
    // A signal that must not arrive cannot be waited for, so the event loop simply runs for a
    // fixed time.
    QTest::qWait(200);
    EXPECT_TRUE(posted.names.isEmpty());

    ASSERT_TRUE(login.registerService(SystemSleepMonitor::loginService));
    QTest::qWait(100); // the monitor learns the new owner
    sendPrepareForSleep(impostor, true);
    sendPrepareForSleep(login, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.names.isEmpty(); }, Bounds::hangMs));
    // A second signal, wrongly taken, gets time to show up before the list is compared as a whole.
    QTest::qWait(200);
    EXPECT_EQ(posted.names, QStringList {SystemSleepMonitor::willSleep});

    sendPrepareForSleep(impostor, false);
    sendPrepareForSleep(login, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.names.size() == 2; }, Bounds::hangMs));
    QTest::qWait(200);
    EXPECT_EQ(posted.names, (QStringList {SystemSleepMonitor::willSleep, SystemSleepMonitor::didWake}));

    // The names are global to the process, so they are given back for later use.
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    QDBusConnection::disconnectFromBus(QStringLiteral("login"));
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
}

TEST(SystemSleepMonitor, WithoutABusItWatchesNothing)
{
    // Qt returns an unconnected object here instead of failing, and the monitor has to accept it.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    SystemSleepMonitor monitor(none);
    EXPECT_FALSE(monitor.isWatching());
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}
