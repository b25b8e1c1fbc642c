/*
 * Tests the application and menu icons by rendering them and reading single pixels. Settings
 * become a ProductIconStyle, which holds the colours, and ProductIconRenderer turns a style into
 * one bitmap or into a set of sizes. Sample points are given in the logo's 652-unit design space,
 * and sample() maps them to pixels, with an extra step for application icons because their design
 * is shrunk inside a margin. Expected colours come from the style itself, mixed by blended() where
 * a part is translucent and compared through near(). The last tests check how a style picks its
 * colours from a palette.
 */
#include "theme/product_icon.h"

#include "tests/support/test_shots.h"
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"

#include <QColorSpace>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fields not set here keep their defaults, so two results differ only in theme and treatment.
AppearanceSettings appearance(LogoTreatment treatment, const QString &theme = QStringLiteral("Pine"))
{
    AppearanceSettings settings;
    settings.themeName = theme;
    settings.logoTreatment = treatment;
    return settings;
}

ProductIconStyle style(LogoTreatment treatment = LogoTreatment::single)
{
    return ProductIconStyle(appearance(treatment));
}

// The pixel under a design point, unpremultiplied. An application icon
// draws its design square shrunk onto the 570-unit square at (41, 41).
QColor sample(const QImage &image, QPointF design, bool application)
{
    // The centre (326, 326) maps to itself, since 41 + 326 x 570/652 = 326. Blade point (330, 140)
    // moves to about (329.5, 163.4), which is pixel (258, 128) of a 512-pixel icon.
    if (application)
        design = QPointF(41, 41) + design * (570.0 / 652);
    const double scale = image.width() / 652.0;
    // Rounding down picks the pixel that contains the point; rounding to the nearest could pick
    // its neighbour. The conversion removes the premultiplication, so translucent pixels show
    // their real colour.
    return image.convertToFormat(QImage::Format_ARGB32)
        .pixelColor(int(std::floor(design.x() * scale)), int(std::floor(design.y() * scale)));
}

// Source over destination, both opaque, in 8-bit sRGB as QPainter blends.
QColor blended(const QColor &source, double alpha, const QColor &destination)
{
    // The result is always opaque, so it suits places where the tile or the badge lies underneath.
    // For black at 0.65 over a channel of 242, this gives 84.7, so 85.
    const auto mix = [&](int s, int d) { return int(std::lround(s * alpha + d * (1 - alpha))); };
    return QColor(mix(source.red(), destination.red()), mix(source.green(), destination.green()), mix(source.blue(), destination.blue()));
}

// Alpha is compared as well, so a match with an opaque colour also shows that the pixel is opaque.
// The tolerance absorbs rounding in the renderer's blending.
testing::AssertionResult near(const QColor &actual, const QColor &expected, int tolerance = 2)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance && std::abs(actual.alpha() - expected.alpha()) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                       << expected.name(QColor::HexArgb).toStdString();
}

void keepShot(const QImage &image, const QString &name)
{
    EXPECT_TRUE(TestShots::keep(image, name)) << name.toStdString();
}

// Points inside one blade only, clear of the V and of every other blade:
// each blade's triangle centroid pushed out towards its arc.
const QPointF bladePoints[] = {{330, 140}, {490, 260}, {460, 450}, {320, 500}, {170, 400}, {170, 250}};

// Points no part of the logo covers: the centre above the V's lower point,
// and the space between the V and the blades' corners.
const QPointF gapPoints[] = {{326, 326}, {326, 230}, {420, 350}};

} // namespace

TEST(ProductIconRenderer, BitmapExistsOnlyFromOneTo2048Pixels)
{
    const struct
    {
        // Both ends of the range are tested from each side. A size outside it gives an empty
        // result, not a clamped image.
        int pixels;
        bool made;
    } cases[] = {{-1, false}, {0, false}, {1, true}, {18, true}, {2048, true}, {2049, false}};
    for (const auto &c : cases) {
        for (const bool menu : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.pixels << (menu ? " menu" : " application"));
            const auto image = ProductIconRenderer::bitmap(style(), c.pixels, menu, ProductIconBadge::saving);
            // Stops the test on a mismatch, so the lines below never read an image that should not
            // exist.
            ASSERT_EQ(image.has_value(), c.made);
            if (!image)
                continue;
            EXPECT_EQ(image->size(), QSize(c.pixels, c.pixels));
            EXPECT_TRUE(image->hasAlphaChannel());
            EXPECT_EQ(image->colorSpace(), QColorSpace(QColorSpace::SRgb));
        }
    }
}

