/*
 * Creates files under a hidden, randomly tagged name, renames them to their final one when
 * complete, and removes those whose writer died. create() returns an open, locked descriptor; the
 * caller writes through it, hands it to publish() while still open, and then closes it. The lock
 * and the extended attribute carry the state between processes: removeAbandoned() deletes a file
 * only if it can take the lock and finds the mark, or the file system supports no marks.
 */
#include "platform/files/unfinished_file.h"

#include "platform/files/file_system.h"
#include "platform/files/marked_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UnfinishedFile {

namespace {

// The pattern in isUnfinishedName() spells this text out again, so the two must change together.
const QString marker = QStringLiteral(".partial-");

QString randomTag()
{
    // sizeof counts the closing NUL too, so bounded(63 - 1) picks an index from 0 to 61.
    // isUnfinishedName() accepts exactly this alphabet and six characters of it.
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return tag;
}

const MarkedFile::Mark mark {markName, "1"};

enum class Marking { marked, unmarked, unsupported };

Marking markingOf(int fd)
{
    const auto value = MarkedFile::attribute(fd, mark.name);
    if (value)
        return Marking::marked;
    // An error other than ENOTSUP counts as unmarked, so a file whose mark cannot be read is kept.
    return value.error() == ENOTSUP ? Marking::unsupported : Marking::unmarked;
}

struct DirectoryCloser
{
    void operator()(DIR *directory) const { ::closedir(directory); }
};

} // namespace

std::expected<Created, int> create(const QString &finalPath, mode_t mode)
{
    const QFileInfo target(finalPath);
    // Only the last suffix moves to the end: "clip.mov" becomes ".clip.partial-aB3dE9.mov", and
    // "a.tar.gz" has the stem "a.tar". Without a suffix the name ends in the tag, which
    // isUnfinishedName() does not match.
    const QString suffix = target.suffix();
    const QString stem = suffix.isEmpty() ? target.fileName() : target.completeBaseName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QLatin1Char('.') + stem + marker + randomTag();
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        const QString path = target.dir().filePath(name);
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with it
        // the lock, which could then outlive this writer.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(errno);
        }
        // Nobody else holds a lock on a file this new.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, since unlink() and close() may overwrite errno.
            const int error = errno;
            ::unlink(QFile::encodeName(path).constData());
            ::close(fd);
            return std::unexpected(error);
        }
        // Where the file system takes no mark, the name alone tells (see
        // removeAbandoned); a file left unmarked otherwise is only kept.
        (void)MarkedFile::setAttribute(fd, mark);
        return Created {fd, path};
    }
    return std::unexpected(EEXIST);
}

bool isUnfinishedName(const QString &name, const QString &extension)
{
    static const QRegularExpression shape(QStringLiteral("^\\..+\\.partial-[A-Za-z0-9]{6}\\.([^.]+)$"));
    const auto match = shape.match(name);
    return !extension.isEmpty() && match.hasMatch() && match.capturedView(1) == extension;
}

std::expected<void, int> publish(int fd, const QString &unfinishedPath, const QString &finalPath)
{
    // Complete, it is no longer ours to remove. Its lock keeps the clean-up
    // away until it has its name; a process killed in between leaves it
    // unmarked, so only kept.
    const bool wasMarked = MarkedFile::removeAttribute(fd, mark.name).has_value();
    if (auto moved = FileSystem::renameNoReplace(unfinishedPath, finalPath); !moved) {
        if (wasMarked)
            (void)MarkedFile::setAttribute(fd, mark);
        return moved;
    }
    const int folder = ::open(QFile::encodeName(QFileInfo(finalPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        // Some file systems cannot sync a folder; the rename itself stands.
        (void)::fsync(folder);
        ::close(folder);
    }
    return {};
}

Removal removeAbandoned(const QString &folder, const QString &extension)
{
    Removal removed;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return removed;
    // From here the DIR owns folderFd, which stays usable for openat() during the loop; only when
    // fdopendir() fails is it still ours to close.
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(folderFd));
    if (!directory) {
        ::close(folderFd);
        return removed;
    }
    while (const dirent *item = ::readdir(directory.get())) {
        const QByteArray raw(item->d_name);
        const QString name = QFile::decodeName(raw);
        // A name that changes when decoded and encoded again is skipped, since the QString
        // reported for it would not name the file.
        if (!isUnfinishedName(name, extension) || QFile::encodeName(name) != raw)
            continue;
        // O_NONBLOCK keeps open() from waiting for a writer when the name belongs to a FIFO.
        const int fd = ::openat(folderFd, raw.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened
        {
        };
        struct stat atName
        {
        };
        // Only a regular file of ours whose writer no longer holds it, and
        // only the very file that was checked.
        const bool regularOfOurs = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid();
        const Marking marking = regularOfOurs ? markingOf(fd) : Marking::unmarked;
        // The lock comes before the comparison of device and inode: a writer that published and
        // closed its file just before leaves the lock free, but the name then no longer leads to
        // the opened file, so nothing is removed.
        if (marking != Marking::unmarked && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folderFd, raw.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && atName.st_dev == opened.st_dev
            && atName.st_ino == opened.st_ino && ::unlinkat(folderFd, raw.constData(), 0) == 0) {
            removed.names.append(name);
            removed.byNameAlone = removed.byNameAlone || marking == Marking::unsupported;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace UnfinishedFile
