/*
 * Watches the bus connection and the X display independently and reports the first loss. Both
 * paths lead to end(), which emits ended() a single time. Losses found in the constructor are put
 * off to the event loop, because nobody can have connected to the signal before the constructor
 * returns.
 */
#include "KelvaneDockTile/session_watch.h"

#include "KelvaneDockTile/dock_tile_log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// What libdbus tells a connection of its own when the bus closed it.
const QString localPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString localInterface = QStringLiteral("org.freedesktop.DBus.Local");
const QString disconnectedMember = QStringLiteral("Disconnected");

} // namespace

SessionWatch::SessionWatch(const QDBusConnection &bus, bool busNamed, const QByteArray &display, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected() && busNamed) {
        QTimer::singleShot(0, this, [this] { end(QStringLiteral("The session bus is gone.")); });
    } else if (m_bus.isConnected()) {
        // The empty service name leaves the sender open: this message is made inside the process
        // and comes from no bus peer.
        m_watchesBus = m_bus.connect(QString(), localPath, localInterface, disconnectedMember, this, SLOT(busDisconnected()));
        if (!m_watchesBus)
            qCWarning(dockTileLog) << "Cannot watch the session bus connection.";
        // Lost before the watch began: nothing will announce it any more.
        else if (!m_bus.isConnected())
            QTimer::singleShot(0, this, &SessionWatch::busDisconnected);
    }

    if (display.isEmpty())
        return;
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect() reports failure through the connection's error state, not a null pointer, and
    // even a failed connection has to be released with xcb_disconnect().
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        QTimer::singleShot(0, this, [this] { end(QStringLiteral("The X display went away.")); });
        return;
    }
    m_display = connection;
    // The server closes the socket when it ends; nothing else arrives on it
    // but the rare event every client gets.
    m_displayNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_display), QSocketNotifier::Read);
    connect(m_displayNotifier.get(), &QSocketNotifier::activated, this, &SessionWatch::displayReadable);
}

SessionWatch::~SessionWatch()
{
    // The notifier goes first, because xcb_disconnect() closes the descriptor it listens on.
    m_displayNotifier.reset();
    if (m_display)
        xcb_disconnect(m_display);
}

void SessionWatch::busDisconnected()
{
    end(QStringLiteral("The session bus connection closed."));
}

void SessionWatch::displayReadable()
{
    // Polling makes xcb read the socket, which is how it notices the closing. Events left unread
    // could keep the notifier firing.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_display))
        std::free(event);
    if (!xcb_connection_has_error(m_display))
        return;
    // A closed socket stays readable, so the notifier would otherwise fire on every turn of the
    // loop.
    m_displayNotifier->setEnabled(false);
    end(QStringLiteral("The X display went away."));
}

void SessionWatch::end(const QString &reason)
{
    // Bus and display often go together; the later loss is swallowed here.
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT ended(reason);
}