TEST(ProductIconRenderer, ApplicationIconKeepsAClearMarginAndCorners)
{
    // Pine is the theme that appearance() uses by default.
    const ProductIconStyle pine = style();
    const auto image = ProductIconRenderer::bitmap(pine, 512, false);
    ASSERT_TRUE(image);
    keepShot(*image, QStringLiteral("app_icon_512"));
    const QImage pixels = image->convertToFormat(QImage::Format_ARGB32);
    // The tile's edge lies at 41 + 16 x 570/652 = 54.99 units: 43.2 of 512
    // pixels, with the 1.3-unit half border around it.
    const QColor tile = toQColor(pine.tile);
    // Three places along each side, all on its straight part, away from the rounded corners.
    for (const int along : {256, 200, 320}) {
        SCOPED_TRACE(along);
        for (const int outside : {0, 20, 41}) {
            // Subtracting from 511 mirrors the pixel to the opposite side, so one loop covers all
            // four sides.
            EXPECT_EQ(pixels.pixelColor(outside, along).alpha(), 0) << outside;
            EXPECT_EQ(pixels.pixelColor(511 - outside, along).alpha(), 0) << outside;
            EXPECT_EQ(pixels.pixelColor(along, outside).alpha(), 0) << outside;
            EXPECT_EQ(pixels.pixelColor(along, 511 - outside).alpha(), 0) << outside;
        }
        // Pixels 46 and 55 lie between the border near 43 and the ring, which meets the top edge's
        // middle near pixel 68, so plain tile shows there.
        for (const int inside : {46, 55}) {
            EXPECT_TRUE(near(pixels.pixelColor(inside, along), tile)) << inside;
            EXPECT_TRUE(near(pixels.pixelColor(511 - inside, along), tile)) << inside;
            EXPECT_TRUE(near(pixels.pixelColor(along, inside), tile)) << inside;
            EXPECT_TRUE(near(pixels.pixelColor(along, 511 - inside), tile)) << inside;
        }
    }
    // Corners outside the rounded edge (radius 112 units) stay clear, well
    // inside the margin's square.
    for (const QPoint corner : {QPoint(50, 50), QPoint(461, 50), QPoint(50, 461), QPoint(461, 461), QPoint(0, 0), QPoint(511, 511)})
        EXPECT_EQ(pixels.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    // The border is drawn on the edge, darker than the tile for Pine.
    const QColor border = pixels.pixelColor(43, 256);
    EXPECT_GT(border.alpha(), 0);
    EXPECT_NE(border, tile);
}

// Tests blade shape twice: by colour in both icon kinds, and by the geometry of the paths
// themselves.
TEST(ProductIconRenderer, BladesAreWedgesJustInsideTheRing)
{
    const ProductIconStyle pine = style();
    const QColor tile = toQColor(pine.tile);
    // Blades are translucent and the tile shows through, so the expected colour is a mix of the
    // two.
    const QColor blade = blended(toQColor(pine.base), KelvaneLogoGeometry::bladeOpacity, tile);
    for (const bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "menu" : "application");
        const auto image = ProductIconRenderer::bitmap(pine, 512, menu);
        ASSERT_TRUE(image);
        for (const QPointF point : bladePoints)
            EXPECT_TRUE(near(sample(*image, point, !menu), blade)) << point.x() << "," << point.y();
        // The complementary long arcs would cover the middle of the disc.
        for (const QPointF point : gapPoints)
            EXPECT_TRUE(near(sample(*image, point, !menu), tile)) << point.x() << "," << point.y();
    }
    // Each blade lies in a band along one side of the ring.
    for (const QPainterPath &path : KelvaneLogoGeometry::blades()) {
        // The bounding box of a short-arc wedge stays under 280 units, about half the ring's 548.
        // A wedge built on the long arc would be larger or reach the centre, and so fail one of
        // the checks below.
        EXPECT_EQ(path.fillRule(), Qt::WindingFill);
        const QRectF bounds = path.boundingRect();
        EXPECT_LT(std::max(bounds.width(), bounds.height()), 280);
        // The square is centred on (326, 326) with a half side of 274, so no blade reaches beyond
        // it.
        EXPECT_TRUE(QRectF(52, 52, 548, 548).contains(bounds));
        EXPECT_FALSE(path.contains(QPointF(326, 326)));
    }
}

