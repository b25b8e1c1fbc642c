/*
 * Opens a local file read-only and sends its descriptor to the desktop portal in an asynchronous
 * D-Bus call, with withoutPortal as the single way out when that can't be done. The fallback runs
 * before share() returns if the file doesn't open or the bus is down, and later, from the event
 * loop, if the call ends in an error.
 */
#include "platform/desktop/share_file.h"

#include "platform/desktop/file_manager.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace ShareFile {

void share(const QUrl &file, const QDBusConnection &bus, std::function<void()> withoutPortal)
{
    // For a URL that is not a local file nothing happens at all: withoutPortal is not run either.
    if (!file.isLocalFile())
        return;
    if (!withoutPortal)
        withoutPortal = [file, bus] { FileManager::reveal(file, bus); };
    // The portal takes the open file, so a sandboxed chooser needs no access
    // to our folders and no path is ever interpreted.
    const int fd = ::open(QFile::encodeName(file.toLocalFile()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !bus.isConnected()) {
        if (fd >= 0)
            ::close(fd);
        withoutPortal();
        return;
    }
    // The message carries the duplicate, so our own descriptor can be closed at once, before the
    // call is sent.
    const QDBusUnixFileDescriptor descriptor(fd); // keeps a duplicate
    ::close(fd);

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // "ask" requests the chooser even where a default application is set.
    call << QString() << QVariant::fromValue(descriptor) << QVariantMap {{QStringLiteral("ask"), true}};
    // Owned by the application object because share() returns before the reply; the handler
    // deletes it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, withoutPortal = std::move(withoutPortal)] {
        watcher->deleteLater();
        // Success means that the portal accepted the request. A user who then dismisses the
        // chooser does not trigger the fallback.
        if (watcher->isError())
            withoutPortal();
    });
}

} // namespace ShareFile
