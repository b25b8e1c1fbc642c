/*
 * Plays a notification server over a connection of its own, opened by start() and dropped by
 * stop(). Calls from the bus arrive at the exported slots, where Notify() hands out ids and
 * appends to m_shown. Signals go the other way on the same connection, sent when the test asks for
 * them or in answer to CloseNotification().
 */
#include "tests/support/fake_notification_server.h"

#include "tests/support/test_bus.h"

#include <QDBusMessage>

namespace {

constexpr const char *service = "org.freedesktop.Notifications";
constexpr const char *path = "/org/freedesktop/Notifications";

} // namespace

FakeNotificationServer::FakeNotificationServer(TestBus &bus, QStringList capabilities)
    : m_bus(bus)
    , m_connection(QStringLiteral("unconnected"))
    , m_capabilities(std::move(capabilities))
{ }

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
}

bool FakeNotificationServer::start()
{
    stop();
    m_connection = m_bus.connect();
    // The name is requested only once the object is exported; if another owner holds it, the
    // connection stays open until the next stop().
    return m_connection.registerObject(QString::fromLatin1(path), this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(QString::fromLatin1(service));
}

void FakeNotificationServer::stop()
{
    // The placeholder connection counts as not connected, so stop() can run before start() or
    // twice.
    if (!m_connection.isConnected())
        return;
    m_connection.unregisterService(QString::fromLatin1(service));
    m_connection.unregisterObject(QString::fromLatin1(path));
    m_bus.disconnect(m_connection);
    m_connection = QDBusConnection(QStringLiteral("unconnected"));
}

void FakeNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(service), QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_connection.send(signal);
}

void FakeNotificationServer::closeNotification(uint id, uint reason)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(service), QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_connection.send(signal);
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
    const QStringList &actions, const QVariantMap &hints, int)
{
    // A replacement keeps its id but still adds an entry: Notify with 0 returns 1, then with 1
    // returns 1 again, and m_shown holds two.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    m_shown.append(Shown {id, appName, replacesId, summary, body, actions, hints});
    return id;
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Ombrix tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // 3 is the specification's reason for a notification closed by this call; the signal goes out
    // before the reply.
    closeNotification(id, 3);
}
