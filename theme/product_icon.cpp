/*
 * Draws the logo from vector paths in fixed design coordinates and renders it to square images.
 * ProductIconStyle first picks the colours from an appearance; bitmap then scales a painter to the
 * pixel size, paints a tile or disc, calls drawLogo over it and adds a menu badge last. The two
 * image builders call bitmap once per size and return nothing if one size fails. The blade table
 * feeds both the cached paths of blades() and the fresh ones drawLogo builds.
 */
#include "theme/product_icon.h"

#include "theme/appearance_settings.h"

#include <QColor>
#include <QColorSpace>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double bladeRadius = 240;

// Miter limit 10 matches the drawing model the logo was designed in; the
// curves the pens meet here never reach it anyway.
QPen pen(const QColor &color, double width)
{
    QPen result(QBrush(color), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    result.setMiterLimit(10);
    return result;
}

// A new QPainterPath uses the odd-even rule, which leaves a hole where an outline covers an area
// twice; with the winding rule, areas enclosed twice in the same direction stay filled.
QPainterPath winding(QPainterPath path)
{
    path.setFillRule(Qt::WindingFill);
    return path;
}

// One blade in design units: an arc of bladeRadius from start to arcEnd, then straight edges to
// corner and back to start.
struct BladeRow
{
    QPointF start;
    QPointF arcEnd;
    QPointF corner;
};

constexpr std::array<BladeRow, 6> bladeRows {{
    {{302, 89}, {511, 174}, {249, 196}},
    {{521, 189}, {552, 407}, {402, 201}},
    {{548, 428}, {367, 561}, {481, 338}},
    {{349, 565}, {140, 481}, {401, 458}},
    {{127, 461}, {99, 251}, {245, 452}},
    {{104, 234}, {281, 93}, {169, 321}},
}};

// Finds the arc's centre from its two end points and the radius by going from the chord's midpoint
// at right angles to the chord. The first row has its midpoint at (406.5, 131.5) and t about 1.88,
// which puts the centre near (326.7, 327.7). The signs of the two offsets pick the centre on the
// inner side, near the middle of the design square, for rows listed clockwise; swapping start and
// arcEnd would pick the other one.
QPainterPath bladePath(const BladeRow &row)
{
    const QPointF p0 = row.start;
    const QPointF p1 = row.arcEnd;
    const double dx = (p0.x() - p1.x()) / 2;
    const double dy = (p0.y() - p1.y()) / 2;
    // This is the square of half the chord's length. It must not be zero, so a row's two arc ends
    // have to differ; if they lay more than a diameter apart, the max below would put the centre
    // on the midpoint.
    const double halfChord = dx * dx + dy * dy;
    const double t = std::sqrt(std::max((bladeRadius * bladeRadius - halfChord) / halfChord, 0.0));
    const QPointF centre((p0.x() + p1.x()) / 2 + dy * t, (p0.y() + p1.y()) / 2 - dx * t);

    const double startAngle = std::atan2(p0.y() - centre.y(), p0.x() - centre.x());
    const double endAngle = std::atan2(p1.y() - centre.y(), p1.x() - centre.x());
    double sweep = endAngle - startAngle;
    // atan2 jumps from 180 to -180 degrees on the left side. The fifth row runs from about 146 to
    // -161 degrees, a difference near -308; a full turn added gives the real sweep of about 52.
    if (sweep < 0)
        sweep += 2 * std::numbers::pi;

    // With y down an increasing design angle turns clockwise on screen; Qt's
    // arc angles turn the other way, so both angles change sign.
    constexpr double degrees = 180 / std::numbers::pi;
    QPainterPath path(p0);
    path.arcTo(QRectF(centre.x() - bladeRadius, centre.y() - bladeRadius, 2 * bladeRadius, 2 * bladeRadius), -startAngle * degrees,
        -sweep * degrees);
    path.lineTo(row.corner);
    path.closeSubpath();
    return winding(path);
}

// Every drawing builds its paths afresh: a painter caches derived data
// inside a path on first use, so a path shared between threads that draw at
// once would be written from both.
QPainterPath ellipsePath(const QRectF &rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return winding(path);
}

// The stroke's centre line has radius 274 around (326, 326), so a width of 17 covers 265.5 to
// 282.5 and stays clear of the blades.
QPainterPath ringPath()
{
    return ellipsePath(QRectF(52, 52, 548, 548));
}

QPainterPath vPath()
{
    QPainterPath path;
    path.addPolygon(KelvaneLogoGeometry::v());
    path.closeSubpath();
    return winding(path);
}

QPainterPath tilePath()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(16, 16, 620, 620), 128, 128);
    return winding(path);
}

// Radius 71 around (553, 103); with half of the 22-unit outline added it reaches 82, still inside
// the design square.
QPainterPath badgePath()
{
    return ellipsePath(QRectF(482, 32, 142, 142));
}

std::optional<QColor> badgeColor(ProductIconBadge badge)
{
    switch (badge) {
    case ProductIconBadge::idle:
        return std::nullopt;
    case ProductIconBadge::buffering:
        return QColor::fromRgbF(0.95f, 0.22f, 0.2f);
    case ProductIconBadge::saving:
        return QColor::fromRgbF(0.3f, 0.85f, 0.45f);
    case ProductIconBadge::needsPermission:
        return QColor::fromRgbF(1.0f, 0.65f, 0.15f);
    }
    return std::nullopt;
}

} // namespace

