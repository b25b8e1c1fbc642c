#pragma once

#include <QString>
#include <QTemporaryDir>

// A small file system of its own (tmpfs) for the life of the object, so a
// test can fill a disk or cross a volume boundary. Mounting needs root;
// where it fails, isMounted() is false and the test should skip.
class SmallVolume final
{
public:
    explicit SmallVolume(qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

    // Fills the volume to its last byte with a new file `name`: it grows
    // until a write fails with ENOSPC (true) or anything else (false).
    // Removing the file gives the room back.
    bool fill(const QString &name) const;

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};
