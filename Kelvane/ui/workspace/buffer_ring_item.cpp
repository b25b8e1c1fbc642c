/*
 * Paints a progress ring from three colours and a fill value. The setters store only a changed
 * value and emit a signal, and the constructor ties those signals to update(), so a repaint
 * follows each accepted change. The paint draws the track, the inner ring and then, on top, the
 * arc, whose share comes from arcFraction.
 */
#include "Kelvane/ui/workspace/buffer_ring_item.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

BufferRingItem::BufferRingItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &BufferRingItem::fillChanged, this, [this] { update(); });
    connect(this, &BufferRingItem::colorsChanged, this, [this] { update(); });
}

void BufferRingItem::setFill(double value)
{
    // NaN never equals itself, so without the second test setting it again would signal and
    // repaint each time.
    if (m_fill == value || (std::isnan(m_fill) && std::isnan(value)))
        return;
    m_fill = value;
    Q_EMIT fillChanged();
}

double BufferRingItem::arcFraction() const
{
    // NaN is caught first because clamp would hand it through.
    return std::isnan(m_fill) ? 0 : std::clamp(m_fill, 0.0, 1.0);
}

void BufferRingItem::setColor(QColor &field, const QColor &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT colorsChanged();
}

void BufferRingItem::setTrackColor(const QColor &value)
{
    setColor(m_track, value);
}

void BufferRingItem::setInnerColor(const QColor &value)
{
    setColor(m_inner, value);
}

void BufferRingItem::setArcColor(const QColor &value)
{
    setColor(m_arc, value);
}

void BufferRingItem::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    const double margin = arcWidth / 2;
    // The inner ring's width is side - 21, so at 21 or less nothing is drawn at all.
    if (side <= 2 * (margin + innerInset))
        return;
    // In an item of 100 by 60 the side is 60 and the circle starts at (21.5, 1.5) with a width of
    // 57.
    const QRectF circle((width() - side) / 2 + margin, (height() - side) / 2 + margin, side - 2 * margin, side - 2 * margin);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);

    painter->setPen(QPen(m_track, trackWidth));
    painter->drawEllipse(circle);
    painter->setPen(QPen(m_inner, trackWidth));
    painter->drawEllipse(circle.adjusted(innerInset, innerInset, -innerInset, -innerInset));

    // A fraction of 0.25 ends as a sweep of -1440, a quarter turn clockwise.
    const double fraction = arcFraction();
    if (fraction <= 0)
        return;
    QPen arc(m_arc, arcWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arc.setMiterLimit(10);
    painter->setPen(arc);
    if (fraction >= 1) {
        painter->drawEllipse(circle);
        return;
    }
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock:
    // start at twelve and sweep the other way.
    painter->drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
}
