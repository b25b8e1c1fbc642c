/*
 * Checks the label that turns a menu bar state and an appearance into an icon, a fallback symbol
 * and a spoken text. Tests swap in a renderer that counts its calls and can be told to fail, then
 * compare the count with what the one-entry cache should have saved. Both the cache and the
 * renderer are process-wide, so each drawing test takes colours not used before, and the renderer
 * is put back at the end of its scope.
 */
#include "Kelvane/app/menu_bar_label.h"

#include "tests/support/test_shots.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>

namespace {

using S = AppModel::MenuBarState;

// The cache lives for the process: every test starts from colours no
// earlier drawing used, so its first evaluation is a miss.
AppearanceSettings freshAppearance()
{
    // Kept across tests. The step raises the red, green and blue parts by 1, 2 and 3, so the first
    // call gives "#213243" and the second "#223446".
    static int next = 0x203040;
    next += 0x010203;
    AppearanceSettings appearance;
    appearance.themeName = AppearanceSettings::customName;
    appearance.customMain = QStringLiteral("#%1").arg(next, 6, 16, QLatin1Char('0')).toUpper();
    return appearance;
}

// Counts drawings and fails them on demand, drawing for real otherwise.
class CountingRenderer
{
public:
    CountingRenderer()
    {
        // Installing returns the renderer used until now, which the destructor puts back. The
        // lambda captures this object, so it must not stay installed after the object is gone.
        m_before = MenuBarLabel::setRenderer([this](const ProductIconStyle &style, ProductIconBadge badge) {
            // Counted before the failure check, so a failed attempt shows up in draws as well.
            ++draws;
            if (fails)
                return std::optional<ProductIconImage>();
            return ProductIconRenderer::menuImage(style, badge);
        });
    }
    ~CountingRenderer() { MenuBarLabel::setRenderer(std::move(m_before)); }

