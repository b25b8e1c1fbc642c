/*
 * Checks the shared interface pieces and the window roots by drawing them and reading the pixels
 * back. A test gives a QML snippet or a root's address to the view harness, finds items by object
 * name or in the item tree, and compares their properties and a grabbed picture with the expected
 * colours. Scenes that need a theme are wrapped in an appearance item; the others are drawn on
 * plain black. Where a change may take time to show, grabs are repeated up to a time limit. Each
 * test also requires that QML raised no warnings.
 */
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_views.h"
#include "Kelvane/ui/symbol_image.h"
#include "tests/support/bounds.h"
#include "tests/support/view_harness.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QLocale>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

QColor colour(const ProductPalette &palette, ThemeToken token)
{
    return toQColor(palette[token]);
}

// The palette expected wherever a themed scene is shown without setting an appearance first.
const ProductPalette &pine()
{
    return ProductPalette::named(u"Pine");
}

// `over` seen through `top` drawn at `opacity`.
QColor blended(const QColor &top, const QColor &over, double opacity)
{
    // Each channel is mixed and rounded by itself. At opacity 0.72, a channel of 200 over one of
    // 40 gives 144 + 11.2, so 155.
    const auto mix = [&](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(top.red(), over.red()), mix(top.green(), over.green()), mix(top.blue(), over.blue()));
}

// The smallest distance between `wanted` and a pixel of `rect`.
int closest(const QImage &picture, const QRect &rect, const QColor &wanted)
{
    // Starts at the cap: an empty rectangle gives 255, which fails a check for a small distance. A
    // result of 0 means that at least one pixel matches exactly, not that the whole rectangle
    // does.
    int best = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            best = std::min(best, colourDistance(picture.pixelColor(x, y), wanted));
    }
    return best;
}

using KitTest = ViewTest;

void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // The item itself is tested before its children, and a match does not end the walk, so every
    // item of that name in the tree is gathered, parents first.
    if (item->objectName() == name)
        found << item;
    for (QQuickItem *child : item->childItems())
        collectNamed(child, name, found);
}

// How many pixels two pictures of one size differ in.
int differingPixels(const QImage &a, const QImage &b)
{
    // Minus one fails both kinds of check made on the result, equal to 0 and greater than 0, so
    // pictures of different sizes pass as neither the same nor changed.
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    }
    return count;
}

// The window's picture with the panel's live figures (CPU, memory, disk)
// blanked: they move on between two grabs.
QImage steadyGrab(QQuickView &view)
{
    // Grab first, then cover each figure's rectangle. The rectangles come from the layout, so a
    // figure that has moved still shows up as a difference between two pictures. A root without
    // such figures is returned as grabbed.
    QImage picture = ViewHarness::grab(view);
    QList<QQuickItem *> figures;
    collectNamed(view.rootObject(), QStringLiteral("metricValue"), figures);
    QPainter painter(&picture);
    for (QQuickItem *figure : figures)
        painter.fillRect(ViewHarness::rectOf(*figure), Qt::magenta);
    return picture;
}

QByteArray inAppearance(const QByteArray &body)
{
    // The body sits one level inside the root and can reach the root's properties through `root`.
    // The closing brace added here ends the appearance item, so the body must be balanced by
    // itself.
    return testRoot("ProductAppearance { anchors.fill: parent; appModel: root.appModel\n" + body + "\n}");
}

