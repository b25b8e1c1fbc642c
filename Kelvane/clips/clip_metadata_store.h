#pragma once

#include "Kelvane/clips/clip_metadata.h"
#include "platform/core/serial_queue.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

// The user data of every clip, in memory and in "clips.json". Each change
// reaches the file 0.4 s after the last change of a burst, and at once when
// the application quits. Entries are keyed by the clip's file name, so a
// renamed clip's data moves with transfer() and a trashed clip's goes with
// forget().
//
// A "clips.json" that cannot be read or decoded is never overwritten: the
// store starts empty and, before its first save, keeps the old file beside
// the new one under a dated name. One whose entries are readable but for a
// few keeps those, and a copy of the old file is kept the same way.
//
// Each entry remembers the folder it was made in (ClipFolderStamp), so that
// only a listing of that very folder can drop it: a clip listed nowhere, an
// empty disk mounted over the folder, or another clips folder chosen for a
// while take nothing.
//
// Main thread only. The file is read there; each save encodes the table
// there and hands the bytes to the queue "app.kelvane.metadata", which writes
// them in order (a commit waits for the disk, which can take tens of
// milliseconds). A write that cannot be completed leaves the old file as it
// was; its changes stay in memory and are written again every retryDelay
// while the write fails (a full disk), with the next save or flush if that
// comes first. The log says so once, not at every try, and once more when
// a save succeeds again.
class ClipMetadataStore final : public QObject
{
    Q_OBJECT

public:
    // How long after a failed write the store tries again.
    static constexpr std::chrono::milliseconds retryDelay {2000};

    // Uses `directory`, or defaultDirectory() when none is given; creates
    // it when missing (a failure shows at the first save).
    explicit ClipMetadataStore(const std::optional<QString> &directory = std::nullopt, QObject *parent = nullptr);

    // $XDG_DATA_HOME/Kelvane (~/.local/share/Kelvane by default).
    static QString defaultDirectory();

    QString filePath() const { return m_filePath; }

    // The clip's data, or the default entry.
    ClipMetadata metadata(const QUrl &clip) const;
    // The stored entry under a file name, without a copy; null when none.
    const ClipMetadata *entry(const QString &fileName) const;
    const ClipMetadataFile::Table &entries() const { return m_entries; }

    void toggleFavorite(const QUrl &clip);
    // Sets the game name as given (none clears it).
    void setGameName(const std::optional<QString> &gameName, const QUrl &clip);
    // Appends after the existing bookmarks, unsorted.
    void addBookmark(const Bookmark &bookmark, const QUrl &clip);
    // Removes every bookmark with that id.
    void removeBookmark(const QUuid &id, const QUrl &clip);
    // Relabels the first bookmark with that id.
    void renameBookmark(const QUuid &id, const QString &label, const QUrl &clip);
    // The clip's bookmarks by time; equal times keep their stored order.
    QList<Bookmark> bookmarks(const QUrl &clip) const;
    // Stores or clears the trim selection. A selection is ignored unless
    // both bounds are finite, start >= 0, end > 0 and start < end.
    void setTrimRange(const std::optional<ClipTrimRange> &range, const QUrl &clip);

    // Drops the clip's entry; saves even when there was none.
    void forget(const QUrl &clip);
    // Moves the entry of a renamed clip to its new file name, replacing
    // any entry there; nothing when the old name had none.
    void transfer(const QUrl &from, const QUrl &to);
    // Drops the entries of clips known to be gone from `folder`, after a
    // complete listing of it: an entry goes only when it belongs to that
    // folder, the folder is still the one it was made in (same device and
    // inode), the clip is not among `listed` and nothing is at its path.
    // Entries of listed clips that belonged nowhere, or elsewhere, now belong
    // to `folder`. Nothing happens when the folder cannot be read. Saves
    // only when something changed.
    void prune(const QString &folder, const QList<QUrl> &listed);

    // The folder an entry belongs to; none for an entry from before such
    // stamps, or one made where the folder could not be read.
    std::optional<ClipFolderStamp> folderOf(const QUrl &clip) const;

    // Writes a pending change (or the changes of a failed write) now, and
    // returns once every write handed over so far has ended.
    void flush();
    // A change waits for its save, or a failed write left changes unwritten.
    bool hasPendingSave() const { return m_saveTimer.isActive() || m_writeFailed; }

Q_SIGNALS:
    void entriesChanged();

private:
    void update(const QUrl &clip, const std::function<void(ClipMetadata &)> &mutation);
    void scheduleSave();
    void save();
    // Moves the file aside under a dated name, or keeps a copy there.
    bool setAsideUnreadableFile(bool asCopy);
    void stamp(const QString &key, const QUrl &clip);
    // The write failed: the store tries again after retryDelay.
    void writeFailed(std::uint64_t write);
    void retryFailedWrite();
    // Replaces the file with `bytes` whole, or leaves it untouched. Queue only.
    static std::expected<void, QString> writeFile(const QString &path, const QByteArray &bytes);
    // Logs a failed save, unless one was logged since the last success. Any thread.
    void reportFailure(const QString &why);

    ClipMetadataFile::Table m_entries;
    ClipMetadataFile::Folders m_folders;
    QString m_filePath;
    QTimer m_saveTimer;
    QTimer m_retryTimer;
    // The file on disk could not be used; it is moved aside before the next write.
    bool m_fileIsUnreadable = false;
    // Some of its entries could not be read; a copy is kept before the next write.
    bool m_fileHasUnreadableEntries = false;
    // Writes handed to the queue; a failure counts only for the latest, since
    // each write holds the whole table.
    std::uint64_t m_writes = 0;
    bool m_writeFailed = false;
    std::atomic<bool> m_failureReported = false;
    // Last: drained first when the store goes.
    SerialQueue m_writeQueue {"app.kelvane.metadata"};
};
