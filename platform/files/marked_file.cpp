/*
 * Creates, reads and replaces small files together with an extended attribute, the mark, and
 * reports a failure as an errno value. The calls that take a path act on a final symbolic link
 * itself or refuse it, while the descriptor overloads act on whatever the caller has open. No
 * state is kept between calls. Replacement builds a complete temporary file beside the destination
 * and renames it into place last, so a reader of the path finds either the old file or the new
 * one.
 */
#include "platform/files/marked_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A descriptor closed on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// An attribute's value by `read` (a getxattr call: the value's room and its
// size; a null room asks for the size).
template<typename Read> std::expected<QByteArray, int> valueOf(Read read)
{
    // An empty value passes a size of 0 again, which asks for the size once more: still 0 is a
    // match, while a value since grown to 5 bytes returns 5 and ends as ERANGE.
    const ssize_t size = read(nullptr, 0);
    if (size < 0)
        return std::unexpected(errno);
    QByteArray value(qsizetype(size), Qt::Uninitialized);
    const ssize_t got = read(value.data(), size_t(value.size()));
    if (got < 0)
        return std::unexpected(errno);
    // The value changed between the two calls: not the one that was asked about.
    if (got != size)
        return std::unexpected(ERANGE);
    return value;
}

std::expected<void, int> writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6 from offset 4.
        written += count;
    }
    return {};
}

} // namespace

namespace MarkedFile {

std::expected<void, int> createExclusively(const QString &path, mode_t mode)
{
    // O_EXCL makes an existing path fail with EEXIST, even a dangling link. The umask still trims
    // the mode here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0)
        return std::unexpected(errno);
    ::close(fd);
    return {};
}

std::expected<QByteArray, int> attribute(const QString &path, const QByteArray &name)
{
    const QByteArray file = QFile::encodeName(path);
    return valueOf([&](void *value, size_t size) { return ::lgetxattr(file.constData(), name.constData(), value, size); });
}

std::expected<void, int> setAttribute(const QString &path, const Mark &mark)
{
    if (::lsetxattr(QFile::encodeName(path).constData(), mark.name.constData(), mark.value.constData(), size_t(mark.value.size()), 0) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<QByteArray, int> attribute(int fd, const QByteArray &name)
{
    return valueOf([&](void *value, size_t size) { return ::fgetxattr(fd, name.constData(), value, size); });
}

std::expected<void, int> setAttribute(int fd, const Mark &mark)
{
    if (::fsetxattr(fd, mark.name.constData(), mark.value.constData(), size_t(mark.value.size()), 0) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<void, int> removeAttribute(int fd, const QByteArray &name)
{
    if (::fremovexattr(fd, name.constData()) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<void, int> setPermissions(const QString &path, mode_t mode)
{
    if (::fchmodat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<QByteArray, int> contents(const QString &path, qint64 limit)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Descriptor file {::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return std::unexpected(errno);
    struct stat status
    {
    };
    if (::fstat(file.fd, &status) != 0)
        return std::unexpected(errno);
    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // renamed meanwhile.
    if (!S_ISREG(status.st_mode))
        return std::unexpected(EINVAL);
    if (status.st_size > limit)
        return std::unexpected(EFBIG);
    QByteArray data;
    char chunk[16384];
    // At exactly the limit the loop reads once more: end of file accepts the data, and a further
    // byte takes it over the limit. At most one chunk beyond the limit is held.
    while (data.size() <= limit) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (got == 0)
            break;
        data.append(chunk, qsizetype(got));
    }
    if (data.size() > limit)
        return std::unexpected(EFBIG); // grew while it was read
    return data;
}

std::expected<void, ReplaceError> replace(const QString &path, const QByteArray &data, mode_t mode, const std::optional<Mark> &mark)
{
    const QFileInfo info(path);
    // The same folder keeps the rename within one file system. For "/a/b" the template is
    // "/a/.b.XXXXXX", whose last six characters mkostemp overwrites in place.
    QByteArray temporary = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp makes the file exclusively, mode 0600.
    Descriptor file {::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0)
        return std::unexpected(ReplaceError {errno});
    // The error arrives by value, so unlink cannot overwrite the errno being reported.
    const auto fail = [&](int error, bool whileMarking = false) {
        ::unlink(temporary.constData());
        return std::unexpected(ReplaceError {error, whileMarking});
    };
    if (const auto written = writeAll(file.fd, data); !written)
        return fail(written.error());
    // Flushed before the rename, so that a crash does not leave the final name on unwritten data.
    if (::fsync(file.fd) != 0)
        return fail(errno);
    // Set before the final mode: user attributes need write permission on the file, which a mode
    // such as 0400 would take away.
    if (mark && ::fsetxattr(file.fd, mark->name.constData(), mark->value.constData(), size_t(mark->value.size()), 0) != 0)
        return fail(errno, true);
    // Unlike a mode given to open, this one is not reduced by the umask.
    if (::fchmod(file.fd, mode) != 0)
        return fail(errno);
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(errno);
    return {};
}

} // namespace MarkedFile
