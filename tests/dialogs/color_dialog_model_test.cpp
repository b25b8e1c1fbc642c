/*
 * Drives the colour dialog with real window events and checks what reaches the caller. Each test
 * keeps the model that showColorDialog returns, finds its window through hostOf, waits until that
 * window is exposed, and only then sends a click or a key. The answer callback writes into a local
 * that the test waits on, because the answer may come in a later turn of the event loop.
 */
#include "tests/dialogs/dialog_test_support.h"

#include <QQuickItem>
#include <QTest>

#include <optional>

namespace {

using namespace DialogTests;

class ColorDialogTest : public DialogTest
{
};

TEST_F(ColorDialogTest, OpensWithoutAlphaInAWindowOfItsOwnAndAnswersTheChosenColour)
{
    // The outer optional says whether the callback ran, the inner one whether it brought a colour.
    // A cancel is therefore an outer value holding nullopt, which differs from no answer yet.
    std::optional<std::optional<QColor>> answer;
    ColorDialogModel *request = service.showColorDialog(
        {.title = QStringLiteral("Main color"), .color = QColor(0x3B, 0x5B, 0xA5)}, &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->color(), QColor(0x3B, 0x5B, 0xA5));
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
    EXPECT_TRUE(service.fileDialogOpen()); // not an alert: the overlay keeps still for it
    ASSERT_NE(service.hostOf(request), nullptr);
    QQuickView *window = service.hostOf(request)->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, windowWait));
    EXPECT_EQ(window->transientParent(), &parent);
    EXPECT_EQ(window->title(), QStringLiteral("Main color"));

    QObject *dialog = window->rootObject()->findChild<QObject *>(QStringLiteral("colorDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("selectedColor").value<QColor>().name(), QStringLiteral("#3b5ba5"));
    // No alpha control; the hue slider and the buttons fit the window.
    QQuickItem *alpha = itemNamed(*window, QStringLiteral("alphaSlider"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->isVisible());
    QQuickItem *hue = itemNamed(*window, QStringLiteral("hueSlider"));
    ASSERT_NE(hue, nullptr);
    EXPECT_TRUE(hue->isVisible());
    QQuickItem *ok = itemWithText(*window, QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    for (const QQuickItem *item : {hue, ok}) {
        // An item's own position is relative to its parent item, so its rectangle is mapped to the
        // scene, whose origin is the window's top left corner, before it is compared with the
        // window's size.
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(rect)) << item->objectName().toStdString();
    }
    saveShot(*window, QStringLiteral("dialog_color"));

    // A colour dialog takes no file; a folder dialog takes no colour.
    static_assert(!TakesAFile<ColorDialogModel> && TakesAFile<FolderDialogModel>);
    // Both lines are checked while compiling, so a colour model that came to take a file would
    // stop the build.
    static_assert(TakesAColour<ColorDialogModel> && !TakesAColour<FolderDialogModel>);
    EXPECT_FALSE(request->isFinished());

    QTest::mouseClick(window, Qt::LeftButton, {}, ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    // Qt's dialog goes through HSL and back: the same 8-bit colour, not
    // always the same 16-bit one.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->name(), QStringLiteral("#3b5ba5"));
    EXPECT_FALSE(service.anyOpen());
}

TEST_F(ColorDialogTest, CancellingAnswersNothing)
{
    std::optional<std::optional<QColor>> answer;
    ColorDialogModel *request = service.showColorDialog({.title = QStringLiteral("Contrast color"), .color = QColor(0xE4, 0xA2, 0x85)},
        &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(service.hostOf(request), nullptr);
    QQuickView *window = service.hostOf(request)->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, windowWait));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    // Unwraps the outer optional only: the callback ran and brought no colour.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(service.anyOpen());
}

} // namespace
