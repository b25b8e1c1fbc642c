#pragma once

#include "Kelvane/clips/clip_store.h"
#include "tests/support/bounds.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// Real clip files and store helpers shared by the clip library's tests.
namespace ClipFixtures {

// A small real MP4 (64x48 H.264 with AAC audio) of the given length,
// made once per process and copied to `path`.
void copyRealClip(const QString &path, double seconds);

void writeFile(const QString &path, const QByteArray &bytes);

// A file's display turn of its one video track: clockwise degrees as our
// reader gives it (-1 without exactly one video track), and ffprobe's
// counter-clockwise "rotation" ("" when it has none).
int rotationOf(const QString &path);
QString probedRotation(const QString &path);

// The store's length reader, reading each file once: hard links of one
// file (one inode, size and change time) share the first reading, so a
// library of 10,000 links costs one MP4 open, not 10,000.
ClipStore::DurationReader durationReadOncePerFile();

// Runs a refresh and waits for it to end; none when it did not end in time.
std::optional<ClipStore::RefreshOutcome> refreshAndWait(ClipStore &store, int timeoutMs = Bounds::hangMs);

// A clip value for a path, without touching the disk.
Clip makeClip(const QString &path, const QDateTime &createdAt, qint64 fileSize = 1000, double duration = 5);

// The clips' names without extension, and with it, in list order.
QStringList displayNames(const QList<Clip> &clips);
QStringList fileNames(const QList<Clip> &clips);

// Points the freedesktop Trash of this test process at a private folder,
// so tests never touch a user's own Trash. Returns the Trash's files folder.
QString usePrivateTrash(const QTemporaryDir &root);

} // namespace ClipFixtures