TEST_F(KitTest, AButtonDimsWhilePressedAndStaysAtTheDisabledOpacity)
{
    auto view = views->showQml(QStringLiteral("Buttons"), inAppearance(R"(
        ProductButton { objectName: "button"; x: 20; y: 20; kind: ProductButton.Primary; text: "Use custom theme" })"),
        QSize(300, 100));
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem *button = ViewHarness::item(*view, QStringLiteral("button"));
    ASSERT_NE(button, nullptr);
    const QRect rect = ViewHarness::rectOf(*button);
    const QColor accent = colour(pine(), ThemeToken::accent);
    const QColor background = colour(pine(), ThemeToken::background);
    // Five pixels in is past the border and short of the label, which starts 16 across and 11
    // down, so the sample is bare fill.
    const auto fill = [&] { return ViewHarness::grab(*view).pixelColor(rect.left() + 5, rect.top() + 5); };

    const struct
    {
        bool enabled;
        bool down;
        // Disabled wins over down: the last two rows both expect 0.4, so a disabled button held
        // down is neither 0.72 nor the product of the two.
        double opacity;
    } cases[] = {{true, false, 1.0}, {true, true, 0.72}, {false, true, 0.4}, {false, false, 0.4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", down " << c.down);
        button->setProperty("enabled", c.enabled);
        button->setProperty("down", c.down);
        // The opacity property is expected at once, but the drawn colour is waited for, with a
        // slack of 2 for rounding in the blend.
        EXPECT_DOUBLE_EQ(button->opacity(), c.opacity);
        EXPECT_TRUE(QTest::qWaitFor([&] { return colourDistance(fill(), blended(accent, background, c.opacity)) <= 2; }, Bounds::hangMs))
            << fill().name().toStdString();
    }

    // By the pointer: a press dims an enabled button until release; a
    // disabled one neither dims further nor clicks.
    const QMetaObject *type = button->metaObject();
    // Writing down from outside stops it following the pointer; resetting it hands control back.
    // Without this the mouse presses below would leave the opacity alone.
    type->property(type->indexOfProperty("down")).reset(button); // follow the pointer again
    button->setProperty("enabled", true);
    QSignalSpy clicked(button, SIGNAL(clicked()));
    const QPoint inside = rect.topLeft() + QPoint(3, 3); // the padding reacts too
    QTest::mousePress(view.get(), Qt::LeftButton, {}, inside);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.72);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, inside);
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
    EXPECT_EQ(clicked.count(), 1);

    button->setProperty("enabled", false);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, inside);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.4);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, inside);
    // Still 1 from the enabled click; the release over the disabled button adds none.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, PrimaryAndSecondaryButtonsTakeTheirColoursAndMetrics)
{
    // Set before the view is shown, and to a palette other than the default, so that colours fixed
    // to the default would be caught.
    views->setAppearance([](AppearanceSettings &a) { a.themeName = QStringLiteral("Fjord"); });
    const ProductPalette &fjord = ProductPalette::named(u"Fjord");
    auto view = views->showQml(QStringLiteral("ButtonKinds"), inAppearance(R"(
        Column {
            x: 20; y: 20; spacing: 12
            ProductButton { objectName: "primary"; kind: ProductButton.Primary; text: "Use custom theme" }
            ProductButton { objectName: "secondary"; kind: ProductButton.Secondary; text: "Reset custom colors" }
        })"),
        QSize(320, 140));
    ASSERT_NE(view->rootObject(), nullptr);
    const QImage picture = ViewHarness::grab(*view);
    const struct
    {
        const char *name;
        ThemeToken label;
        ThemeToken fill;
        ThemeToken border;
        QFont::Weight weight;
    } cases[] = {
        {"primary", ThemeToken::background, ThemeToken::accent, ThemeToken::accent, QFont::DemiBold},
        {"secondary", ThemeToken::text, ThemeToken::field, ThemeToken::lineStrong, QFont::Normal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *button = ViewHarness::item(*view, QString::fromLatin1(c.name));
        ASSERT_NE(button, nullptr);
        const QRect rect = ViewHarness::rectOf(*button);
        EXPECT_EQ(button->height(), 40);
        // All three samples lie on the middle row, clear of the corners: five pixels in for the
        // fill, the outermost column on each side for the border.
        EXPECT_EQ(picture.pixelColor(rect.left() + 5, rect.center().y()), colour(fjord, c.fill));
        EXPECT_EQ(picture.pixelColor(rect.left(), rect.center().y()), colour(fjord, c.border));
        EXPECT_EQ(picture.pixelColor(rect.right(), rect.center().y()), colour(fjord, c.border));

        auto *label = button->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(label, nullptr);
        const QRect labelRect = ViewHarness::rectOf(*label);
        // The label sits inside 16 and 11 of padding and is drawn in its colour.
        EXPECT_EQ(labelRect.left() - rect.left(), 16);
        // Both right edges name the last pixel inside, so their difference is the plain padding,
        // as on the left.
        EXPECT_EQ(rect.right() - labelRect.right(), 16);
        EXPECT_EQ(labelRect.top() - rect.top(), 11);
        // Smoothed letter edges mix with the fill, so even the nearest pixel may be slightly off
        // the label colour.
        EXPECT_LE(closest(picture, labelRect, colour(fjord, c.label)), 6);
        const QFont font = label->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_EQ(font.weight(), c.weight);
    }
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, TheEyebrowShowsItsTextInCapitalsInEveryLocale)
{
    auto view = views->showQml(QStringLiteral("Eyebrows"), inAppearance(R"(
        Column {
            x: 20; y: 20; spacing: 8
            ProductEyebrow { objectName: "custom"; text: "Custom colors" }
            ProductEyebrow { objectName: "dotted"; text: "Title — icons in Ä, ß" }
        })"),
        QSize(320, 100));
    ASSERT_NE(view->rootObject(), nullptr);
    // The capitals are read from the eyebrow's first child, the item that draws them. A missing
    // eyebrow or one without children gives null.
    const auto shown = [&](const char *name) {
        QQuickItem *eyebrow = ViewHarness::item(*view, QString::fromLatin1(name));
        return eyebrow ? eyebrow->childItems().value(0) : nullptr;
    };
    QQuickItem *custom = shown("custom");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->property("text").toString(), QStringLiteral("CUSTOM COLORS"));
    EXPECT_EQ(custom->property("color").value<QColor>(), colour(pine(), ThemeToken::muted));
    const QFont font = custom->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 10);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_EQ(font.letterSpacing(), 1);
    EXPECT_EQ(custom->property("lineCount").toInt(), 1);
    EXPECT_LE(closest(ViewHarness::grab(*view), ViewHarness::rectOf(*custom), colour(pine(), ThemeToken::muted)), 24);

    // Under a Turkish locale a dotless upper-case I would be the locale's
    // rule; the eyebrow keeps the plain Unicode one.
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    QQuickItem *eyebrow = ViewHarness::item(*view, QStringLiteral("dotted"));
    ASSERT_NE(eyebrow, nullptr);
    // This differs from the text set at creation, so the capitals are worked out afresh while the
    // Turkish locale is the default. They are read before the default is put back, and checked
    // after. The sharp s becomes two letters, so the result is one longer than the input.
    eyebrow->setProperty("text", QStringLiteral("title — icons in ä, ß"));
    const QString upper = shown("dotted")->property("text").toString();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(upper, QStringLiteral("TITLE — ICONS IN Ä, SS"));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, ALongSubtitleWrapsAndTheHeadingGrowsToHoldIt)
{
    auto view = views->showQml(QStringLiteral("Heading"), inAppearance(R"(
        ProductPageHeading {
            objectName: "heading"
            x: 20; y: 20; width: 280
            title: "Appearance"
            subtitle: "Choose a palette or create your own. Changes save automatically and apply across your workspace."
        })"),
        QSize(320, 260));
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem *heading = ViewHarness::item(*view, QStringLiteral("heading"));
    QQuickItem *title = ViewHarness::item(*view, QStringLiteral("headingTitle"));
    QQuickItem *subtitle = ViewHarness::item(*view, QStringLiteral("headingSubtitle"));
    ASSERT_TRUE(heading && title && subtitle);
    // Three lines at a width of 280 show that it wraps. The checks after it rule out the ways a
    // wrapped text can still be lost: cut short, too wide, or taller than its item.
    EXPECT_GE(subtitle->property("lineCount").toInt(), 3);
    EXPECT_FALSE(subtitle->property("truncated").toBool());
    EXPECT_LE(subtitle->property("contentWidth").toReal(), 280);
    EXPECT_GE(subtitle->height(), subtitle->property("contentHeight").toReal());
    // The heading holds title, 10 of spacing and every line of the subtitle.
    EXPECT_EQ(heading->height(), title->height() + 10 + subtitle->height());
    EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 34);
    EXPECT_EQ(title->property("font").value<QFont>().weight(), QFont::Medium);
    EXPECT_EQ(subtitle->property("font").value<QFont>().pixelSize(), 12);

    // The last line is drawn: muted text in the subtitle's bottom band.
    const QRect lines = ViewHarness::rectOf(*subtitle);
    const int lineHeight = int(subtitle->property("contentHeight").toReal() / subtitle->property("lineCount").toInt());
    const QRect lastLine(lines.left(), lines.bottom() - lineHeight + 1, lines.width(), lineHeight);
    EXPECT_LE(closest(ViewHarness::grab(*view), lastLine, colour(pine(), ThemeToken::muted)), 16);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, EverySymbolIsDrawnInTheColourItIsGiven)
{
    // The set may hold more than the windows ask for. The list has to be contained in it, and the
    // drawing loop further down goes through the whole set.
    const QStringList names = SymbolImage::names();
    // The names the windows ask for.
    for (const char *wanted : {"arrow.clockwise", "arrow.down.circle.fill", "arrow.down.to.line", "arrow.triangle.2.circlepath",
             "bell.slash", "bolt", "bookmark", "bookmark.fill", "checkmark", "checkmark.circle", "checkmark.circle.fill", "circle", "clock",
             "cpu", "display", "exclamationmark.circle", "exclamationmark.circle.fill", "exclamationmark.triangle",
             "exclamationmark.triangle.fill", "film", "film.slash", "film.stack", "folder", "gamecontroller", "gamecontroller.fill",
             "gearshape", "gobackward.10", "goforward.10", "info.circle", "internaldrive", "lock.shield", "macwindow", "magnifyingglass",
             "memorychip", "mic", "mic.slash", "minus", "paintpalette", "paperplane", "paperplane.fill", "pause.fill", "pencil",
             "play.fill", "play.rectangle", "plus", "power", "questionmark.app.dashed", "record.circle", "record.circle.fill",
             "rectangle.stack", "slider.horizontal.3", "slider.horizontal.below.rectangle", "speaker.slash.fill", "speaker.wave.2.fill",
             "square.and.arrow.down.fill", "square.and.arrow.up", "square.stack.3d.up", "star", "star.fill", "stop", "stop.fill",
             "textformat", "trash", "xmark.circle.fill"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(wanted))) << wanted;

    // Each on black in orange: every pixel drawn must be a shade of that
    // one orange (green half of red, no blue), and the shape must be solid
    // somewhere.
    auto view = views->showQml(QStringLiteral("Symbols"), testRoot(R"(
        property alias name: symbol.name
        Rectangle { anchors.fill: parent; color: "black" }
        ProductSymbol { id: symbol; objectName: "symbol"; x: 4; y: 4; size: 48; color: "#ff8000" })"),
        QSize(56, 56));
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem *symbol = ViewHarness::item(*view, QStringLiteral("symbol"));
    ASSERT_NE(symbol, nullptr);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        view->rootObject()->setProperty("name", name);
        EXPECT_TRUE(symbol->property("isAvailable").toBool());
        QImage picture;
        int solid = 0;
        // Drawing may lag behind the change of name, so grabs repeat until 40 pixels have the
        // exact orange. The picture and the count live outside the lambda, so the last grab is the
        // one examined below and the count is there for the message.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                picture = ViewHarness::grab(*view);
                solid = 0;
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x)
                        solid += picture.pixelColor(x, y) == QColor(0xff, 0x80, 0x00) ? 1 : 0;
                return solid >= 40;
            },
            Bounds::hangMs))
            << solid;
        int strays = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor p = picture.pixelColor(x, y);
                // A pixel covered by half comes out near red 128 and green 64, which fits, and so
                // does untouched black. The slack of 2 covers rounding: the full orange itself has
                // green 128 against 255 / 2 = 127.
                strays += p.blue() != 0 || std::abs(p.green() - p.red() / 2) > 2 ? 1 : 0;
            }
        }
        EXPECT_EQ(strays, 0);
        // Nothing outside the item.
        EXPECT_EQ(picture.pixelColor(2, 2), QColor(Qt::black));
        // The item covers 4 to 51 both ways in a window of 56, so 2 and 53 lie just outside it.
        EXPECT_EQ(picture.pixelColor(53, 53), QColor(Qt::black));
    }

    // A name outside the set draws nothing.
    view->rootObject()->setProperty("name", QStringLiteral("no.such.symbol"));
    EXPECT_FALSE(symbol->property("isAvailable").toBool());
    // Both halves are needed: black must be present, and no pixel may be near the orange, so a
    // leftover of the last symbol keeps the wait going.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return closest(ViewHarness::grab(*view), QRect(0, 0, 56, 56), QColor(Qt::black)) == 0
                && closest(ViewHarness::grab(*view), QRect(0, 0, 56, 56), QColor(0xff, 0x80, 0)) > 200;
        },
        Bounds::hangMs));
    // A name with path steps in it counts as unknown too, although its last part is the name of a
    // symbol the set does hold.
    view->rootObject()->setProperty("name", QStringLiteral("../symbols/film"));
    EXPECT_FALSE(symbol->property("isAvailable").toBool());
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, ARoundedImageCoversItsItemAndCutsItsCorners)
{
    // Left half red, right half blue, twice as wide as the item: covering
    // shows the middle, half of each.
    QImage image(80, 40, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so the image is complete before it
    // is saved.
    QPainter(&image).fillRect(0, 0, 40, 40, Qt::red);
    // Declared before the view, so the file stays until the view is gone.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("poster.png"));
    ASSERT_TRUE(image.save(file));

    auto view = views->showQml(QStringLiteral("Rounded"), testRoot(R"(
        Rectangle { anchors.fill: parent; color: "black" }
        RoundedImage { objectName: "fromModel"; x: 10; y: 10; width: 40; height: 40; radius: 10; image: root.poster }
        RoundedImage { objectName: "square"; x: 60; y: 10; width: 40; height: 40; radius: 0; image: root.poster }
        RoundedImage { objectName: "fromFile"; x: 110; y: 10; width: 40; height: 40; radius: 10; source: root.posterFile }
        RoundedImage { objectName: "elsewhere"; x: 160; y: 10; width: 40; height: 40; radius: 10; source: "https://example.com/poster.png" }
        property var poster
        property url posterFile)"),
        QSize(210, 60), {{QStringLiteral("poster"), image}, {QStringLiteral("posterFile"), QUrl::fromLocalFile(file)}});
    ASSERT_NE(view->rootObject(), nullptr);
    const QImage picture = ViewHarness::grab(*view);
    for (const char *name : {"fromModel", "square", "fromFile"}) {
        SCOPED_TRACE(name);
        QQuickItem *item = ViewHarness::item(*view, QString::fromLatin1(name));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->property("hasImage").toBool());
        const QRect r = ViewHarness::rectOf(*item);
        // At a height of 40 the image needs no scaling, and columns 20 to 59 of its 80 are shown.
        // Red ends at column 39, which is the item's column 19: 10 in from the left is red, and 10
        // in from the right, column 29, is blue.
        EXPECT_EQ(picture.pixelColor(r.left() + 10, r.center().y()), QColor(Qt::red));
        EXPECT_EQ(picture.pixelColor(r.right() - 10, r.center().y()), QColor(Qt::blue));
        // Straight edges stay whole.
        EXPECT_EQ(picture.pixelColor(r.left() + 15, r.top()), QColor(Qt::red));
        const bool rounded = item->property("radius").toReal() > 0;
        for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            // With no radius the image must reach its corners, so there any colour but the black
            // behind will do.
            if (rounded)
                EXPECT_EQ(picture.pixelColor(corner), QColor(Qt::black));
            else
                EXPECT_NE(picture.pixelColor(corner), QColor(Qt::black));
        }
    }
    QQuickItem *elsewhere = ViewHarness::item(*view, QStringLiteral("elsewhere"));
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_FALSE(elsewhere->property("hasImage").toBool());
    EXPECT_EQ(closest(picture, ViewHarness::rectOf(*elsewhere), QColor(Qt::black)), 0);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, TheEmptyStateShowsItsSymbolTitleAndMessage)
{
    auto view = views->showQml(QStringLiteral("Empty"), inAppearance(R"(
        EmptyStateView { objectName: "empty"; anchors.fill: parent; symbol: "film.stack"; title: "No Clips Yet"; message: "<b>Save</b> a replay." })"),
        QSize(320, 220));
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem *symbol = ViewHarness::item(*view, QStringLiteral("emptyStateSymbol"));
    QQuickItem *title = ViewHarness::item(*view, QStringLiteral("emptyStateTitle"));
    QQuickItem *message = ViewHarness::item(*view, QStringLiteral("emptyStateMessage"));
    ASSERT_TRUE(symbol && title && message);
    EXPECT_EQ(symbol->property("name").toString(), QStringLiteral("film.stack"));
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("No Clips Yet"));
    // Outside text is never markup.
    EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
    const QImage picture = ViewHarness::grab(*view);
    EXPECT_EQ(closest(picture, ViewHarness::rectOf(*symbol), colour(pine(), ThemeToken::muted)), 0);
    // Centred: the symbol's middle is the window's.
    EXPECT_NEAR(ViewHarness::rectOf(*symbol).center().x(), 160, 1);
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(KitTest, EveryWindowRootIsWrappedInTheWindowsAppearance)
{
    // A theme and a density are both set, so that each can be seen arriving in every root: the
    // name Moss, and a card padding of 18.
    views->setAppearance([](AppearanceSettings &a) {
        a.themeName = QStringLiteral("Moss");
        a.density = WorkspaceDensity::compact;
    });
    const ProductPalette &moss = ProductPalette::named(u"Moss");
    const struct
    {
        const char *url;
        QVariantMap extra;
        // Where the background shows; none: the bottom-left corner.
        std::optional<QPoint> background {};
    } roots[] = {
        {ShellViews::MenuBarPanel, {}},
        {ShellViews::SettingsWindow, {}},
        {ShellViews::ClipLibraryView, {}},
        {ShellViews::AboutView, {}},
        {ShellViews::ClipPlayerLoader, {{QStringLiteral("url"), QUrl::fromLocalFile(QStringLiteral("/nowhere/clip.mp4"))}}},
        // The sidebar takes the workspace's left edge: its page area, at the
        // left padding, below the top bar (scaled down in the overlay).
        {ShellViews::MacWorkspaceView, {}, QPoint(235, 290)},
        {ShellViews::GameOverlayWorkspaceView, {}, QPoint(84, 280)},
    };
    for (const auto &root : roots) {
        SCOPED_TRACE(root.url);
        auto view = views->show(QUrl(QString::fromLatin1(root.url)), QSize(400, 300), root.extra);
        ASSERT_NE(view->rootObject(), nullptr);
        QQuickItem *appearance = nullptr;
        // Types written in QML can get a class name with a suffix added, so only its start is
        // compared. Only direct children of the root are searched: an appearance nested deeper
        // would not count as the wrapper.
        for (QQuickItem *child : view->rootObject()->childItems()) {
            if (QByteArray(child->metaObject()->className()).startsWith("ProductAppearance"))
                appearance = child;
        }
        ASSERT_NE(appearance, nullptr);
        EXPECT_EQ(appearance->size(), view->rootObject()->size());
        auto *theme = appearance->property("theme").value<QObject *>();
        ASSERT_NE(theme, nullptr);
        EXPECT_EQ(theme->property("name").toString(), QStringLiteral("Moss"));
        EXPECT_EQ(theme->property("cardPadding").toInt(), 18);
        EXPECT_EQ(appearance->property("font").value<QFont>().pixelSize(), 13);
        // The bottom-left corner: the settings window's top is its section bar.
        const QImage shot = ViewHarness::grab(*view);
        // A root without a point of its own is sampled at (1, 298) in the 400 by 300 window.
        EXPECT_EQ(shot.pixelColor(root.background.value_or(QPoint(1, shot.height() - 2))), colour(moss, ThemeToken::background));
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    }
}

