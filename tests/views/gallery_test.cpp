#include "Kelvane/app/dialog_service.h"
#include "Kelvane/ui/symbol_image.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/view_harness.h"
#include "theme/appearance_settings.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace {

using GalleryTest = ViewTest;

// A made-up poster: a dusky gradient with a bright stripe.
QImage samplePoster()
{
    QImage image(320, 180, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 320, 180);
    sky.setColorAt(0, QColor(0x2c, 0x3e, 0x70));
    sky.setColorAt(1, QColor(0xd9, 0x7b, 0x4a));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(0, 120, 320, 14), QColor(0xf4, 0xe1, 0x9c));
    return image;
}

// The whole kit in three palettes and both densities, kept as
// kit_<palette>_<density>.png in OMBRIX_SHOTS_DIR for a person to look at.
TEST_F(GalleryTest, TheKitDrawsInEveryPaletteAndDensity)
{
    for (const ViewHarness::Look &look :
        ViewHarness::looks({QStringLiteral("Pine"), QStringLiteral("Canyon"), AppearanceSettings::customName})) {
        SCOPED_TRACE(look.name.toStdString());
        views->setAppearance([&](AppearanceSettings &a) {
            a.themeName = look.theme;
            a.customMain = QStringLiteral("#3B5BA5");
            a.customContrast = QStringLiteral("#F2C14E");
            a.density = look.density;
        });
        auto view = views->show(QUrl::fromLocalFile(BuildTree::source(QStringLiteral("tests/views/KitGallery.qml"))), QSize(760, 1080),
            {{QStringLiteral("symbolNames"), SymbolImage::names()}, {QStringLiteral("sampleImage"), samplePoster()}});
        ASSERT_NE(view->rootObject(), nullptr);
        QQuickItem *image = ViewHarness::item(*view, QStringLiteral("galleryImage"));
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->property("hasImage").toBool());
        // Everything fits the page: the last card ends above the bottom.
        QQuickItem *heading = ViewHarness::item(*view, QStringLiteral("galleryHeading"));
        ASSERT_NE(heading, nullptr);
        QQuickItem *page = heading->parentItem();
        EXPECT_LE(page->childrenRect().bottom(), page->height());
        ViewHarness::keepShot(*view, QStringLiteral("kit_") + look.name);
        EXPECT_TRUE(views->takeQmlWarnings().isEmpty()) << views->takeQmlWarnings().join(u'\n').toStdString();
    }
}

double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QQuickItem *highlightedRow(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == QLatin1String("folderDialogRow") && item->property("highlighted").toBool())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = highlightedRow(child))
            return found;
    }
    return nullptr;
}

// How well the selected row's text stands out in the folder dialog, as the
// shell opens it; 0 when no row was selected.
double selectedRowContrast(ViewHarness &views)
{
    QTemporaryDir folder;
    for (const char *name : {"Games", "Clips", "Desktop"})
        QDir(folder.path()).mkpath(QString::fromLatin1(name));
    FolderDialogModel *request = views.shell().dialogs()->showFolderDialog({.title = QStringLiteral("Create Ombrix shortcut"),
                                                                               .acceptLabel = QStringLiteral("Create shortcut"),
                                                                               .startFolder = QUrl::fromLocalFile(folder.path())},
        nullptr);
    if (request && request->folders())
        request->folders()->select(QUrl::fromLocalFile(QDir(folder.path()).filePath(QStringLiteral("Clips"))));
    DialogHost *host = request ? views.shell().dialogs()->hostOf(request) : nullptr;
    QQuickView *window = host ? host->window() : nullptr;
    QQuickItem *row = nullptr;
    if (!window || !QTest::qWaitFor([&] { return (row = highlightedRow(window->contentItem())) != nullptr; }, Bounds::hangMs)) {
        // The dialog goes before its folder does, also when it never showed a row.
        if (request)
            request->cancel();
        return 0;
    }
    QTest::qWait(200); // the list settles
    const QImage picture = ViewHarness::grab(*window);
    ViewHarness::keepShot(*window, QStringLiteral("kit_folder_dialog"));
    const QRect rect = ViewHarness::rectOf(*row);
    const QColor fill = picture.pixelColor(rect.right() - 3, rect.center().y());
    double best = 1;
    for (int y = rect.top() + 2; y < rect.bottom() - 2; ++y) {
        for (int x = rect.left() + 2; x < rect.left() + rect.width() / 2; ++x)
            best = std::max(best, contrast(picture.pixelColor(x, y), fill));
    }
    request->cancel();
    return best;
}

// The dialogs' windows carry no appearance of ours: the program's style
// (Basic, for every window) must keep the selected row readable there.
// (The first controls a process loads fix its style for good: CTest runs
// this test in a process of its own, where the dialog comes first.)
TEST_F(GalleryTest, TheFolderDialogsSelectedRowIsReadable)
{
    EXPECT_GE(selectedRowContrast(*views), 4.5);
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Basic"));
}

} // namespace
