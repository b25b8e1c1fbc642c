/*
 * Turns a desktop entry or a Steam manifest on disk into one common description, and finds the
 * file that belongs to an identifier. open() picks the reader by the file's name alone, and each
 * reader folds its parser's errors into the few that callers know. locate() gives only a path,
 * which a caller hands to open() for the contents. Nothing is kept between the two calls, so the
 * file may be gone by then.
 */
#include "platform/applications/application_bundle.h"

#include "platform/applications/application_folders.h"
#include "platform/applications/desktop_entry.h"
#include "platform/applications/steam_library.h"

#include <QFileInfo>

namespace {

std::expected<ApplicationBundle, ApplicationBundle::Error> openDesktopEntry(const QString &path)
{
    const auto entry = DesktopEntry::read(path);
    if (!entry) {
        // A file that is too large counts as unreadable, as a missing one does; the parser's other
        // errors become malformed.
        return std::unexpected(entry.error() == DesktopEntry::Error::unreadable || entry.error() == DesktopEntry::Error::tooLarge
                ? ApplicationBundle::Error::unreadable
                : ApplicationBundle::Error::malformed);
    }
    if (entry->type() != QStringLiteral("Application"))
        return std::unexpected(ApplicationBundle::Error::notAnApplication);
    ApplicationBundle bundle;
    bundle.kind = ApplicationBundle::Kind::desktopEntry;
    bundle.path = path;
    bundle.bundleIdentifier = ApplicationFolders::desktopID(path);
    // The id comes from the path, not the contents: an entry that parsed well still fails here if,
    // say, its file name holds a space.
    if (!ApplicationFolders::isValidID(bundle.bundleIdentifier))
        return std::unexpected(ApplicationBundle::Error::malformed);
    bundle.name = entry->name().value_or(QFileInfo(path).completeBaseName());
    if (const auto categories = entry->string(QStringLiteral("Categories"))) {
        bundle.category
            = entry->categories().contains(QStringLiteral("Game")) ? QString::fromLatin1(ApplicationBundle::gamesCategory) : *categories;
    }
    bundle.icon = entry->icon();
    bundle.isHidden = entry->noDisplay() || entry->hidden();
    return bundle;
}

std::expected<ApplicationBundle, ApplicationBundle::Error> openManifest(const QString &path)
{
    const auto manifest = SteamAppManifest::read(path);
    if (!manifest) {
        return std::unexpected(manifest.error() == SteamAppManifest::Error::unreadable ? ApplicationBundle::Error::unreadable
                                                                                       : ApplicationBundle::Error::malformed);
    }
    ApplicationBundle bundle;
    bundle.kind = ApplicationBundle::Kind::steamApp;
    bundle.path = path;
    bundle.bundleIdentifier = SteamLibrary::bundleIdentifier(manifest->appID);
    bundle.name = manifest->name;
    // Steam installs the icons of the games it makes shortcuts for under this name.
    bundle.icon = QStringLiteral("steam_icon_") + manifest->appID;
    return bundle;
}

} // namespace

std::expected<ApplicationBundle, ApplicationBundle::Error> ApplicationBundle::open(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    if (SteamLibrary::isManifestFileName(fileName))
        return openManifest(path);
    if (fileName.endsWith(QStringLiteral(".desktop")))
        return openDesktopEntry(path);
    return std::unexpected(Error::malformed);
}

std::optional<QString> ApplicationBundle::locate(const QString &bundleIdentifier, const QString &home)
{
    // An identifier of Steam's form is settled by the Steam libraries alone: if they hold no
    // manifest for it, the desktop folders are not tried.
    if (const auto appID = SteamLibrary::appID(bundleIdentifier))
        return SteamLibrary::findManifest(*appID, home);
    return ApplicationFolders::fromEnvironment(home).find(bundleIdentifier);
}
