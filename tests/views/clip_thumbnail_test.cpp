// Clip posters: the image provider over the clip store, the thumbnail view
// with its placeholder and its swap, and the row's icon button.
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/clip_poster_provider.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/ui/product_theme.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/views/clip_view_support.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The boxes stand clear of each other (10 to 106, from 120, from 150) in a view 220 wide, so a
// hover aimed at one button does not land on its neighbour. The thumbnail is bound to
// root.shownClip, which lets a test change the clip later on the same item.
const QByteArray thumbnailRoot = testRoot(R"(
    property var shownClip

    ProductAppearance {
        anchors.fill: parent
        appModel: root.appModel

        ClipThumbnail {
            objectName: "thumb"
            x: 10
            y: 10
            width: 96
            height: 54
            clip: root.shownClip
        }

        IconButton {
            objectName: "plainButton"
            x: 120
            y: 10
            symbol: "play.fill"
            help: "Play"
        }

        IconButton {
            objectName: "tintedButton"
            x: 150
            y: 10
            symbol: "star.fill"
            help: "Remove from favorites"
            tint: "#ff0000"
        }
    })");

// What QML does with a clip URL before handing it to the provider.
QString posterId(const QUrl &clip)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(clip.toString(), "-_.!~*'()")) + QStringLiteral("?radius=4");
}

class ClipThumbnailTest : public ClipViewTest
{
protected:
    std::unique_ptr<QQuickView> showThumbnail(const Clip &clip)
    {
        auto view = views->showQml(
            QStringLiteral("ThumbnailHost"), thumbnailRoot, {220, 80}, {{QStringLiteral("shownClip"), QVariant::fromValue(clip)}});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return the view. Callers still get the view when loading the QML failed, with the
        // warnings in the failure text.
        EXPECT_NE(view->rootObject(), nullptr) << views->takeQmlWarnings().join(u'\n').toStdString();
        return view;
    }

    static QQuickItem *thumb(QQuickView &view) { return ViewHarness::item(view, QStringLiteral("thumb")); }

    // Waits for the thumbnail's first answer (a poster or none).
    static bool answered(QQuickView &view)
    {
        // A value of 0 or more in "shown" means that an answer came, not that there is a poster;
        // that is read from "hasPoster". The wait runs the event loop, without which the answer
        // could not arrive.
        const bool done = QTest::qWaitFor([&] { return thumb(view)->property("shown").toInt() >= 0; }, Bounds::hangMs);
        if (!done) {
            // On a timeout the state of both images is reported, since the swap means either of
            // them may be the one that is stuck.
            for (const char *name : {"thumbnailImageA", "thumbnailImageB"}) {
                QQuickItem *image = oneItem(thumb(view), QString::fromLatin1(name));
                ADD_FAILURE() << name << " status " << image->property("status").toInt() << " source "
                              << image->property("source").toUrl().toString().toStdString();
            }
        }
        return done;
    }

    // The item returned changes when the thumbnail swaps its images, so a test can keep the
    // pointer and compare it later to see whether a swap took place.
    static QQuickItem *shownImage(QQuickView &view) { return thumb(view)->property("shownImage").value<QQuickItem *>(); }
};

