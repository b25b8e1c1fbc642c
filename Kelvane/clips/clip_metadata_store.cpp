#include "Kelvane/clips/clip_metadata_store.h"

#include "Kelvane/base/log.h"
#include "platform/core/main_thread.h"
#include "platform/files/file_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder at this path now; none when it cannot be read.
std::optional<ClipFolderStamp> folderStamp(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return ClipFolderStamp {path, quint64(info.st_dev), quint64(info.st_ino)};
}

constexpr auto saveDelay = std::chrono::milliseconds(400);

// Far beyond any real library; a bigger file is not read into memory.
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

QString keyOf(const QUrl &clip)
{
    return clip.fileName();
}

bool isValid(const ClipTrimRange &range)
{
    return std::isfinite(range.start) && std::isfinite(range.end) && range.end > 0 && range.start >= 0 && range.start < range.end;
}

} // namespace

ClipMetadataStore::ClipMetadataStore(const std::optional<QString> &directory, QObject *parent)
    : QObject(parent)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    m_saveTimer.setInterval(saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &ClipMetadataStore::save);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryDelay);
    connect(&m_retryTimer, &QTimer::timeout, this, &ClipMetadataStore::retryFailedWrite);

    const QString folder = directory.value_or(defaultDirectory());
    (void)FileSystem::createFolder(folder);
    m_filePath = QDir(folder).filePath(QStringLiteral("clips.json"));

    if (FileSystem::exists(m_filePath)) {
        QFile file(m_filePath);
        std::optional<ClipMetadataFile::Contents> contents;
        if (file.size() <= maximumFileSize && file.open(QIODevice::ReadOnly))
            contents = ClipMetadataFile::decode(file.readAll());
        if (contents) {
            m_entries = std::move(contents->entries);
            m_folders = std::move(contents->folders);
            if (!contents->unreadable.isEmpty()) {
                m_fileHasUnreadableEntries = true;
                contents->unreadable.sort();
                qCWarning(Log::storage).noquote()
                    << "Clip metadata in" << m_filePath << "has" << contents->unreadable.size()
                    << "entries that could not be read and are left out:" << contents->unreadable.join(QStringLiteral(", "))
                    << "- the file will be kept under another name before new data is saved";
            }
        } else {
            m_fileIsUnreadable = true;
            qCWarning(Log::storage).noquote() << "Clip metadata in" << m_filePath
                                              << "could not be read; it will be kept under another name before new data is saved";
        }
    }

    if (auto *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ClipMetadataStore::flush);
}

QString ClipMetadataStore::defaultDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("Kelvane"));
}

ClipMetadata ClipMetadataStore::metadata(const QUrl &clip) const
{
    return m_entries.value(keyOf(clip));
}

