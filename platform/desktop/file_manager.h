#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>

// Opening and revealing files the way the desktop does. Main thread only;
// neither call waits for the desktop.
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
// that starts. Fails when none is installed or none starts; a program that
// starts and then fails is not seen.
Outcome openFolder(const QString &folder);

// Shows the file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems). When no file manager answers on
// the bus, opens the folder that holds it instead (openFolder). `done`, when
// given, gets the outcome on the main thread once it is known (without a
// bus connection, before this returns). A URL that is no local file does
// nothing.
void reveal(const QUrl &file, const QDBusConnection &bus = QDBusConnection::sessionBus(), std::function<void(Outcome)> done = {});

} // namespace FileManager
