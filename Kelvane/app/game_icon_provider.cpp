/*
 * Turns an image id into a picture, falling back to a transparent one when no icon is found or it
 * draws nothing. Ids under the "named/" prefix are looked up as Icon values, other non-empty ones
 * as application identifiers. namedIcon writes the URLs that requestImage reads, so prefix and
 * encoding must change in both.
 */
#include "Kelvane/app/game_icon_provider.h"

#include "Kelvane/games/selected_game.h"

#include <QUrl>

#include <algorithm>

namespace {

// An encoded identifier has no '/' of its own, so this cannot be one.
const QString namedPrefix = QStringLiteral("named/");

} // namespace

GameIconProvider::GameIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

GameIconProvider::~GameIconProvider() = default;

QString GameIconProvider::bundleIdentifier(const QString &id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

QUrl GameIconProvider::namedIcon(const QString &value)
{
    // Encoding turns "/" into "%2F", so "/a/b.png" stays one piece after the prefix.
    return QUrl(QStringLiteral("image://%1/").arg(QLatin1String(name)) + namedPrefix + QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QImage GameIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // A size from QML is bounded: a huge request must not allocate gigabytes.
    const int width = requestedSize.width() > 0 ? std::min(requestedSize.width(), 512) : defaultSize;
    // A missing height follows the bounded width: 32x0 gives 32x32, 2000x0 gives 512x512.
    const int height = requestedSize.height() > 0 ? std::min(requestedSize.height(), 512) : width;
    const QSize wanted(width, height);
    QImage image;
    std::optional<QIcon> icon;
    if (id.startsWith(namedPrefix)) {
        icon = SelectedGame::iconNamed(QUrl::fromPercentEncoding(id.mid(namedPrefix.size()).toUtf8()));
    } else if (const QString identifier = bundleIdentifier(id); !identifier.isEmpty()) {
        icon = SelectedGame {identifier, {}}.icon();
    }
    if (icon && !icon->isNull())
        image = icon->pixmap(wanted).toImage();
    if (image.isNull()) {
        image = QImage(wanted, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    // Reports the picture's real size, as an icon may give a smaller one than wanted.
    if (size)
        *size = image.size();
    return image;
}
