#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TestBus;

// A desktop notification server for tests: owns org.freedesktop.Notifications
// on a test bus through a connection of its own, records what it is asked to
// show and answers the way a desktop does. Main thread.
class FakeNotificationServer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(
        TestBus &bus, QStringList capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});
    ~FakeNotificationServer() override;

    // Takes the name; false when another connection holds it.
    bool start();
    // Gives the name up and leaves the bus, as a server that quits.
    void stop();

    QString uniqueName() const { return m_connection.baseService(); }
    const QList<Shown> &shown() const { return m_shown; }

    // Reports the user's choice or a closed notification, as the server does.
    void invokeAction(uint id, const QString &actionKey);
    void closeNotification(uint id, uint reason = 2);

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    void CloseNotification(uint id);

private:
    TestBus &m_bus;
    QDBusConnection m_connection;
    QStringList m_capabilities;
    QList<Shown> m_shown;
    uint m_lastId = 0;
};