const ClipMetadata *ClipMetadataStore::entry(const QString &fileName) const
{
    const auto it = m_entries.constFind(fileName);
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

void ClipMetadataStore::toggleFavorite(const QUrl &clip)
{
    update(clip, [](ClipMetadata &entry) { entry.isFavorite = !entry.isFavorite; });
}

void ClipMetadataStore::setGameName(const std::optional<QString> &gameName, const QUrl &clip)
{
    update(clip, [&](ClipMetadata &entry) { entry.gameName = gameName; });
}

void ClipMetadataStore::addBookmark(const Bookmark &bookmark, const QUrl &clip)
{
    update(clip, [&](ClipMetadata &entry) { entry.bookmarks.append(bookmark); });
}

void ClipMetadataStore::removeBookmark(const QUuid &id, const QUrl &clip)
{
    update(clip, [&](ClipMetadata &entry) { entry.bookmarks.removeIf([&](const Bookmark &bookmark) { return bookmark.id == id; }); });
}

void ClipMetadataStore::renameBookmark(const QUuid &id, const QString &label, const QUrl &clip)
{
    update(clip, [&](ClipMetadata &entry) {
        const auto it = std::ranges::find(entry.bookmarks, id, &Bookmark::id);
        if (it != entry.bookmarks.end())
            it->label = label;
    });
}

QList<Bookmark> ClipMetadataStore::bookmarks(const QUrl &clip) const
{
    const ClipMetadata *found = entry(keyOf(clip));
    if (!found)
        return {};
    QList<Bookmark> sorted = found->bookmarks;
    std::ranges::stable_sort(sorted, {}, &Bookmark::time);
    return sorted;
}

void ClipMetadataStore::setTrimRange(const std::optional<ClipTrimRange> &range, const QUrl &clip)
{
    if (range && !isValid(*range))
        return;
    update(clip, [&](ClipMetadata &entry) { entry.trimRange = range; });
}

void ClipMetadataStore::forget(const QUrl &clip)
{
    m_folders.remove(keyOf(clip));
    if (m_entries.remove(keyOf(clip)) > 0)
        Q_EMIT entriesChanged();
    scheduleSave();
}

void ClipMetadataStore::transfer(const QUrl &from, const QUrl &to)
{
    const auto it = m_entries.find(keyOf(from));
    if (it == m_entries.end())
        return;
    ClipMetadata moved = std::move(it.value());
    m_entries.erase(it);
    m_entries.insert(keyOf(to), std::move(moved));
    m_folders.remove(keyOf(from));
    m_folders.remove(keyOf(to));
    stamp(keyOf(to), to);
    Q_EMIT entriesChanged();
    scheduleSave();
}

void ClipMetadataStore::prune(const QString &folder, const QList<QUrl> &listed)
{
    const std::optional<ClipFolderStamp> current = folderStamp(folder);
    if (!current)
        return;
    QSet<QString> kept;
    kept.reserve(listed.size());
    for (const QUrl &clip : listed)
        kept.insert(keyOf(clip));

    bool stamped = false;
    for (const QString &key : std::as_const(kept)) {
        if (m_entries.contains(key) && m_folders.value(key) != *current) {
            m_folders.insert(key, *current);
            stamped = true;
        }
    }
    const QDir listedFolder(current->path);
    const qsizetype removed = m_entries.removeIf([&](ClipMetadataFile::Table::iterator item) {
        if (kept.contains(item.key()))
            return false;
        const auto stamp = m_folders.constFind(item.key());
        // Only a clip of this very folder, and only when it is really gone.
        return stamp != m_folders.constEnd() && *stamp == *current && !FileSystem::exists(listedFolder.filePath(item.key()));
    });
    if (removed > 0) {
        m_folders.removeIf([&](ClipMetadataFile::Folders::iterator item) { return !m_entries.contains(item.key()); });
        Q_EMIT entriesChanged();
    }
    if (removed > 0 || stamped)
        scheduleSave();
}

std::optional<ClipFolderStamp> ClipMetadataStore::folderOf(const QUrl &clip) const
{
    const auto it = m_folders.constFind(keyOf(clip));
    if (it == m_folders.constEnd())
        return std::nullopt;
    return *it;
}

void ClipMetadataStore::stamp(const QString &key, const QUrl &clip)
{
    if (!m_entries.contains(key)) {
        m_folders.remove(key);
        return;
    }
    const QString folder = QFileInfo(clip.toLocalFile()).absolutePath();
    const auto it = m_folders.constFind(key);
    if (it != m_folders.constEnd() && it->path == QDir::cleanPath(folder))
        return;
    if (auto current = folderStamp(folder))
        m_folders.insert(key, std::move(*current));
    else
        m_folders.remove(key); // an old stamp of another folder would let that folder's listing drop it
}

void ClipMetadataStore::flush()
{
    if (hasPendingSave()) {
        m_saveTimer.stop();
        save();
    }
    // Nothing may be lost at quit: wait for every write handed over, then
    // take the failures they posted meanwhile.
    m_writeQueue.sync([] {});
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ClipMetadataStore::update(const QUrl &clip, const std::function<void(ClipMetadata &)> &mutation)
{
    const QString key = keyOf(clip);
    const auto it = m_entries.constFind(key);
    const bool existed = it != m_entries.constEnd();
    ClipMetadata working = existed ? it.value() : ClipMetadata {};
    const ClipMetadata before = working;
    mutation(working);

    bool changed = false;
    if (working.isDefault()) {
        changed = m_entries.remove(key) > 0;
    } else if (!existed || working != before) {
        m_entries.insert(key, working);
        changed = true;
    }
    if (changed) {
        stamp(key, clip);
        Q_EMIT entriesChanged();
    }
    scheduleSave();
}

void ClipMetadataStore::scheduleSave()
{
    m_saveTimer.start();
}

bool ClipMetadataStore::setAsideUnreadableFile(bool asCopy)
{
    const QFileInfo original(m_filePath);
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    const QString stem = QStringLiteral("clips (unreadable %1").arg(stamp);
    // A copy is made under a hidden name and then named like a move, so it
    // never replaces an earlier one either.
    QString copy;
    if (asCopy) {
        copy = original.dir().filePath(QStringLiteral(".clips.json.copy-%1").arg(QCoreApplication::applicationPid()));
        QFile::remove(copy);
        if (!QFile::copy(m_filePath, copy)) {
            if (!FileSystem::exists(m_filePath))
                return true; // gone meanwhile: nothing left to keep
            reportFailure(QStringLiteral("the file with unreadable entries could not be copied"));
            return false;
        }
    }
    const QString source = asCopy ? copy : m_filePath;
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(").json") : stem + QStringLiteral(", %1).json").arg(n);
        const QString backup = original.dir().filePath(name);
        const auto moved = FileSystem::renameNoReplace(source, backup);
        if (moved) {
            qCInfo(Log::storage).noquote() << "Kept the unreadable clip metadata as" << backup;
            return true;
        }
        if (moved.error() == ENOENT)
            return true; // gone meanwhile: nothing left to keep
        if (moved.error() != EEXIST) {
            if (asCopy)
                QFile::remove(copy);
            reportFailure(QStringLiteral("the unreadable file could not be kept aside (%1)").arg(FileSystem::errorText(moved.error())));
            return false;
        }
    }
}

void ClipMetadataStore::save()
{
    // Until a write succeeds, the changes wait for the retry, the next save
    // or a flush.
    if (m_fileIsUnreadable) {
        if (!setAsideUnreadableFile(false)) {
            writeFailed(m_writes);
            return;
        }
        m_fileIsUnreadable = false;
    }
    if (m_fileHasUnreadableEntries) {
        if (!setAsideUnreadableFile(true)) {
            writeFailed(m_writes);
            return;
        }
        m_fileHasUnreadableEntries = false;
    }
    auto bytes = ClipMetadataFile::encode(m_entries, m_folders);
    if (!bytes) {
        // The same table would fail the same way: only a change helps.
        reportFailure(bytes.error());
        m_writeFailed = true;
        return;
    }
    // This write holds every change so far, whatever became of earlier ones.
    const std::uint64_t write = ++m_writes;
    m_writeFailed = false;
    m_writeQueue.async([this, path = m_filePath, bytes = std::move(*bytes), write] {
        if (const auto written = writeFile(path, bytes); !written) {
            reportFailure(written.error());
            MainThread::post(this, [this, write] { writeFailed(write); });
            return;
        }
        if (m_failureReported.exchange(false))
            qCInfo(Log::storage).noquote() << "Clip metadata saved again to" << path;
    });
}

std::expected<void, QString> ClipMetadataStore::writeFile(const QString &path, const QByteArray &bytes)
{
    // Unbuffered, so each write reports its own failure: a buffered one
    // would fail only in commit()'s flush, and a full disk could then put a
    // short file in place of the old one. The old file is replaced only by
    // the whole new one, on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::unexpected(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        return std::unexpected(file.errorString());
    if (::fsync(file.handle()) != 0)
        return std::unexpected(FileSystem::errorText(errno));
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

void ClipMetadataStore::reportFailure(const QString &why)
{
    // Every later save tries again; the log says so once until one succeeds.
    if (m_failureReported.exchange(true))
        return;
    qCWarning(Log::storage).noquote() << "Could not save clip metadata:" << why
                                      << "- the changes are kept and saved as soon as the file can be written";
}

void ClipMetadataStore::writeFailed(std::uint64_t write)
{
    // A later write, already handed over, holds these changes too.
    if (write != m_writes)
        return;
    m_writeFailed = true;
    // Nothing else may come to save them before the program is killed.
    m_retryTimer.start();
}

void ClipMetadataStore::retryFailedWrite()
{
    // A change meanwhile has its own save coming.
    if (m_writeFailed && !m_saveTimer.isActive())
        save();
}
