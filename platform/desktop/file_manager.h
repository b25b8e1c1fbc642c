#pragma once

#include <QDBusConnection>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <expected>

// Opening and revealing files the way the desktop does. Main thread only;
// no call waits for the desktop, nor reads the applications folders on the
// calling thread (a folder of thousands of entries takes a while). An
// outcome is a future, awaited through a watcher the waiting object owns
// (UtilityWork::whenFinished), so a caller released meanwhile hears
// nothing; the folder opens all the same.
namespace FileManager {

// Why no file manager showed a folder or a file.
struct Failure
{
    enum class Reason {
        noFileManager, // no application here opens folders
        notStarted, // those that do could not be started
    };

    Reason reason = Reason::noFileManager;
    QString application {}; // notStarted: the first file manager tried

    // What the user reads where the action was taken: what failed and what
    // to do, `folder` (as shown) being the one to open by other means.
    QString text(const QString &folder) const;

    bool operator==(const Failure &) const = default;
};

using Outcome = std::expected<void, Failure>;

// Opens the file with its default application: starts the desktop's
// opener (xdg-open from the user's PATH) in the user's environment
// (UserEnvironment). False when there is none or it did not start.
bool open(const QUrl &file);

// Opens a folder in the application that opens folders: the default one for
// "inode/directory" by the freedesktop.org MIME rules, else the next one
// that starts. The applications are read and started on a worker at
// user-initiated priority. Fails when none is installed or none starts; a
// program that starts and then fails is not seen.
QFuture<Outcome> openFolder(const QString &folder);

// Shows the file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems). When no file manager answers on
// the bus, opens the folder that holds it instead (openFolder). A URL that
// is no local file does nothing and ends at once as shown.
QFuture<Outcome> reveal(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace FileManager
