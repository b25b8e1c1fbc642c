#include "Kelvane/app/game_icon_provider.h"

#include "Kelvane/games/selected_game.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

GameIconProvider::GameIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

GameIconProvider::~GameIconProvider() = default;

QString GameIconProvider::bundleIdentifier(const QString &id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

QString GameIconProvider::idOfApplicationFile(const QString &path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QImage GameIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // A size from QML is bounded: a huge request must not allocate gigabytes.
    const int width = requestedSize.width() > 0 ? std::min(requestedSize.width(), 512) : defaultSize;
    const int height = requestedSize.height() > 0 ? std::min(requestedSize.height(), 512) : width;
    const QSize wanted(width, height);
    QImage image;
    const QString identifier = bundleIdentifier(id);
    if (!identifier.isEmpty()) {
        const auto icon
            = QDir::isAbsolutePath(identifier) ? SelectedGame::iconOfApplication(identifier) : SelectedGame {identifier, {}}.icon();
        if (icon && !icon->isNull())
            image = icon->pixmap(wanted).toImage();
    }
    if (image.isNull()) {
        image = QImage(wanted, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size)
        *size = image.size();
    return image;
}
