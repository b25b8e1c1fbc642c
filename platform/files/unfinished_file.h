#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <sys/types.h>

// A file written under a hidden name beside its final one and given that
// name only once it is complete, so nothing half-written ever carries a
// final name: ".<stem>.partial-XXXXXX.<extension>" in the same folder.
// While its writer runs, the file is locked (flock), so what a killed
// writer left behind can be told from one still being written. It is also
// marked as ours (the extended attribute `markName`), so a file of the
// user's that merely has such a name is never taken for a leftover.
// Every function may be called from any thread.
namespace UnfinishedFile {

struct Created
{
    int fd = -1; // open for reading and writing, locked; the caller closes it
    QString path;
};

// Creates a fresh hidden file for `finalPath` exclusively, without following
// links, and locks it. Fails with the errno.
std::expected<Created, int> create(const QString &finalPath, mode_t mode = 0644);

// The attribute create() marks its files with.
inline constexpr char markName[] = "user.com.kelvane.unfinished-file";

// True for the names create() makes for a final name ending in
// ".<extension>" (exactly; none for an empty extension).
bool isUnfinishedName(const QString &name, const QString &extension);

// Takes the mark off the complete file `fd` (its open descriptor, so no
// other file is touched, whatever takes either name), gives it its final
// name without replacing anything (EEXIST when the name was taken
// meanwhile; the file is then marked again) and syncs the folder, so the
// name survives a power loss. Call before closing the descriptor.
std::expected<void, int> publish(int fd, const QString &unfinishedPath, const QString &finalPath);

struct Removal
{
    QStringList names; // the files removed
    // Some were told by their name and owner alone: the folder's file
    // system keeps no user extended attributes, so no file there is marked.
    bool byNameAlone = false;
};

// Removes from `folder` the unfinished files, of final names ending in
// ".<extension>", whose writer is gone (killed, or the machine went down):
// regular files of this user that carry the mark, or, on a file system
// without user extended attributes, where no file can carry it, any such
// file with that name. Those still locked are left alone.
Removal removeAbandoned(const QString &folder, const QString &extension);

} // namespace UnfinishedFile
