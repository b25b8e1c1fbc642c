/*
 * Walks a list of folders for desktop entries and Steam manifests and returns those that count as
 * games, sorted by name. scan() first maps each games folder to the library it belongs to, then
 * one Walk goes through the roots in turn, sharing its entry count and its map of finds.
 * Candidates are opened and judged in examine(). Folders that cannot be read become messages,
 * unless they are simply gone, and passing the entry limit ends the scan with what was found so
 * far.
 */
#include "Kelvane/games/game_catalog_scanner.h"

#include "Kelvane/base/localized_standard_compare.h"
#include "Kelvane/games/game_detection_rules.h"
#include "platform/applications/application_bundle.h"
#include "platform/applications/application_folders.h"
#include "platform/applications/steam_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

const QString steamapps = QStringLiteral("steamapps");
const QString common = QStringLiteral("common");

struct CloseDirectory
{
    void operator()(DIR *directory) const { ::closedir(directory); }
};

bool isBundleName(const QString &name)
{
    return name.endsWith(QStringLiteral(".desktop")) || SteamLibrary::isManifestFileName(name);
}

// Holds references to the result and the map of its caller, which must outlive it. The entry count
// and the exhausted flag carry over from one root to the next; m_root and m_installDir are set
// anew by walk().
class Walk
{
public:
    Walk(int entryLimit, GameCatalogResult &result, std::map<QString, InstalledGame> &found)
        : m_entryLimit(entryLimit)
        , m_result(result)
        , m_found(found)
    { }

    bool isExhausted() const { return m_exhausted; }

    void walk(const GameDiscoveryRoot &root)
    {
        m_root = &root;
        m_installDir.clear();
        // A game's own folder holds no manifest: its library's has it.
        if (root.isGamesFolder) {
            const QFileInfo game(QDir::cleanPath(root.url));
            const QFileInfo parent(game.path());
            const QString library = parent.path();
            // For /games/steamapps/common/Foo the library is /games/steamapps and m_installDir is
            // Foo: the walk covers the library, and isWanted() drops the manifests of other games.
            if (parent.fileName() == common && QFileInfo(library).fileName() == steamapps) {
                m_installDir = game.fileName();
                walkFrom(library);
                return;
            }
        }
        walkFrom(root.url);
    }

private:
    void walkFrom(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            report(path, errno);
            return;
        }
        folder(fd, path, 0);
    }

    // The walk's error handler: a folder that went away is no news.
    void report(const QString &path, int error)
    {
        if (error != ENOENT)
            m_result.messages.append(QStringLiteral("Could not read ") + QFileInfo(path).fileName()
                + QStringLiteral(". Choose that games folder to grant access."));
    }

    // Takes over `fd`. Entries in name order, hidden ones skipped.
    void folder(int fd, const QString &path, int depth)
    {
        // On success closedir() also closes fd. A folder's stream stays open while its subfolders
        // are walked, so up to maxDepth + 1 of them are held at once.
        const std::unique_ptr<DIR, CloseDirectory> directory(::fdopendir(fd));
        if (!directory) {
            ::close(fd);
            report(path, errno);
            return;
        }
        std::vector<QByteArray> names;
        while (const dirent *entry = ::readdir(directory.get())) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        // readdir() promises no order. Sorting keeps the choice between duplicate identifiers, and
        // the entries reached before the limit, the same from run to run.
        std::ranges::sort(names);
        // A Steam library's folders hold the games' own files, the contents
        // of the manifests beside them: they are not entered, as a bundle's
        // contents are not.
        const bool isSteamLibrary = QFileInfo(path).fileName() == steamapps;

        for (const QByteArray &name : names) {
            // With a limit of 3, three entries are handled and the fourth sets the flag; a tree of
            // exactly three is not exhausted. Files and folders of no interest count too, hidden
            // ones do not.
            if (m_count + 1 > m_entryLimit) {
                m_exhausted = true;
                return;
            }
            ++m_count;
            struct stat status
            {
            };
            if (::fstatat(::dirfd(directory.get()), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const QString fileName = QFile::decodeName(name);
            const QString entryPath = path + u'/' + fileName;
            // Links to folders are never followed. A link that names a bundle
            // is read through: Flatpak exports its desktop entries as links.
            if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
                if (isBundleName(fileName) && isWanted(fileName, entryPath))
                    examine(entryPath);
                continue;
            }
            // The root is depth 0, so a maxDepth of 2 enters folders down to two levels below it.
            if (!S_ISDIR(status.st_mode) || isSteamLibrary || depth + 1 > m_root->maxDepth)
                continue;
            // Opened relative to the parent's descriptor and with O_NOFOLLOW, so a folder replaced
            // by a link since fstatat() is refused instead of followed.
            const int child = ::openat(::dirfd(directory.get()), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                report(entryPath, errno);
                continue;
            }
            folder(child, entryPath, depth + 1);
            if (m_exhausted)
                return;
        }
    }

    // From a game's folder, only that game's manifest.
    bool isWanted(const QString &fileName, const QString &path) const
    {
        // Desktop entries pass without a test; a manifest that cannot be read is turned away.
        if (m_installDir.isEmpty() || !SteamLibrary::isManifestFileName(fileName))
            return true;
        const auto manifest = SteamAppManifest::read(path);
        return manifest && manifest->installDir == m_installDir;
    }

    void examine(const QString &path)
    {
        const auto bundle = ApplicationBundle::open(path);
        if (!bundle || bundle->bundleIdentifier.isEmpty() || bundle->isHidden)
            return;
        // The recorder itself is never a game.
        if (bundle->bundleIdentifier == QStringLiteral("app.kelvane.Kelvane")
            || bundle->bundleIdentifier == QStringLiteral("app.kelvane.Kelvane.preview"))
            return;
        // The first entry with a given identifier is kept, so the order of the roots decides
        // between duplicates.
        if (!isGame(*bundle) || m_found.contains(bundle->bundleIdentifier))
            return;
        m_found.emplace(bundle->bundleIdentifier, InstalledGame {SelectedGame {bundle->bundleIdentifier, bundle->name}, path});
    }

    bool isGame(const ApplicationBundle &bundle) const
    {
        // The launcher test comes first because it overrules the rest: a launcher in the games
        // category or in a games folder is still left out. After that one sign out of four is
        // enough, and being in a games folder is one of them.
        if (GameDetectionRules::isLauncher(bundle.bundleIdentifier, bundle.name))
            return false;
        return GameDetectionRules::hasGamesCategory(bundle.category) || m_root->isGamesFolder
            || GameDetectionRules::isInInstallPath(bundle.path) || GameDetectionRules::hasPublisherPrefix(bundle.bundleIdentifier);
    }

    const int m_entryLimit;
    GameCatalogResult &m_result;
    std::map<QString, InstalledGame> &m_found;
    const GameDiscoveryRoot *m_root = nullptr;
    QString m_installDir; // walking a game's library for that game only
    int m_count = 0; // shared by every root of the scan
    bool m_exhausted = false;
};

