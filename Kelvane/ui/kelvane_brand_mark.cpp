/*
 * Paints the logo into the largest centred square of the item, in colours taken from two
 * properties and a treatment text. Each setter stores a changed value, schedules a repaint and
 * then signals. paint() works everything out again from the stored values, so no derived state has
 * to be kept in step.
 */
#include "Kelvane/ui/kelvane_brand_mark.h"

#include "platform/core/enum_text.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QPainter>

#include <algorithm>

KelvaneBrandMark::KelvaneBrandMark(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void KelvaneBrandMark::setLogoBase(const QColor &color)
{
    if (color == m_logoBase)
        return;
    m_logoBase = color;
    update();
    Q_EMIT logoBaseChanged();
}

void KelvaneBrandMark::setDetail(const QColor &color)
{
    if (color == m_detail)
        return;
    m_detail = color;
    update();
    Q_EMIT detailChanged();
}

void KelvaneBrandMark::setTreatment(const QString &treatment)
{
    if (treatment == m_treatment)
        return;
    m_treatment = treatment;
    update();
    Q_EMIT treatmentChanged();
}

QRectF KelvaneBrandMark::logoRect() const
{
    // Clamped at 0 so that a negative size gives an empty square, which paint() skips. An item of
    // 200 by 80 gives a side of 80 at (60, 0).
    const qreal side = std::max<qreal>(std::min(width(), height()), 0);
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

void KelvaneBrandMark::paint(QPainter *painter)
{
    const QRectF square = logoRect();
    if (square.isEmpty())
        return;
    const LogoTreatment treatment = EnumText::fromString<LogoTreatment>(m_treatment).value_or(LogoTreatment::single);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(square.topLeft());
    // Scaling comes after the move, so the offset stays in item coordinates while the drawing uses
    // design units.
    painter->scale(square.width() / KelvaneLogoGeometry::designSize, square.height() / KelvaneLogoGeometry::designSize);
    // With the single treatment all three colours are m_logoBase, and m_detail has no effect.
    ProductIconRenderer::drawLogo(*painter, treatment == LogoTreatment::contrastRing ? m_detail : m_logoBase, m_logoBase,
        treatment == LogoTreatment::contrastV ? m_detail : m_logoBase);
    painter->restore();
}

void KelvaneBrandMark::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone leaves logoRect() unchanged, so only a new size needs a repaint.
    if (newGeometry.size() != oldGeometry.size())
        update();
}
