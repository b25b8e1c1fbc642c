/*
 * Keeps the list of clips in one folder in step with the disk and carries out the user's actions
 * on them: save destinations, renaming, trashing, copying and posters. A refresh takes a snapshot
 * on the main thread, lists the folder on a serial queue, reads unknown durations on a pool and
 * comes back to the main thread, where finishRefresh() merges the result or drops it. The list,
 * the errors and the poster cache are changed on the main thread only; worker threads see nothing
 * but the job and a shared closing flag. Folder events reach the same path through a delayed
 * timer, and changing the folder cancels the delayed pass and clears what belonged to the old one.
 */
#include "Kelvane/clips/clip_store.h"

#include "Kelvane/base/log.h"
#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/clips/clip_thumbnail_service.h"
#include "platform/core/main_thread.h"
#include "platform/desktop/clipboard.h"
#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"
#include "platform/mp4/mp4_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr auto refreshDelay = std::chrono::milliseconds(300);
// The cache counts 4 bytes a pixel, so a 1280 x 720 poster costs 3,686,400 bytes and nine of them
// fit; a tenth pushes out the least recently used.
constexpr qsizetype thumbnailCacheBytes = 33'554'432; // 32 MiB of pixels
constexpr int concurrentLoads = 8;

bool isClipFileName(const QString &name)
{
    // The length check turns away a file called just ".mp4", which has no name to show.
    return name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive) && name.size() > 4;
}

// Makes two spellings of a folder comparable: absolute, without "..", doubled or trailing slashes.
// Symbolic links are not resolved, so a folder reached through a link differs from its target.
QString cleanFolder(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// "<stem>.mp4" for the first candidate, then "<stem> (2).mp4", "<stem> (3).mp4"...,
// each built from the unsuffixed stem so suffixes never pile up.
QString numberedClipPath(const QDir &folder, const QString &stem, int n)
{
    return folder.filePath(n == 1 ? stem + QStringLiteral(".mp4") : QStringLiteral("%1 (%2).mp4").arg(stem).arg(n));
}

// With "A.mp4" and "A (2).mp4" taken this gives "A (3).mp4". The name is free only at the moment
// of the check; nothing reserves it.
QString freeClipPath(const QDir &folder, const QString &stem)
{
    for (int n = 1;; ++n) {
        const QString path = numberedClipPath(folder, stem, n);
        if (!FileSystem::exists(path))
            return path;
    }
}

} // namespace

// One pass over the folder. Filled on the listing queue and the load pool;
// read on the main thread once the last load is done.
struct ClipStore::RefreshJob
{
    QUrl folder;
    QString folderPath;
    // Shared with the store, so that a worker can still read it after the store has gone.
    std::shared_ptr<std::atomic<bool>> closing;
    QHash<QUrl, Clip> known;
    DurationReader readDuration;
    // Becomes true when a newer pass replaces this one. Read and written on the main thread only,
    // which is why a plain bool will do.
    Token token;
    std::function<void(RefreshOutcome)> done;

    // Tells an empty folder from one that could not be read; both leave `loaded` empty.
    bool listed = false;
    std::mutex mutex;
    std::vector<Clip> loaded; // in completion order; guarded by mutex
    // Loads not yet finished; the one that brings it to zero hands the job back.
    std::atomic<std::size_t> pending {0};
};

ClipStore::ClipStore(const QUrl &directory, const std::optional<QString> &accessError, QObject *parent, DurationReader readDuration)
    : QObject(parent)
    , m_directory(directory)
    , m_storageError(accessError)
    , m_directoryAccessError(accessError)
    , m_thumbnailCache(thumbnailCacheBytes)
    , m_readDuration(readDuration ? std::move(readDuration) : DurationReader(readMp4Duration))
{
    m_refreshTimer.setSingleShot(true);
    // A coarse timer may be off by some percent of its interval; this one keeps to the delay.
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setInterval(refreshDelay);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { runRefresh(m_refreshToken, {}); });

    m_loadPool.setMaxThreadCount(concurrentLoads);
    m_loadPool.setObjectName(QStringLiteral("app.kelvane.clip-loading"));
    m_thumbnailPool.setMaxThreadCount(2);
    m_thumbnailPool.setObjectName(QStringLiteral("app.kelvane.clip-thumbnails"));
}

