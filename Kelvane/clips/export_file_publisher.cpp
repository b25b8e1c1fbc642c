#include "Kelvane/clips/export_file_publisher.h"

#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ExportFilePublisher {

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

// A descriptor closed on every way out unless closed on purpose first.
class Descriptor final
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now and gives close()'s verdict, so a late write error is seen.
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The file this call created, removed again unless the copy completed.
class CreatedFile final
{
public:
    CreatedFile(QByteArray path, int fd, const struct stat &status)
        : m_path(std::move(path))
        , m_fd(fd)
        , m_status(status)
    { }
    ~CreatedFile()
    {
        m_fd.close();
        if (m_completed)
            return;
        struct stat current
        {
        };
        if (::lstat(m_path.constData(), &current) != 0)
            return;
        if (current.st_dev == m_status.st_dev && current.st_ino == m_status.st_ino && current.st_mode == m_status.st_mode
            && current.st_nlink == m_status.st_nlink)
            ::unlink(m_path.constData());
    }
    CreatedFile(const CreatedFile &) = delete;
    CreatedFile &operator=(const CreatedFile &) = delete;

    int fd() const { return m_fd.get(); }
    Descriptor &descriptor() { return m_fd; }
    // The file now carries this name; a late failure removes it there.
    void renamed(QByteArray path) { m_path = std::move(path); }
    void markCompleted() { m_completed = true; }

private:
    QByteArray m_path;
    Descriptor m_fd;
    struct stat m_status;
    bool m_completed = false;
};

std::optional<int> readSome(int fd, char *buffer, std::size_t size, ssize_t &count)
{
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return errno;
    return std::nullopt;
}

std::optional<int> writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= std::size_t(written);
    }
    return std::nullopt;
}

std::expected<void, Error> copy(const QByteArray &source, const QString &destination, const std::stop_token &stop)
{
    Descriptor input(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (input.get() < 0)
        return std::unexpected(Error::system(errno));

    // Written under a hidden name and named only once complete, so a copy cut
    // short (a kill, a power loss) never leaves a truncated file under the
    // final name; in the clips folder the start-up clean-up takes what is left.
    const auto created = UnfinishedFile::create(destination, 0600);
    if (!created)
        return std::unexpected(Error::system(created.error()));
    struct stat status
    {
    };
    if (::fstat(created->fd, &status) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(created->path).constData());
        ::close(created->fd);
        return std::unexpected(Error::system(error));
    }
    CreatedFile output(QFile::encodeName(created->path), created->fd, status);

    const auto buffer = std::make_unique<char[]>(chunkSize);
    for (;;) {
        ssize_t count = 0;
        if (const auto error = readSome(input.get(), buffer.get(), chunkSize, count))
            return std::unexpected(Error::system(*error));
        if (stop.stop_requested())
            return std::unexpected(Error::cancelled());
        if (count == 0)
            break;
        if (const auto error = writeAll(output.fd(), buffer.get(), std::size_t(count)))
            return std::unexpected(Error::system(*error));
    }
    if (::fsync(output.fd()) != 0)
        return std::unexpected(Error::system(errno));
    // Named before the descriptor closes: its lock keeps the start-up
    // clean-up away until then.
    if (const auto published = UnfinishedFile::publish(output.fd(), created->path, destination); !published)
        return std::unexpected(Error::system(published.error()));
    output.renamed(QFile::encodeName(destination));
    if (!output.descriptor().close())
        return std::unexpected(Error::system(errno));
    output.markCompleted();
    return {};
}

} // namespace

QString Error::description() const
{
    if (code == Code::cancelled)
        return QStringLiteral("The export was cancelled.");
    return FileSystem::errorText(errorNumber);
}

std::expected<void, Error> publish(const QString &source, const QString &destination, const std::stop_token &stop)
{
    if (stop.stop_requested())
        return std::unexpected(Error::cancelled());
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray destinationPath = QFile::encodeName(destination);
    // link() never replaces and, without AT_SYMLINK_FOLLOW, never follows.
    if (::link(sourcePath.constData(), destinationPath.constData()) == 0)
        return {};
    // A taken name is refused before any bytes move; the copy's rename
    // refuses one taken meanwhile.
    if (errno == EEXIST)
        return std::unexpected(Error::system(EEXIST));
    return copy(sourcePath, destination, stop);
}

void removeTemporaryItem(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

} // namespace ExportFilePublisher
