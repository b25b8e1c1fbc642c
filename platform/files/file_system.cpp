#include "platform/files/file_system.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FileSystem {

namespace {

struct DirectoryCloser
{
    void operator()(DIR *directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

constexpr unsigned statusMask = STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME;

QDateTime dateOf(const struct statx_timestamp &time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000, Qt::UTC);
}

Entry entryOf(const QString &name, const struct statx &info)
{
    Entry entry;
    entry.name = name;
    entry.isRegularFile = (info.stx_mask & STATX_TYPE) && S_ISREG(info.stx_mode);
    entry.size = (info.stx_mask & STATX_SIZE) ? std::int64_t(info.stx_size) : 0;
    if (info.stx_mask & STATX_BTIME)
        entry.createdAt = dateOf(info.stx_btime);
    else if (info.stx_mask & STATX_MTIME)
        entry.createdAt = dateOf(info.stx_mtime);
    return entry;
}

} // namespace

std::expected<std::vector<Entry>, int> listDirectory(const QString &folder, const std::function<bool(const QString &name)> &accept)
{
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    Directory directory(fdopendir(fd));
    if (!directory) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }

    struct stat opened
    {
    };
    if (::fstat(dirfd(directory.get()), &opened) != 0)
        return std::unexpected(errno);

    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent *item = readdir(directory.get());
        if (!item) {
            // A folder that goes away while it is read ends with an error,
            // not with a shorter listing that looks complete.
            if (errno != 0)
                return std::unexpected(errno);
            break;
        }
        const char *raw = item->d_name;
        if (raw[0] == '.')
            continue;
        const QByteArray bytes(raw);
        const QString name = QFile::decodeName(bytes);
        if (QFile::encodeName(name) != bytes || !accept(name))
            continue;
        struct statx info
        {
        };
        if (statx(dirfd(directory.get()), raw, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statusMask, &info) != 0)
            continue;
        entries.push_back(entryOf(name, info));
    }

    // A folder removed while it was read lists as empty without an error,
    // and one moved away lists what is no longer at this path: neither is a
    // listing of the folder at `folder`.
    struct stat now
    {
    };
    if (::fstat(dirfd(directory.get()), &now) != 0 || now.st_nlink == 0)
        return std::unexpected(ENOENT);
    struct stat atPath
    {
    };
    if (::stat(path.constData(), &atPath) != 0 || atPath.st_dev != opened.st_dev || atPath.st_ino != opened.st_ino)
        return std::unexpected(ENOENT);
    return entries;
}

std::optional<Entry> status(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct statx info
    {
    };
    if (statx(AT_FDCWD, bytes.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statusMask, &info) != 0)
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return entryOf(path.mid(slash + 1), info);
}

bool exists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

std::expected<void, int> renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return std::unexpected(error);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // destination just the same, and the old name then goes.
    if (::link(source.constData(), destination.constData()) != 0)
        return std::unexpected(errno);
    if (::unlink(source.constData()) != 0) {
        const int unlinkError = errno;
        ::unlink(destination.constData());
        return std::unexpected(unlinkError);
    }
    return {};
}

std::expected<bool, QString> createFolder(const QString &path)
{
    std::error_code error;
    const std::filesystem::path folder(QFile::encodeName(path).toStdString());
    // Accepts an existing path only when it is a folder.
    const bool created = std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(QString::fromStdString(error.message()));
    return created;
}

std::optional<std::int64_t> availableCapacity(const QString &path)
{
    struct statvfs info
    {
    };
    // Zero free bytes of a volume with no blocks says nothing about room.
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0 || info.f_blocks == 0)
        return std::nullopt;
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace FileSystem
