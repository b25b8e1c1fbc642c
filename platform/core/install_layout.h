#pragma once

#include <QString>

#include <optional>

// An install the updater owns: every version in a folder of its own under
// one root, and a link "current" naming the one that runs,
//   <root>/1.2.0/bin/ombrix
//   <root>/current -> 1.2.0
// Launchers, the autostart entry and relaunches name the program through
// "current", so they survive the next update; the kernel reports the
// running program by its resolved, versioned path.
struct InstallLayout
{
    QString root; // absolute, without a trailing slash
    QString version; // the version folder's name
    QString program; // the program's path inside a version folder, "bin/ombrix"

    QString versionFolder() const { return root + u'/' + version; }
    QString currentLink() const { return root + QStringLiteral("/current"); }
    // The program as launchers name it.
    QString currentProgram() const { return currentLink() + u'/' + program; }

    // The layout `executable` (an absolute, resolved path) lies in: a folder
    // named like a version ("1.2.0") whose parent holds a link "current" to a
    // plain folder name; none for anything else (a build tree).
    static std::optional<InstallLayout> of(const QString &executable);
    // This process's layout, from /proc/self/exe; read once.
    static const std::optional<InstallLayout> &thisProgram();

    // This program's path for launchers: through "current" in an install,
    // else the program file itself.
    static QString launcherPath();
    // The folder of launcherPath().
    static QString launcherFolder();

    // A symbolic link's own text ("1.2.0"), empty when `path` is no link.
    static QString linkText(const QString &path);

    // A version text: one to four dot-separated numbers.
    static bool isVersion(const QString &text);

    bool operator==(const InstallLayout &) const = default;
};
