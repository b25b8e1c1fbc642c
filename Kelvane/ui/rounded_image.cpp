/*
 * Paints one image, cropped to cover the item, as the fill of a rounded rectangle. Two images are
 * held: the one set directly and the one read from the source URL, and shown picks the first
 * unless it is null. Either setter can therefore change what is drawn, so both repaint and compare
 * hasImage before and after, announcing shownImageChanged only when it flips.
 */
#include "Kelvane/ui/rounded_image.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// A file of ours or the user's; never a network address.
QImage load(const QUrl &source)
{
    if (source.isLocalFile())
        return QImage(source.toLocalFile());
    // QImage opens resources by a colon path, not by URL: qrc:/icons/a.png becomes :/icons/a.png.
    if (source.scheme() == QLatin1String("qrc"))
        return QImage(QLatin1Char(':') + source.path());
    return {};
}

} // namespace

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setImage(const QImage &image)
{
    if (image == m_image)
        return;
    const bool had = hasImage();
    m_image = image;
    update();
    Q_EMIT imageChanged();
    if (hasImage() != had)
        Q_EMIT shownImageChanged();
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    const bool had = hasImage();
    m_source = source;
    // Read here, synchronously, and kept even while a set image hides it; an unreadable file
    // leaves a null image.
    m_loaded = load(source);
    update();
    Q_EMIT sourceChanged();
    if (hasImage() != had)
        Q_EMIT shownImageChanged();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    update();
    Q_EMIT radiusChanged();
}

void RoundedImage::paint(QPainter *painter)
{
    const QImage &image = shown();
    const QRectF bounds(0, 0, width(), height());
    // Also keeps the divisions below from meeting a zero image width or height.
    if (image.isNull() || bounds.isEmpty())
        return;
    // Cover the item: the larger scale, centred.
    const qreal scale = std::max(bounds.width() / image.width(), bounds.height() / image.height());
    QTransform placement;
    // A 200×100 image in a 100×100 item gets scale max(0.5, 1) = 1 and offset (-50, 0), losing 50
    // pixels on each side.
    placement.translate((bounds.width() - image.width() * scale) / 2, (bounds.height() - image.height() * scale) / 2);
    placement.scale(scale, scale);
    QBrush brush(image);
    brush.setTransform(placement);

    // Filling the rounded shape with the image, rather than clipping, gives
    // antialiased corners.
    const qreal radius = std::clamp<qreal>(m_radius, 0, std::min(bounds.width(), bounds.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);
    painter->fillPath(shape, brush);
    painter->restore();
}
