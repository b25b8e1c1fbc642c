/*
 * Finds Steam's folders below a home folder, converts between app ids and bundle identifiers, and
 * reads app manifests. installations() feeds libraries(), which adds the folders named in each
 * library list, and findManifest() searches these in order. Folders pass through realFolder() and
 * appendOnce(), so one reached by several paths is searched once. File contents go through
 * BoundedFile and KeyValues; an unusable library list counts as empty, while an unusable manifest
 * is an error.
 */
#include "platform/applications/steam_library.h"

#include "platform/applications/bounded_file.h"
#include "platform/applications/key_values.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qsizetype appIDLengthLimit = 10;
const QString steamapps = QStringLiteral("steamapps");

QString realFolder(const QString &path)
{
    const QFileInfo info(path);
    // Resolving symbolic links lets appendOnce() recognise one folder under two names. A missing
    // folder gives an empty string, which appendOnce() drops.
    return info.isDir() ? info.canonicalFilePath() : QString();
}

void appendOnce(QStringList &list, const QString &path)
{
    if (!path.isEmpty() && !list.contains(path))
        list.append(path);
}

// "libraryfolders" { "0" { "path" "/x" ... } }, or the older "1" "/x".
QStringList listedLibraries(const QString &installation)
{
    const auto bytes = BoundedFile::read(installation + QStringLiteral("/steamapps/libraryfolders.vdf"), KeyValues::sizeLimit);
    if (!bytes)
        return {};
    const auto entries = KeyValues::parse(*bytes);
    if (!entries || entries->empty())
        return {};
    QStringList paths;
    for (const KeyValues &entry : entries->front().children) {
        const QString path = entry.isGroup ? entry.text(QStringLiteral("path")) : entry.value;
        // Plain values in the list need not be folders. This drops those that are not absolute
        // paths, such as a number, and groups without a "path".
        if (QDir::isAbsolutePath(path))
            paths.append(path);
    }
    return paths;
}

} // namespace

namespace SteamLibrary {

bool isAppID(const QString &text)
{
    // isDigit() also accepts digits of other scripts, so the code point must be ASCII as well.
    // "620" passes; "000" and "62a" do not.
    return !text.isEmpty() && text.size() <= appIDLengthLimit
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })
        && std::any_of(text.begin(), text.end(), [](QChar c) { return c != u'0'; });
}

QString bundleIdentifier(const QString &appID)
{
    return QLatin1StringView(bundlePrefix) + appID;
}

std::optional<QString> appID(const QString &bundleIdentifier)
{
    const QLatin1StringView prefix(bundlePrefix);
    if (!bundleIdentifier.startsWith(prefix))
        return std::nullopt;
    const QString digits = bundleIdentifier.mid(prefix.size());
    if (!isAppID(digits))
        return std::nullopt;
    return digits;
}

bool isManifestFileName(const QString &fileName)
{
    static const QString head = QStringLiteral("appmanifest_");
    static const QString tail = QStringLiteral(".acf");
    // The size test demands something between head and tail. "appmanifest_620.acf" has 19
    // characters, less 12 and 4, so the 3 from index 12 are tested as the id.
    return fileName.size() > head.size() + tail.size() && fileName.startsWith(head) && fileName.endsWith(tail)
        && isAppID(fileName.mid(head.size(), fileName.size() - head.size() - tail.size()));
}

QStringList installations(const QString &home)
{
    QStringList result;
    for (const char *relative : {"/.local/share/Steam", "/.steam/steam", "/.steam/debian-installation",
             "/.var/app/com.valvesoftware.Steam/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/data/Steam"}) {
        appendOnce(result, realFolder(home + QLatin1StringView(relative)));
    }
    return result;
}

QStringList libraries(const QString &home)
{
    QStringList result;
    const QStringList steams = installations(home);
    // The installations' own folders all come before any listed library. findManifest() returns
    // its first hit, so this order decides which manifest wins when an app has several.
    for (const QString &installation : steams)
        appendOnce(result, realFolder(installation + u'/' + steamapps));
    for (const QString &installation : steams) {
        for (const QString &library : listedLibraries(installation))
            appendOnce(result, realFolder(library + u'/' + steamapps));
    }
    return result;
}

std::optional<QString> findManifest(const QString &appID, const QString &home)
{
    // Besides sparing the search, this ensures that only digits enter the path built below, never
    // a slash or "..".
    if (!isAppID(appID))
        return std::nullopt;
    for (const QString &library : libraries(home)) {
        const QString path = library + QStringLiteral("/appmanifest_") + appID + QStringLiteral(".acf");
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

} // namespace SteamLibrary

std::expected<SteamAppManifest, SteamAppManifest::Error> SteamAppManifest::read(const QString &path)
{
    const auto bytes = BoundedFile::read(path, KeyValues::sizeLimit);
    if (!bytes)
        return std::unexpected(Error::unreadable);
    const auto entries = KeyValues::parse(*bytes);
    // The order matters: front() may be called only once the list is known not to be empty. Only
    // the first top-level entry is considered.
    if (!entries || entries->empty() || !entries->front().isGroup
        || entries->front().key.compare(QStringLiteral("AppState"), Qt::CaseInsensitive) != 0)
        return std::unexpected(Error::malformed);
    const KeyValues &state = entries->front();
    SteamAppManifest manifest;
    manifest.appID = state.text(QStringLiteral("appid"));
    // text() gives an empty string for a missing "appid" or a group, and isAppID() refuses that,
    // so one test covers all cases.
    if (!SteamLibrary::isAppID(manifest.appID))
        return std::unexpected(Error::malformed);
    manifest.installDir = state.text(QStringLiteral("installdir"));
    // find() rather than text(), so that a name present but empty is kept. Only a missing name or
    // a group falls back to the folder, then to the file name: "appmanifest_620".
    const KeyValues *name = state.find(QStringLiteral("name"));
    if (name && !name->isGroup)
        manifest.name = name->value;
    else if (!manifest.installDir.isEmpty())
        manifest.name = manifest.installDir;
    else
        manifest.name = QFileInfo(path).completeBaseName();
    return manifest;
}