TEST(ClipPosterProvider, IdsCarryAnyClipUrlAndTheRadius)
{
    // Each path breaks a different shortcut: spaces and dots, characters that delimit URLs,
    // letters outside ASCII with a plus sign, and a name that already looks encoded. Decoding once
    // too often would turn "%41%2F" into "A/" and name another file.
    const QString paths[] {
        QStringLiteral("/clips/Racer 2025-03-09 at 21.04.17.mp4"),
        QStringLiteral("/clips/100% #1 ?what&x=y.mp4"),
        QStringLiteral("/clips/\u00FCber \u6E38\u620F/a+b.mp4"),
        QStringLiteral("/clips/%41%2F.mp4"),
    };
    for (const QString &path : paths) {
        const QUrl clip = QUrl::fromLocalFile(path);
        // The image URL QML makes, and the id Qt Quick takes from it.
        const QUrl image(QStringLiteral("image://poster/") + posterId(clip));
        const QString id = image.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        const auto request = ClipPosterProvider::parse(id);
        ASSERT_TRUE(request.has_value()) << path.toStdString();
        EXPECT_EQ(request->clip.toLocalFile(), path);
        EXPECT_EQ(request->radius, 4);
    }
    // Only the scheme is wrong here: the URL is well formed and properly encoded, yet a clip that
    // is not a local file is refused, as is an empty id.
    EXPECT_FALSE(ClipPosterProvider::parse(QStringLiteral("https%3A%2F%2Fexample.com%2Fa.mp4")).has_value());
    EXPECT_FALSE(ClipPosterProvider::parse(QString()).has_value());
    // Number parsers may accept "nan" as a floating point value, so it has to be caught
    // separately. A bad radius does not reject the request; the corners just stay square.
    const auto noRadius = ClipPosterProvider::parse(QStringLiteral("file%3A%2F%2F%2Fa.mp4?radius=nan"));
    ASSERT_TRUE(noRadius.has_value());
    EXPECT_EQ(noRadius->radius, 0);
}

TEST(ClipPosterProvider, AWidePosterFillsTheFrameCutAtItsSidesWithRoundCorners)
{
    // Green, red and blue thirds of a wide picture.
    QImage poster(300, 50, QImage::Format_RGB32);
    QPainter painter(&poster);
    painter.fillRect(0, 0, 100, 50, Qt::green);
    painter.fillRect(100, 0, 100, 50, Qt::red);
    painter.fillRect(200, 0, 100, 50, Qt::blue);
    // The painter has to let go of the image before it is read below.
    painter.end();

    // The height sets the scale: 32 / 50 = 0.64 makes the picture 192 by 32. Cutting it to 56
    // takes 68 from each side, leaving 68 to 124, which lies within the red third at 64 to 128.
    // Stretching the poster, or fitting its width, would bring green and blue to the sample points
    // near the sides.
    const QImage fitted = ClipPosterProvider::fitted(poster, {56, 32}, 4);
    ASSERT_EQ(fitted.size(), QSize(56, 32));
    // Scaled to the height: only the middle third shows.
    for (const QPoint at : {QPoint(28, 16), QPoint(4, 16), QPoint(51, 16), QPoint(28, 1)})
        EXPECT_EQ(fitted.pixelColor(at).rgb(), QColor(Qt::red).rgb()) << at.x() << "," << at.y();
    // The corners are cut round.
    for (const QPoint at : {QPoint(0, 0), QPoint(55, 0), QPoint(0, 31), QPoint(55, 31)})
        EXPECT_EQ(fitted.pixelColor(at).alpha(), 0) << at.x() << "," << at.y();
    // With a radius of 4 the curve ends at x = 4, so this pixel on the top edge is already opaque.
    // A larger radius would fail here.
    EXPECT_EQ(fitted.pixelColor(4, 0).alpha(), 255);
    // Without a size the poster is handed on as it is.
    EXPECT_EQ(ClipPosterProvider::fitted(poster, {}, 4).size(), poster.size());
}

// Takes the characters from the id test through the real store, the QML side and the engine, where
// each step could encode or decode them differently.
TEST_F(ClipThumbnailTest, APosterOfAClipWithAnOddName)
{
    const Clip clip = addClip(QStringLiteral("100% #1 ?odd&x=y \u00FCber"));
    ASSERT_FALSE(clip.url.isEmpty());
    auto view = showThumbnail(clip);
    ASSERT_TRUE(answered(*view));
    EXPECT_TRUE(thumb(*view)->property("hasPoster").toBool());
    QQuickItem *image = shownImage(*view);
    ASSERT_NE(image, nullptr);
    // An Image's implicit size comes from the loaded picture, so this shows that the poster was
    // delivered at the size of the frame and not scaled down by the item.
    EXPECT_EQ(image->implicitWidth(), 96);
    EXPECT_EQ(image->implicitHeight(), 54);
    // The placeholder fades out.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !oneItem(thumb(*view), QStringLiteral("thumbnailPlaceholder"))->isVisible(); }, Bounds::hangMs));
    EXPECT_TRUE(views->takeQmlWarnings().isEmpty());
}

