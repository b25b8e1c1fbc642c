#pragma once

#include "Kelvane/app/app_model.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

// The tray item's label: the themed logo with the badge of the model's
// state, or, when the logo cannot be drawn, a symbol of the state in the
// palette's text colour; and the state's spoken description. The last
// successful drawing is kept process-wide with its style and badge, so a
// label evaluated again for the same colours and badge draws nothing.
// Main thread only: the cache has no lock.
class MenuBarLabel final
{
public:
    // Draws the logo for a style and badge; none when drawing fails.
    using Renderer = std::function<std::optional<ProductIconImage>(const ProductIconStyle &, ProductIconBadge)>;

    // The last successful drawing.
    struct CacheEntry
    {
        ProductIconStyle style;
        ProductIconBadge badge;
        ProductIconImage image;
    };

    // What an evaluation shows: the image, or none and the fallback symbol.
    struct Body
    {
        std::optional<ProductIconImage> image;
        QString fallbackSymbol;
        QString accessibilityLabel;
    };

    // The tray's pixel sizes.
    static constexpr int pixelSizes[] = {18, 36};

    MenuBarLabel(AppModel::MenuBarState state, AppearanceSettings appearance);

    // The per-state table.
    static ProductIconBadge badge(AppModel::MenuBarState state);
    static QString fallbackSymbol(AppModel::MenuBarState state);
    static QString accessibilityLabel(AppModel::MenuBarState state);

    // One evaluation: the cached image when style and badge match it, else
    // a new drawing that replaces the cache when it succeeds.
    Body body() const;
    // The body as the tray shows it, at 18 and 36 px: the image's own
    // colours, or the fallback symbol in the palette's text colour.
    QIcon icon() const;
    QString accessibilityLabel() const { return accessibilityLabel(m_state); }

    // The fallback symbol at `pixels` in `colour`: the views' own SVG,
    // from the resources of the views' module; transparent when the
    // program lacks them.
    static QImage symbolImage(const QString &name, int pixels, const QColor &colour);

    static const std::optional<CacheEntry> &cached();
    // Tests count and fail drawings; none: ProductIconRenderer::menuImage.
    // Returns the renderer it replaces.
    static Renderer setRenderer(Renderer renderer);

private:
    AppModel::MenuBarState m_state;
    AppearanceSettings m_appearance;
};
