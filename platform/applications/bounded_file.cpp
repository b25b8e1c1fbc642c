#include "platform/applications/bounded_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

int openForReading(const QString &path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Reads until end of file or `limit` + 1 bytes, so the caller can tell a
// file that is longer than the limit.
std::expected<QByteArray, int> readUpTo(int fd, qint64 limit)
{
    QByteArray data;
    char chunk[16384];
    while (data.size() <= limit) {
        const qint64 wanted = std::min<qint64>(sizeof chunk, limit + 1 - data.size());
        const ssize_t got = ::read(fd, chunk, size_t(wanted));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (got == 0)
            break;
        data.append(chunk, qsizetype(got));
    }
    return data;
}

} // namespace

namespace BoundedFile {

std::expected<QByteArray, Error> read(const QString &path, qint64 limit)
{
    Descriptor file {openForReading(path)};
    if (file.fd < 0)
        return std::unexpected(errno == ENOENT || errno == ENOTDIR ? Error::missing : Error::unreadable);
    struct stat status
    {
    };
    if (::fstat(file.fd, &status) != 0)
        return std::unexpected(Error::unreadable);
    if (!S_ISREG(status.st_mode))
        return std::unexpected(Error::notRegular);
    if (status.st_size > limit)
        return std::unexpected(Error::tooLarge);
    auto data = readUpTo(file.fd, limit);
    if (!data)
        return std::unexpected(Error::unreadable);
    if (data->size() > limit)
        return std::unexpected(Error::tooLarge); // grew while we read
    return *data;
}

QByteArray readPrefix(const QString &path, qint64 limit)
{
    Descriptor file {openForReading(path)};
    if (file.fd < 0)
        return {};
    auto data = readUpTo(file.fd, limit);
    if (!data)
        return {};
    data->truncate(qsizetype(limit));
    return *data;
}

} // namespace BoundedFile
