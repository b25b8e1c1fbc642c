/*
 * Writes the icon as PNG files into an icon theme folder and removes them again. display() and
 * clear() walk the same pixelSizes() and filePath(), so clear() finds what display() wrote without
 * any record being kept. Both look at what stands at a path before changing it, and both end by
 * touching the theme folder.
 */
#include "KelvaneDockTile/icon_theme_tile.h"

#include "KelvaneDockTile/dock_tile_log.h"
#include "platform/core/build_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A file of ours: nothing there yet, or a regular file (not a link to one).
bool isOurs(const QFileInfo &file)
{
    // Asked first because exists() follows links: a dangling link would otherwise pass for an
    // empty place.
    if (file.isSymLink())
        return false;
    return !file.exists() || file.isFile();
}

} // namespace

IconThemeTile::IconThemeTile(QString themeFolder, QString iconName)
    : m_themeFolder(std::move(themeFolder))
    , m_iconName(std::move(iconName))
{ }

IconThemeTile IconThemeTile::forUser()
{
    const std::string_view identifier = BuildInfo::bundleIdentifier();
    // The view need not end in a null character, so its size is passed along.
    return IconThemeTile(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/icons/hicolor"),
        QString::fromLatin1(identifier.data(), qsizetype(identifier.size())));
}

std::vector<int> IconThemeTile::pixelSizes()
{
    std::vector<int> sizes;
    // Both bounds are kept: 16 and 512 pass, a 1024 would not.
    for (const int pixels : ProductIconRenderer::appPixelSizes)
        if (pixels >= 16 && pixels <= 512)
            sizes.push_back(pixels);
    return sizes;
}

QString IconThemeTile::filePath(int pixels) const
{
    // Each arg() fills every place of the lowest marker left, so 48 gives
    // <theme>/48x48/apps/<name>.png.
    return QStringLiteral("%1/%2x%2/apps/%3.png").arg(m_themeFolder).arg(pixels).arg(m_iconName);
}

bool IconThemeTile::display(const ProductIconImage &image) const
{
    bool complete = true;
    for (const int pixels : pixelSizes()) {
        const QImage *representation = image.representation(pixels);
        // A size the image lacks is passed over and does not count as a failure.
        if (!representation)
            continue;
        const QString path = filePath(pixels);
        if (!isOurs(QFileInfo(path))) {
            qCWarning(dockTileLog) << "Left alone, not a file of ours:" << path;
            complete = false;
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        // QSaveFile writes through a link; isOurs() made sure there is none.
        QSaveFile file(path);
        // commit() is reached only after a full save; otherwise the temporary file is dropped and
        // the previous icon stays.
        if (!file.open(QIODevice::WriteOnly) || !representation->save(&file, "PNG") || !file.commit()) {
            qCWarning(dockTileLog) << "Could not write" << path << ":" << file.errorString();
            complete = false;
        }
    }
    touchThemeFolder();
    return complete;
}

bool IconThemeTile::clear() const
{
    bool complete = true;
    for (const int pixels : pixelSizes()) {
        const QFileInfo file(filePath(pixels));
        // Nothing to remove is no failure, so clearing twice still returns true.
        if (file.isSymLink() || !file.isFile())
            continue;
        if (!QFile::remove(file.filePath())) {
            qCWarning(dockTileLog) << "Could not remove" << file.filePath();
            complete = false;
        }
    }
    touchThemeFolder();
    return complete;
}

void IconThemeTile::touchThemeFolder() const
{
    // Icon caches compare the theme folder's time with their own.
    if (QFileInfo(m_themeFolder).isDir())
        ::utimensat(AT_FDCWD, QFile::encodeName(m_themeFolder).constData(), nullptr, 0);
}
