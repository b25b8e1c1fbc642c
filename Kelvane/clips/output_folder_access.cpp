/*
 * Keeps the clips folder and the access to it in step with two settings keys. Construction
 * restores the stored grant by resolving its bookmark, acquiring the folder, renewing a stale
 * bookmark and writing both keys back; a new selection takes the same acquire and persist steps.
 * Access is held by scope objects that release themselves, so a step that fails gives it up simply
 * by returning. Member state changes to the new folder only after persisting has succeeded, except
 * that a restore first adopts the stored path.
 */
#include "Kelvane/clips/output_folder_access.h"

#include "platform/core/folder_bookmark.h"
#include "platform/core/json_record.h"
#include "platform/core/user_defaults.h"

#include <QDir>
#include <QJsonDocument>

namespace {

const QString grantKey = QStringLiteral("outputFolderAccess.v1");
const QString pathKey = QStringLiteral("outputDirectory");

struct Selection
{
    QString path;
    QByteArray bookmark;
};

// A stored path is used only when it is absolute: a relative one would make
// clips land wherever the program happened to start.
std::optional<QString> usablePath(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

template<> struct JsonFields<Selection>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"path", &Selection::path},
        JsonRecord::Field {"bookmark", &Selection::bookmark},
    };
};

// Holding one is holding the access to its folder; releasing it ends that
// access exactly once.
class FolderScope final
{
public:
    // Takes its own copy of the stop function, so releasing the scope does not depend on the
    // object that created it.
    FolderScope(QString path, std::function<void(const QString &)> stop)
        : m_path(std::move(path))
        , m_stop(std::move(stop))
    { }
    ~FolderScope()
    {
        if (m_stop)
            m_stop(m_path);
    }
    FolderScope(const FolderScope &) = delete;
    FolderScope &operator=(const FolderScope &) = delete;

private:
    QString m_path;
    std::function<void(const QString &)> m_stop;
};

const QString OutputFolderAccess::reconnectText
    = QStringLiteral("Reconnect your clips folder with Choose\u2026 to restore access. Your saved clips have not been moved.");
const QString OutputFolderAccess::chooseOnceText
    = QStringLiteral("Choose your clips folder once to remember access after reopening Ombrix.");
const QString OutputFolderAccess::selectionFailedText
    = QStringLiteral("Couldn't remember access to that folder. Choose an available writable folder and try again.");

OutputFolderAccess::Operations OutputFolderAccess::Operations::platform()
{
    return Operations {
        .makeBookmark = [](const QString &folder) -> std::optional<QByteArray> {
            auto bookmark = FolderBookmark::make(folder);
            return bookmark ? std::optional(*bookmark) : std::nullopt;
        },
        .resolveBookmark = [](const QByteArray &bookmark) -> std::optional<Resolution> {
            const auto resolved = FolderBookmark::resolve(bookmark);
            return resolved ? std::optional(Resolution {resolved->path, resolved->isStale}) : std::nullopt;
        },
        .startScope = [](const QString &folder) { return FolderBookmark::canEnter(folder); },
        // Linux has no sandbox scope to close.
        .stopScope = [](const QString &) {},
    };
}

