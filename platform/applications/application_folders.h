#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where desktop entries live: the "applications" folders of the XDG data
// folders and of Flatpak's exports. Any thread.
struct ApplicationFolders
{
    QStringList system; // $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then Flatpak's system exports
    QStringList user; // $XDG_DATA_HOME (default ~/.local/share), then Flatpak's user exports

    // From the environment, with `home` standing for the user's home folder.
    static ApplicationFolders fromEnvironment(const QString &home);

    // The desktop file with this id, the user's folders first (they override
    // the system's): "<folder>/<id>.desktop", or one subfolder spelled by a
    // dash ("kde4-foo" → "kde4/foo.desktop"). An id that could reach outside
    // the folders ("..", "/") finds nothing.
    std::optional<QString> find(const QString &desktopID) const;

    // The id of a desktop file: its path below the nearest folder named
    // "applications", "/" replaced by "-", without ".desktop"; outside such
    // a folder its file name without ".desktop".
    static QString desktopID(const QString &path);

    // Characters an application id may hold (reverse-DNS names, desktop
    // file names, Steam ids): letters, digits, "." "_" "-" ; 1 to 255 of them.
    static bool isValidID(const QString &id);

    bool operator==(const ApplicationFolders &) const = default;
};
