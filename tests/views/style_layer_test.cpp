/*
 * Checks that the stored appearance (theme name, custom colours and density) reaches ProductTheme
 * and the views drawn with it. The first test drives a ProductTheme object directly; the others
 * show a QML snippet through views->showQml and compare grabbed pixels or item properties with the
 * palette they expect. Snippets that should follow the store sit inside a ProductAppearance bound
 * to root.appModel. A change stored after the view is shown is polled for with qWaitFor, and every
 * view test ends by checking that QML gave no warnings.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/ui/product_theme.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "theme/appearance_settings.h"
#include "theme/custom_theme_generator.h"
#include "theme/product_icon.h"

#include <QFontDatabase>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

QColor colour(const ProductPalette &palette, ThemeToken token)
{
    return toQColor(palette[token]);
}

// The case tables below keep this result by reference, so the palette has to outlive the test that
// uses it.
const ProductPalette &preset(const char *name)
{
    return ProductPalette::named(QString::fromLatin1(name));
}

// A card holding a magenta block, so where its content starts shows.
constexpr const char *cardWithBlock = R"(
    ProductCard {
        objectName: "%1"
        width: 200
        %2
        Rectangle { objectName: "%1Block"; implicitHeight: 20; color: "#ff00ff" }
    })";

// Both placeholders are filled in one arg call, so a percent sequence inside the name is not
// expanded a second time. card("eight", "padding: 8") gives a card named "eight" holding
// "eightBlock"; without a second argument the card takes its padding from the theme.
QByteArray card(const char *name, const char *padding = "")
{
    return QString::fromLatin1(cardWithBlock).arg(QLatin1String(name), QLatin1String(padding)).toUtf8();
}

class StyleLayerTest : public ViewTest
{
protected:
    // Where the card's content starts, measured on the picture: the first
    // magenta pixel along the card's middle row.
    static int contentInset(QQuickView &view, const QString &cardName)
    {
        QQuickItem *cardItem = ViewHarness::item(view, cardName);
        if (!cardItem)
            return -1;
        const QRect rect = ViewHarness::rectOf(*cardItem);
        const QImage picture = ViewHarness::grab(view);
        // The block is centred between equal top and bottom paddings, so the middle row always
        // crosses it. At padding 24 the card is 20 + 2 * 24 = 68 high, the block fills rows 24 to
        // 43 and the middle row is 33.
        const int y = rect.center().y();
        // QRect::right() is the last column, left + width - 1, and the loop stops before it: a
        // card 200 wide is scanned at offsets 0 to 198.
        for (int x = rect.left(); x < rect.right(); ++x) {
            // Only pure magenta counts, so a blended edge pixel is passed over.
            if (picture.pixelColor(x, y) == QColor(0xff, 0x00, 0xff))
                return x - rect.left();
        }
        // A missing card and a card without magenta both give -1, which no expected inset can
        // equal.
        return -1;
    }

    // Samples one pixel of the card's own fill. A missing card gives an invalid QColor, which
    // differs from any palette colour, so the caller's comparison fails instead of reading through
    // null.
    static QColor cardFill(QQuickView &view, const QString &cardName)
    {
        QQuickItem *cardItem = ViewHarness::item(view, cardName);
        if (!cardItem)
            return {};
        const QRect rect = ViewHarness::rectOf(*cardItem);
        // Inside the border, above the content.
        return ViewHarness::grab(view).pixelColor(rect.left() + 4, rect.top() + 4);
    }
};

// One theme object runs through all the cases, each starting from what the case before it left.
// The order of the table therefore matters: "eMBER" is silent only because "Ember" is already
// shown.
TEST_F(StyleLayerTest, TheThemeFollowsTheStoredAppearanceAndAnnouncesOnlyRealChanges)
{
    ProductTheme theme;
    EXPECT_EQ(theme.name(), QStringLiteral("Pine"));
    theme.setAppModel(&views->model());
    // The spies are created after setAppModel, so anything announced while attaching the model is
    // not counted.
    QSignalSpy paletteChanged(&theme, &ProductTheme::paletteChanged);
    QSignalSpy densityChanged(&theme, &ProductTheme::densityChanged);

    // Made from the same two colours that the cases store, so the theme is compared with the
    // generator's own result and not with fixed values.
    const ProductPalette custom = CustomThemeGenerator::generate(QStringLiteral("#3B5BA5"), QStringLiteral("#F2C14E"));
    const struct
    {
        QString stored;
        QString shown;
        const ProductPalette &palette;
        bool announced;
    } cases[] = {
        {QStringLiteral("Ember"), QStringLiteral("Ember"), preset("Ember"), true},
        // Presets match in any letter case: the same palette, no news.
        {QStringLiteral("eMBER"), QStringLiteral("Ember"), preset("Ember"), false},
        // Only the exact name is the custom theme; this one falls back to the first preset.
        {QStringLiteral("custom theme"), QStringLiteral("Pine"), preset("Pine"), true},
        {QStringLiteral("Custom Theme"), QStringLiteral("Custom Theme"), custom, true},
        {QStringLiteral("Nowhere"), QStringLiteral("Pine"), preset("Pine"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // The spy counts across the whole loop, so each case looks at the difference it made.
        const qsizetype before = paletteChanged.count();
        // The custom colours are stored under the preset names too, where the expected palette
        // must not depend on them.
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = c.stored;
            a.customMain = QStringLiteral("#3B5BA5");
            a.customContrast = QStringLiteral("#F2C14E");
        });
        EXPECT_EQ(theme.name(), c.shown);
        for (ThemeToken token : allThemeTokens)
            EXPECT_EQ(theme.color(token), colour(c.palette, token)) << int(token);
        // A change of the shown palette gives exactly one signal, however many fields were stored
        // with it. "Nowhere" announces because it moves from the custom palette back to Pine.
        EXPECT_EQ(paletteChanged.count() - before, c.announced ? 1 : 0);
    }
    // None of the cases stored a density, so the theme changes must not have raised this signal.
    EXPECT_EQ(densityChanged.count(), 0);

    // Density alone: the palette stays, the paddings move.
    const qsizetype palettes = paletteChanged.count();
    views->setAppearance([](AppearanceSettings &a) { a.density = WorkspaceDensity::compact; });
    EXPECT_EQ(densityChanged.count(), 1);
    EXPECT_EQ(paletteChanged.count(), palettes);
    EXPECT_TRUE(theme.isCompact());
    // Compact uses 18 and 14 where comfortable uses 24 and 20. The view tests below find the same
    // card paddings in the picture.
    EXPECT_EQ(theme.cardPadding(), 18);
    EXPECT_EQ(theme.spacing(), 14);
    views->setAppearance([](AppearanceSettings &a) { a.density = WorkspaceDensity::comfortable; });
    EXPECT_EQ(theme.cardPadding(), 24);
    EXPECT_EQ(theme.spacing(), 20);

    // Let go of the model: the defaults again.
    views->setAppearance([](AppearanceSettings &a) { a.themeName = QStringLiteral("Fjord"); });
    // Fjord was stored just before because the last case had left the theme at Pine; without it,
    // the return to Pine would prove nothing.
    theme.setAppModel(nullptr);
    EXPECT_EQ(theme.name(), QStringLiteral("Pine"));
    // The shared theme never follows a model.
    EXPECT_EQ(&ProductTheme::shared(), &ProductTheme::shared());
    // The model still holds Fjord at this point, so Pine here shows that the shared theme does not
    // read it.
    EXPECT_EQ(ProductTheme::shared().name(), QStringLiteral("Pine"));
    EXPECT_EQ(ProductTheme::shared().cardPadding(), 24);
}

// Ember and compact are stored so that a view which wrongly read the store would show Ember's
// panel and an inset of 18, not Pine's and 24.
TEST_F(StyleLayerTest, AViewOutsideAnyAppearanceSeesPineAndComfortable)
{
    // The stored appearance is elsewhere, and nothing here follows it.
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = QStringLiteral("Ember");
        a.density = WorkspaceDensity::compact;
    });
    // The card stands directly in the test root, with no ProductAppearance around it.
    auto view = views->showQml(QStringLiteral("Outside"), testRoot(card("bare")), QSize(240, 120));
    ASSERT_NE(view->rootObject(), nullptr);
    EXPECT_EQ(cardFill(*view, QStringLiteral("bare")), colour(preset("Pine"), ThemeToken::panel));
    EXPECT_EQ(contentInset(*view, QStringLiteral("bare")), 24);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(StyleLayerTest, TheStoredThemeNameReachesTheViewsWithTheExactCustomRule)
{
    // The custom colours are in place before the view exists, so the loop has to change nothing
    // but the name.
    views->setAppearance([](AppearanceSettings &a) {
        a.customMain = QStringLiteral("#3B5BA5");
        a.customContrast = QStringLiteral("#F2C14E");
    });
    auto view = views->showQml(QStringLiteral("Named"),
        testRoot("ProductAppearance { anchors.fill: parent; appModel: root.appModel\n" + card("card") + "\n}"), QSize(240, 120));
    ASSERT_NE(view->rootObject(), nullptr);
    const ProductPalette custom = CustomThemeGenerator::generate(QStringLiteral("#3B5BA5"), QStringLiteral("#F2C14E"));
    // Each case expects a different palette from the one before it, so the wait is not met by the
    // picture left over from the previous case.
    const struct
    {
        const char *stored;
        const ProductPalette &palette;
    } cases[] = {
        {"Glacier", preset("Glacier")},
        {"custom theme", preset("Pine")},
        {"Custom Theme", custom},
        {"CANYON", preset("Canyon")},
        {"CUSTOM THEME", preset("Pine")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        views->setAppearance([&](AppearanceSettings &a) { a.themeName = QString::fromLatin1(c.stored); });
        // The picture follows the store with a delay, so the fill is polled; the streamed colour
        // is read only if the wait runs out. The background pixel checked afterwards, (1, 118),
        // lies below the card, which is 68 high at the top of a window 120 high.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return cardFill(*view, QStringLiteral("card")) == colour(c.palette, ThemeToken::panel); }, Bounds::hangMs))
            << cardFill(*view, QStringLiteral("card")).name().toStdString();
        // The window itself shows the palette's background.
        EXPECT_EQ(ViewHarness::grab(*view).pixelColor(1, 118), colour(c.palette, ThemeToken::background));
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// Zero counts as a padding of its own: if the card took 0 for "not set", the third card would
// follow the theme and measure 24 or 18.
TEST_F(StyleLayerTest, ADensityChangeMovesOnlyTheCardsWithoutTheirOwnPadding)
{
    auto view = views->showQml(QStringLiteral("Density"),
        testRoot("ProductAppearance { anchors.fill: parent; appModel: root.appModel\n"
                 "Column { spacing: 4\n"
            + card("plain") + card("eight", "padding: 8") + card("none", "padding: 0") + "}}"),
        QSize(240, 300));
    ASSERT_NE(view->rootObject(), nullptr);
    // Each contentInset call grabs its own picture, so the three numbers may come from different
    // frames while a change is under way. Callers wait for the whole array to match.
    const auto insets = [&] {
        return std::array {contentInset(*view, QStringLiteral("plain")), contentInset(*view, QStringLiteral("eight")),
            contentInset(*view, QStringLiteral("none"))};
    };
    EXPECT_EQ(insets(), (std::array {24, 8, 0}));

    views->setAppearance([](AppearanceSettings &a) { a.density = WorkspaceDensity::compact; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return insets() == std::array {18, 8, 0}; }, Bounds::hangMs)) << insets()[0];
    // The card grows and shrinks with it, top and bottom too.
    QQuickItem *plain = ViewHarness::item(*view, QStringLiteral("plain"));
    ASSERT_NE(plain, nullptr);
    // The padding counts twice, above and below the block: 20 + 36 = 56, against 68 when
    // comfortable.
    EXPECT_EQ(plain->height(), 20 + 2 * 18);

    views->setAppearance([](AppearanceSettings &a) { a.density = WorkspaceDensity::comfortable; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return insets() == std::array {24, 8, 0}; }, Bounds::hangMs)) << insets()[0];
    // This is still the item found while compact, so the card is expected to be resized in place
    // and not made anew.
    EXPECT_EQ(plain->height(), 20 + 2 * 24);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// The controls carry no colour or font settings in the snippet; whatever they show has to come
// from the ProductAppearance around them.
TEST_F(StyleLayerTest, StockControlsGetTheFontTheDarkPaletteAndTheBasicStyle)
{
    views->setAppearance([](AppearanceSettings &a) { a.themeName = QStringLiteral("Tide"); });
    auto view = views->showQml(QStringLiteral("Controls"), testRoot(R"(
        ProductAppearance {
            anchors.fill: parent
            appModel: root.appModel
            Column {
                x: 10; y: 10; spacing: 10
                TextField { objectName: "field"; width: 200; text: "#28684E" }
                ComboBox { objectName: "combo"; width: 200; model: ["Comfortable", "Compact"] }
                ItemDelegate { objectName: "row"; width: 200; text: "Highlighted row"; highlighted: true }
                PlainLabel { objectName: "label"; text: "Plain" }
                Item {
                    width: 1; height: 1
                    Menu { objectName: "menu"; MenuItem { text: "Reveal in File Manager" } }
                }
            }
        })"),
        QSize(260, 400));
    ASSERT_NE(view->rootObject(), nullptr);
    // Other styles may paint the controls in their own way and ignore the palette, which would
    // make the colour checks below meaningless.
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Basic"));
    const ProductPalette &tide = preset("Tide");
    // Asking the system for its fixed-width family keeps the test independent of the fonts
    // installed.
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();

    QQuickItem *field = ViewHarness::item(*view, QStringLiteral("field"));
    QQuickItem *label = ViewHarness::item(*view, QStringLiteral("label"));
    ASSERT_TRUE(field && label);
    for (QQuickItem *item : {field, label}) {
        const QFont font = item->property("font").value<QFont>();
        EXPECT_EQ(font.family(), fixedFamily) << item->objectName().toStdString();
        EXPECT_EQ(font.pixelSize(), 13) << item->objectName().toStdString();
    }
    // The text colour is read from the property because smoothed glyph pixels are blends of text
    // and fill.
    EXPECT_EQ(field->property("color").value<QColor>(), colour(tide, ThemeToken::text));
    QImage picture = ViewHarness::grab(*view);
    const QRect fieldRect = ViewHarness::rectOf(*field);
    EXPECT_EQ(picture.pixelColor(fieldRect.right() - 4, fieldRect.center().y()), colour(tide, ThemeToken::field));

    // A highlighted row: light text on a dark fill (the folder dialog's
    // selected row was white on light blue).
    QQuickItem *row = ViewHarness::item(*view, QStringLiteral("row"));
    ASSERT_NE(row, nullptr);
    const QRect rowRect = ViewHarness::rectOf(*row);
    // The fill is sampled near the right end, beyond the text; the text colour comes from the
    // delegate's contentItem, which draws the text.
    const QColor rowFill = picture.pixelColor(rowRect.right() - 3, rowRect.center().y());
    const QColor rowText = row->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
    // Relative luminance of an sRGB colour: each channel is made linear and then weighted. Black
    // gives 0 and white gives 1.
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // Sorting the two keeps the ratio at 1 or more, whichever of fill and text is the lighter.
    const double lighter = std::max(luminance(rowFill), luminance(rowText));
    const double darker = std::min(luminance(rowFill), luminance(rowText));
    // A ratio of 4.5 is the usual minimum for normal text. Equal colours give 1, and black on
    // white gives 1.05 / 0.05 = 21.
    EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5) << rowFill.name().toStdString() << " " << rowText.name().toStdString();

    // The combo box's list opens on the window's dark palette, in our font.
    QQuickItem *combo = ViewHarness::item(*view, QStringLiteral("combo"));
    ASSERT_NE(combo, nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, ViewHarness::rectOf(*combo).center());
    auto *popup = combo->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    // A popup reports "opened" only after its enter transition has ended, so the list's rectangle
    // read below is its final one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
    auto *list = popup->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(list, nullptr);
    const QRect listRect = ViewHarness::rectOf(*list);
    picture = ViewHarness::grab(*view);
    // The lambda writes to the outer picture, so a failure prints the colour from the last frame
    // polled. A distance of 1 is accepted here, where most checks ask for an exact match.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            picture = ViewHarness::grab(*view);
            return colourDistance(picture.pixelColor(listRect.right() - 3, listRect.bottom() - 3), colour(tide, ThemeToken::background))
                <= 1;
        },
        Bounds::hangMs))
        << picture.pixelColor(listRect.right() - 3, listRect.bottom() - 3).name().toStdString();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // "visible" stays true through the exit transition, unlike "opened", so this waits until the
    // list no longer covers anything before the menu opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, Bounds::hangMs));

    // So does a menu.
    auto *menu = view->rootObject()->findChild<QObject *>(QStringLiteral("menu"));
    ASSERT_NE(menu, nullptr);
    // Nothing in the snippet opens the menu, so its open method is called through the meta-object.
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, Bounds::hangMs));
    auto *menuBackground = menu->property("background").value<QQuickItem *>();
    ASSERT_NE(menuBackground, nullptr);
    const QRect menuRect = ViewHarness::rectOf(*menuBackground);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            picture = ViewHarness::grab(*view);
            return picture.pixelColor(menuRect.right() - 3, menuRect.bottom() - 3) == colour(tide, ThemeToken::background);
        },
        Bounds::hangMs))
        << picture.pixelColor(menuRect.right() - 3, menuRect.bottom() - 3).name().toStdString();
    // At this point the menu is open and the combo box's list is closed, so the kept picture shows
    // the menu.
    ViewHarness::keepShot(*view, QStringLiteral("kit_controls_tide"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// An open Popup's items live in the window's overlay and not under the ProductAppearance that
// declares it, so a search up the visual parents alone would miss the theme. Heather and compact
// both differ from the defaults, which makes such a miss visible.
TEST_F(StyleLayerTest, ViewsInAPopupFindTheirWindowsTheme)
{
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = QStringLiteral("Heather");
        a.density = WorkspaceDensity::compact;
    });
    auto view = views->showQml(QStringLiteral("Popup"), testRoot(R"(
        ProductAppearance {
            anchors.fill: parent
            appModel: root.appModel
            Item {
                Popup {
                    objectName: "popup"
                    x: 10; y: 10; width: 220; height: 100; padding: 0
                    contentItem: Item {
                        ProductCard { objectName: "popupCard"; width: 200
                            Rectangle { implicitHeight: 20; color: "#ff00ff" } }
                    }
                }
            }
        })"),
        QSize(260, 160));
    ASSERT_NE(view->rootObject(), nullptr);
    // A Popup is a QObject but not a QQuickItem, so it is searched for as a plain object.
    auto *popup = view->rootObject()->findChild<QObject *>(QStringLiteral("popup"));
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, Bounds::hangMs));
    // The search starts at the window's content item and not at the root object, because the
    // overlay lies outside the root.
    QQuickItem *popupCard = view->rootObject()->window()->contentItem()->findChild<QQuickItem *>(QStringLiteral("popupCard"));
    ASSERT_NE(popupCard, nullptr);
    EXPECT_EQ(popupCard->property("inset").toReal(), 18);
    const QRect rect = ViewHarness::rectOf(*popupCard);
    EXPECT_EQ(ViewHarness::grab(*view).pixelColor(rect.left() + 4, rect.top() + 4), colour(preset("Heather"), ThemeToken::panel));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

// The three buttons enter the tree in different ways: nested in a card's content, created by a
// Loader and created by a Repeater.
TEST_F(StyleLayerTest, ViewsMadeInsideCardsLoadersAndRepeatersFindTheirWindowsTheme)
{
    views->setAppearance([](AppearanceSettings &a) { a.themeName = QStringLiteral("Redwood"); });
    auto view = views->showQml(QStringLiteral("Made"), testRoot(R"(
        ProductAppearance {
            anchors.fill: parent
            appModel: root.appModel
            Column {
                x: 10; y: 10; spacing: 10
                ProductCard {
                    width: 200
                    Column {
                        Row { ProductButton { objectName: "inCard"; kind: ProductButton.Primary; text: "Card" } }
                    }
                }
                Loader {
                    sourceComponent: Component {
                        ProductButton { objectName: "inLoader"; kind: ProductButton.Primary; text: "Loader" }
                    }
                }
                Repeater {
                    model: 1
                    ProductButton { objectName: "inRepeater"; kind: ProductButton.Primary; text: "Repeater" }
                }
            }
        })"),
        QSize(240, 260));
    ASSERT_NE(view->rootObject(), nullptr);
    // The theme was stored before the view was shown and does not change afterwards, so one
    // picture without polling serves all three buttons.
    const QImage picture = ViewHarness::grab(*view);
    for (const char *name : {"inCard", "inLoader", "inRepeater"}) {
        SCOPED_TRACE(name);
        QQuickItem *button = ViewHarness::item(*view, QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        // The name shows which theme the button found; the pixel below shows that a Primary button
        // is really filled with that theme's accent.
        EXPECT_EQ(button->property("theme").value<QObject *>()->property("name").toString().toStdString(), "Redwood");
        const QRect rect = ViewHarness::rectOf(*button);
        EXPECT_EQ(picture.pixelColor(rect.left() + 4, rect.top() + 4), colour(preset("Redwood"), ThemeToken::accent));
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

} // namespace
