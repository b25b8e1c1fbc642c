/*
 * Writes the per-process files a /proc reader looks for into a temporary folder, with add()
 * composing their contents and write() creating the missing folders on the way.
 */
#include "tests/support/fake_proc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FakeProc::FakeProc() = default;

void FakeProc::write(pid_t pid, const QString &relativePath, const QByteArray &content)
{
    const QString path = m_folder.path() + u'/' + QString::number(pid) + u'/' + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

void FakeProc::add(const Process &process)
{
    // The parent follows the name and the state: pid 12, name program, parent 1 gives "12
    // (program) S 1 1 1 0 -1".
    write(process.pid, QStringLiteral("stat"),
        QByteArray::number(process.pid) + " (" + process.name + ") S " + QByteArray::number(process.parent) + " 1 1 0 -1\n");
    write(process.pid, QStringLiteral("comm"), process.name + '\n');
    write(process.pid, QStringLiteral("cgroup"),
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
            + (process.cgroup.isEmpty() ? QByteArray("init.scope") : process.cgroup) + '\n');
    write(process.pid, QStringLiteral("environ"), process.environment);
    write(process.pid, QStringLiteral("cmdline"), process.commandLine);
    // Left out when empty, so a reader finds no file rather than an empty one.
    if (!process.flatpakInfo.isEmpty())
        write(process.pid, QStringLiteral("root/.flatpak-info"), process.flatpakInfo);
    if (!process.executable.isEmpty())
        QFile::link(process.executable, m_folder.path() + u'/' + QString::number(process.pid) + QStringLiteral("/exe"));
}
