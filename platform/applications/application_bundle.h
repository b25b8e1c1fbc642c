#pragma once

#include <QString>

#include <expected>
#include <optional>

// What stands in for an application bundle: an application's desktop entry
// (its id is the bundle identifier; a Flatpak's exported entry carries the
// Flatpak id), or a Steam app's manifest (identifier
// "com.valvesoftware.steam.app.<appid>"). Any thread; reads the disk afresh.
struct ApplicationBundle
{
    enum class Kind { desktopEntry, steamApp };

    enum class Error {
        unreadable, // missing, a link loop, no permission, not a regular file, over 1 MiB
        malformed, // not a desktop entry or manifest, or no identifier
        notAnApplication, // a desktop entry whose Type is not "Application"
    };

    // The category of an entry whose Categories hold "Game", in the form
    // the detection rules test for.
    static constexpr const char *gamesCategory = "public.app-category.games";

    Kind kind = Kind::desktopEntry;
    QString path;
    QString bundleIdentifier;
    QString name; // Name for the user's language, else the file's name; a manifest's name
    std::optional<QString> category; // gamesCategory, else the Categories text; none without the key
    std::optional<QString> icon; // the Icon key: a theme icon name or an absolute path
    bool isHidden = false; // NoDisplay or Hidden: not meant for menus

    // A ".desktop" file or an "appmanifest_<appid>.acf".
    static std::expected<ApplicationBundle, Error> open(const QString &path);

    // The bundle the system knows for an identifier: a Steam app's manifest
    // in any library of the user's Steam, else the desktop entry of that id
    // in the application folders. `home` is the user's home folder.
    static std::optional<QString> locate(const QString &bundleIdentifier, const QString &home);

    bool operator==(const ApplicationBundle &) const = default;
};
