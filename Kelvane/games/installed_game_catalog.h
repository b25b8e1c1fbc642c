#pragma once

#include "Kelvane/games/game_catalog_scanner.h"
#include "platform/core/json_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UserDefaults;

// A games folder the user linked.
struct GameLibraryFolder
{
    QUuid id;
    QString name; // the folder's name when it was linked
    QByteArray bookmark; // how the folder is found again (FolderBookmark)

    bool operator==(const GameLibraryFolder &) const = default;
};

template<> struct JsonFields<GameLibraryFolder>
{
    static constexpr std::tuple fields {
        JsonRecord::Field {"id", &GameLibraryFolder::id},
        JsonRecord::Field {"name", &GameLibraryFolder::name},
        JsonRecord::Field {"bookmark", &GameLibraryFolder::bookmark},
    };
};

// The games installed on this computer and the games folders the user
// linked. Scans only when asked (no timer, no folder watching), one scan at
// a time, off the main thread at utility priority; remembers the linked
// folders under "gameLibraryFolders.v1". Main thread only.
class InstalledGameCatalog final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged FINAL)
    Q_PROPERTY(QStringList messages READ messages NOTIFY messagesChanged FINAL)

public:
    static inline const QString defaultsKey = QStringLiteral("gameLibraryFolders.v1");

    using Scanner = std::function<QFuture<GameCatalogResult>(std::vector<GameDiscoveryRoot>)>;

    // How a linked folder is remembered and opened again.
    struct Access
    {
        std::function<std::optional<QByteArray>(const QString &folder)> makeBookmark;
        std::function<std::optional<QString>(const QByteArray &bookmark)> resolveBookmark; // none when lost or stale
        std::function<bool(const QString &folder)> startScope; // the folder may be read now
        std::function<void(const QString &folder)> stopScope;

        // FolderBookmark, with a stale bookmark counted as lost.
        static Access system();
    };

    // Why linking a folder failed; nothing changed.
    enum class LinkError {
        bookmarkFailed, // the folder cannot be remembered
        saveFailed, // the settings file did not take the new list
    };
    static QString description(LinkError error);

    // The scan of GameCatalogScanner at utility priority, with its budget.
    static Scanner defaultScanner();

    // `defaults` must outlive the catalogue; `roots` are the built-in roots
    // (GameCatalogScanner::roots of the user's home).
    InstalledGameCatalog(UserDefaults &defaults, std::vector<GameDiscoveryRoot> roots, Scanner scanner = defaultScanner(),
        Access access = Access::system(), QObject *parent = nullptr);
    ~InstalledGameCatalog() override;

    const std::vector<InstalledGame> &games() const { return m_games; }
    const QStringList &messages() const { return m_messages; }
    const std::vector<GameLibraryFolder> &folders() const { return m_folders; }
    const QSet<QUuid> &unavailableFolderIDs() const { return m_unavailableFolderIDs; }
    bool isRefreshing() const { return m_isRefreshing; }
    const std::optional<QDateTime> &lastRefreshedAt() const { return m_lastRefreshedAt; }

    // Scans the built-in roots and the linked folders; a call during a scan
    // shares it.
    QFuture<void> refresh();

    // Links a folder, or links it again for the folder `replacing` (which
    // keeps its identifier), remembers the list and refreshes. A location
    // already linked is not added twice.
    QFuture<std::expected<void, LinkError>> link(const QString &folder, const std::optional<QUuid> &replacing = std::nullopt);

signals:
    void gamesChanged();
    void messagesChanged();
    void foldersChanged();
    void unavailableFolderIDsChanged();
    void isRefreshingChanged();
    void lastRefreshedAtChanged();

private:
    void runRefresh();
    std::expected<void, LinkError> linkNow(const QString &folder, const std::optional<QUuid> &replacing);
    void setUnavailableFolderIDs(const QSet<QUuid> &ids);
    void setRefreshing(bool refreshing);

    UserDefaults &m_defaults;
    const std::vector<GameDiscoveryRoot> m_roots;
    const Scanner m_scanner;
    const Access m_access;

    std::vector<InstalledGame> m_games;
    QStringList m_messages;
    std::vector<GameLibraryFolder> m_folders;
    QSet<QUuid> m_unavailableFolderIDs;
    bool m_isRefreshing = false;
    std::optional<QDateTime> m_lastRefreshedAt;

    std::shared_ptr<QPromise<void>> m_refreshTask; // the running refresh; null when idle
};
