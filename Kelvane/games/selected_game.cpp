#include "Kelvane/games/selected_game.h"

#include "platform/applications/application_bundle.h"

#include <QDir>
#include <QFileInfo>

size_t qHash(const SelectedGame &game, size_t seed)
{
    return qHashMulti(seed, game.bundleIdentifier, game.name);
}

std::optional<SelectedGame> SelectedGame::fromApplication(const QString &path)
{
    const auto bundle = ApplicationBundle::open(path);
    if (!bundle || bundle->bundleIdentifier.isEmpty())
        return std::nullopt;
    return SelectedGame {bundle->bundleIdentifier, bundle->name};
}

bool SelectedGame::isInstalled() const
{
    return ApplicationBundle::locate(bundleIdentifier, QDir::homePath()).has_value();
}

std::optional<QIcon> SelectedGame::icon() const
{
    const auto path = ApplicationBundle::locate(bundleIdentifier, QDir::homePath());
    if (!path)
        return std::nullopt;
    if (auto icon = iconOfApplication(*path))
        return icon;
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

std::optional<QIcon> SelectedGame::iconOfApplication(const QString &path)
{
    const auto bundle = ApplicationBundle::open(path);
    if (!bundle)
        return std::nullopt;
    const QIcon generic = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!bundle->icon || bundle->icon->isEmpty())
        return generic;
    const QString &icon = *bundle->icon;
    if (QDir::isAbsolutePath(icon))
        return QFileInfo(icon).isFile() ? QIcon(icon) : generic;
    return QIcon::fromTheme(icon, generic);
}
