#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

// What the clip library needs of the file system, in its own words: folder
// listings with each entry's kind, size and creation date read in the same
// pass, a rename that never replaces anything, and the room left on a volume.
// Every function may be called from any thread.
namespace FileSystem {

struct Entry
{
    QString name; // the entry's name within its folder
    bool isRegularFile = false; // false for folders, symbolic links, FIFOs, devices...
    std::int64_t size = 0; // bytes
    // The file's birth time where the file system keeps one, else its last
    // modification time; absent when neither can be read.
    std::optional<QDateTime> createdAt;

    bool operator==(const Entry &) const = default;
};

// The visible direct children of a folder (names not beginning with ".")
// that `accept` takes by name, each with its status read without following
// a final symbolic link. Names whose bytes are not valid in the file-name
// encoding are left out, since no path built from text could reach them
// again; so are entries that vanish or cannot be read while listing.
// Fails with the errno when the folder cannot be opened or read to its end,
// or when it was removed or replaced while it was read.
std::expected<std::vector<Entry>, int> listDirectory(const QString &folder, const std::function<bool(const QString &name)> &accept);

// The status of one path, not following a final symbolic link.
std::optional<Entry> status(const QString &path);

// True when anything (a dangling symbolic link included) exists at the path.
bool exists(const QString &path);

// Moves `from` to `to` only when nothing exists at `to`: fails with EEXIST
// instead of replacing, and with the errno of any other failure.
std::expected<void, int> renameNoReplace(const QString &from, const QString &to);

// Creates a folder and its missing parents; an existing folder counts as
// success. True when the folder itself was missing and has been made, false
// when it was there. Fails with a readable description.
std::expected<bool, QString> createFolder(const QString &path);

// Bytes available to an unprivileged user on the volume of the path; none
// when the volume cannot be asked or gives no size at all (/proc and other
// pseudo file systems, a tmpfs without a limit).
std::optional<std::int64_t> availableCapacity(const QString &path);

// The system's text for an errno value.
QString errorText(int error);

} // namespace FileSystem
