#pragma once

#include "Kelvane/games/selected_game.h"

#include <QString>
#include <QStringList>

#include <vector>

// One place to walk for installed games.
struct GameDiscoveryRoot
{
    QString url; // the folder's path
    bool isGamesFolder = false; // every application below is a game (launchers aside); may hold a Steam library
    int maxDepth = 2; // folders down to this depth are entered

    bool operator==(const GameDiscoveryRoot &) const = default;
};

// One game found: identity (for lists) is the game's bundle identifier.
struct InstalledGame
{
    SelectedGame game;
    QString applicationURL; // the bundle (desktop entry or Steam manifest) as the walk met it

    const QString &id() const { return game.bundleIdentifier; }
    bool operator==(const InstalledGame &) const = default;
};

struct GameCatalogResult
{
    std::vector<InstalledGame> games; // sorted by name
    QStringList messages; // for the user, in the order they arose

    bool operator==(const GameCatalogResult &) const = default;
};

// Finds the games installed on this computer: walks each root, examines
// every bundle it meets (desktop entries; in a Steam library, its app
// manifests) and returns the games, each identifier once, by name. One call
// is one complete, synchronous walk over a shared budget of entries. No
// state; any thread.
namespace GameCatalogScanner {

inline constexpr int defaultEntryLimit = 8000;

// The built-in roots: the system application folders, the user's (both
// with their Flatpak exports), then Steam's own library folders.
std::vector<GameDiscoveryRoot> roots(const QString &home);

// The root to walk for a linked games folder. Steam keeps its manifests in
// "steamapps", so a library's root, its "steamapps" and its
// "steamapps/common" lead to the library; any other folder is walked as it
// is, and a game's folder in "steamapps/common" there yields that game's
// manifest.
GameDiscoveryRoot linkedRoot(const QString &folder);

GameCatalogResult scan(const std::vector<GameDiscoveryRoot> &roots, int entryLimit);

} // namespace GameCatalogScanner