TEST_F(ClipThumbnailTest, APosterThatCannotBeMadeShowsThePlaceholder)
{
    // The extension gets the file listed, while 4096 bytes of "x" hold nothing to decode.
    ClipFixtures::writeFile(QDir(folder()).filePath(QStringLiteral("broken.mp4")), QByteArray(4096, 'x'));
    refresh();
    const Clip broken = listed(QStringLiteral("broken"));
    ASSERT_FALSE(broken.url.isEmpty());
    // A clip the store does not list, and one it lists but cannot decode.
    Clip unlisted = broken;
    // Only the URL differs from the listed clip, so the result cannot come from another missing
    // field.
    unlisted.url = QUrl::fromLocalFile(QDir(folder()).filePath(QStringLiteral("never there.mp4")));
    for (const Clip &clip : {broken, unlisted}) {
        auto view = showThumbnail(clip);
        ASSERT_TRUE(answered(*view)) << clip.displayName().toStdString();
        EXPECT_FALSE(thumb(*view)->property("hasPoster").toBool());
        QQuickItem *placeholder = oneItem(thumb(*view), QStringLiteral("thumbnailPlaceholder"));
        ASSERT_NE(placeholder, nullptr);
        EXPECT_TRUE(placeholder->isVisible());
        EXPECT_EQ(placeholder->property("name").toString(), QStringLiteral("film"));
        // The symbol's size follows the thumbnail's height: 54 * 0.3 = 16.2. The tolerance allows
        // for rounding in the product.
        EXPECT_NEAR(placeholder->property("size").toDouble(), 54 * 0.3, 1e-9);
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << "nothing is reported";
    }
}

// A clip listed while its file could not be decoded yet gets its poster
// once the listing shows the complete file, without a new URL.
TEST_F(ClipThumbnailTest, AClipWhoseFileChangedIsAskedForAgain)
{
    const QString file = QDir(folder()).filePath(QStringLiteral("Fresh.mp4"));
    ClipFixtures::writeFile(file, QByteArray(4096, 'x'));
    refresh();
    const Clip early = listed(QStringLiteral("Fresh"));
    ASSERT_FALSE(early.url.isEmpty());
    auto view = showThumbnail(early);
    ASSERT_TRUE(answered(*view));
    EXPECT_FALSE(thumb(*view)->property("hasPoster").toBool());

    // The real clip replaces the junk under the same path, so the URL alone gives the thumbnail no
    // reason to ask again.
    ClipFixtures::copyRealClip(file, 1.5);
    refresh();
    const Clip complete = listed(QStringLiteral("Fresh"));
    // These two preconditions give the test its meaning: the same URL with a different size. If
    // the URL had changed, a new request would prove nothing about noticing a changed file.
    ASSERT_EQ(complete.url, early.url);
    ASSERT_NE(complete.fileSize, early.fileSize);
    view->rootObject()->setProperty("shownClip", QVariant::fromValue(complete));
    EXPECT_TRUE(QTest::qWaitFor([&] { return thumb(*view)->property("hasPoster").toBool(); }, Bounds::hangMs));
}

TEST_F(ClipThumbnailTest, ARenamedClipKeepsItsOldPosterUntilTheNewOneArrives)
{
    const Clip clip = addClip(QStringLiteral("Before"));
    auto view = showThumbnail(clip);
    ASSERT_TRUE(answered(*view));
    ASSERT_TRUE(thumb(*view)->property("hasPoster").toBool());
    QQuickItem *old = shownImage(*view);
    // Kept from before the rename, to show later that the old image was not pointed at the new
    // file while it was still on show.
    const QUrl oldSource = old->property("source").toUrl();
    // The fade has to be over first, or the checks after the rename would look at an image that is
    // still changing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return old->opacity() == 1; }, Bounds::hangMs)) << "faded in";

    const std::optional<Clip> renamed = store().rename(clip, QStringLiteral("After"));
    ASSERT_TRUE(renamed.has_value());
    view->rootObject()->setProperty("shownClip", QVariant::fromValue(*renamed));
    // The store makes the new poster on a worker thread: not yet here.
    EXPECT_EQ(shownImage(*view), old);
    EXPECT_EQ(old->property("source").toUrl(), oldSource);
    EXPECT_TRUE(thumb(*view)->property("hasPoster").toBool());
    EXPECT_TRUE(old->isVisible());

    // The swap is seen as a different item, not as a new source on the same one. The new poster
    // thus loads out of sight, and afterwards the old image's source is emptied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownImage(*view) != old; }, Bounds::hangMs));
    EXPECT_TRUE(thumb(*view)->property("hasPoster").toBool());
    EXPECT_TRUE(shownImage(*view)->property("source").toUrl().toString().contains(QStringLiteral("After")));
    EXPECT_TRUE(old->property("source").toUrl().isEmpty());
}