TEST(ProductIconRenderer, TreatmentRecoloursOnlyItsPart)
{
    const ProductIconStyle single = style(LogoTreatment::single);
    const QColor base = toQColor(single.base);
    // Taken from another treatment because the single one does not hold the detail colour. The
    // check that it differs from the base keeps the comparisons below meaningful.
    const QColor detail = toQColor(style(LogoTreatment::contrastV).v);
    ASSERT_NE(base, detail);
    // One unit inside the top of the 548-unit square, where the ring's line covers the pixel.
    const QPointF ringPoint(326, 52 + 1);
    const QPointF vPoint(326, 420);

    // With one colour the ring and the V show the base colour itself.
    const auto plain = ProductIconRenderer::bitmap(single, 256, false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(near(sample(*plain, ringPoint, true), base));
    EXPECT_TRUE(near(sample(*plain, vPoint, true), base));

    // Pixels that may differ: the part's shape grown by two pixels.
    const double grow = 2 * 652.0 / 256 * 652 / 570;
    const auto region = [&](const QPainterPath &part, double width) {
        QImage mask(256, 256, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter painter(&mask);
        // The steps apply to a point in reverse order: shrink the design, move it by the margin,
        // then scale to pixels. That matches the mapping in sample(), so the mask lines up with
        // the icon.
        painter.scale(256 / 652.0, 256 / 652.0);
        painter.translate(41, 41);
        painter.scale(570 / 652.0, 570 / 652.0);
        // A pen spreads half its width to each side, so adding twice the growth widens the shape
        // by the growth on each side. The fill then covers the interior.
        painter.strokePath(part, QPen(Qt::white, width + 2 * grow));
        painter.fillPath(part, Qt::white);
        return mask;
    };
    QPainterPath ring = KelvaneLogoGeometry::ring();
    QPainterPath v;
    v.addPolygon(KelvaneLogoGeometry::v());
    // addPolygon() leaves the outline open, and without closing it the stroke would miss the last
    // edge.
    v.closeSubpath();

    const struct
    {
        LogoTreatment treatment;
        QImage allowed;
        QPointF changed;
        QPointF unchanged;
        const char *shot;
    } cases[] = {
        {LogoTreatment::contrastRing, region(ring, KelvaneLogoGeometry::ringLineWidth), ringPoint, vPoint, "app_icon_contrast_ring"},
        {LogoTreatment::contrastV, region(v, 0), vPoint, ringPoint, "app_icon_contrast_v"},
    };
    // Both pictures use the same unpremultiplied format, so the raw pixel values can be compared
    // directly.
    const QImage before = plain->convertToFormat(QImage::Format_ARGB32);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shot);
        const auto image = ProductIconRenderer::bitmap(style(c.treatment), 256, false);
        ASSERT_TRUE(image);
        keepShot(*image, QString::fromLatin1(c.shot));
        EXPECT_TRUE(near(sample(*image, c.changed, true), detail));
        EXPECT_TRUE(near(sample(*image, c.unchanged, true), base));
        const QImage after = image->convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        int stray = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                if (after.pixel(x, y) == before.pixel(x, y))
                    continue;
                ++differing;
                // A changed pixel where the mask is empty means that the treatment touched
                // something beyond its part.
                if (qAlpha(c.allowed.pixel(x, y)) == 0)
                    ++stray;
            }
        }
        // Without a lower bound, a treatment that changed next to nothing would still have no
        // stray pixels and pass.
        EXPECT_GT(differing, 500);
        EXPECT_EQ(stray, 0);
    }
}

