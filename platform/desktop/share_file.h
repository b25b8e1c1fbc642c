#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

// Handing a file to another application the way the desktop offers it.
// Main thread only; never waits for the desktop.
namespace ShareFile {

// Asks the desktop portal (org.freedesktop.portal.OpenURI.OpenFile) to let
// the user choose an application for the file, passing the file itself as
// a read-only descriptor rather than its path. When no portal answers
// (none on the bus, or it refuses), `withoutPortal` runs on the main thread
// instead; when there is none, the file is shown in the file manager.
void share(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus(), std::function<void()> withoutPortal = {});

} // namespace ShareFile