TEST_F(KitTest, AnOpenRootTakesANewAppearanceAsIfOpenedInIt)
{
    // The darkest and the lightest presets, and a custom theme from a light
    // main colour (the generator still makes it dark).
    const struct
    {
        const char *name;
        std::function<void(AppearanceSettings &)> change;
    } looks[] = {
        {"obsidian", [](AppearanceSettings &a) { a.themeName = QStringLiteral("Obsidian"); }},
        {"canyon", [](AppearanceSettings &a) { a.themeName = QStringLiteral("Canyon"); }},
        {"custom_light", [](AppearanceSettings &a) { a.applyCustom(QStringLiteral("#F2ECE0"), QStringLiteral("#2A4F9E")); }},
    };
    const struct
    {
        const char *url;
        const char *name;
        QSize size;
    } roots[] = {
        {ShellViews::MenuBarPanel, "panel", QSize(360, 520)},
        {ShellViews::ClipLibraryView, "clips", QSize(640, 420)},
        {ShellViews::SettingsWindow, "settings", QSize(720, 560)},
    };
    for (const auto &root : roots) {
        SCOPED_TRACE(root.name);
        // Starts each root from the default settings; the look applied last for the root before
        // would otherwise still be in force.
        views->setAppearance([](AppearanceSettings &a) { a = AppearanceSettings {}; });
        auto open = views->show(QUrl(QString::fromLatin1(root.url)), root.size);
        ASSERT_NE(open->rootObject(), nullptr);
        // The baseline for every look: each is compared with this picture, not with the look
        // before it.
        const QImage pine = steadyGrab(*open);
        ViewHarness::keepShot(*open, QStringLiteral("follow_%1_pine").arg(QLatin1String(root.name)));
        for (const auto &look : looks) {
            SCOPED_TRACE(look.name);
            views->setAppearance(look.change);
            const QImage followed = steadyGrab(*open);
            // Gives names such as follow_panel_obsidian.
            ViewHarness::keepShot(*open, QStringLiteral("follow_%1_%2").arg(QLatin1String(root.name), QLatin1String(look.name)));
            // Guards the comparison below: were both windows to ignore the new appearance, they
            // would match each other and still be wrong.
            EXPECT_GT(differingPixels(followed, pine), 0);
            // A window opened in this appearance looks the same, pixel for pixel.
            auto fresh = views->show(QUrl(QString::fromLatin1(root.url)), root.size);
            ASSERT_NE(fresh->rootObject(), nullptr);
            EXPECT_EQ(differingPixels(followed, steadyGrab(*fresh)), 0);
            // The colour comes from the harness, since the custom look is made from two colours
            // and not looked up by a palette name.
            EXPECT_EQ(followed.pixelColor(1, followed.height() - 2), views->colour(ThemeToken::background));
        }
        // Checked once per root, so a warning is reported under the name of the root being shown.
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
    }
}

} // namespace