// Qt Quick deletes a response once its loading thread has heard it finish.
// When that thread goes first, before or after the poster came, the response
// must not be left behind (the engine keeps the provider alive through it).
TEST_F(ClipThumbnailTest, AResponseWhoseLoaderWentIsDeleted)
{
    const Clip clip = addClip(QStringLiteral("Orphan"));
    ClipPosterProvider provider(store());
    for (const bool loaderGoesFirst : {true, false}) {
        SCOPED_TRACE(loaderGoesFirst ? "loader goes before the poster" : "loader goes after the poster");
        // A loading thread that never runs: it hears nothing.
        QThread loader;
        auto *listener = new QObject;
        // The signal is emitted for an object of another thread, so its delivery is queued there.
        // As that thread is never started, the call stays pending, like a loader that quits before
        // hearing of the result.
        listener->moveToThread(&loader);
        QQuickImageResponse *response = provider.requestImageResponse(posterId(clip.url), {96, 54});
        QObject::connect(response, &QQuickImageResponse::finished, listener, [] {});
        bool gone = false;
        QObject::connect(response, &QObject::destroyed, [&gone] { gone = true; });
        const auto hasPoster = [response] {
            // Each call hands over a factory that the caller owns, so every poll has to free the
            // one it got.
            const std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
            return factory != nullptr;
        };

        // In the second order the poster must be there before the listener goes; otherwise both
        // rounds would test the same case.
        if (!loaderGoesFirst) {
            ASSERT_TRUE(QTest::qWaitFor(hasPoster, Bounds::hangMs));
        }
        // Destroying the listener also ends its connection to finished and discards calls still
        // queued for it.
        delete listener;
        EXPECT_TRUE(QTest::qWaitFor([&gone] { return gone; }, Bounds::hangMs));
        // After a failed check the response is deleted here, while the flag its destroyed handler
        // writes to still exists.
        if (!gone)
            delete response;
    }
    // The store's late answer for the response that went first finds nothing.
    QTest::qWait(500);
}

TEST_F(ClipThumbnailTest, IconButtonsTakeTheirTintOrTheTextColourAndShowTheirHelp)
{
    // An empty clip is enough, since only the buttons beside the thumbnail matter here.
    auto view = showThumbnail(Clip {});
    settle(*view);
    QQuickItem *plain = ViewHarness::item(*view, QStringLiteral("plainButton"));
    QQuickItem *tinted = ViewHarness::item(*view, QStringLiteral("tintedButton"));
    ASSERT_TRUE(plain && tinted);
    EXPECT_EQ(plain->size(), QSizeF(22, 22));
    const QColor text = ProductTheme::shared().text();
    EXPECT_EQ(oneItem(plain, QStringLiteral("iconButtonSymbol"))->property("color").value<QColor>(), text);
    EXPECT_EQ(oneItem(tinted, QStringLiteral("iconButtonSymbol"))->property("color").value<QColor>(), QColor(Qt::red));

    // The tooltip is not there until the pointer is over the button, so the lookup must come
    // before the mouse move; the wait then stores the tip as soon as it is found.
    EXPECT_EQ(tinted->findChild<QObject *>(QStringLiteral("iconButtonToolTip")), nullptr);
    QTest::mouseMove(view.get(), centreOf(*tinted));
    QObject *tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (tip = tinted->findChild<QObject *>(QStringLiteral("iconButtonToolTip"))) != nullptr; }, Bounds::hangMs));
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Remove from favorites"));
}

} // namespace
