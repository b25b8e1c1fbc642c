#pragma once

#include <QDBusConnection>
#include <QUrl>

// Handing a file to another application the way the desktop offers it.
// Main thread only; never waits for the desktop.
namespace ShareFile {

// Asks the desktop portal (org.freedesktop.portal.OpenURI.OpenFile) to let
// the user choose an application for the file, passing the file itself as
// a read-only descriptor rather than its path. When no portal answers
// (none on the bus, or it refuses), shows the file in the file manager
// instead.
void share(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace ShareFile
