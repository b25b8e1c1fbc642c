#pragma once

#include "platform/applications/session_display.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// Who a process is: the one resolver of application identity, used for a
// running application, a window's owner, a scanned game and a chosen game
// alike, so all four meet under one bundle identifier. Everything read from
// /proc is untrusted text: identifiers keep only the characters an
// application id may hold, names lose control characters, and nothing read
// is ever run.
struct ApplicationIdentity
{
    pid_t pid = 0;
    pid_t parentPID = 0; // 0 when unknown
    bool isSameUser = false; // runs as this program's user: its environment was read
    QString flatpakID; // "org.mozilla.firefox"
    QString desktopID; // the .desktop file id without ".desktop"
    QString steamAppID; // "620", from the SteamAppId Steam gives a game it starts
    QString executablePath; // /proc/<pid>/exe; empty when it cannot be read
    QString processName; // the executable's file name, else the kernel's name of the process
    QString windowsProgramName; // a Wine process's Windows program ("Game.exe")
    SessionDisplay display; // the X server its environment names; unset for another user's

    // The bundle identifier: "com.valvesoftware.steam.app.<appid>" for a
    // Steam game, else the Flatpak id, else the desktop id; empty for none.
    // Steam comes first because its games run inside Steam's own scope (and
    // Flatpak sandbox), whose identity names Steam, not the game.
    QString bundleIdentifier() const;

    // The name to show: the bundle's name (desktop entry or Steam manifest),
    // else the window class, else a Wine process's Windows program, else the
    // process name.
    QString name(const QString &windowClass = {}) const;

    // A Wine loader runs this process (wine, wine64 and their preloaders).
    bool isWine() const;

    // The path is a loader of the distribution's own Wine, or of WineHQ's
    // packages: in /usr/lib/wine, /usr/lib/<arch>/wine or /opt/wine*, or in
    // the bin folder there. Launchers' builds and Proton live elsewhere.
    static bool isDistributionWineLoader(const QString &executablePath);

    // A browser window whose title, without the browser's own suffix, names
    // GeForce NOW shows a cloud-streamed game. Such a window counts as one
    // of the GeForce NOW streaming process, for detection and capture alike.
    bool streamsCloudGame(const QString &windowTitle) const;
    static constexpr const char *cloudStreamerBundleID = "com.nvidia.gfnpc.streamer";
    static constexpr const char *cloudStreamerName = "GeForce NOW";

    // The title without a browser's " - Google Chrome", " — Mozilla Firefox" ...
    static QString withoutBrowserSuffix(const QString &title);

    // Reads what the caller may read of the process: the environment and
    // the Flatpak sandbox only of a process of the same user, the cgroup,
    // name and command line of any. None when the process is gone.
    // `procRoot` is "/proc" except in tests.
    static std::optional<ApplicationIdentity> read(pid_t pid, const QString &procRoot = QStringLiteral("/proc"));

    // The path of the process's program (at most 4096 bytes); empty when it
    // cannot be read.
    static QString programPath(pid_t pid, const QString &procRoot = QStringLiteral("/proc"));

    // The process's arguments, argv[0] first, as its command line holds
    // them (compared, never run); empty when it cannot be read or is longer
    // than 64 KiB, since a part of it could match what the whole does not.
    static QStringList commandLine(pid_t pid, const QString &procRoot = QStringLiteral("/proc"));

    // The application id in a systemd unit name of the desktop's launchers:
    // "app[-<launcher>]-<id>[@<random>].service" or
    // "app[-<launcher>]-<id>-<random>.scope". `launcher` is set when present.
    static QString applicationIDFromUnit(const QString &unit, QString *launcher = nullptr);

    bool operator==(const ApplicationIdentity &) const = default;
};