QPainterPath KelvaneLogoGeometry::ring()
{
    return ringPath();
}

const std::array<QPainterPath, 6> &KelvaneLogoGeometry::blades()
{
    // The language runs this initializer once, even when several threads arrive together; the
    // others wait for it.
    static const std::array<QPainterPath, 6> paths = [] {
        std::array<QPainterPath, 6> result;
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] = bladePath(bladeRows[i]);
            // Computed now, while no other thread can see the paths: bounds
            // are otherwise filled in lazily on first use.
            (void)result[i].boundingRect();
            (void)result[i].controlPointRect();
        }
        return result;
    }();
    return paths;
}

QPolygonF KelvaneLogoGeometry::v()
{
    return QPolygonF({{225, 255}, {276, 255}, {326, 341}, {376, 255}, {427, 255}, {386, 311}, {411, 311}, {361, 376}, {386, 376},
        {326, 458}, {266, 376}, {291, 376}, {241, 311}, {266, 311}});
}

ProductIconStyle::ProductIconStyle(const AppearanceSettings &appearance)
{
    const ProductPalette palette = appearance.palette();
    base = palette.logoBase();
    const ThemeColor &detail = palette[ThemeToken::detail];
    // At most one of ring and V takes the detail colour; any other treatment leaves both in the
    // base colour.
    ring = appearance.logoTreatment == LogoTreatment::contrastRing ? detail : base;
    v = appearance.logoTreatment == LogoTreatment::contrastV ? detail : base;
    tile = palette[ThemeToken::panel];
    border = palette[ThemeToken::lineStrong];
}

// Width alone is compared because the images are square. The pointer leads into the vector, so it
// holds only while representations is unchanged.
const QImage *ProductIconImage::representation(int pixels) const
{
    for (const QImage &image : representations) {
        if (image.width() == pixels)
            return &image;
    }
    return nullptr;
}

QIcon ProductIconImage::icon() const
{
    QIcon result;
    for (const QImage &image : representations)
        result.addPixmap(QPixmap::fromImage(image));
    return result;
}

void ProductIconRenderer::drawLogo(QPainter &painter, const QColor &ring, const QColor &base, const QColor &v)
{
    painter.save();
    painter.strokePath(ringPath(), pen(ring, KelvaneLogoGeometry::ringLineWidth));
    QColor blade = base;
    blade.setAlphaF(float(base.alphaF() * KelvaneLogoGeometry::bladeOpacity));
    for (const BladeRow &row : bladeRows)
        painter.fillPath(bladePath(row), blade);
    painter.fillPath(vPath(), v);
    painter.restore();
}

QColor toQColor(const ThemeColor &color)
{
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha));
}

std::optional<QImage> ProductIconRenderer::bitmap(const ProductIconStyle &style, int pixels, bool menu, ProductIconBadge badge)
{
    if (pixels < 1 || pixels > 2048)
        return std::nullopt;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    image.fill(Qt::transparent);

    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = pixels / KelvaneLogoGeometry::designSize;
    painter.scale(scale, scale);

    if (menu) {
        painter.fillPath(ringPath(), toQColor(style.tile));
    } else {
        // The tile sits in a 570-unit square centred in the design square,
        // leaving the margin the desktop's other icons keep.
        painter.translate(41, 41);
        // Scaling after the translation keeps the 41 in full design units: (652 - 570) / 2. The
        // other way round the offset would shrink to about 36 and the tile would sit off centre.
        painter.scale(570 / KelvaneLogoGeometry::designSize, 570 / KelvaneLogoGeometry::designSize);
        const QPainterPath tile = tilePath();
        painter.fillPath(tile, toQColor(style.tile));
        painter.strokePath(tile, pen(toQColor(style.border), 3));
    }

    drawLogo(painter, toQColor(style.ring), toQColor(style.base), toQColor(style.v));

    // Drawn last so that it covers the logo. The outline is centred on the disc's edge and hides
    // its outer 11 units, leaving a coloured radius of 60.
    if (menu) {
        if (const auto color = badgeColor(badge)) {
            const QPainterPath disc = badgePath();
            painter.fillPath(disc, *color);
            painter.strokePath(disc, pen(QColor::fromRgbF(0, 0, 0, 0.65f), 22));
        }
    }
    // The painter must let go of the image before the return moves it out, which happens before
    // the painter's own destructor runs.
    painter.end();
    return image;
}

std::optional<ProductIconImage> ProductIconRenderer::applicationImage(const ProductIconStyle &style)
{
    ProductIconImage result;
    result.representations.reserve(appPixelSizes.size());
    for (const int pixels : appPixelSizes) {
        auto image = bitmap(style, pixels, false);
        if (!image)
            return std::nullopt;
        result.representations.push_back(std::move(*image));
    }
    return result;
}

std::optional<ProductIconImage> ProductIconRenderer::menuImage(const ProductIconStyle &style, ProductIconBadge badge)
{
    ProductIconImage result;
    for (const int pixels : {18, 36}) {
        auto image = bitmap(style, pixels, true, badge);
        if (!image)
            return std::nullopt;
        result.representations.push_back(std::move(*image));
    }
    return result;
}
