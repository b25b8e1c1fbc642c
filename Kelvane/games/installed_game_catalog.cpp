/*
 * Keeps a list of linked game folders in the settings and scans them, together with the built-in
 * roots, for installed games. refresh() opens one shared task and queues runRefresh(), which turns
 * the folders' bookmarks into paths, hands the roots to the scanner and publishes the result
 * before the task finishes. link() waits for a running task, saves the changed list through
 * linkNow() and then refreshes. m_refreshTask marks a refresh as running from the moment it is
 * asked for until its result is published.
 */
#include "Kelvane/games/installed_game_catalog.h"

#include "platform/core/folder_bookmark.h"
#include "platform/core/user_defaults.h"
#include "platform/core/utility_work.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

std::vector<GameLibraryFolder> loadFolders(const UserDefaults &defaults)
{
    // A missing value, one that is not an array and one that does not decode as folders each give
    // an empty list.
    const auto document = defaults.json(InstalledGameCatalog::defaultsKey);
    if (!document || !document->isArray())
        return {};
    return JsonRecord::fromJson<std::vector<GameLibraryFolder>>(document->array()).value_or(std::vector<GameLibraryFolder> {});
}

QString standardized(const QString &path)
{
    // Makes two spellings comparable: "/games/a/../b/" becomes "/games/b". Symbolic links are not
    // resolved, so a link and its target count as different places.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

InstalledGameCatalog::Access InstalledGameCatalog::Access::system()
{
    return Access {
        [](const QString &folder) -> std::optional<QByteArray> {
            const auto bookmark = FolderBookmark::make(folder);
            return bookmark ? std::optional(*bookmark) : std::nullopt;
        },
        [](const QByteArray &bookmark) -> std::optional<QString> {
            const auto resolved = FolderBookmark::resolve(bookmark);
            if (!resolved || resolved->isStale)
                return std::nullopt;
            return resolved->path;
        },
        [](const QString &folder) { return FolderBookmark::isDirectory(folder).value_or(false) && FolderBookmark::canEnter(folder); },
        [](const QString &) {},
    };
}

QString InstalledGameCatalog::description(LinkError)
{
    // Both errors share this text.
    return QStringLiteral("Could not save access to this folder. Choose it again.");
}

InstalledGameCatalog::Scanner InstalledGameCatalog::defaultScanner()
{
    return [](std::vector<GameDiscoveryRoot> roots) {
        return UtilityWork::run(
            [roots = std::move(roots)] { return GameCatalogScanner::scan(roots, GameCatalogScanner::defaultEntryLimit); });
    };
}

InstalledGameCatalog::InstalledGameCatalog(
    UserDefaults &defaults, std::vector<GameDiscoveryRoot> roots, Scanner scanner, Access access, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_roots(std::move(roots))
    , m_scanner(std::move(scanner))
    , m_access(std::move(access))
    , m_folders(loadFolders(defaults))
{ }

InstalledGameCatalog::~InstalledGameCatalog() = default;

QFuture<void> InstalledGameCatalog::refresh()
{
    if (m_refreshTask)
        return m_refreshTask->future(); // the running scan's result serves this call too
    // Set before the work is queued, so a second call made before the scan begins joins this task
    // instead of queueing another.
    m_refreshTask = std::make_shared<QPromise<void>>();
    m_refreshTask->start();
    setRefreshing(true);
    QMetaObject::invokeMethod(
        this, [this] { runRefresh(); }, Qt::QueuedConnection);
    return m_refreshTask->future();
}

void InstalledGameCatalog::runRefresh()
{
    std::vector<GameDiscoveryRoot> roots = m_roots;
    QStringList started;
    QStringList folderMessages;
    QSet<QUuid> unavailable;
    for (const GameLibraryFolder &folder : m_folders) {
        const std::optional<QString> path = m_access.resolveBookmark(folder.bookmark);
        if (path && m_access.startScope(*path)) {
            started.append(*path);
            roots.push_back({*path, true, 4});
            continue;
        }
        // The folder stays linked; it is left out of this scan and reported.
        unavailable.insert(folder.id);
        folderMessages.append(QStringLiteral("Reconnect ") + folder.name + QStringLiteral(" to scan that games folder."));
    }
    setUnavailableFolderIDs(unavailable);

    UtilityWork::whenFinished(m_scanner(std::move(roots)), this, [this, started, folderMessages](const GameCatalogResult &result) {
        if (m_games != result.games) {
            m_games = result.games;
            emit gamesChanged();
        }
        QStringList messages;
        // Folder messages come first and repeats are dropped: two unreachable folders both named
        // "Games" give one line.
        for (const QString &message : folderMessages + result.messages) {
            if (!messages.contains(message))
                messages.append(message);
        }
        if (messages != m_messages) {
            m_messages = std::move(messages);
            emit messagesChanged();
        }
        m_lastRefreshedAt = QDateTime::currentDateTime();
        emit lastRefreshedAtChanged();

        // The folders stay open until the scan has read them.
        for (const QString &path : started)
            m_access.stopScope(path);
        // The member is cleared before isRefreshingChanged and finish(), so a slot or waiting
        // caller that asks for a refresh then gets a new scan, not this completed task.
        const std::shared_ptr<QPromise<void>> task = std::move(m_refreshTask);
        m_refreshTask.reset();
        setRefreshing(false);
        task->finish();
    });
}

QFuture<std::expected<void, InstalledGameCatalog::LinkError>> InstalledGameCatalog::link(
    const QString &folder, const std::optional<QUuid> &replacing)
{
    using Outcome = std::expected<void, LinkError>;
    // Shared because QPromise can only be moved, and the lambdas below must each hold it.
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    // The folder list never changes during a scan.
    auto proceed = [this, folder, replacing, promise] {
        const Outcome outcome = linkNow(folder, replacing);
        if (!outcome) {
            promise->addResult(outcome);
            promise->finish();
            return;
        }
        // Success is reported after the refresh, so a caller can read the updated games() then.
        UtilityWork::whenFinished(refresh(), this, [promise] {
            promise->addResult(Outcome {});
            promise->finish();
        });
    };
    if (m_refreshTask)
        UtilityWork::whenFinished(m_refreshTask->future(), this, proceed);
    else
        proceed();
    return promise->future();
}

std::expected<void, InstalledGameCatalog::LinkError> InstalledGameCatalog::linkNow(
    const QString &folder, const std::optional<QUuid> &replacing)
{
    const std::optional<QByteArray> bookmark = m_access.makeBookmark(folder);
    if (!bookmark)
        return std::unexpected(LinkError::bookmarkFailed);
    // Cleaning comes first because fileName() is empty after a trailing slash: "/mnt/Games/" gives
    // "Games".
    const GameLibraryFolder linked {replacing.value_or(QUuid::createUuid()), QFileInfo(QDir::cleanPath(folder)).fileName(), *bookmark};

    std::vector<GameLibraryFolder> folders = m_folders;
    // Removed before the duplicate check, so linking the same place again is not taken for a
    // duplicate of itself. The new entry goes to the end of the list.
    if (replacing)
        std::erase_if(folders, [&](const GameLibraryFolder &existing) { return existing.id == *replacing; });
    const QString wanted = standardized(folder);
    const bool alreadyLinked = std::ranges::any_of(folders, [&](const GameLibraryFolder &existing) {
        // An entry whose bookmark no longer resolves matches no folder.
        const std::optional<QString> path = m_access.resolveBookmark(existing.bookmark);
        return path && standardized(*path) == wanted;
    });
    if (!alreadyLinked)
        folders.push_back(linked);

    // Saved before m_folders changes, so a failed save leaves the list in memory as it was and
    // emits nothing.
    if (!m_defaults.setJson(defaultsKey, QJsonDocument(JsonRecord::toJson(folders).toArray())))
        return std::unexpected(LinkError::saveFailed);
    if (folders != m_folders) {
        m_folders = std::move(folders);
        emit foldersChanged();
    }
    return {};
}

void InstalledGameCatalog::setUnavailableFolderIDs(const QSet<QUuid> &ids)
{
    if (ids == m_unavailableFolderIDs)
        return;
    m_unavailableFolderIDs = ids;
    emit unavailableFolderIDsChanged();
}

void InstalledGameCatalog::setRefreshing(bool refreshing)
{
    if (refreshing == m_isRefreshing)
        return;
    m_isRefreshing = refreshing;
    emit isRefreshingChanged();
}
