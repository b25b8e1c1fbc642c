#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

// One button of a notification: the identifier reported back when it is
// chosen, and the title shown on it.
struct NotificationAction
{
    QString identifier;
    QString title;
    bool operator==(const NotificationAction &) const = default;
};

// What to show. The body is plain text: it is escaped here for servers that
// render markup.
struct NotificationRequest
{
    // A later request with the same identifier replaces the notification
    // while it is still shown.
    QString identifier;
    QString title;
    QString body;
    // Sent as the "category" hint; empty sends none.
    QString category;
    // Buttons, in order. A notification with buttons also reports a click on
    // its body, as `defaultActionIdentifier`.
    QList<NotificationAction> actions;
    // Kept in this process, never sent: handed back with the user's answer,
    // so nothing another bus client says can change what an answer refers to.
    QVariantMap userInfo;
    // The theme's "new message" sound; otherwise the server is asked to stay
    // silent.
    bool playsSound = false;
};

// Desktop notifications over the session bus's notification server
// (org.freedesktop.Notifications). Main thread only; nothing here blocks:
// every bus call is asynchronous and reports on the main thread.
//
// Answers from the server (a chosen action, a closed notification) are
// trusted only when they come from the bus connection that issued the
// notification's id, while that connection still owns the server's name,
// and only for ids posted here. A server that goes away takes its ids with
// it; a new server starts with none.
class DesktopNotifications final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *serviceName = "org.freedesktop.Notifications";
    // The action identifier of a click on the notification itself.
    static constexpr const char *defaultActionIdentifier = "default";

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification server answers on the bus. `done` runs on the
    // main thread with the server's answer, or the reason there is none.
    void checkServer(std::function<void(std::expected<void, QString>)> done);

    // Shows a notification. `done` runs on the main thread, with the reason
    // when the server did not take it.
    void add(const NotificationRequest &request, std::function<void(std::expected<void, QString>)> done = {});

    // Notifications posted here that the server still shows.
    qsizetype openCount() const { return m_open.size(); }

    // How long a bus call may take before it counts as unanswered.
    static constexpr int callTimeoutMilliseconds = 5000;

Q_SIGNALS:
    // The user chose an action (or clicked the notification) of a
    // notification posted here. `userInfo` is the request's own.
    void responded(const QString &actionIdentifier, const QVariantMap &userInfo);
    // The server's name changed hands: it went away, or a server appeared.
    void serverChanged(bool present);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    struct Posted
    {
        QString issuer; // unique bus name of the server that assigned the id
        QString identifier;
        QVariantMap userInfo;
    };

    void onOwnerChanged(const QString &newOwner);
    const Posted *trusted(uint id, const QDBusMessage &message) const;

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    QHash<uint, Posted> m_open;
    // Whether the current server renders markup in bodies, once it has said.
    std::optional<bool> m_bodyMarkup;
};
