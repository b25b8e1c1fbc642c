/*
 * Keeps one shown folder and at most one picked subfolder of it, both as cleaned local URLs, so a
 * plain comparison tells whether anything changed. Entering a folder ends any naming and drops the
 * pick before the shown folder is swapped. A new folder is made on disk inside the shown one and
 * then picked through the same check as any other subfolder. Signals go out only when the value
 * behind them changes.
 */
#include "Kelvane/app/dialogs/folder_browser_model.h"

#include "platform/files/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

QUrl folderUrl(const QString &path)
{
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

} // namespace

FolderBrowserModel::FolderBrowserModel(const QUrl &startFolder, QObject *parent)
    : QObject(parent)
{
    QString path = startFolder.isLocalFile() ? QDir::cleanPath(startFolder.toLocalFile()) : QString();
    // Climbs one level per turn: "/home/a/gone/x" with only "/home/a" there stops at "/home/a". A
    // path that is its own parent ends the climb empty, which means home.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).absolutePath();
        path = up == path ? QString() : up;
    }
    m_folder = folderUrl(path.isEmpty() ? QDir::homePath() : path);
}

QUrl FolderBrowserModel::parentFolder() const
{
    const QString path = m_folder.toLocalFile();
    const QString up = QFileInfo(path).absolutePath();
    return up == path || path == u"/" ? QUrl() : folderUrl(up);
}

void FolderBrowserModel::enter(const QUrl &folder)
{
    if (!isFolder(folder))
        return;
    const QUrl clean = folderUrl(folder.toLocalFile());
    stopNaming();
    select({});
    if (clean == m_folder)
        return;
    m_folder = clean;
    Q_EMIT folderChanged();
    Q_EMIT selectedFolderChanged(); // the folder chosen changed with it
}

void FolderBrowserModel::goUp()
{
    // At the top the parent is an empty URL, which enter ignores.
    enter(parentFolder());
}

void FolderBrowserModel::select(const QUrl &folder)
{
    QUrl picked;
    if (isFolder(folder)) {
        const QString path = QDir::cleanPath(folder.toLocalFile());
        // Only a direct child counts: with "/a" shown, "/a/b" is picked and "/a/b/c" is not. The
        // second test keeps out "/", which is its own parent.
        if (QFileInfo(path).absolutePath() == m_folder.toLocalFile() && path != m_folder.toLocalFile())
            picked = folderUrl(path);
    }
    if (picked == m_selected)
        return;
    m_selected = picked;
    Q_EMIT selectedFolderChanged();
}

void FolderBrowserModel::startNaming()
{
    setError({});
    if (m_naming)
        return;
    m_naming = true;
    Q_EMIT isNamingChanged();
}

bool FolderBrowserModel::escapeNaming()
{
    if (!m_naming)
        return false;
    stopNaming();
    return true;
}

void FolderBrowserModel::stopNaming()
{
    setError({});
    if (!m_naming)
        return;
    m_naming = false;
    Q_EMIT isNamingChanged();
}

bool FolderBrowserModel::makeFolder(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    if (name.contains(u'/')) {
        setError(QStringLiteral("A folder name can't contain “/”."));
        return false;
    }
    if (name == u"." || name == u"..") {
        setError(QStringLiteral("A folder can't be named “.” or “..”."));
        return false;
    }
    const QString path = QDir(m_folder.toLocalFile()).filePath(name);
    // mkdir never replaces: whatever holds the name (a dangling link too) stays.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        // Read at once, since a later call may overwrite errno.
        const int error = errno;
        setError(error == EEXIST ? QStringLiteral("“%1” already exists here. Choose another name.").arg(name)
                                 : QStringLiteral("The folder could not be made: %1.").arg(FileSystem::errorText(error)));
        return false;
    }
    stopNaming();
    // Must follow the mkdir: select drops a path that is no folder on disk.
    select(folderUrl(path));
    return true;
}

void FolderBrowserModel::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT newFolderErrorChanged();
}
