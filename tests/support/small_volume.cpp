/*
 * Mounts a tmpfs of the requested size over a temporary folder and detaches it at destruction.
 * Paths handed out lie inside the mount only while m_mounted is true; otherwise they are in the
 * plain folder.
 */
#include "tests/support/small_volume.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

SmallVolume::SmallVolume(qint64 bytes)
{
    if (!m_folder.isValid())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    // Runs before m_folder's own destructor removes the folder, which could not go while mounted
    // on. MNT_DETACH works even if files inside are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
}

bool SmallVolume::fill(const QString &name) const
{
    // O_EXCL makes an existing `name` a failure, so no file is overwritten.
    const int fd = ::open(QFile::encodeName(filePath(name)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    int error = 0;
    for (;;) {
        // A short write takes the last bytes; the next one fails.
        if (::write(fd, block.constData(), size_t(block.size())) < 0) {
            // Kept at once, since close() may change errno.
            error = errno;
            break;
        }
    }
    ::close(fd);
    return error == ENOSPC;
}
