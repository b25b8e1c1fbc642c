#include "Kelvane/games/game_detection_rules.h"

#include "Kelvane/base/localized_standard_compare.h"
#include "Kelvane/games/game_session_kind.h"
#include "Kelvane/games/game_text.h"
#include "platform/applications/application_bundle.h"
#include "platform/applications/application_folders.h"
#include "platform/applications/desktop_command_index.h"
#include "platform/applications/desktop_entry.h"

#include <QDir>

#include <algorithm>
#include <map>
#include <vector>

namespace GameDetectionRules {

namespace {

bool startsWithAny(const QString &lowered, const auto &prefixes)
{
    return std::ranges::any_of(
        prefixes, [&](std::string_view prefix) { return lowered.startsWith(QLatin1StringView(prefix.data(), qsizetype(prefix.size()))); });
}

// A chosen game's desktop entry, as the user added it.
struct ChosenEntry
{
    QString bundleIdentifier;
    QString name;
    std::optional<ExecCommand> command; // none: its Exec says nothing of the program's arguments
};

// The chosen games' desktop entries by the program each runs. A process
// started by its path names no entry, and the entry index gives it none
// when several entries run its program; the user's choice still names it.
std::map<QString, std::vector<ChosenEntry>> chosenPrograms(const QSet<QString> &selected)
{
    std::map<QString, std::vector<ChosenEntry>> programs;
    if (selected.isEmpty())
        return programs;
    QStringList identifiers(selected.begin(), selected.end());
    identifiers.sort(); // the same answer every pass
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(QDir::homePath());
    const QStringList searchPath = DesktopCommandIndex::searchPath();
    for (const QString &identifier : std::as_const(identifiers)) {
        const auto path = folders.find(identifier);
        if (!path)
            continue;
        const auto entry = DesktopEntry::read(*path);
        if (!entry || entry->type() != QStringLiteral("Application") || entry->hidden())
            continue;
        const QString program = DesktopCommandIndex::program(*entry, searchPath);
        // An interpreter or wrapper runs every program of its kind.
        if (program.isEmpty() || DesktopCommandIndex::isInterpreter(program))
            continue;
        // The name names clips: no control characters, cut as shown.
        QString name = entry->name().value_or(identifier);
        name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        programs[program].push_back(ChosenEntry {
            identifier, GameText::firstCharacters(name, GameText::nameLimit), DesktopCommandIndex::command(*entry, program, searchPath)});
    }
    return programs;
}

// Which of the chosen entries of one program a process of it is. The only
// one, whatever the arguments: a launcher may add its own. Of several, the
// one whose command could have started it, when no other could too; an
// entry whose command cannot be compared could have started any of them.
// None rather than a guess: the process keeps its own identity.
const ChosenEntry *launchedEntry(const std::vector<ChosenEntry> &entries, const QStringList &commandLine)
{
    if (entries.size() == 1)
        return &entries.front();
    const ChosenEntry *found = nullptr;
    for (const ChosenEntry &entry : entries) {
        if (!entry.command)
            return nullptr;
        if (!entry.command->matches(commandLine))
            continue;
        if (found)
            return nullptr;
        found = &entry;
    }
    return found;
}

// The per-application rule: a game, or nothing.
std::optional<DetectedGame> game(
    const GameApplication &application, const QSet<QString> &selected, const std::map<QString, std::vector<ChosenEntry>> &programs)
{
    const bool chosen = application.bundleIdentifier && selected.contains(*application.bundleIdentifier);
    // Known by its program: the game is the entry the user added, by its name.
    if (!chosen && application.executableURL) {
        const auto found = programs.find(*application.executableURL);
        if (const ChosenEntry *entry = found != programs.end() ? launchedEntry(found->second, application.commandLine) : nullptr)
            return DetectedGame {entry->name, entry->bundleIdentifier, application.processIdentifier, true, std::nullopt};
    }
    if (!application.isRegular && !chosen)
        return std::nullopt;
    if (!chosen) {
        // Cloud-streaming and Wine games are found through their windows.
        if (GameSessionKindRules::identify(
                application.bundleIdentifier.value_or(QString()), application.name, application.executableURL.value_or(QString()), false))
            return std::nullopt;
        if (isLauncher(application.bundleIdentifier, application.name))
            return std::nullopt;
        const bool isGame = hasGamesCategory(category(application.bundleURL))
            || isInInstallPath(application.bundleURL.value_or(application.executableURL.value_or(QString())))
            || (application.bundleIdentifier && hasPublisherPrefix(*application.bundleIdentifier));
        if (!isGame)
            return std::nullopt;
    }
    return DetectedGame {application.name, application.bundleIdentifier, application.processIdentifier, chosen, std::nullopt};
}

} // namespace

GameDetectionResult detect(const std::vector<GameApplication> &applications, const QSet<QString> &selected)
{
    GameDetectionResult result;
    const std::map<QString, std::vector<ChosenEntry>> programs = chosenPrograms(selected);
    for (const GameApplication &application : applications) {
        if (auto found = game(application, selected, programs))
            result.games.push_back(std::move(*found));
    }
    std::ranges::stable_sort(result.games, [](const DetectedGame &a, const DetectedGame &b) {
        if (a.name == b.name)
            return a.processIdentifier < b.processIdentifier;
        return localizedStandardCompare(a.name, b.name) < 0;
    });

    const auto active = std::ranges::find_if(applications, &GameApplication::isActive);
    if (active != applications.end()) {
        const auto game = std::ranges::find(result.games, active->processIdentifier, &DetectedGame::processIdentifier);
        if (game != result.games.end())
            result.currentGame = *game;
    }
    if (!result.currentGame) {
        const auto chosen = std::ranges::find_if(result.games, &DetectedGame::wasChosenByUser);
        if (chosen != result.games.end())
            result.currentGame = *chosen;
        else if (!result.games.empty())
            result.currentGame = result.games.front();
    }
    return result;
}

bool isLauncherName(const QString &lowered)
{
    return GameText::contains(launcherNames, lowered) || GameText::contains(linuxLauncherNames, lowered)
        || startsWithAny(lowered, linuxLauncherNamePrefixes);
}

bool isLauncher(const std::optional<QString> &bundleIdentifier, const std::optional<QString> &name)
{
    if (name && isLauncherName(name->toLower()))
        return true;
    if (!bundleIdentifier)
        return false;
    const QString identifier = bundleIdentifier->toLower();
    if (GameText::contains(launcherIDs, identifier))
        return true;
    for (const std::string_view launcher : launcherIDs) {
        const QString helper = QLatin1StringView(launcher.data(), qsizetype(launcher.size())) + QStringLiteral(".helper");
        if (identifier == helper || identifier.startsWith(helper + u'.'))
            return true;
    }
    return GameText::contains(linuxLauncherIDs, identifier);
}

std::optional<QString> category(const std::optional<QString> &bundleURL)
{
    if (!bundleURL)
        return std::nullopt;
    const auto bundle = ApplicationBundle::open(*bundleURL);
    return bundle ? bundle->category : std::nullopt;
}

bool hasGamesCategory(const std::optional<QString> &category)
{
    return category && category->toLower().contains(QStringLiteral("games"));
}

bool isInInstallPath(const QString &path)
{
    const QString lowered = path.toLower();
    return std::ranges::any_of(installPathMarkers,
        [&](std::string_view marker) { return lowered.contains(QLatin1StringView(marker.data(), qsizetype(marker.size()))); });
}

bool hasPublisherPrefix(const QString &bundleIdentifier)
{
    return startsWithAny(bundleIdentifier.toLower(), publishers);
}

} // namespace GameDetectionRules
