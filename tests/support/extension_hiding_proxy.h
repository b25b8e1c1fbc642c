#pragma once

#include <QByteArray>
#include <QString>

#include <thread>

// A way to a test's X server on which one extension seems missing, as on a
// server built without it: a proxy on a display of its own that passes
// everything on both ways, and answers "not present" when a client asks for
// the extension by name. Clients of this machine's byte order only.
class ExtensionHidingProxy final
{
public:
    // Forwards to the X server `display` (":N"), hiding `extension`
    // ("XInputExtension").
    ExtensionHidingProxy(const QString &display, const QByteArray &extension);
    ~ExtensionHidingProxy();

    ExtensionHidingProxy(const ExtensionHidingProxy &) = delete;
    ExtensionHidingProxy &operator=(const ExtensionHidingProxy &) = delete;

    // Empty when the proxy listens, else why it does not.
    const QString &failure() const { return m_failure; }
    // ":N", for clients.
    const QString &name() const { return m_name; }

private:
    void run();

    int m_serverNumber = -1;
    QByteArray m_extension;
    QString m_name;
    QString m_failure;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};
