#pragma once

#include <QString>

#include <sys/types.h>

// Who a process is, read from /proc: the stand-in for an application's
// bundle identifier. Everything read is untrusted text; identifiers keep
// only the characters an application id may hold.
struct ApplicationIdentity
{
    QString flatpakID; // "org.mozilla.firefox"
    QString desktopID; // the .desktop file id without ".desktop"
    QString executableName; // the program file's name, else the process name

    // The Flatpak app id, else the .desktop id, else the executable name.
    QString bundleIdentifier() const;

    // Reads what the caller may read of the process; a process of another
    // user gives what its cgroup and name reveal. `procRoot` is "/proc"
    // except in tests.
    static ApplicationIdentity read(pid_t pid, const QString &procRoot = QStringLiteral("/proc"));

    // The application id in a systemd unit name of the desktop's launchers:
    // "app[-<launcher>]-<id>[@<random>].service" or
    // "app[-<launcher>]-<id>-<random>.scope". `launcher` is set when present.
    static QString applicationIDFromUnit(const QString &unit, QString *launcher = nullptr);

    bool operator==(const ApplicationIdentity &) const = default;
};
