#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <sys/types.h>

// A file written under a hidden name beside its final one and given that
// name only once it is complete, so nothing half-written ever carries a
// final name: ".<stem>.partial-XXXXXX.<extension>" in the same folder.
// While its writer runs, the file is locked (flock), so what a killed
// writer left behind can be told from one still being written.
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

// True for names create() makes.
bool isUnfinishedName(const QString &name);

// Gives the complete file its final name without replacing anything (EEXIST
// when the name was taken meanwhile) and syncs the folder, so the name
// survives a power loss. Call before closing the file's descriptor.
std::expected<void, int> publish(const QString &unfinishedPath, const QString &finalPath);

// Removes from `folder` the unfinished files whose writer is gone (killed,
// or the machine went down); those still locked are left alone. Gives the
// names it removed.
QStringList removeAbandoned(const QString &folder);

} // namespace UnfinishedFile
