/*
 * Lists one folder at a time for a file dialog. The constructor and enter set the folder and call
 * startListing, which runs the static list away from the model and puts the result into the rows
 * when it comes back. Listings are numbered, so that a late result for a folder already left
 * cannot replace newer rows. Until a result arrives, the rows are still the old ones.
 */
#include "Kelvane/app/dialogs/files_browser_model.h"

#include "Kelvane/app/game_icon_provider.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/base/localized_standard_compare.h"
#include "platform/applications/application_bundle.h"
#include "platform/core/utility_work.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

QUrl folderUrl(const QString &path)
{
    // Cleaning turns "/a/b/../c/" into "/a/c", so one folder written in two ways compares equal in
    // enter.
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool isFolder(const QUrl &url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

bool isApplicationFile(const QString &name)
{
    // Only the first test ignores case: "X.DESKTOP" passes, "AppManifest_10.acf" does not.
    return name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive)
        || (name.startsWith(QLatin1String("appmanifest_")) && name.endsWith(QLatin1String(".acf")));
}

} // namespace

FilesBrowserModel::FilesBrowserModel(const QUrl &startFolder, const QStringList &patterns, QObject *parent)
    : QAbstractListModel(parent)
    , m_patterns(patterns)
{
    QString path = startFolder.isLocalFile() ? QDir::cleanPath(startFolder.toLocalFile()) : QString();
    // Climbs until a folder exists: for "/a/b/c" with only "/a" there, it stops at "/a". A path
    // that is its own parent ends the loop empty, and the home folder is used, as for a start
    // folder that is not local.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).absolutePath();
        path = up == path ? QString() : up;
    }
    m_folder = folderUrl(path.isEmpty() ? QDir::homePath() : path);
    startListing();
}

FilesBrowserModel::~FilesBrowserModel() = default;

// Static and given all it needs, so it touches no member while it runs on another thread.
QList<FilesBrowserModel::Entry> FilesBrowserModel::list(const QString &folder, const QStringList &patterns)
{
    // Sorted by the name as read, before it is made fit to show.
    struct Sorted
    {
        QString key;
        Entry entry;
    };
    std::vector<Sorted> folders;
    std::vector<Sorted> files;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        const QString fileName = info.fileName();
        Entry entry {.url = QUrl::fromLocalFile(info.absoluteFilePath()), .name = fileName, .fileName = fileName, .isFolder = info.isDir()};
        // Folders skip the patterns, so that one can still move through them whatever the filter.
        if (entry.isFolder) {
            folders.push_back({fileName, entry});
            continue;
        }
        const bool taken
            = patterns.isEmpty() || std::ranges::any_of(patterns, [&](const QString &pattern) { return QDir::match(pattern, fileName); });
        // Refused files drop out here, before any of them is opened as an application.
        if (!taken)
            continue;
        QString key = fileName;
        if (isApplicationFile(fileName)) {
            // As a file manager shows one: an application by its name, never its file's.
            if (const auto bundle = ApplicationBundle::open(info.absoluteFilePath()); bundle && !bundle->name.trimmed().isEmpty()) {
                // A file that does not open as an application, or whose name there is blank, keeps
                // its file name as key and label and has no icon.
                key = bundle->name;
                entry.name = Formatters::oneLine(bundle->name);
                entry.icon = GameIconProvider::namedIcon(bundle->icon.value_or(QString()));
            }
        }
        files.push_back({key, entry});
    }
    const auto byName = [](const Sorted &a, const Sorted &b) {
        // Two applications may share a name, and the sort does not keep equal elements in order;
        // the file name decides, so a.desktop comes before b.desktop.
        const int order = localizedStandardCompare(a.key, b.key);
        return order != 0 ? order < 0 : a.entry.fileName < b.entry.fileName;
    };
    std::ranges::sort(folders, byName);
    std::ranges::sort(files, byName);
    QList<Entry> entries;
    entries.reserve(qsizetype(folders.size() + files.size()));
    for (const Sorted &sorted : folders)
        entries.append(sorted.entry);
    for (const Sorted &sorted : files)
        entries.append(sorted.entry);
    return entries;
}

QUrl FilesBrowserModel::parentFolder() const
{
    const QString path = m_folder.toLocalFile();
    const QString up = QFileInfo(path).absolutePath();
    // "/home/x" gives "/home"; the top is its own parent and gives an empty URL.
    return up == path || path == u"/" ? QUrl() : folderUrl(up);
}

void FilesBrowserModel::enter(const QUrl &folder)
{
    // An empty URL is not local and stops here too, which is why goUp does nothing at the top.
    if (!isFolder(folder))
        return;
    const QUrl clean = folderUrl(folder.toLocalFile());
    if (clean == m_folder)
        return;
    m_folder = clean;
    Q_EMIT folderChanged();
    startListing();
}

void FilesBrowserModel::goUp()
{
    enter(parentFolder());
}

QList<QUrl> FilesBrowserModel::files() const
{
    QList<QUrl> urls;
    for (const Entry &entry : m_entries) {
        if (!entry.isFolder)
            urls.append(entry.url);
    }
    return urls;
}

void FilesBrowserModel::startListing()
{
    const bool wasListing = isListing();
    // Numbers start at 1, as 0 means no listing. If listing 1 still runs when 2 starts, its result
    // finds m_listing at 2 and is dropped.
    m_listing = ++m_lastListing;
    // Signals only the step from idle to listing; a newer listing that supersedes one under way
    // leaves isListing true.
    if (!wasListing)
        Q_EMIT isListingChanged();
    const std::uint64_t listing = m_listing;
    // The folder and patterns are copied into the task, as m_folder may change while it runs.
    UtilityWork::whenFinished(UtilityWork::run([folder = m_folder.toLocalFile(), patterns = m_patterns] { return list(folder, patterns); },
                                  UtilityWork::Priority::userInitiated),
        this, [this, listing](const QList<Entry> &entries) {
            if (listing != m_listing)
                return;
            beginResetModel();
            m_entries = entries;
            endResetModel();
            // Cleared before the signals, so that slots find isListing false and the new rows in
            // place.
            m_listing = 0;
            Q_EMIT isListingChanged();
            Q_EMIT listed();
        });
}

int FilesBrowserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FilesBrowserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case urlRole:
        return entry.url;
    case Qt::DisplayRole:
    case nameRole:
        return entry.name;
    case fileNameRole:
        return entry.fileName;
    case isFolderRole:
        return entry.isFolder;
    case iconRole:
        return entry.icon;
    default:
        return {};
    }
}

QHash<int, QByteArray> FilesBrowserModel::roleNames() const
{
    return {{urlRole, "fileUrl"}, {nameRole, "name"}, {fileNameRole, "fileName"}, {isFolderRole, "fileIsDir"}, {iconRole, "iconUrl"}};
}
