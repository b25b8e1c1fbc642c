#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Steam on this computer: its installations, their game libraries (the
// "steamapps" folders) and the app manifests there, which stand in for the
// bundles of Steam games. A Steam app's identifier is
// "com.valvesoftware.steam.app.<appid>", the same for a running game (from
// its SteamAppId), a manifest found by a scan and a game the user chose.
// Any thread; every call reads the disk afresh.
namespace SteamLibrary {

inline constexpr const char *bundlePrefix = "com.valvesoftware.steam.app.";

// 1 to 10 decimal digits, not all zeros (0 marks a game Steam did not sell).
bool isAppID(const QString &text);
QString bundleIdentifier(const QString &appID);
// The app id of a Steam bundle identifier (prefix in lower case, as written).
std::optional<QString> appID(const QString &bundleIdentifier);

// "appmanifest_<appid>.acf"
bool isManifestFileName(const QString &fileName);

// The Steam installations under `home` (native, Debian's, Flatpak's) that
// exist, by their real paths, each once.
QStringList installations(const QString &home);

// The "steamapps" folders of the installations, then the further libraries
// each installation lists in its libraryfolders.vdf; each once.
QStringList libraries(const QString &home);

// The manifest of an app in any library, or none.
std::optional<QString> findManifest(const QString &appID, const QString &home);

} // namespace SteamLibrary

// One app manifest: "AppState" with "appid", "name" and "installdir".
struct SteamAppManifest
{
    enum class Error {
        unreadable, // missing, no permission, not a regular file, more than 1 MiB
        malformed, // not KeyValues text, no "AppState", no valid "appid"
    };

    QString appID;
    QString name; // "name"; else "installdir"; else the file's name without ".acf"
    QString installDir;

    static std::expected<SteamAppManifest, Error> read(const QString &path);

    bool operator==(const SteamAppManifest &) const = default;
};
