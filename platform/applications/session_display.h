#pragma once

#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

// The X server a process draws on, from the DISPLAY in its environment:
// what tells this session's programs from those of another X server of the
// same user (a second seat, a nested or remote session, another Xvfb).
// A local server is known by its socket as the process sees it, so a
// Flatpak sandbox, which reaches the host's server through a socket of its
// own number (":99"), still names the same server.
struct SessionDisplay
{
    QString host; // empty: this machine
    int number = -1; // -1: DISPLAY unset or not a display name
    dev_t socketDevice = 0; // 0 with inode 0: the socket was not found
    ino_t socketInode = 0;

    bool isSet() const { return number >= 0; }

    // Both name one server; two unset ones count as the same.
    bool sameServer(const SessionDisplay &other) const;

    // "[host]:number[.screen]" ("unix:0" is local too). `root` is the
    // folder the process sees as "/" ("/proc/<pid>/root"), where its local
    // socket is looked up.
    static SessionDisplay fromName(QByteArrayView value, const QString &root);

    // This process's own display.
    static SessionDisplay current();

    bool operator==(const SessionDisplay &) const = default;
};
