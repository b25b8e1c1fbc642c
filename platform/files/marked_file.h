#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <sys/types.h>

// Files a program recognises as its own by an extended attribute it wrote,
// changed only through calls that never follow a symbolic link at the
// file's name, or through a descriptor of the file itself. Failures carry
// the errno (ENOTSUP: the file system keeps no such attributes). Any thread.
namespace MarkedFile {

struct Mark
{
    QByteArray name; // with its namespace: "user.…"
    QByteArray value;
};

// Creates an empty file, failing (EEXIST) when anything has the name, a
// dangling link included.
std::expected<void, int> createExclusively(const QString &path, mode_t mode);

// The value of the attribute `name` of the item at the path itself.
std::expected<QByteArray, int> attribute(const QString &path, const QByteArray &name);

// Writes the attribute of the item at the path itself (made or replaced).
std::expected<void, int> setAttribute(const QString &path, const Mark &mark);

// The same for the open file `fd`, whatever name it has by now.
std::expected<QByteArray, int> attribute(int fd, const QByteArray &name);
std::expected<void, int> setAttribute(int fd, const Mark &mark);
std::expected<void, int> removeAttribute(int fd, const QByteArray &name);

// Sets the permission bits of the item at the path itself.
std::expected<void, int> setPermissions(const QString &path, mode_t mode);

// The contents of a regular file of at most `limit` bytes, without
// following a link at the name and without waiting on a FIFO: ELOOP for a
// link, EINVAL for anything but a regular file, EFBIG when it is longer.
std::expected<QByteArray, int> contents(const QString &path, qint64 limit);

struct ReplaceError
{
    int error = 0;
    bool whileMarking = false; // the file system refused the mark
};

// Puts a new file holding `data`, with the permissions `mode` and, when
// given, the attribute `mark`, at the path in one step: it is written
// under a temporary name in the same folder and renamed over the path, so
// a reader sees the old file or the whole new one. Whatever had the name is
// replaced, not followed.
// Nothing at the path changes when it fails.
std::expected<void, ReplaceError> replace(
    const QString &path, const QByteArray &data, mode_t mode, const std::optional<Mark> &mark = std::nullopt);

} // namespace MarkedFile
