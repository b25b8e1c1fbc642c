/*
 * Paints the trim strip: thumbnails in a rounded bar, darkened parts outside the selection, a
 * frame around it and the playhead. The value setters go through set(), whose
 * geometryInputsChanged signal is tied to a repaint in the constructor. The session is followed by
 * a separate connection, so new thumbnails repaint the strip as well. paint() takes its horizontal
 * positions from ClipTrimTimeline and layers the parts from back to front.
 */
#include "Kelvane/ui/editor/trim_strip_item.h"

#include "Kelvane/ui/editor/clip_editor_session.h"
#include "Kelvane/ui/editor/clip_trim_timeline.h"
#include "Kelvane/ui/symbol_image.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TrimStripItem::TrimStripItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &TrimStripItem::geometryInputsChanged, this, [this] { update(); });
}

// Assigning an equal value stops here, so it causes neither a signal nor a repaint.
template<typename T> void TrimStripItem::set(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT geometryInputsChanged();
}

void TrimStripItem::setDuration(double value)
{
    set(m_duration, value);
}
void TrimStripItem::setSelectionStart(double value)
{
    set(m_start, value);
}
void TrimStripItem::setSelectionEnd(double value)
{
    set(m_end, value);
}
void TrimStripItem::setPosition(double value)
{
    set(m_position, value);
}
void TrimStripItem::setAccent(const QColor &value)
{
    set(m_accent, value);
}
void TrimStripItem::setFill(const QColor &value)
{
    set(m_fill, value);
}
void TrimStripItem::setPlaceholder(const QColor &value)
{
    set(m_placeholder, value);
}

void TrimStripItem::setSession(ClipEditorSession *session)
{
    if (m_session == session)
        return;
    // Without this, a replaced session would go on triggering repaints of a strip that no longer
    // shows it.
    disconnect(m_thumbnailsConnection);
    m_session = session;
    if (session)
        m_thumbnailsConnection = connect(session, &ClipEditorSession::thumbnailsChanged, this, [this] { update(); });
    Q_EMIT sessionChanged();
    update();
}

void TrimStripItem::paint(QPainter *painter)
{
    // Stands in when there is no session: the loop below then runs zero times and the plain fill
    // shows.
    static const QList<TimelineThumbnail> none;
    const QList<TimelineThumbnail> &thumbnails = m_session ? m_session->thumbnails() : none;
    const ClipTrimTimeline::Layout geometry
        = ClipTrimTimeline::layout(m_duration, ClipTrimRange {.start = m_start, .end = m_end}, m_position, width());
    const double w = geometry.width;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, height_), cornerRadius, cornerRadius);
    painter->setClipPath(shape);

    // The filmstrip: cells placed by index over the quaternary fill.
    painter->fillRect(QRectF(0, 0, w, height_), m_fill);
    for (qsizetype i = 0; i < thumbnails.size(); ++i) {
        const ClipTrimTimeline::Span span = ClipTrimTimeline::filmstripCell(i, thumbnails.size(), w);
        const QRectF rect(span.x, 0, span.width, height_);
        // Saved and restored for each cell, because the clip can only shrink by intersection:
        // without the restore, the second cell would be cut to its overlap with the first.
        painter->save();
        // Intersecting keeps the rounded outline set above; replacing the clip would let the end
        // cells paint over the corners.
        painter->setClipRect(rect, Qt::IntersectClip);
        const QImage &image = thumbnails[i].image;
        if (image.isNull()) {
            QColor placeholder = m_placeholder;
            placeholder.setAlphaF(0.15f);
            painter->fillRect(rect, placeholder);
            // The symbol shrinks with a cell narrower or lower than its normal size, and stays
            // square and centred.
            const double side = std::min({symbolSize, rect.width(), rect.height()});
            SymbolImage::draw(*painter, QStringLiteral("film"),
                QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side), m_placeholder);
        } else {
            // Scaled to fill the cell; the overflow falls outside.
            const QSizeF scaled = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
            // A 160 x 90 image in a 40 x 60 cell is scaled to about 106.7 x 60 and centred, so
            // about 33.3 on either side is clipped away.
            painter->drawImage(
                QRectF(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2, scaled.width(), scaled.height()),
                image);
        }
        painter->restore();
    }

    // Black at 153 of 255, that is 60% opaque, so the thumbnails outside the selection stay
    // recognisable.
    const QColor dim(0, 0, 0, 153);
    painter->fillRect(QRectF(geometry.leftDim.x, 0, geometry.leftDim.width, height_), dim);
    painter->fillRect(QRectF(geometry.rightDim.x, 0, geometry.rightDim.width, height_), dim);
    // The frame's 2-point line lies inside its bounds.
    if (const ClipTrimTimeline::Span frame = geometry.selectionFrame; frame.width > 0) {
        painter->setPen(QPen(m_accent, 2));
        painter->setBrush(Qt::NoBrush);
        // The pen is centred on the rectangle's edge, so an inset of 1 keeps the line inside: a
        // frame from 100 to 150 is drawn from 101 to 149 and covers 100 to 150. A frame narrower
        // than 2 gets width 0, not a negative one.
        painter->drawRect(QRectF(frame.x + 1, 1, std::max(frame.width - 2, 0.0), height_ - 2));
    }
    // Drawn last so that the playhead stays visible over the dimming and the frame.
    painter->fillRect(QRectF(geometry.playhead.x, 0, geometry.playhead.width, height_), Qt::white);
    painter->restore();
}
