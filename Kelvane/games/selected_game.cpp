/*
 * Makes a record from an application the user picked, then looks the application up again by its
 * identifier to tell whether it is installed and which icon to show.
 */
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
    const auto bundle = ApplicationBundle::open(*path);
    // Without a readable bundle or icon, the empty value selects the generic icon.
    return iconNamed(bundle && bundle->icon ? *bundle->icon : QString());
}

QIcon SelectedGame::iconNamed(const QString &value)
{
    const QIcon generic = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (value.isEmpty())
        return generic;
    // A missing file would give an icon that draws nothing, so the path is checked first.
    if (QDir::isAbsolutePath(value))
        return QFileInfo(value).isFile() ? QIcon(value) : generic;
    return QIcon::fromTheme(value, generic);
}