    int draws = 0;
    bool fails = false;

private:
    MenuBarLabel::Renderer m_before;
};

// QImage compares unequal when formats differ, so both sides of a comparison are brought to one
// format first.
QImage pixels(const QIcon &icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Compares the pictures themselves, size by size, so two separately drawn images with the same
// content count as equal.
bool sameImage(const ProductIconImage &a, const ProductIconImage &b)
{
    if (a.representations.size() != b.representations.size())
        return false;
    for (std::size_t i = 0; i < a.representations.size(); ++i) {
        if (a.representations[i] != b.representations[i])
            return false;
    }
    return true;
}

TEST(MenuBarLabel, TheTableOfStates)
{
    struct Row
    {
        S state;
        ProductIconBadge badge;
        const char *symbol;
        const char *label;
    };
    const Row rows[] = {
        {S::needsPermission, ProductIconBadge::needsPermission, "exclamationmark.triangle", "Ombrix \u2014 permission needed"},
        {S::buffering, ProductIconBadge::buffering, "record.circle.fill", "Ombrix \u2014 buffering"},
        {S::saving, ProductIconBadge::saving, "arrow.down.circle.fill", "Ombrix \u2014 saving clip"},
        {S::idle, ProductIconBadge::idle, "record.circle", "Ombrix \u2014 idle"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(MenuBarLabel::badge(row.state), row.badge);
        EXPECT_EQ(MenuBarLabel::fallbackSymbol(row.state), QString::fromUtf8(row.symbol));
        EXPECT_EQ(MenuBarLabel::accessibilityLabel(row.state), QString::fromUtf8(row.label));
        // Every fallback symbol is one of the views' set.
        EXPECT_TRUE(
            QFile::exists(QStringLiteral(":/qt/qml/Ombrix/Views/symbols/") + QString::fromUtf8(row.symbol) + QStringLiteral(".svg")));
    }
}

TEST(MenuBarLabel, TheSamePairTwiceDrawsOnce)
{
    CountingRenderer renderer;
    const AppearanceSettings appearance = freshAppearance();
    const MenuBarLabel::Body first = MenuBarLabel(S::buffering, appearance).body();
    const MenuBarLabel::Body second = MenuBarLabel(S::buffering, appearance).body();
    EXPECT_EQ(renderer.draws, 1);
    ASSERT_TRUE(first.image && second.image);
    EXPECT_TRUE(sameImage(*first.image, *second.image));
    // Goes to the real renderer directly, past the counting one, so it does not add to draws.
    const auto expected = ProductIconRenderer::menuImage(ProductIconStyle(appearance), ProductIconBadge::buffering);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(sameImage(*first.image, *expected)) << "the renderer's menu image itself";
    ASSERT_TRUE(MenuBarLabel::cached());
    EXPECT_EQ(MenuBarLabel::cached()->style, ProductIconStyle(appearance));
    EXPECT_EQ(MenuBarLabel::cached()->badge, ProductIconBadge::buffering);
}

TEST(MenuBarLabel, AlternatingStatesDrawEveryTimeAndAThemeChangeDrawsAgain)
{
    CountingRenderer renderer;
    const AppearanceSettings appearance = freshAppearance();
    // With room for one pair, saving pushes out buffering, and the third round has to draw what
    // the first had drawn already.
    for (const S state : {S::buffering, S::saving, S::buffering})
        EXPECT_TRUE(MenuBarLabel(state, appearance).body().image);
    EXPECT_EQ(renderer.draws, 3) << "the cache holds only the last pair";

    const AppearanceSettings other = freshAppearance();
    // Guards the test's own premise: if both styles were equal, the next drawing would be a cache
    // hit and the count would mean nothing.
    ASSERT_FALSE(ProductIconStyle(other) == ProductIconStyle(appearance));
    EXPECT_TRUE(MenuBarLabel(S::buffering, other).body().image);
    EXPECT_EQ(renderer.draws, 4);
    EXPECT_TRUE(MenuBarLabel(S::buffering, other).body().image);
    EXPECT_EQ(renderer.draws, 4);

    // A change that leaves the icon's colours alone is no new pair.
    AppearanceSettings denser = other;
    denser.density = WorkspaceDensity::compact;
    // The cache key is the icon style and not the whole appearance, so a change of density still
    // hits.
    ASSERT_EQ(ProductIconStyle(denser), ProductIconStyle(other));
    EXPECT_TRUE(MenuBarLabel(S::buffering, denser).body().image);
    EXPECT_EQ(renderer.draws, 4);
}

TEST(MenuBarLabel, AFailedDrawingShowsTheSymbolAndKeepsTheCache)
{
    CountingRenderer renderer;
    const AppearanceSettings appearance = freshAppearance();
    const MenuBarLabel::Body buffering = MenuBarLabel(S::buffering, appearance).body();
    ASSERT_TRUE(buffering.image);

    renderer.fails = true;
    const MenuBarLabel::Body saving = MenuBarLabel(S::saving, appearance).body();
    // One drawing that worked and one failed attempt. The failure must not replace the cached
    // pair, or the next request for buffering would have to draw.
    EXPECT_EQ(renderer.draws, 2);
    EXPECT_FALSE(saving.image);
    EXPECT_EQ(saving.fallbackSymbol, QStringLiteral("arrow.down.circle.fill"));
    EXPECT_EQ(saving.accessibilityLabel, QStringLiteral("Ombrix \u2014 saving clip"));
    ASSERT_TRUE(MenuBarLabel::cached());
    EXPECT_EQ(MenuBarLabel::cached()->badge, ProductIconBadge::buffering) << "the previous pair stays";

    // Back to the cached pair: its image, nothing drawn, even while drawing fails.
    const MenuBarLabel::Body again = MenuBarLabel(S::buffering, appearance).body();
    EXPECT_EQ(renderer.draws, 2);
    ASSERT_TRUE(again.image);
    EXPECT_TRUE(sameImage(*again.image, *buffering.image));

    // The permission label reads the same with the image or the symbol.
    const MenuBarLabel::Body failed = MenuBarLabel(S::needsPermission, appearance).body();
    EXPECT_FALSE(failed.image);
    EXPECT_EQ(failed.fallbackSymbol, QStringLiteral("exclamationmark.triangle"));
    // The same state is now asked for twice, once failing and once drawing. A failure is not
    // remembered, so the second request tries again and gets its image.
    renderer.fails = false;
    const MenuBarLabel::Body drawn = MenuBarLabel(S::needsPermission, appearance).body();
    EXPECT_TRUE(drawn.image);
    for (const MenuBarLabel::Body *body : {&failed, &drawn})
        EXPECT_EQ(body->accessibilityLabel, QStringLiteral("Ombrix \u2014 permission needed"));
}

TEST(MenuBarLabel, TheTrayIconAtBothSizesAndTheFallbackInTheTextColour)
{
    CountingRenderer renderer;
    const AppearanceSettings appearance = freshAppearance();
    const QIcon drawn = MenuBarLabel(S::idle, appearance).icon();
    EXPECT_EQ(drawn.availableSizes(), (QList<QSize> {{18, 18}, {36, 36}}));
    const auto expected = ProductIconRenderer::menuImage(ProductIconStyle(appearance), ProductIconBadge::idle);
    ASSERT_TRUE(expected);
    // The second representation is the 36 px one.
    EXPECT_EQ(pixels(drawn, 36), expected->representations[1].convertToFormat(QImage::Format_ARGB32));

    // Colours never drawn, so no state comes from the cache.
    renderer.fails = true;
    // A cached pair would be returned even while the renderer fails, and the fallback would then
    // never be reached.
    const AppearanceSettings undrawn = freshAppearance();
    const QColor text = toQColor(undrawn.palette()[ThemeToken::text]);
    QImage sheet(4 * 44, 44, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(toQColor(undrawn.palette()[ThemeToken::background]));
    std::vector<QImage> large;
    int column = 0;
    for (const S state : {S::needsPermission, S::buffering, S::saving, S::idle}) {
        SCOPED_TRACE(MenuBarLabel::fallbackSymbol(state).toStdString());
        const QIcon fallback = MenuBarLabel(state, undrawn).icon();
        EXPECT_EQ(fallback.availableSizes(), (QList<QSize> {{18, 18}, {36, 36}}));
        const QImage big = pixels(fallback, 36);
        EXPECT_EQ(big, MenuBarLabel::symbolImage(MenuBarLabel::fallbackSymbol(state), 36, text).convertToFormat(QImage::Format_ARGB32));
        // Drawn, and only in the text colour.
        int covered = 0;
        for (int y = 0; y < big.height(); ++y) {
            for (int x = 0; x < big.width(); ++x) {
                const QColor pixel = big.pixelColor(x, y);
                // Partly transparent edge pixels are passed over, since rounding in premultiplied
                // storage can shift their colour slightly. Fully opaque ones must match exactly.
                if (pixel.alpha() < 255)
                    continue;
                ++covered;
                EXPECT_EQ(pixel.rgb(), text.rgb());
            }
        }
        // Without a minimum, an empty picture would pass the colour check, as the loop would find
        // nothing to compare.
        EXPECT_GT(covered, 20);
        for (const QImage &earlier : large)
            EXPECT_NE(big, earlier);
        large.push_back(big);
        // The column moves on after its use, so pictures start at x 4, 48, 92 and 136.
        QPainter(&sheet).drawImage(column++ * 44 + 4, 4, big);
    }
    // An unknown symbol still gives an image of the requested size, not a null one.
    EXPECT_EQ(MenuBarLabel::symbolImage(QStringLiteral("no.such.symbol"), 18, text).size(), QSize(18, 18));
    EXPECT_TRUE(TestShots::keep(sheet, QStringLiteral("tray_fallback_symbols")));
}

} // namespace
