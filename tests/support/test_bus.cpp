/*
 * Runs a private dbus-daemon for one test and hands out connections to it. The constructor writes
 * a configuration into a temporary folder, starts the daemon with a socket in that same folder and
 * reads back the address it prints. connect() opens connections to this address and notes their
 * names, so that disconnect() or the destructor can close them. A failed step leaves its reason in
 * failure() and no address, so check failure() before calling connect().
 */
#include "tests/support/test_bus.h"
#include "tests/support/bounds.h"

#include <QFile>

namespace {

QString nextConnectionName()
{
    // Qt keeps D-Bus connections by name for the whole process, so the count is shared by all
    // buses: a repeated name would give back the old connection instead of a new one.
    static int count = 0;
    return QStringLiteral("test-bus-connection-%1").arg(++count);
}

} // namespace

TestBus::TestBus()
{
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_folder.filePath(QStringLiteral("bus")))
                   .toUtf8());
    // Closing flushes the buffered text, so the daemon started next reads the whole configuration.
    file.close();

    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(Bounds::hangMs)) {
        m_failure = QStringLiteral("dbus-daemon did not start");
        return;
    }
    // A read may bring only part of a line; wait on until it is complete, or until a wait fails.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(Bounds::hangMs)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_failure = QStringLiteral("dbus-daemon gave no address");
}

TestBus::~TestBus()
{
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(Bounds::hangMs);
}

QDBusConnection TestBus::connect()
{
    const QString name = nextConnectionName();
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

void TestBus::stop()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(Bounds::hangMs);
}

void TestBus::disconnect(const QDBusConnection &connection)
{
    // Forgotten here, so the destructor does not close the same name again.
    m_connections.removeOne(connection.name());
    QDBusConnection::disconnectFromBus(connection.name());
}
