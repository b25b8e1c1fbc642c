#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Tells when the desktop session the helper serves is over: its session bus
// connection closed, or its X display went away. Either ends with the
// session (a logout, a private desktop torn down); a helper that stayed
// would only idle on as an orphan that nothing can reach. What was not
// there at the start (no bus, no display named) is not watched; what was
// named but is already gone (a helper started as its session ended) ends it
// at once. Main thread.
class SessionWatch final : public QObject
{
    Q_OBJECT

public:
    // Watches `bus` when it is connected, and the X display `display` (as
    // $DISPLAY names it) when it is named and opens, over a connection of
    // its own: the helper draws offscreen and holds none otherwise. A bus
    // that `busNamed` ($DBUS_SESSION_BUS_ADDRESS) but that is not
    // connected, or a named display that does not open, ends the watch in
    // the next turn of the event loop.
    SessionWatch(const QDBusConnection &bus, bool busNamed, const QByteArray &display, QObject *parent = nullptr);
    ~SessionWatch() override;

    bool watchesBus() const { return m_watchesBus; }
    bool watchesDisplay() const { return m_display != nullptr; }

Q_SIGNALS:
    // Once, with why, as a sentence for the log.
    void ended(const QString &reason);

private Q_SLOTS:
    void busDisconnected();

private:
    void displayReadable();
    void end(const QString &reason);

    QDBusConnection m_bus;
    bool m_watchesBus = false;
    xcb_connection_t *m_display = nullptr;
    std::unique_ptr<QSocketNotifier> m_displayNotifier;
    bool m_ended = false;
};
