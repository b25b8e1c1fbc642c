/*
 * Sorts a process into a kind of game session by a ladder of tests in which the first match
 * decides. Exact identifiers come first, then the wrapper suffix, then the looser hints from name
 * and path. Identifiers and path markers are compared in lower case, so the tables must hold
 * lower-case text.
 */
#include "Kelvane/games/game_session_kind.h"

#include "platform/applications/application_identity.h"

#include <algorithm>

namespace GameSessionKindRules {

namespace {

bool equals(const QString &lowered, std::string_view text)
{
    return lowered == QLatin1StringView(text.data(), qsizetype(text.size()));
}

bool containsAny(const QString &lowered, const auto &markers)
{
    return std::ranges::any_of(
        markers, [&](std::string_view marker) { return lowered.contains(QLatin1StringView(marker.data(), qsizetype(marker.size()))); });
}

} // namespace

std::optional<GameSessionKind> identify(
    const QString &bundleID, const QString &ownerName, const QString &executablePath, bool allowGeForceAppWindow)
{
    const QString identifier = bundleID.toLower();
    const QString path = executablePath.toLower();
    if (equals(identifier, geforceNowStreamerID))
        return GameSessionKind::geforceNow;
    if (allowGeForceAppWindow && equals(identifier, geforceNowClientID))
        return GameSessionKind::geforceNow;
    // Has to precede the Wine tests, or a manager process whose path lies in a marked folder could
    // count as a game.
    if (std::ranges::any_of(whiskyAppIDs, [&](std::string_view id) { return equals(identifier, id); }))
        return std::nullopt;
    if (identifier.endsWith(QStringLiteral(".wineskin")))
        return GameSessionKind::whisky;
    const bool looksLikeWine = ownerName.toLower().contains(QStringLiteral("wine")) || identifier.contains(QStringLiteral("wine"))
        || path.contains(QStringLiteral("/wine/")) || path.contains(QStringLiteral("/wine64"));
    // A Wine hint alone is not enough here: the path must also lie in a known wrapper, as wine64
    // under /lutris/runners/wine/ does.
    if (looksLikeWine && (containsAny(path, wrapperPathMarkers) || containsAny(path, linuxWrapperPathMarkers)))
        return GameSessionKind::whisky;
    // A program run by the distribution's own Wine. Valve's Proton keeps its
    // loaders in the game library, so its games stay Steam games.
    if (ApplicationIdentity::isDistributionWineLoader(executablePath))
        return GameSessionKind::whisky;
    return std::nullopt;
}

} // namespace GameSessionKindRules
