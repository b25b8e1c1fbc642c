/*
 * Tests the colour dialog through the DialogRequest that showColorDialog returns, which gives both
 * the window and the calls that finish it. The fixture shows a parent window on an X display; each
 * test opens a dialog over it, waits for exposure, sends a click or a key, and waits for the
 * callback to fill a local. The item finders below walk the window's item tree to locate the
 * controls to check or click.
 */
#include "Kelvane/app/dialog_service.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Generous: a loaded machine may take a while to map a window.
constexpr int windowWait = 15000;

// Searches breadth first: the list grows by each item's children while the loop walks it, so the
// match nearest the root wins. The loop uses an index and reads the size anew each round, because
// appending may move the list's storage.
QQuickItem *itemNamed(const QQuickWindow &window, const QString &name)
{
    QList<QQuickItem *> items {window.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->objectName() == name)
            return items[i];
        items.append(items[i]->childItems());
    }
    return nullptr;
}

QQuickItem *itemWithText(const QQuickWindow &window, const QString &text)
{
    QList<QQuickItem *> items {window.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i) {
        // An item without a text property yields an empty string here, so searching for an empty
        // text would match the first visible item of that sort.
        if (items[i]->isVisible() && items[i]->property("text").toString() == text)
            return items[i];
        items.append(items[i]->childItems());
    }
    return nullptr;
}

class ColorDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, and the test body is then not run.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
        parent.setTitle(QStringLiteral("Parent"));
        parent.resize(320, 200);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, windowWait));
    }

    // Objects given to deleteLater wait for an event loop. Delivering those deletions here lets
    // them end while the engine and the service still exist.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The order matters: the service is built with the engine, and members are destroyed in
    // reverse, so the parent window goes first and the engine last.
    QQmlEngine engine;
    DialogService service {engine};
    QQuickView parent;
};

TEST_F(ColorDialogTest, OpensWithoutAlphaInAWindowOfItsOwnAndAnswersTheChosenColour)
{
    std::optional<std::optional<QColor>> answer;
    DialogRequest *request = service.showColorDialog(
        {.title = QStringLiteral("Main color"), .color = QColor(0x3B, 0x5B, 0xA5)}, &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind(), DialogRequest::Kind::chooseColor);
    EXPECT_TRUE(service.sheetAttachedTo(&parent));
    EXPECT_TRUE(service.fileDialogOpen()); // not an alert: the overlay keeps still for it
    QQuickView *window = request->window();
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
        // Mapped to the scene because an item's own coordinates are relative to its parent item.
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(rect)) << item->objectName().toStdString();
    }
    QDir().mkpath(QStringLiteral("/tmp/shots"));
    window->grabWindow().save(QStringLiteral("/tmp/shots/dialog_color.png"));

    // A colour kind takes no file; a file request takes no colour.
    request->accept(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    // The refused file must leave the request open, or the click on OK below would have nothing
    // left to answer.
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
    DialogRequest *request = service.showColorDialog({.title = QStringLiteral("Contrast color"), .color = QColor(0xE4, 0xA2, 0x85)},
        &parent, [&](std::optional<QColor> c) { answer = c; });
    ASSERT_NE(request->window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(request->window(), windowWait));
    QTest::keyClick(request->window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, windowWait));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(service.anyOpen());

    // The reverse case: a file request is given a colour, must stay unfinished, and is then
    // cancelled by hand so that it does not stay up.
    DialogRequest *file = service.showFileDialog({.kind = DialogRequest::Kind::openFile, .title = QStringLiteral("Open")}, &parent);
    file->acceptColor(Qt::red);
    EXPECT_FALSE(file->isFinished());
    file->cancel();
}

} // namespace
