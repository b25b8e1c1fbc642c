/*
 * Recognises a versioned install by climbing from the executable towards the root until a
 * version-named folder has a sibling link "current" whose text is a version too. Launcher paths
 * then go through that link, or name the program file itself when no such layout is found.
 */
#include "platform/core/install_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

std::optional<InstallLayout> InstallLayout::of(const QString &executable)
{
    if (!executable.startsWith(u'/'))
        return std::nullopt;
    // The program may sit a few folders deep in its version ("bin/ombrix").
    constexpr int deepest = 4;
    QString inside = QFileInfo(executable).fileName();
    QDir folder = QFileInfo(executable).absoluteDir();
    for (int depth = 0; depth < deepest && !folder.isRoot(); ++depth) {
        const QString name = folder.dirName();
        QDir parent = folder;
        if (!parent.cdUp())
            break;
        // For "/opt/x/1.2.0/bin/ombrix", "bin" fails and is put before the program name; "1.2.0"
        // then matches if "/opt/x/current" reads as a version. The link may name another version
        // than this folder.
        if (isVersion(name) && isVersion(linkText(parent.filePath(QStringLiteral("current")))))
            return InstallLayout {.root = parent.absolutePath(), .version = name, .program = inside};
        inside = name + u'/' + inside;
        folder = parent;
    }
    return std::nullopt;
}

const std::optional<InstallLayout> &InstallLayout::thisProgram()
{
    static const std::optional<InstallLayout> layout = of(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    return layout;
}

QString InstallLayout::launcherPath()
{
    if (const auto &layout = thisProgram())
        return layout->currentProgram();
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString InstallLayout::launcherFolder()
{
    return QFileInfo(launcherPath()).path();
}

QString InstallLayout::linkText(const QString &path)
{
    char target[256];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // readlink cuts long text silently and adds no terminator, so a completely filled buffer is
    // treated as no link.
    return n > 0 && n < ssize_t(sizeof target) ? QFile::decodeName(QByteArray(target, n)) : QString();
}

bool InstallLayout::isVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(text).hasMatch();
}
