/*
 * Checks that the logo item draws what the icon renderer draws, first off screen and then in a
 * live Quick scene. One test calls the item's paint() on an image and compares the result pixel
 * for pixel with ProductIconRenderer::drawLogo() at the same size and colours. Another counts
 * change signals, and the last builds the item from QML text, shows it in a window and reads
 * colours from the grabbed picture. The two file-level colours feed both the setters and the
 * expected values, and the QML text repeats them as hex.
 */
#include "Kelvane/ui/kelvane_brand_mark.h"
#include "tests/support/bounds.h"
#include "tests/support/test_shots.h"
#include "theme/product_icon.h"

#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QColor base(0xb0, 0xcd, 0xa8);
const QColor detail(0xe4, 0xa2, 0x85);

// The renderer's own logo on a transparent square of `side` pixels.
QImage reference(int side, const QColor &ring, const QColor &v)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / KelvaneLogoGeometry::designSize, side / KelvaneLogoGeometry::designSize);
    ProductIconRenderer::drawLogo(painter, ring, base, v);
    return image;
}

// The item's paint() on an image of its size.
QImage painted(KelvaneBrandMark &mark)
{
    // The format has to match the one in reference(), because images of different formats do not
    // compare equal.
    QImage image(int(mark.width()), int(mark.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    mark.paint(&painter);
    return image;
}

// Maps a design point to the nearest pixel. In a 326-pixel square, half the 652-unit design, (326,
// 420) becomes (163, 210).
QPoint at(QPointF design, int side, QPoint origin = {})
{
    return origin + (design * side / KelvaneLogoGeometry::designSize).toPoint();
}

} // namespace

TEST(KelvaneBrandMark, DrawsTheRenderersLogoInACentredSquare)
{
    const struct
    {
        const char *treatment;
        QColor ring;
        QColor v;
    } cases[] = {
        {"Single color", base, base}, {"Contrast V", base, detail}, {"Contrast ring", detail, base},
        {"contrast ring", base, base}, // not a stored text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.treatment);
        KelvaneBrandMark mark;
        mark.setLogoBase(base);
        mark.setDetail(detail);
        mark.setTreatment(QString::fromLatin1(c.treatment));
        // One wide and one tall box, so centring is tested along both axes: 300 x 200 gives side
        // 200 at (50, 0), and 160 x 260 gives side 160 at (0, 50).
        for (const QSize box : {QSize(300, 200), QSize(160, 260)}) {
            SCOPED_TRACE(box.width());
            mark.setSize(box);
            const int side = std::min(box.width(), box.height());
            const QRect square((box.width() - side) / 2, (box.height() - side) / 2, side, side);
            EXPECT_EQ(mark.logoRect(), QRectF(square));
            const QImage image = painted(mark);
            EXPECT_EQ(image.copy(square), reference(side, c.ring, c.v));
            // Nothing outside the square: no tile, no badge.
            QImage outside = image;
            QPainter clear(&outside);
            // Source mode replaces pixels. Under the default source-over, a transparent fill would
            // change nothing and the logo would stay in the comparison.
            clear.setCompositionMode(QPainter::CompositionMode_Source);
            clear.fillRect(square, Qt::transparent);
            clear.end();
            QImage empty(outside.size(), outside.format());
            empty.fill(Qt::transparent);
            EXPECT_EQ(outside, empty);
        }
    }
}

TEST(KelvaneBrandMark, SettersAnnounceOnlyRealChanges)
{
    KelvaneBrandMark mark;
    int changes = 0;
    QObject::connect(&mark, &KelvaneBrandMark::logoBaseChanged, [&] { ++changes; });
    QObject::connect(&mark, &KelvaneBrandMark::detailChanged, [&] { ++changes; });
    QObject::connect(&mark, &KelvaneBrandMark::treatmentChanged, [&] { ++changes; });
    mark.setLogoBase(base);
    mark.setLogoBase(base);
    mark.setDetail(detail);
    mark.setDetail(detail);
    mark.setTreatment(QStringLiteral("Single color")); // the default
    mark.setTreatment(QStringLiteral("Contrast V"));
    mark.setTreatment(QStringLiteral("Contrast V"));
    // One signal for each colour and one for Contrast V; the repeated values and the default add
    // none.
    EXPECT_EQ(changes, 3);
}

TEST(KelvaneBrandMark, ShowsInAQuickSceneFromTheViewsModule)
{
    // Qt wants the backend chosen before the first QQuickWindow is constructed, so this precedes
    // the rest.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Ombrix.Views
        KelvaneBrandMark {
            width: 326; height: 326
            logoBase: "#b0cda8"; detail: "#e4a285"; treatment: "Contrast ring"
        })",
        QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *mark = qobject_cast<KelvaneBrandMark *>(object.get());
    ASSERT_NE(mark, nullptr);

    const QColor panel(0x14, 0x1e, 0x18);
    QQuickWindow window;
    window.setColor(panel);
    window.resize(326, 326);
    // A visual parent puts the item in the scene without owning it. The unique_ptr still owns it,
    // and the window, declared later, is destroyed first.
    mark->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, Bounds::hangMs));
    const QImage shot = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(TestShots::keep(shot, QStringLiteral("brand_mark")));
    // The sample points assume one image pixel per window unit; on a scaled screen the grab would
    // be larger and they would miss.
    ASSERT_EQ(shot.size(), QSize(326, 326));

    EXPECT_EQ(shot.pixelColor(at({326, 53}, 326)), detail); // ring
    EXPECT_EQ(shot.pixelColor(at({326, 420}, 326)), base); // V
    EXPECT_EQ(shot.pixelColor(at({326, 326}, 326)), panel); // between blades and V
    const QColor blade = shot.pixelColor(at({330, 140}, 326));
    // A blade is the base colour at 0.38 over the window colour. For red, 176 x 0.38 + 20 x 0.62 =
    // 79.28, so 79.
    const auto mix = [](int s, int d) { return int(std::lround(s * 0.38 + d * 0.62)); };
    EXPECT_NEAR(blade.red(), mix(base.red(), panel.red()), 2);
    EXPECT_NEAR(blade.green(), mix(base.green(), panel.green()), 2);
    EXPECT_NEAR(blade.blue(), mix(base.blue(), panel.blue()), 2);
    EXPECT_EQ(shot.pixelColor(2, 2), panel); // outside the ring
}
