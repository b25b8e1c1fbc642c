/*
 * Posts notifications to the desktop's server over D-Bus and passes the user's answers on as
 * signals. checkServer() and add() send asynchronous calls through whenAnswered(); add() records
 * an accepted notification in m_open under the server's id, and incoming signals are looked up
 * there. m_bodyMarkup keeps what checkServer() learnt and decides whether add() escapes the body.
 * A new owner of the service name clears both, so checkServer() has to be answered again before a
 * body goes out unescaped.
 */
#include "platform/desktop/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace {

constexpr const char *objectPath = "/org/freedesktop/Notifications";
constexpr const char *interfaceName = "org.freedesktop.Notifications";
constexpr const char *applicationName = "Ombrix";
constexpr const char *newMessageSound = "message-new-instant";

// Makes one pass over the source text, so the "&" of an entity just added is not escaped again.
QString escapedMarkup(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            result += QStringLiteral("&amp;");
        else if (c == u'<')
            result += QStringLiteral("&lt;");
        else if (c == u'>')
            result += QStringLiteral("&gt;");
        else
            result += c;
    }
    return result;
}

QDBusMessage methodCall(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifications::serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(interfaceName), QString::fromLatin1(method));
}

// Runs `handle` with the reply on the main thread once the call ends; the
// watcher goes with it. Nothing runs when `context` is gone by then.
template<typename Handle> void whenAnswered(QObject *context, const QDBusPendingCall &call, Handle handle)
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, handle = std::move(handle)] {
        // Deletion waits for the event loop, so the watcher is still there for the handler, which
        // reads the reply from it.
        watcher->deleteLater();
        handle(*watcher);
    });
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    const QString service = QString::fromLatin1(serviceName);
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) { onOwnerChanged(newOwner); });

    // Answers are taken from any sender and judged by `trusted` alone: one
    // check, in our hands, for broadcasts and for signals addressed to us.
    m_bus.connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    // The trailing QDBusMessage parameter receives the signal itself, from which trusted() takes
    // the sender.
    m_bus.connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QStringLiteral("NotificationClosed"),
        this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

DesktopNotifications::~DesktopNotifications()
{
    m_bus.disconnect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.disconnect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QStringLiteral("NotificationClosed"),
        this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

void DesktopNotifications::checkServer(std::function<void(std::expected<void, QString>)> done)
{
    if (!m_bus.isConnected()) {
        done(std::unexpected(
            m_bus.lastError().message().isEmpty() ? QStringLiteral("Not connected to the session bus.") : m_bus.lastError().message()));
        return;
    }
    // A server that stays silent ends in an error reply at the timeout, so `done` still runs. It
    // does not run when this object is destroyed first.
    whenAnswered(this, m_bus.asyncCall(methodCall("GetCapabilities"), callTimeoutMilliseconds),
        [this, done = std::move(done)](QDBusPendingCallWatcher &call) {
            const QDBusPendingReply<QStringList> reply = call;
            if (reply.isError()) {
                done(std::unexpected(reply.error().message()));
                return;
            }
            // Set only by a good reply; after a failed call an earlier answer stays in force.
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            done({});
        });
}

void DesktopNotifications::add(const NotificationRequest &request, std::function<void(std::expected<void, QString>)> done)
{
    if (!done)
        done = [](std::expected<void, QString>) {};
    if (!m_bus.isConnected()) {
        done(std::unexpected(QStringLiteral("Not connected to the session bus.")));
        return;
    }

    // 0 asks for a new notification; the id of one still open under the same identifier has the
    // server replace it.
    uint replaces = 0;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->identifier == request.identifier) {
            replaces = it.key();
            break;
        }
    }

    // The list alternates identifier and title. The default identifier goes first under the first
    // action's title, so one action makes four strings, and no actions leave the list empty.
    QStringList actions;
    if (!request.actions.isEmpty())
        actions << QString::fromLatin1(defaultActionIdentifier) << request.actions.first().title;
    for (const NotificationAction &action : request.actions)
        actions << action.identifier << action.title;

    QVariantMap hints;
    if (!request.category.isEmpty())
        hints.insert(QStringLiteral("category"), request.category);
    if (request.playsSound)
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(newMessageSound));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    // Until the server has said it shows bodies as plain text, assume it
    // renders markup: an unescaped "<" could hide or restyle the text.
    const QString body = m_bodyMarkup == false ? request.body : escapedMarkup(request.body);

    QDBusMessage call = methodCall("Notify");
    // The order and types are those of the Notify method, so `replaces` has to stay a uint. The
    // empty string is the icon, and -1 leaves the display time to the server.
    call << QString::fromLatin1(applicationName) << replaces << QString() << request.title << body << actions << hints << -1;

    whenAnswered(
        this, m_bus.asyncCall(call, callTimeoutMilliseconds), [this, request, done = std::move(done)](QDBusPendingCallWatcher &pending) {
            const QDBusPendingReply<uint> reply = pending;
            if (reply.isError()) {
                done(std::unexpected(reply.error().message()));
                return;
            }
            // The reply may carry another id than the one replaced: with an identifier open as 7
            // and a reply of 9, entry 7 goes and 9 stays, so an identifier keeps a single entry.
            m_open.removeIf([&](const auto &entry) { return entry.value().identifier == request.identifier; });
            // The issuer is the unique bus name that sent the reply, not the well-known name the
            // call went to; signals carry the unique name too.
            m_open.insert(reply.value(), Posted {reply.reply().service(), request.identifier, request.userInfo});
            done({});
        });
}

// Gives the entry a signal speaks of, or null unless the id is open and the sender is the
// connection that issued it. The pointer leads into m_open and holds only until that changes.
const DesktopNotifications::Posted *DesktopNotifications::trusted(uint id, const QDBusMessage &message) const
{
    const auto it = m_open.constFind(id);
    if (it == m_open.cend() || message.service().isEmpty() || message.service() != it->issuer)
        return nullptr;
    return &*it;
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey, const QDBusMessage &message)
{
    if (const Posted *posted = trusted(id, message)) {
        const QVariantMap userInfo = posted->userInfo; // a receiver may post again and rehash
        Q_EMIT responded(actionKey, userInfo);
    }
}

void DesktopNotifications::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    // An action leaves its entry in place, so several on one notification get through; after this
    // removal, later signals for the id find nothing and are dropped.
    if (trusted(id, message))
        m_open.remove(id);
}

void DesktopNotifications::onOwnerChanged(const QString &newOwner)
{
    // Ids belong to the server that gave them out.
    m_open.clear();
    // Back to unknown rather than false: the next server may render markup, so bodies are escaped
    // until it has answered.
    m_bodyMarkup.reset();
    // Emitted last, so a receiver that calls checkServer() or add() at once starts from the
    // cleared state.
    Q_EMIT serverChanged(!newOwner.isEmpty());
}