// Moves the games out of the map, so found is spent afterwards. Games with equal names stay in the
// map's identifier order.
std::vector<InstalledGame> sorted(std::map<QString, InstalledGame> &found)
{
    std::vector<InstalledGame> games;
    games.reserve(found.size());
    for (auto &[identifier, game] : found)
        games.push_back(std::move(game));
    std::ranges::stable_sort(
        games, [](const InstalledGame &a, const InstalledGame &b) { return localizedStandardCompare(a.game.name, b.game.name) < 0; });
    return games;
}

} // namespace

namespace GameCatalogScanner {

std::vector<GameDiscoveryRoot> roots(const QString &home)
{
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(home);
    std::vector<GameDiscoveryRoot> result;
    for (const QString &folder : folders.system)
        result.push_back({folder, false, 2});
    for (const QString &folder : folders.user)
        result.push_back({folder, false, 2});
    QStringList libraries;
    for (const QString &installation : SteamLibrary::installations(home))
        libraries.append(installation + u'/' + steamapps);
    // With no installation found, this place is still scanned; if it does not exist, the walk
    // passes over it without a message.
    if (libraries.isEmpty())
        libraries.append(home + QStringLiteral("/.local/share/Steam/steamapps"));
    for (const QString &library : libraries)
        result.push_back({library, true, 4});
    return result;
}

// /games with a steamapps folder inside gives /games/steamapps, and so does
// /games/steamapps/common. Other folders are taken as they are, which leaves a single game's
// folder for walk() to resolve.
GameDiscoveryRoot linkedRoot(const QString &folder)
{
    const QString library = folder + u'/' + steamapps;
    if (QFileInfo::exists(library))
        return {library, true, 4};
    const QFileInfo info(QDir::cleanPath(folder));
    if (info.fileName() == common && QFileInfo(info.path()).fileName() == steamapps)
        return {info.path(), true, 4};
    return {folder, true, 4};
}

GameCatalogResult scan(const std::vector<GameDiscoveryRoot> &roots, int entryLimit)
{
    GameCatalogResult result;
    std::map<QString, InstalledGame> found;
    Walk walk(entryLimit, result, found);
    for (const GameDiscoveryRoot &given : roots) {
        // Application folders keep their own depth; a games folder gets the depth of 4 set by
        // linkedRoot(), whatever it was given with.
        const GameDiscoveryRoot root = given.isGamesFolder ? linkedRoot(given.url) : given;
        walk.walk(root);
        if (walk.isExhausted()) {
            result.messages.append(QStringLiteral("Scan limit reached. Choose a more specific games folder."));
            break;
        }
    }
    result.games = sorted(found);
    return result;
}

} // namespace GameCatalogScanner
