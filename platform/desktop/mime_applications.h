#pragma once

#include "platform/applications/application_folders.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// An application that opens files of a type, from its desktop entry.
struct MimeApplication
{
    QString desktopID {}; // without ".desktop"
    QString path {}; // the desktop entry
    QString name {}; // Name for the user's language
    std::optional<QString> icon {}; // a theme icon name or an absolute path
    QString exec {}; // the Exec value, general escapes resolved
    std::optional<QString> workingDirectory {}; // the Path key

    bool operator==(const MimeApplication &) const = default;
};

// The applications that open a file type, as the freedesktop.org MIME
// applications rules give them, and opening a file in one of them. Any
// thread for the list; every file it reads is bounded and never blocks.
namespace MimeApplications {

// Where the lists and entries are read.
struct Places
{
    QStringList configFolders; // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS (default /etc/xdg)
    ApplicationFolders applications; // the user's folders, then the system's, highest precedence first
    QStringList desktops; // $XDG_CURRENT_DESKTOP's names, lower case
    QStringList searchPath; // the user's $PATH, where programs named without a folder are found

    // From the environment, with `home` standing for the user's home
    // folder; the search path from the user's own (UserEnvironment), the
    // one the programs started get.
    static Places fromEnvironment(const QString &home);

    bool operator==(const Places &) const = default;
};

// The applications associated with `mimeType`, the default first. The
// associations: each mimeapps.list's [Added Associations] (from the user's
// configuration down to the system's data folders; a data folder's list
// reaching only its own entries and lower ones), then the entries whose
// MimeType lists the type (a folder's mimeinfo.cache names them where it
// has one), less what a [Removed Associations] of higher or equal
// precedence removes. The default: the first associated entry that a
// [Default Applications] names, the lists read in order (the desktop's own
// "<desktop>-mimeapps.list" before each plain one); else the first
// association. An id names the entry found first in the folders; a Hidden
// one there is deleted, one with NoDisplay still opens files. Entries that
// are not applications, run in a terminal, or whose program (TryExec, and
// Exec's) is not an executable file are left out.
std::vector<MimeApplication> forType(const QString &mimeType, const Places &places);

// Starts `application` with `file` (an absolute path) as its Exec asks,
// the arguments handed over as they are, never through a shell: its
// program looked up in `searchPath` (the one forType checked it in), in the
// user's environment (UserEnvironment), not this program's. False when the
// command does not read or the program does not start.
bool open(const MimeApplication &application, const QString &file, const QStringList &searchPath);
// The same in `environment`, taken on the main thread beforehand: a worker
// that starts the program must not read the process's own environment,
// which only the main thread may change.
bool open(const MimeApplication &application, const QString &file, const QStringList &searchPath, const QProcessEnvironment &environment);

} // namespace MimeApplications
