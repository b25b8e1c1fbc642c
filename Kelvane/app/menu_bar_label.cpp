/*
 * Turns a model state and appearance settings into the tray's icon. A table gives each state its
 * badge, symbol name and spoken label. body() reuses the one drawing held in a process-wide slot
 * or makes a new one through the renderer in a second slot, and icon() wraps the result, painting
 * the symbol itself when no image came back.
 */
#include "Kelvane/app/menu_bar_label.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <utility>

namespace {

// The symbol set belongs to the views' module (Ombrix.Views); the program
// links it, so its resources are there to draw from.
const QString symbolFolder = QStringLiteral(":/qt/qml/Ombrix/Views/symbols/");

// Process-wide, main thread only.
std::optional<MenuBarLabel::CacheEntry> &cacheSlot()
{
    static std::optional<MenuBarLabel::CacheEntry> slot;
    return slot;
}

// An empty function here selects the built-in drawing; body() tests for it before each drawing.
MenuBarLabel::Renderer &rendererSlot()
{
    static MenuBarLabel::Renderer slot;
    return slot;
}

struct Row
{
    ProductIconBadge badge;
    const char *symbol;
    const char *label;
};

// Idle's row stands after the switch, so a value outside the enumeration gets it too and no path
// ends without a return. With no default case, a compiler can warn about a state added without its
// own row.
Row row(AppModel::MenuBarState state)
{
    // The dash is an em dash with a space on each side.
    switch (state) {
    case AppModel::MenuBarState::needsPermission:
        return {ProductIconBadge::needsPermission, "exclamationmark.triangle", "Ombrix \u2014 permission needed"};
    case AppModel::MenuBarState::buffering:
        return {ProductIconBadge::buffering, "record.circle.fill", "Ombrix \u2014 buffering"};
    case AppModel::MenuBarState::saving:
        return {ProductIconBadge::saving, "arrow.down.circle.fill", "Ombrix \u2014 saving clip"};
    case AppModel::MenuBarState::idle:
        break;
    }
    return {ProductIconBadge::idle, "record.circle", "Ombrix \u2014 idle"};
}

} // namespace

MenuBarLabel::MenuBarLabel(AppModel::MenuBarState state, AppearanceSettings appearance)
    : m_state(state)
    , m_appearance(std::move(appearance))
{ }

ProductIconBadge MenuBarLabel::badge(AppModel::MenuBarState state)
{
    return row(state).badge;
}

QString MenuBarLabel::fallbackSymbol(AppModel::MenuBarState state)
{
    return QString::fromUtf8(row(state).symbol);
}

QString MenuBarLabel::accessibilityLabel(AppModel::MenuBarState state)
{
    return QString::fromUtf8(row(state).label);
}

MenuBarLabel::Body MenuBarLabel::body() const
{
    // The symbol and label are filled in before any drawing, so a failed one still returns a body
    // that can be shown.
    Body body {std::nullopt, fallbackSymbol(m_state), accessibilityLabel(m_state)};
    const ProductIconStyle style(m_appearance);
    const ProductIconBadge wanted = badge(m_state);
    std::optional<CacheEntry> &cache = cacheSlot();
    // There is a single entry, so going from buffering to saving and back to buffering draws three
    // times, even with the style unchanged.
    if (cache && cache->style == style && cache->badge == wanted) {
        body.image = cache->image;
        return body;
    }
    const Renderer &renderer = rendererSlot();
    std::optional<ProductIconImage> drawn = renderer ? renderer(style, wanted) : ProductIconRenderer::menuImage(style, wanted);
    // A failed drawing leaves the cache as it was.
    if (drawn) {
        cache = CacheEntry {style, wanted, *drawn};
        body.image = std::move(drawn);
    }
    return body;
}

QIcon MenuBarLabel::icon() const
{
    const Body shown = body();
    if (shown.image)
        return shown.image->icon();
    const QColor text = toQColor(m_appearance.palette()[ThemeToken::text]);
    QIcon icon;
    for (const int pixels : pixelSizes)
        icon.addPixmap(QPixmap::fromImage(symbolImage(shown.fallbackSymbol, pixels, text)));
    return icon;
}

QImage MenuBarLabel::symbolImage(const QString &name, int pixels, const QColor &colour)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString file = symbolFolder + name + QStringLiteral(".svg");
    // A missing or invalid file still yields a transparent square of the requested size.
    if (!QFile::exists(file))
        return image;
    QSvgRenderer svg(file);
    if (!svg.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, pixels, pixels));
    // The set is drawn in one colour: keep its coverage, take ours.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the colour by the alpha already in the image: a half-covered edge pixel gets
    // half the colour, and an uncovered one stays transparent.
    painter.fillRect(image.rect(), colour);
    return image;
}

const std::optional<MenuBarLabel::CacheEntry> &MenuBarLabel::cached()
{
    return cacheSlot();
}

MenuBarLabel::Renderer MenuBarLabel::setRenderer(Renderer renderer)
{
    // The cache is not cleared here, so a new renderer is first called when a label's style or
    // badge differs from the cached entry.
    return std::exchange(rendererSlot(), std::move(renderer));
}
