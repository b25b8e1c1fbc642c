#pragma once

#include "Kelvane/clips/clip.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "platform/core/serial_queue.h"
#include "platform/files/directory_watcher.h"

#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The clips folder as the windows see it: its MP4 files as clips, newest
// first, kept in step with the folder through a watcher (debounced by
// 0.3 s); names for new clips; rename, move to the Trash, clipboard copy and
// poster thumbnails; and the texts of folder problems.
//
// Main thread. Listing the folder, reading durations (at most 8 files open
// at once) and making thumbnails run on worker threads; their results come
// back to the main thread, and results for a folder the store no longer
// shows are dropped. While an access error is set the folder is never
// touched.
class ClipStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Clip> clips READ clips NOTIFY clipsChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged FINAL)
    Q_PROPERTY(QUrl directory READ directory NOTIFY directoryChanged FINAL)
    Q_PROPERTY(QString storageError READ storageErrorText NOTIFY storageErrorChanged FINAL)
    Q_PROPERTY(qint64 totalSize READ totalSize NOTIFY clipsChanged FINAL)

public:
    // Reads a clip file's duration in seconds, 0 when it cannot; called on
    // worker threads. The default opens the file with the MP4 reader.
    using DurationReader = std::function<double(const QString &path)>;
    // The default: the length the file's MP4 gives.
    static double readMp4Duration(const QString &path);

    // How a refresh ended.
    enum class RefreshOutcome {
        listed, // the folder was read to its end and the list published
        folderUnreadable, // the folder could not be read; known clips whose files remain were kept
        dropped, // overtaken by a change of folder, an access error or a newer debounced refresh
        accessError, // the folder has an access problem and was not touched
    };

    // Touches nothing on disk: an empty list, not loading, and the access
    // error (if any) shown as the storage error.
    explicit ClipStore(const QUrl &directory, const std::optional<QString> &accessError = std::nullopt, QObject *parent = nullptr,
        DurationReader readDuration = {});
    ~ClipStore() override;

    const QList<Clip> &clips() const { return m_clips; }
    bool isLoading() const { return m_activeRefreshes > 0; }
    QUrl directory() const { return m_directory; }
    const std::optional<QString> &storageError() const { return m_storageError; }
    QString storageErrorText() const { return m_storageError.value_or(QString()); }
    qint64 totalSize() const;
    bool isWatching() const { return m_watcher.isWatching(); }

    // The metadata store whose entries follow renames and deletions; not owned.
    ClipMetadataStore *metadata() const { return m_metadata; }
    void setMetadata(ClipMetadataStore *metadata) { m_metadata = metadata; }

    // The clipboard's change count right after the store's last successful
    // copy; -1 before the first.
    int lastCopyChangeCount() const { return m_lastCopyChangeCount; }

    // A free file URL in the folder for a clip saved at `date`:
    // Clip::filename(), or the same name with " (2)", " (3)"... before the
    // extension when taken. Creates nothing.
    QUrl destinationURL(const std::optional<QString> &gameName, const QDateTime &date) const;

    // Creates the folder (and its parents) when missing. False, with the
    // storage error set, when it cannot; an earlier storage error is cleared
    // on success.
    bool ensureDirectoryExists();

    // True when the store itself had to create the current folder: it was
    // missing (never made, or on a disk that is not mounted), so its empty
    // listing says nothing about which clips are gone.
    bool createdDirectory() const { return m_createdDirectory; }

    // Bytes free for new clips on the folder's volume; none when unknown.
    std::optional<qint64> availableCapacity() const;

    // Puts a clip saved into this folder at the head of the list (a clip
    // elsewhere is ignored); the next refresh sorts it.
    void insert(const Clip &clip);

    // Lists the folder again and publishes the new list. `done`, when
    // given, runs on the main thread when this pass ends (at once when the
    // folder has an access error).
    void refresh(std::function<void(RefreshOutcome)> done = {});

    // Moves the clip's file to the Trash and forgets the clip (list,
    // thumbnail, metadata). False, with the storage error set, when the
    // move fails; the list is then unchanged.
    bool deleteClip(const Clip &clip);

    // Renames the clip's file to the sanitised name (" (n)" added when
    // taken; never replacing a file) and moves its metadata along. None when
    // the name is blank or unchanged, or when the move fails (storage error
    // set).
    std::optional<Clip> rename(const Clip &clip, const QString &newName);

    // The clip's poster: from the cache at once, else made on a worker
    // thread. `done` runs on the main thread with the image, or a null
    // image when none could be made (which is not cached).
    void thumbnail(const Clip &clip, std::function<void(const QImage &)> done);

    // Points the store at another folder (or another access error): the
    // old list and thumbnails go at once, then the new folder is watched
    // and listed. The same folder with the same error changes nothing.
    void setDirectory(const QUrl &directory, const std::optional<QString> &accessError);

    // Makes sure the folder exists and follows its changes.
    void beginWatching();

    // Removes the hidden files that saves cut short (a crash, a power loss)
    // left in the folder; a file still being written is left alone. Runs
    // before the next listing; nothing while the folder has an access error.
    void removeUnfinishedFiles();

    // Puts a clip file on the clipboard (its URL and its path).
    void copy(const QUrl &file);

Q_SIGNALS:
    void clipsChanged();
    void isLoadingChanged();
    void directoryChanged();
    void storageErrorChanged();
    void lastCopyChangeCountChanged();

private:
    struct RefreshJob;
    using Token = std::shared_ptr<bool>; // true once the pass it belongs to is cancelled

    void runRefresh(const Token &token, std::function<void(RefreshOutcome)> done);
    void finishRefresh(const std::shared_ptr<RefreshJob> &job);
    void scheduleRefresh();
    void setClips(QList<Clip> clips);
    void setStorageError(const std::optional<QString> &error);
    void setLoadingCount(int count);
    QString folderPath() const;

    QList<Clip> m_clips;
    int m_activeRefreshes = 0;
    QUrl m_directory;
    std::optional<QString> m_storageError;
    std::optional<QString> m_directoryAccessError;
    QPointer<ClipMetadataStore> m_metadata;
    int m_lastCopyChangeCount = -1;
    QCache<QUrl, QImage> m_thumbnailCache;
    bool m_createdDirectory = false;
    quint64 m_folderGeneration = 0; // counts folder changes; late thumbnails of an old folder are not cached

    // Set when the store goes, so queued listing and reading work is skipped
    // rather than done for nobody.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    QTimer m_refreshTimer; // the debounced refresh
    Token m_refreshToken; // of the debounced refresh that is pending or running
    DurationReader m_readDuration;

    // Destroyed in reverse order: the watcher stops first, the listing queue
    // drains (it hands work to the pools), then the pools finish.
    QThreadPool m_loadPool;
    QThreadPool m_thumbnailPool;
    SerialQueue m_listingQueue {"app.kelvane.clip-listing"};
    DirectoryWatcher m_watcher;
};