TEST(ProductIconRenderer, MenuIconShowsTheBadgeTopRight)
{
    const struct
    {
        ProductIconBadge badge;
        // No value means that no badge is drawn, so the badge area has to be fully transparent.
        std::optional<QColor> color;
    } cases[] = {
        {ProductIconBadge::idle, std::nullopt},
        {ProductIconBadge::buffering, QColor::fromRgbF(0.95f, 0.22f, 0.2f)},
        {ProductIconBadge::saving, QColor::fromRgbF(0.3f, 0.85f, 0.45f)},
        {ProductIconBadge::needsPermission, QColor::fromRgbF(1.0f, 0.65f, 0.15f)},
    };
    const ProductIconStyle pine = style();
    // The badge's centre is about 318 units from the middle of the design, and the idle case shows
    // that the disc behind the logo does not reach it.
    const QPointF centre(553, 103);
    for (const auto &c : cases) {
        SCOPED_TRACE(EnumText::toString(c.badge).toStdString());
        const auto menu = ProductIconRenderer::menuImage(pine, c.badge);
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->representations.size(), 2u);
        for (const QImage &image : menu->representations) {
            keepShot(image, QStringLiteral("menu_icon_%1_%2").arg(EnumText::toString(c.badge)).arg(image.width()));
            // In the 18-pixel image this is pixel (15, 2), and the badge has to cover it fully
            // even at that size.
            const QColor middle = sample(image, centre, false);
            if (c.color)
                EXPECT_TRUE(near(middle, *c.color)) << image.width();
            else
                EXPECT_EQ(middle.alpha(), 0) << image.width(); // outside the disc
        }
        // The outline: black at 0.65 over the badge inside the disc's edge,
        // over nothing outside it.
        const auto large = ProductIconRenderer::bitmap(pine, 128, true, c.badge);
        ASSERT_TRUE(large);
        keepShot(*large, QStringLiteral("menu_icon_%1_128").arg(EnumText::toString(c.badge)));
        // The two points lie 66 and 76 units above the badge's centre, on either side of its edge.
        // At 128 pixels they fall on rows 7 and 5.
        const QColor inner = sample(*large, {553, 37}, false);
        const QColor outer = sample(*large, {553, 27}, false);
        if (c.color) {
            EXPECT_TRUE(near(inner, blended(Qt::black, 0.65, *c.color)));
            // Nothing lies below the outline here, so its own alpha remains: 0.65 x 255 is 165.75,
            // so 166.
            EXPECT_TRUE(near(outer, QColor(0, 0, 0, 166), 3));
        } else {
            EXPECT_EQ(inner.alpha(), 0);
            EXPECT_EQ(outer.alpha(), 0);
        }
    }
    // The disc behind the logo has no border and leaves the corners clear.
    const auto idle = ProductIconRenderer::bitmap(pine, 128, true);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(near(sample(*idle, {326, 326}, false), toQColor(pine.tile)));
    EXPECT_EQ(sample(*idle, {20, 630}, false).alpha(), 0);
}

TEST(ProductIconRenderer, ImagesHoldEverySizeInOrder)
{
    const ProductIconStyle pine = style(LogoTreatment::contrastV);
    const auto application = ProductIconRenderer::applicationImage(pine);
    ASSERT_TRUE(application);
    ASSERT_EQ(application->representations.size(), ProductIconRenderer::appPixelSizes.size());
    for (std::size_t i = 0; i < ProductIconRenderer::appPixelSizes.size(); ++i) {
        const int pixels = ProductIconRenderer::appPixelSizes[i];
        EXPECT_EQ(application->representations[i].size(), QSize(pixels, pixels));
        // Compares addresses: the lookup returns a pointer into the list, not a copy, so it must
        // not outlive the image set.
        ASSERT_EQ(application->representation(pixels), &application->representations[i]);
    }
    EXPECT_EQ(application->representation(512)->convertToFormat(QImage::Format_ARGB32),
        ProductIconRenderer::bitmap(pine, 512, false)->convertToFormat(QImage::Format_ARGB32));
    // A size that is not in the set gives null; the nearest one is not offered instead.
    EXPECT_EQ(application->representation(48), nullptr);
    keepShot(*application->representation(1024), QStringLiteral("app_icon_1024"));

    const auto menu = ProductIconRenderer::menuImage(pine, ProductIconBadge::buffering);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->representations.size(), 2u);
    // The order matters to callers that index the list: 18 pixels first, then its double.
    EXPECT_EQ(menu->representations[0].size(), QSize(18, 18));
    EXPECT_EQ(menu->representations[1].size(), QSize(36, 36));
    EXPECT_EQ(menu->representation(36)->convertToFormat(QImage::Format_ARGB32),
        ProductIconRenderer::bitmap(pine, 36, true, ProductIconBadge::buffering)->convertToFormat(QImage::Format_ARGB32));

    // Icons and pixmaps need a QGuiApplication, so the test program must have created one by now.
    const QIcon icon = application->icon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int pixels : ProductIconRenderer::appPixelSizes)
        EXPECT_TRUE(sizes.contains(QSize(pixels, pixels))) << pixels;
    // Equal pixels show that the icon hands out the stored 64-pixel image and not a rescaled one.
    EXPECT_EQ(icon.pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32),
        application->representation(64)->convertToFormat(QImage::Format_ARGB32));
}

