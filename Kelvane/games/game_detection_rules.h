#pragma once

#include "Kelvane/games/game_application.h"
#include "Kelvane/games/game_session_window.h"

#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// One game that is running. Equal when all fields, the session window
// included, are equal.
struct DetectedGame
{
    QString name;
    std::optional<QString> bundleIdentifier; // case kept
    pid_t processIdentifier = 0; // for a window-based game, the window's owner
    bool wasChosenByUser = false;
    std::optional<GameSessionWindow> sessionWindow; // the streaming or Wine window that makes it a game

    bool operator==(const DetectedGame &) const = default;
};

struct GameDetectionResult
{
    std::vector<DetectedGame> games; // sorted by name
    std::optional<DetectedGame> currentGame;

    bool operator==(const GameDetectionResult &) const = default;
};

// Which running applications are games. No state: every answer depends on
// the arguments, the tables below and, for the category and the chosen
// games' programs, the bundles on disk. Any thread.
namespace GameDetectionRules {

// Launchers, stores, helpers and tools by name: never games.
inline constexpr std::array<std::string_view, 17> launcherNames {"steam", "steam support center", "steamwebhelper", "ea", "ea app",
    "ea app updater", "ea error reporter", "app recovery", "epic games launcher", "riot client", "battle.net", "gog galaxy",
    "ubisoft connect", "minecraft launcher", "modrinth app", "geforcenow", "roblox studio"};

// Launchers, stores, editors and the cloud-streaming client by identifier.
inline constexpr std::array<std::string_view, 15> launcherIDs {"com.valvesoftware.steam", "com.valvesoftware.steamwebhelper",
    "com.epicgames.launcher", "com.blizzard.battle.net", "com.gog.galaxy", "com.ea.eadesktop", "com.ubisoft.connect", "org.prismlauncher",
    "com.mojang.minecraftlauncher", "com.riotgames.riotgames.riotclient", "com.unity3d.unityeditor", "com.unity3d.unityhub",
    "com.roblox.robloxstudio", "modrinthapp", "com.nvidia.gfnpc.mall"};

// Identifier prefixes of game publishers and engines.
inline constexpr std::array<std::string_view, 21> publishers {"com.valvesoftware.", "com.riotgames.", "com.blizzard.", "com.mojang.",
    "com.rockstargames.", "com.ea.", "com.ubisoft.", "com.aspyr.", "com.feralinteractive.", "com.larian.", "com.innersloth.",
    "com.re-logic.", "com.paradoxplaza.", "com.bethesda.", "com.2k.", "com.square-enix.", "com.hoyoverse.", "com.mihoyo.", "com.roblox.",
    "unity.", "com.unity."};

// Places where games are installed.
inline constexpr std::array<std::string_view, 6> installPathMarkers {
    "/steamapps/", "/epic games/", "/gog games/", "/crossover/", "/whisky/", "/applications/games/"};

// Linux launchers and Steam's own tools (Proton, the Steam Linux Runtime,
// the shared redistributables), consulted after the tables above.
inline constexpr std::array<std::string_view, 11> linuxLauncherNames {"lutris", "heroic", "heroic games launcher", "bottles", "itch",
    "steam linux runtime", "steamworks common redistributables", "proton experimental", "proton hotfix", "proton easyanticheat runtime",
    "proton battleye runtime"};
inline constexpr std::array<std::string_view, 10> linuxLauncherNamePrefixes {
    "steam linux runtime ", "proton 1", "proton 2", "proton 3", "proton 4", "proton 5", "proton 6", "proton 7", "proton 8", "proton 9"};
inline constexpr std::array<std::string_view, 16> linuxLauncherIDs {"net.lutris.lutris", "lutris", "com.heroicgameslauncher.hgl", "heroic",
    "com.usebottles.bottles", "io.itch.itch", "itch", "steam", "com.valvesoftware.steam.app.228980", "com.valvesoftware.steam.app.1070560",
    "com.valvesoftware.steam.app.1391110", "com.valvesoftware.steam.app.1628350", "com.valvesoftware.steam.app.1493710",
    "com.valvesoftware.steam.app.2180100", "com.valvesoftware.steam.app.1826330", "com.valvesoftware.steam.app.1161040"};

// The classification of a list of running applications; `selected` holds
// the bundle identifiers the user chose (compared exactly). An application
// whose program is the one a chosen desktop entry runs is that chosen game,
// under the entry's identifier and name, whatever identifier it has. Where
// several chosen entries run its program, its command line must fit the
// Exec of exactly one of them; else none names it.
GameDetectionResult detect(const std::vector<GameApplication> &applications, const QSet<QString> &selected);

// Whether an application is a launcher, store, helper or tool.
bool isLauncher(const std::optional<QString> &bundleIdentifier, const std::optional<QString> &name);

// Whether a lower-case name is a launcher's (the window test uses it too).
bool isLauncherName(const QString &lowered);

// The category of a bundle on disk; none without a bundle or category.
std::optional<QString> category(const std::optional<QString> &bundleURL);

// Steps of the game-signature test, shared with the installed-game scan.
bool hasGamesCategory(const std::optional<QString> &category);
bool isInInstallPath(const QString &path);
bool hasPublisherPrefix(const QString &bundleIdentifier);

} // namespace GameDetectionRules
