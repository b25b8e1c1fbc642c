#pragma once

#include "platform/core/enum_text.h"
#include "theme/theme_color.h"

#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <optional>
#include <vector>

class QColor;
class QPainter;
struct AppearanceSettings;

// The logo on its 652 x 652 design square (origin top left, y down): a ring,
// six curved aperture blades inside it and a V on top.
namespace KelvaneLogoGeometry {
inline constexpr double designSize = 652;
inline constexpr double ringLineWidth = 17;
inline constexpr double bladeOpacity = 0.38;

QPainterPath ring();
// In drawing order.
const std::array<QPainterPath, 6> &blades();
// Closed: the last point joins the first.
QPolygonF v();
} // namespace KelvaneLogoGeometry

// The five colours an icon is drawn in, from an appearance.
struct ProductIconStyle
{
    ThemeColor base;
    ThemeColor ring;
    ThemeColor v;
    ThemeColor tile;
    ThemeColor border;

    explicit ProductIconStyle(const AppearanceSettings &appearance);

    bool operator==(const ProductIconStyle &) const = default;
};

// A theme colour as Qt draws it: sRGB components, alpha as opacity.
QColor toQColor(const ThemeColor &color);

// The menu-bar icon's status badge.
enum class ProductIconBadge { idle, buffering, saving, needsPermission };

template<> struct RawValues<ProductIconBadge>
{
    static constexpr std::array cases {
        std::pair {ProductIconBadge::idle, std::string_view("idle")},
        std::pair {ProductIconBadge::buffering, std::string_view("buffering")},
        std::pair {ProductIconBadge::saving, std::string_view("saving")},
        std::pair {ProductIconBadge::needsPermission, std::string_view("needsPermission")},
    };
};

// One icon at several pixel sizes, smallest first; each image is square,
// sRGB, premultiplied ARGB.
struct ProductIconImage
{
    std::vector<QImage> representations;

    // The representation of exactly `pixels` x `pixels`, or null.
    const QImage *representation(int pixels) const;
    // Every representation as a pixmap of the icon (needs a Gui application).
    QIcon icon() const;
};

// Draws the logo with QPainter. Any thread: nothing here touches Gui state
// but QImage.
namespace ProductIconRenderer {
inline constexpr std::array<int, 7> appPixelSizes {16, 32, 64, 128, 256, 512, 1024};

// A square image of `pixels` (1 to 2048) on a tile (application icon) or a
// disc (menu icon, with its badge); none outside that range or when the
// image cannot be made.
std::optional<QImage> bitmap(const ProductIconStyle &style, int pixels, bool menu, ProductIconBadge badge = ProductIconBadge::idle);

// The logo alone in the painter's current transform, which must map the
// design square: ring stroked in `ring`, blades filled in `base` at
// bladeOpacity times its alpha, V filled in `v`. The painter's state is kept.
void drawLogo(QPainter &painter, const QColor &ring, const QColor &base, const QColor &v);

// The application icon at every size of appPixelSizes; none when any fails.
std::optional<ProductIconImage> applicationImage(const ProductIconStyle &style);
// The menu icon at 18 and 36 pixels; none when either fails.
std::optional<ProductIconImage> menuImage(const ProductIconStyle &style, ProductIconBadge badge);
} // namespace ProductIconRenderer
