#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A /proc-like folder for what a real process cannot show here (a Flatpak
// sandbox, a launcher's systemd scope): each process a folder with the files
// the identity resolver reads. Owned by this user.
class FakeProc final
{
public:
    struct Process
    {
        pid_t pid = 0;
        pid_t parent = 1;
        QByteArray name = "program"; // comm
        QByteArray cgroup {}; // unit name only: "app-gnome-steam-12.scope"
        QByteArray environment {}; // "A=1\0B=2\0"
        QString executable {}; // target of the exe link; empty: none
        QByteArray commandLine {};
        QByteArray flatpakInfo {};
    };

    FakeProc();
    QString path() const { return m_folder.path(); }
    void add(const Process &process);
    void write(pid_t pid, const QString &relativePath, const QByteArray &content);

private:
    QTemporaryDir m_folder;
};
