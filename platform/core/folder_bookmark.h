#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

// What stands in for a security-scoped bookmark of a folder on Linux: the
// folder's absolute path with its device and inode numbers and, where the
// file system records it, its birth time. There is no
// sandbox to open; the numbers let a later run find the folder again after a
// rename within the same parent, and notice one that was deleted or replaced
// by another folder of the same name.
// Pure file-system calls: any thread.
namespace FolderBookmark {

enum class Error {
    notFound, // nothing at the path, or not a folder
    replaced, // another folder now has the path, the original is gone
    malformed, // bytes that are no bookmark
};

struct Resolution
{
    QString path;
    bool isStale = false; // found under a new name: make the bookmark again
};

// Bookmark bytes for an existing folder, given by its absolute path.
std::expected<QByteArray, Error> make(const QString &path);

// Where the bookmarked folder is now.
std::expected<Resolution, Error> resolve(const QByteArray &bookmark);

// Whether the path names a folder, following links; an error number when the
// path cannot be examined at all.
std::expected<bool, int> isDirectory(const QString &path);

// Whether this process may create files in the folder.
bool isWritable(const QString &path);

// Whether this process may enter the folder (search permission).
bool canEnter(const QString &path);

} // namespace FolderBookmark
