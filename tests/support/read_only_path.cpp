/*
 * Chooses the protection by effective user id at construction, remembers which one took hold and
 * undoes just that one at destruction. Only the path is kept, no descriptor, so it must still name
 * the same file when the object dies.
 */
#include "tests/support/read_only_path.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool setImmutable(const QString &path, bool on)
{
    // Read access is enough for these ioctls, and an immutable file could not be opened for
    // writing to clear the flag again.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so the file's other attributes survive.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

ReadOnlyPath::ReadOnlyPath(const QString &path)
    : m_path(path)
{
    if (::geteuid() == 0)
        m_immutable = setImmutable(path, true);
    else if (struct stat status {}; ::stat(path.toLocal8Bit().constData(), &status) == 0) {
        // The full mode is kept for the destructor; 0644 becomes 0444 meanwhile, 0755 becomes
        // 0555.
        m_mode = status.st_mode & 07777;
        m_chmodded = ::chmod(path.toLocal8Bit().constData(), m_mode & ~0222) == 0;
    }
}

ReadOnlyPath::~ReadOnlyPath()
{
    if (m_immutable)
        setImmutable(m_path, false);
    if (m_chmodded)
        ::chmod(m_path.toLocal8Bit().constData(), m_mode);
}

bool ReadOnlyPath::isReadOnly() const
{
    return (m_immutable || m_chmodded) && ::access(m_path.toLocal8Bit().constData(), W_OK) != 0;
}