// Gives 0 for a file that cannot be opened or has no usable length. A refresh takes 0 as unknown
// and reads the file again on its next pass, so a clip caught half written gets its length later.
double ClipStore::readMp4Duration(const QString &path)
{
    const auto reader = Mp4Reader::open(path);
    if (!reader)
        return 0;
    const double seconds = reader->duration();
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

ClipStore::~ClipStore()
{
    // Jobs still waiting see the flag and skip their disk work, which keeps the wait for the queue
    // and the pools short.
    m_closing->store(true);
    m_watcher.stop();
}

qint64 ClipStore::totalSize() const
{
    qint64 total = 0;
    for (const Clip &clip : m_clips)
        total += clip.fileSize;
    return total;
}

QString ClipStore::folderPath() const
{
    return m_directory.toLocalFile();
}

// The name's extension is taken off first, as freeClipPath() puts the number between the stem and
// ".mp4".
QUrl ClipStore::destinationURL(const std::optional<QString> &gameName, const QDateTime &date) const
{
    const QString name = Clip::filename(date, gameName);
    return QUrl::fromLocalFile(freeClipPath(QDir(folderPath()), QFileInfo(name).completeBaseName()));
}

// Success also clears the storage error shown so far, whatever raised it. An access error comes
// first and the disk is not touched.
bool ClipStore::ensureDirectoryExists()
{
    if (m_directoryAccessError) {
        setStorageError(m_directoryAccessError);
        return false;
    }
    const auto created = FileSystem::createFolder(folderPath());
    if (created) {
        // Once true it stays true through later calls, which find the folder present;
        // setDirectory() resets it.
        m_createdDirectory = m_createdDirectory || *created;
        setStorageError(std::nullopt);
        return true;
    }
    qCWarning(Log::storage).noquote() << "Cannot create clips folder:" << created.error();
    setStorageError(
        QStringLiteral("Ombrix can't write to %1. Choose a different folder in Settings.").arg(QFileInfo(folderPath()).fileName()));
    return false;
}

std::optional<qint64> ClipStore::availableCapacity() const
{
    return FileSystem::availableCapacity(folderPath());
}

void ClipStore::insert(const Clip &clip)
{
    // A clip saved to the previous folder may arrive after the folder was changed; it must not
    // enter this list.
    if (cleanFolder(QFileInfo(clip.path()).absolutePath()) != cleanFolder(folderPath()))
        return;
    QList<Clip> clips = m_clips;
    // A clip with the same URL is replaced, not doubled. The new one goes to the front whatever
    // its date; the next refresh puts it in order.
    clips.removeIf([&](const Clip &other) { return other.url == clip.url; });
    clips.prepend(clip);
    setClips(std::move(clips));
}

void ClipStore::refresh(std::function<void(RefreshOutcome)> done)
{
    runRefresh(std::make_shared<bool>(false), std::move(done));
}

void ClipStore::scheduleRefresh()
{
    // Cancelling the previous pass also stops one that is already loading:
    // it drops its results and this newer one lists again.
    if (m_refreshToken)
        *m_refreshToken = true;
    m_refreshToken = std::make_shared<bool>(false);
    // Starting a running timer begins the delay anew: events at 0, 100 and 250 ms lead to one pass
    // at 550 ms.
    m_refreshTimer.start();
}

// Calls `done` at once on an access error, before anything is counted or queued. Otherwise it is
// called later from finishRefresh(), unless the store closes first, in which case it may not be
// called at all.
void ClipStore::runRefresh(const Token &token, std::function<void(RefreshOutcome)> done)
{
    if (m_directoryAccessError) {
        setStorageError(m_directoryAccessError);
        if (done)
            done(RefreshOutcome::accessError);
        return;
    }
    setLoadingCount(m_activeRefreshes + 1);

    // Everything the workers need is copied here on the main thread, because m_clips and
    // m_directory may change while they run.
    auto job = std::make_shared<RefreshJob>();
    job->folder = m_directory;
    job->folderPath = folderPath();
    job->closing = m_closing;
    job->readDuration = m_readDuration;
    job->token = token;
    job->done = std::move(done);
    job->known.reserve(m_clips.size());
    for (const Clip &clip : m_clips) {
        if (!job->known.contains(clip.url)) // on a duplicate URL the first wins
            job->known.insert(clip.url, clip);
    }

    // Results are posted to the store, and a post to a store that has gone is dropped.
    QThreadPool *loads = &m_loadPool;
    m_listingQueue.async([job, loads, store = this] {
        const auto finish = [job, store] { MainThread::post(store, [job, store] { store->finishRefresh(job); }); };

        // Leaves without finishing: the store is going, so there is no list to update.
        if (job->closing->load())
            return;
        const auto entries = FileSystem::listDirectory(job->folderPath, isClipFileName);
        // A failed listing still goes on to finish(), as the loading count must come down and
        // `done` must hear of it.
        job->listed = entries.has_value();
        std::vector<Clip> toLoad;
        if (entries) {
            const QDir folder(job->folderPath);
            for (const FileSystem::Entry &entry : *entries) {
                if (!entry.isRegularFile)
                    continue;
                Clip clip;
                clip.url = QUrl::fromLocalFile(folder.filePath(entry.name));
                // Without a creation time the clip sorts behind all dated ones.
                clip.createdAt = entry.createdAt.value_or(Clip::distantPast());
                clip.fileSize = entry.size;
                const auto known = job->known.constFind(clip.url);
                // An unchanged file with a known length is not opened again.
                if (known != job->known.constEnd() && known->fileSize == clip.fileSize && known->createdAt == clip.createdAt
                    && known->duration > 0)
                    job->loaded.push_back(*known);
                else
                    toLoad.push_back(std::move(clip));
            }
        }
        if (toLoad.empty()) {
            finish();
            return;
        }
        // Must be set before the first load starts; a fast load would otherwise count down from
        // zero and the end would be missed.
        job->pending = toLoad.size();
        for (Clip &clip : toLoad) {
            loads->start([job, finish, clip = std::move(clip)]() mutable {
                if (!job->closing->load())
                    clip.duration = job->readDuration(clip.path());
                {
                    std::lock_guard lock(job->mutex);
                    job->loaded.push_back(std::move(clip));
                }
                // fetch_sub() returns the value before the subtraction, so with three loads they
                // see 3, 2 and 1, and just the one that sees 1 finishes the job.
                if (job->pending.fetch_sub(1) == 1)
                    finish();
            });
        }
    });
}

void ClipStore::finishRefresh(const std::shared_ptr<RefreshJob> &job)
{
    // Comes before the early return, so that a dropped pass balances the count too.
    setLoadingCount(m_activeRefreshes - 1);
    // The result is stale if the folder changed, access was lost or a newer pass took over; the
    // current list then stays as it is.
    if (job->folder != m_directory || m_directoryAccessError || *job->token) {
        if (job->done)
            job->done(RefreshOutcome::dropped);
        return;
    }

    QList<Clip> clips;
    clips.reserve(qsizetype(job->loaded.size()));
    QSet<QUrl> loadedURLs;
    loadedURLs.reserve(qsizetype(job->loaded.size()));
    for (Clip &clip : job->loaded) {
        loadedURLs.insert(clip.url);
        clips.append(std::move(clip));
    }
    // A clip inserted after a save but not listed yet stays while its file does.
    for (const Clip &clip : std::as_const(m_clips)) {
        if (!loadedURLs.contains(clip.url) && FileSystem::exists(clip.path()))
            clips.append(clip);
    }
    // Loads end in any order, so the list has to be sorted here.
    std::ranges::stable_sort(clips, [](const Clip &a, const Clip &b) { return a.createdAt > b.createdAt; });
    qCDebug(Log::storage).noquote() << QStringLiteral("Clip list refreshed: %1 clips").arg(clips.size());

    // A poster goes with its clip, and with the file it was made of.
    QHash<QUrl, const Clip *> kept;
    kept.reserve(clips.size());
    for (const Clip &clip : std::as_const(clips))
        kept.insert(clip.url, &clip);
    // Compares with the old list, so it has to run before setClips() replaces that list.
    for (const Clip &clip : std::as_const(m_clips)) {
        const Clip *now = kept.value(clip.url);
        if (!now || now->fileSize != clip.fileSize || now->createdAt != clip.createdAt)
            m_thumbnailCache.remove(clip.url);
    }
    setClips(std::move(clips));
    if (job->done)
        job->done(job->listed ? RefreshOutcome::listed : RefreshOutcome::folderUnreadable);
}

// The list, the poster and the stored data are touched only after the file is in the trash; on
// failure everything stays and the error is set.
bool ClipStore::deleteClip(const Clip &clip)
{
    QFile file(clip.path());
    if (!file.moveToTrash()) {
        qCWarning(Log::storage).noquote() << "Could not trash clip:" << file.errorString();
        setStorageError(QStringLiteral("Couldn't move %1 to the Trash.").arg(clip.displayName()));
        return false;
    }
    QList<Clip> clips = m_clips;
    clips.removeIf([&](const Clip &other) { return other.url == clip.url; });
    setClips(std::move(clips));
    m_thumbnailCache.remove(clip.url);
    if (m_metadata)
        m_metadata->forget(clip.url);
    return true;
}

// Returns none when the name is blank, unchanged, or the move fails. A taken name is no failure:
// the next number is tried until a move succeeds.
std::optional<Clip> ClipStore::rename(const Clip &clip, const QString &newName)
{
    const QString trimmed = newName.trimmed();
    if (trimmed.isEmpty() || trimmed == clip.displayName())
        return std::nullopt;
    const QString stem = Clip::sanitize(trimmed);
    const QDir folder(folderPath());

    QString destination;
    for (int n = 1;; ++n) {
        destination = numberedClipPath(folder, stem, n);
        if (FileSystem::exists(destination))
            continue;
        // The move itself refuses to replace a file, so one that appears after the check above is
        // not lost.
        const auto moved = FileSystem::renameNoReplace(clip.path(), destination);
        if (moved)
            break;
        if (moved.error() == EEXIST)
            continue; // taken between the check and the move
        qCWarning(Log::storage).noquote() << "Rename failed:" << FileSystem::errorText(moved.error());
        setStorageError(QStringLiteral("Couldn't rename %1.").arg(clip.displayName()));
        return std::nullopt;
    }

    Clip renamed = clip;
    renamed.url = QUrl::fromLocalFile(destination);
    // Moved before the list changes, so that whoever handles clipsChanged already finds the data
    // under the new name.
    if (m_metadata)
        m_metadata->transfer(clip.url, renamed.url);
    m_thumbnailCache.remove(clip.url);
    QList<Clip> clips = m_clips;
    const auto it = std::ranges::find(clips, clip.url, &Clip::url);
    // The clip keeps its place in the list. If it is not listed, the file is renamed all the same
    // and the list stays unchanged.
    if (it != clips.end())
        *it = renamed;
    setClips(std::move(clips));
    return renamed;
}

// Calls `done` at once when the poster is cached, otherwise later on the main thread, and with
// whatever image was made, even a null one. Two requests for the same uncached clip each make
// their own poster.
void ClipStore::thumbnail(const Clip &clip, std::function<void(const QImage &)> done)
{
    if (const QImage *cached = m_thumbnailCache.object(clip.url)) {
        done(*cached);
        return;
    }
    // Catches a folder changed and changed back: the URLs are the same again, but the generation
    // has gone from 5 to 7, and the late poster is not cached.
    const quint64 generation = m_folderGeneration;
    m_thumbnailPool.start([store = this, clip, generation, done = std::move(done)] {
        QImage image = ClipThumbnailService::poster(clip.path(), clip.duration);
        MainThread::post(store, [store, clip, generation, done, image = std::move(image)] {
            // Not cached for a clip that left the list (or the folder), or
            // whose file changed, meanwhile: that poster may be of a file
            // not yet complete.
            const auto listed = std::ranges::find(store->m_clips, clip.url, &Clip::url);
            const bool stillListed
                = listed != store->m_clips.end() && listed->fileSize == clip.fileSize && listed->createdAt == clip.createdAt;
            // The cache takes ownership of the new image. Widening the width first keeps the
            // product from overflowing an int.
            if (!image.isNull() && generation == store->m_folderGeneration && stillListed)
                store->m_thumbnailCache.insert(clip.url, new QImage(image), qsizetype(image.width()) * image.height() * 4);
            done(image);
        });
    });
}

void ClipStore::setDirectory(const QUrl &directory, const std::optional<QString> &accessError)
{
    if (directory == m_directory && accessError == m_directoryAccessError)
        return;
    // The old folder's events and its delayed pass are stopped first, so they cannot start a
    // refresh halfway through the change.
    m_watcher.stop();
    m_refreshTimer.stop();
    if (m_refreshToken)
        *m_refreshToken = true;

    m_directoryAccessError = accessError;
    setStorageError(accessError);
    m_createdDirectory = false;
    if (directory != m_directory) {
        m_directory = directory;
        Q_EMIT directoryChanged();
    }
    // The list must be empty before the refresh, because finishRefresh() keeps listed clips whose
    // files still exist, and those of the old folder do.
    setClips({});
    m_thumbnailCache.clear();
    ++m_folderGeneration;

    // Watching starts before the listing, so a file that arrives while the folder is being read
    // brings on another pass.
    beginWatching();
    refresh();
}

void ClipStore::beginWatching()
{
    if (!ensureDirectoryExists()) {
        m_watcher.stop();
        return;
    }
    // The watcher waits for a running action before it stops, and the store
    // stops it before it goes, so the action never outlives the store.
    const bool watching = m_watcher.watch(folderPath(), [this] { MainThread::post(this, [this] { scheduleRefresh(); }); });
    if (!watching)
        qCWarning(Log::storage).noquote() << "Could not watch" << QFileInfo(folderPath()).fileName();
}

void ClipStore::removeUnfinishedFiles()
{
    if (m_directoryAccessError)
        return;
    // Runs on the listing queue, in turn with the refreshes and off the main thread. The folder is
    // copied, so a later change of directory does not redirect the removal.
    m_listingQueue.async([folder = folderPath()] {
        // What a save cut short leaves in a clips folder is an unfinished MP4.
        const UnfinishedFile::Removal removed = UnfinishedFile::removeAbandoned(folder, QStringLiteral("mp4"));
        if (removed.byNameAlone)
            qCInfo(Log::storage).noquote() << "The clips folder's file system keeps no extended attributes: unfinished files are told by "
                                              "their hidden name and owner alone";
        for (const QString &name : removed.names)
            qCInfo(Log::storage).noquote() << "Removed the unfinished file of an interrupted save:" << name;
    });
}

// The remembered change count lets others tell whether the clipboard still holds this copy: any
// later change of the clipboard moves the count on.
void ClipStore::copy(const QUrl &file)
{
    if (!Clipboard::copyFile(file.toLocalFile())) {
        qCWarning(Log::storage) << "Could not put the clip on the clipboard";
        return;
    }
    const int count = Clipboard::changeCount();
    if (count != m_lastCopyChangeCount) {
        m_lastCopyChangeCount = count;
        Q_EMIT lastCopyChangeCountChanged();
    }
}

void ClipStore::setClips(QList<Clip> clips)
{
    // A refresh that finds nothing new ends here, so views are not rebuilt for it.
    if (clips == m_clips)
        return;
    m_clips = std::move(clips);
    Q_EMIT clipsChanged();
}

void ClipStore::setStorageError(const std::optional<QString> &error)
{
    if (error == m_storageError)
        return;
    m_storageError = error;
    Q_EMIT storageErrorChanged();
}

// Passes may overlap, so they are counted; the signal goes out when the loading state flips, not
// at every change of the count.
void ClipStore::setLoadingCount(int count)
{
    const bool wasLoading = isLoading();
    m_activeRefreshes = count;
    if (isLoading() != wasLoading)
        Q_EMIT isLoadingChanged();
}