OutputFolderAccess::OutputFolderAccess(UserDefaults &defaults, const QString &fallbackDirectory, Operations operations, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_operations(std::move(operations))
{
    const QString fallback = QDir::cleanPath(fallbackDirectory);
    // A missing or relative stored path falls through to the fallback directory.
    const auto storedPath = m_defaults.string(pathKey).and_then(usablePath);
    m_directory = storedPath.value_or(fallback);

    // Tests for the key, not for a readable grant, so a damaged record also asks the user to
    // reconnect instead of being treated as a path stored without one.
    if (m_defaults.contains(grantKey)) {
        if (!restore())
            m_accessError = reconnectText;
        return;
    }
    // A path stored without a grant is still used, but the user is asked to choose it once so that
    // a bookmark gets made. The fallback needs no such notice.
    if (m_directory != fallback)
        m_accessError = chooseOnceText;
}

// Defined here, where FolderScope is complete, because destroying the map of unique_ptr needs the
// full type. Destroying the map releases the held scopes.
OutputFolderAccess::~OutputFolderAccess() = default;

// Runs from the constructor, so it assigns members directly and emits nothing. A false result
// makes the caller set the reconnect text.
bool OutputFolderAccess::restore()
{
    const auto document = m_defaults.json(grantKey);
    const auto selection = document ? JsonRecord::fromJson<Selection>(document->object()) : std::nullopt;
    // The selection is tested first: it is empty when there is no document, which keeps the second
    // test from dereferencing nothing.
    if (!selection || !document->isObject())
        return false;
    const auto path = usablePath(selection->path);
    if (!path)
        return false;
    // Set before the bookmark is tried, so a failed restore still shows the folder the user chose,
    // not the fallback.
    m_directory = *path;

    const auto resolution = m_operations.resolveBookmark(selection->bookmark);
    if (!resolution)
        return false;
    // Uses the resolved path, which differs from the stored one when the folder was renamed. The
    // steps below keep to it for the same reason.
    auto scope = acquire(resolution->path);
    if (!scope)
        return false;
    QByteArray bookmark = selection->bookmark;
    if (resolution->isStale) {
        const auto fresh = m_operations.makeBookmark(resolution->path);
        if (!fresh)
            return false;
        bookmark = *fresh;
    }
    // Written even when the bookmark was not stale, which brings the stored path up to date after
    // a rename. If it fails, the local scope ends the access on return.
    if (!persist(resolution->path, bookmark))
        return false;
    m_scopes.try_emplace(resolution->path, std::move(*scope));
    m_directory = resolution->path;
    return true;
}

// Checks in order that access can start, that the path is a directory and that it is writable.
// Until startScope succeeds there is no scope, so a refused start is never paired with a stop.
std::expected<std::unique_ptr<FolderScope>, OutputFolderAccess::AcquireError> OutputFolderAccess::acquire(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || !m_operations.startScope(path))
        return std::unexpected(AcquireError::readNoPermission);
    // From here on a failure releases the scope, which ends the access.
    auto scope = std::make_unique<FolderScope>(path, m_operations.stopScope);
    // A check that could not be made and a path that is no directory are reported alike.
    const auto isDirectory = FolderBookmark::isDirectory(path);
    if (!isDirectory || !*isDirectory)
        return std::unexpected(AcquireError::noSuchFile);
    if (!FolderBookmark::isWritable(path))
        return std::unexpected(AcquireError::writeNoPermission);
    return scope;
}

bool OutputFolderAccess::persist(const QString &path, const QByteArray &bookmark)
{
    const QJsonValue grant = JsonRecord::toJson(Selection {path, bookmark});
    // Read before the overwrite, so the rollback below can put back the earlier grant, or remove
    // the key if there was none.
    const auto previousGrant = m_defaults.value(grantKey);
    if (!m_defaults.setJson(grantKey, QJsonDocument(grant.toObject())))
        return false;
    if (m_defaults.set(pathKey, path))
        return true;
    // Both keys or neither: a grant without its path would be restored on
    // the next start although this choice was reported as not remembered.
    if (previousGrant.isValid())
        m_defaults.set(grantKey, previousGrant);
    else
        m_defaults.remove(grantKey);
    return false;
}

bool OutputFolderAccess::select(const QUrl &folder)
{
    // A URL that is not a local file becomes an empty path, which acquire() rejects as not
    // absolute.
    const QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
    auto scope = acquire(path);
    const auto bookmark = scope ? m_operations.makeBookmark(path) : std::nullopt;
    // A bookmark exists only if the scope was acquired, so past this test both can be
    // dereferenced. On failure the directory and access error stay untouched, and a scope already
    // acquired is released on return.
    if (!bookmark || !persist(path, *bookmark)) {
        setSelectionError(selectionFailedText);
        return false;
    }
    // A folder already held keeps its first access; the new one ends here.
    m_scopes.try_emplace(path, std::move(*scope));
    setDirectory(path);
    setAccessError({});
    setSelectionError({});
    return true;
}

void OutputFolderAccess::setDirectory(const QString &path)
{
    // An unchanged value returns early, so choosing the current folder again emits no signal. The
    // two setters below work the same way, storing the value before they emit so that listeners
    // read the new one.
    if (m_directory == path)
        return;
    m_directory = path;
    emit directoryChanged();
}

void OutputFolderAccess::setAccessError(const QString &text)
{
    if (m_accessError == text)
        return;
    m_accessError = text;
    emit accessErrorChanged();
}

void OutputFolderAccess::setSelectionError(const QString &text)
{
    if (m_selectionError == text)
        return;
    m_selectionError = text;
    emit selectionErrorChanged();
}