// Runs all presets through all three treatments. The blades, tile and border keep their token
// whatever the treatment; only the ring or the V may switch to the detail colour.
TEST(ProductIconStyle, TakesItsColoursFromThePalette)
{
    const struct
    {
        LogoTreatment treatment;
        bool ringIsDetail;
        bool vIsDetail;
    } cases[] = {
        {LogoTreatment::single, false, false},
        {LogoTreatment::contrastV, false, true},
        {LogoTreatment::contrastRing, true, false},
    };
    for (const ProductPalette &palette : ProductPalette::presets()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(palette.name.toStdString() + " " + EnumText::toString(c.treatment).toStdString());
            const ProductIconStyle icon(appearance(c.treatment, palette.name));
            // For presets the logo's base is the accent. Custom themes differ, as the next test
            // shows.
            EXPECT_EQ(icon.base, palette[ThemeToken::accent]);
            EXPECT_EQ(icon.ring, c.ringIsDetail ? palette[ThemeToken::detail] : icon.base);
            EXPECT_EQ(icon.v, c.vIsDetail ? palette[ThemeToken::detail] : icon.base);
            EXPECT_EQ(icon.tile, palette[ThemeToken::panel]);
            EXPECT_EQ(icon.border, palette[ThemeToken::lineStrong]);
        }
    }
}

TEST(ProductIconStyle, CustomThemeUsesTheGeneratedLogoColour)
{
    AppearanceSettings settings;
    ASSERT_TRUE(settings.applyCustom(QStringLiteral("#3366CC"), QStringLiteral("#E4A285")));
    settings.logoTreatment = LogoTreatment::contrastRing;
    const ProductPalette palette = CustomThemeGenerator::generate(QStringLiteral("#3366CC"), QStringLiteral("#E4A285"));
    ASSERT_TRUE(palette.logoMain);
    // If the two colours were equal, the checks below could not tell which one the style had used.
    ASSERT_NE(*palette.logoMain, palette[ThemeToken::accent]);
    const ProductIconStyle icon(settings);
    EXPECT_EQ(icon.base, *palette.logoMain);
    EXPECT_EQ(icon.v, *palette.logoMain);
    // The treatment still applies to a custom theme: the ring takes the detail colour while the V
    // stays with the logo colour.
    EXPECT_EQ(icon.ring, palette[ThemeToken::detail]);
    EXPECT_EQ(icon.tile, palette[ThemeToken::panel]);
}

TEST(ProductIconStyle, DensityAloneChangesNothing)
{
    AppearanceSettings comfortable = appearance(LogoTreatment::contrastV, QStringLiteral("Fjord"));
    // A copy that differs only in density, so a difference between the two styles could come from
    // nothing else.
    AppearanceSettings compact = comfortable;
    compact.density = WorkspaceDensity::compact;
    EXPECT_EQ(ProductIconStyle(comfortable), ProductIconStyle(compact));
    // Equality is over the colours: another treatment is another style.
    compact.logoTreatment = LogoTreatment::contrastRing;
    // One style has the detail colour on the V and the other on the ring, so they differ as long
    // as Fjord's accent and detail do.
    EXPECT_NE(ProductIconStyle(comfortable), ProductIconStyle(compact));
}
