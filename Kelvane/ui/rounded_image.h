#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// An image filling the item (scaled to cover it, centred, the overflow cut
// off) inside a rectangle with rounded corners, the corners antialiased:
// thumbnails and game icons. The image comes from `image` (set by a model)
// or, while that is null, from the local or resource file at `source`.
// Main thread. (Not final: QML derives from it.)
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged FINAL)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    // False while there is nothing to draw: the host shows its placeholder.
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY shownImageChanged FINAL)

public:
    explicit RoundedImage(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool hasImage() const { return !shown().isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void sourceChanged();
    void radiusChanged();
    void shownImageChanged();

private:
    const QImage &shown() const { return m_image.isNull() ? m_loaded : m_image; }

    QImage m_image;
    QUrl m_source;
    QImage m_loaded; // from m_source
    qreal m_radius = 0;
};
