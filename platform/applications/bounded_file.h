#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

// Reading files whose content comes from elsewhere (desktop entries, Steam
// manifests, /proc): bounded in size, and never blocking on a pipe or a
// device that merely carries a file's name. Any thread.
namespace BoundedFile {

enum class Error {
    missing, // nothing there (or a process that has gone)
    unreadable, // permissions, a link loop, an I/O error
    notRegular, // a folder, pipe, socket or device
    tooLarge, // more than the limit
};

// The whole of a regular file of at most `limit` bytes, links followed.
std::expected<QByteArray, Error> read(const QString &path, qint64 limit);

// The first `limit` bytes of a file the kernel makes up as it is read
// (/proc), where the size is unknown until the end; empty when it cannot be
// read.
QByteArray readPrefix(const QString &path, qint64 limit);

} // namespace BoundedFile
