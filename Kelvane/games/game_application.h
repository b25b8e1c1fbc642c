#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>
#include <vector>

// A value snapshot of one running application. An application is a
// process that owns a client window, or a process of this user that leads
// an application with a Flatpak id or a desktop entry. Equal when all fields
// are equal.
struct GameApplication
{
    QString name; // the resolver's name; else the bundle identifier; else "Application"
    std::optional<QString> bundleIdentifier; // case kept
    std::optional<QString> bundleURL; // the path of its desktop entry or Steam manifest
    std::optional<QString> executableURL; // the path of /proc/<pid>/exe
    QStringList commandLine; // its arguments, argv[0] first; empty when not known
    pid_t processIdentifier = 0;
    bool isRegular = false; // owns a normal window the taskbar shows
    bool isActive = false; // owns the window manager's active window

    // The running applications other than this program, in process id
    // order. Reads the X server and /proc: blocks for a few milliseconds,
    // so the detector calls it off the main thread. Any thread.
    static std::vector<GameApplication> running();

    bool operator==(const GameApplication &) const = default;
};
