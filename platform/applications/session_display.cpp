/*
 * Turns a DISPLAY value into host, number and, for a local display, the identity of its socket
 * file, and decides whether two such values mean one server. fromName() fills the fields that
 * sameServer() compares.
 */
#include "platform/applications/session_display.h"

#include <QFile>

#include <sys/stat.h>

#include <cctype>

namespace {

// Where libxcb and Xlib connect for a local display number.
QString socketPath(const QString &root, int number)
{
    return root + QStringLiteral("/tmp/.X11-unix/X") + QString::number(number);
}

} // namespace

bool SessionDisplay::sameServer(const SessionDisplay &other) const
{
    if (!isSet() || !other.isSet())
        return isSet() == other.isSet();
    // Device and inode together identify a file, so ":0" and ":99" are equal when both paths lead
    // to one socket. If either socket was not found, host and number decide.
    if (host.isEmpty() && other.host.isEmpty() && socketInode != 0 && other.socketInode != 0)
        return socketDevice == other.socketDevice && socketInode == other.socketInode;
    return host == other.host && number == other.number;
}

SessionDisplay SessionDisplay::fromName(QByteArrayView value, const QString &root)
{
    SessionDisplay display;
    const QByteArray name = value.toByteArray();
    const qsizetype colon = name.lastIndexOf(':');
    if (colon < 0)
        return display;
    QByteArray host = name.left(colon);
    // "protocol/host": only the host tells the server.
    host = host.mid(host.lastIndexOf('/') + 1);
    QByteArray number = name.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    bool ok = false;
    const int parsed = number.toInt(&ok);
    // toInt() also accepts a leading sign or blank, hence the digit test: ":+1" stays unset. The
    // empty test must come before front().
    if (!ok || parsed < 0 || number.isEmpty() || !std::isdigit(static_cast<unsigned char>(number.front())))
        return display;
    display.number = parsed;
    // "unix" leaves the host empty, so its socket is looked up below.
    if (host != "unix")
        display.host = QString::fromUtf8(host).toLower();
    if (display.host.isEmpty()) {
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(socketPath(root, parsed)).constData(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            display.socketDevice = status.st_dev;
            display.socketInode = status.st_ino;
        }
    }
    return display;
}

SessionDisplay SessionDisplay::current()
{
    return fromName(qgetenv("DISPLAY"), QString());
}
