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

namespace {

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

    const QString folder = directory.value_or(defaultDirectory());
    (void)FileSystem::createFolder(folder);
    m_filePath = QDir(folder).filePath(QStringLiteral("clips.json"));

    if (FileSystem::exists(m_filePath)) {
        QFile file(m_filePath);
        std::optional<ClipMetadataFile::Table> table;
        if (file.size() <= maximumFileSize && file.open(QIODevice::ReadOnly))
            table = ClipMetadataFile::decode(file.readAll());
        if (table) {
            m_entries = std::move(*table);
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
    Q_EMIT entriesChanged();
    scheduleSave();
}

void ClipMetadataStore::prune(const QList<QUrl> &keeping)
{
    QSet<QString> kept;
    kept.reserve(keeping.size());
    for (const QUrl &clip : keeping)
        kept.insert(keyOf(clip));
    const qsizetype removed = m_entries.removeIf([&](ClipMetadataFile::Table::iterator item) { return !kept.contains(item.key()); });
    if (removed == 0)
        return;
    Q_EMIT entriesChanged();
    scheduleSave();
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
    if (changed)
        Q_EMIT entriesChanged();
    scheduleSave();
}

void ClipMetadataStore::scheduleSave()
{
    m_saveTimer.start();
}

bool ClipMetadataStore::setAsideUnreadableFile()
{
    const QFileInfo original(m_filePath);
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    const QString stem = QStringLiteral("clips (unreadable %1").arg(stamp);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(").json") : stem + QStringLiteral(", %1).json").arg(n);
        const QString backup = original.dir().filePath(name);
        const auto moved = FileSystem::renameNoReplace(m_filePath, backup);
        if (moved) {
            qCInfo(Log::storage).noquote() << "Kept the unreadable clip metadata as" << backup;
            return true;
        }
        if (moved.error() == ENOENT)
            return true; // gone meanwhile: nothing left to keep
        if (moved.error() != EEXIST) {
            qCWarning(Log::storage).noquote() << "Could not save clip metadata: the unreadable file could not be kept aside ("
                    + FileSystem::errorText(moved.error()) + QLatin1Char(')');
            return false;
        }
    }
}

void ClipMetadataStore::save()
{
    if (m_fileIsUnreadable) {
        if (!setAsideUnreadableFile())
            return;
        m_fileIsUnreadable = false;
    }
    auto bytes = ClipMetadataFile::encode(m_entries);
    if (!bytes) {
        qCWarning(Log::storage).noquote() << "Could not save clip metadata:" << bytes.error();
        return;
    }
    // This write holds every change so far, whatever became of earlier ones.
    const std::uint64_t write = ++m_writes;
    m_writeFailed = false;
    m_writeQueue.async([this, path = m_filePath, bytes = std::move(*bytes), write] {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            return;
        qCWarning(Log::storage).noquote() << "Could not save clip metadata:" << file.errorString();
        MainThread::post(this, [this, write] { writeFailed(write); });
    });
}

void ClipMetadataStore::writeFailed(std::uint64_t write)
{
    // A later write, already handed over, holds these changes too.
    if (write == m_writes)
        m_writeFailed = true;
}
