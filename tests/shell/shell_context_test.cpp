/*
 * These tests check how a ShellContext turns a QML root into a working view: the shared appModel
 * and shell properties, the background colour of the stored appearance, and the logging of roots
 * that fail. Most views come from shown(), which makes, sizes and exposes them; makeView is called
 * directly where the moment of showing matters, and setRoot where the caller brings its own view.
 * Later tests follow the other direction, from the menu bar panel back to the shell's quit signal
 * and the model's polling. Log captures are opened before the view is made, so that messages from
 * loading are caught.
 */
#include "Kelvane/app/app_model.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/app/shell_context.h"
#include "Kelvane/app/shell_views.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/bounds.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_files.h"
#include "theme/product_icon.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Problems with a root are expected under this category; the tests also check that "qml" and
// "default", where Qt would report them, stay empty.
constexpr const char *appCategory = "app.kelvane.Kelvane.App";

class ShellContextTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The shell is built only on a complete fixture: neither a skip nor a fatal failure in the
        // base call leaves this function by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        makeShell();
    }

    // A view of the root, shown and exposed.
    std::unique_ptr<QQuickView> shown(const QString &identifier, const QUrl &url, const QVariantMap &extra = {})
    {
        std::unique_ptr<QQuickView> view = shell->makeView(identifier, url, extra);
        // The sample points in the tests count on this size: (235, 310) and (90, 300) both lie
        // inside 480 by 320. Change it and they have to be chosen again.
        view->resize(480, 320);
        view->show();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function must return one. The caller gets the view even if it was never exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), Bounds::hangMs));
        return view;
    }

    // The colour the view shows near its top left corner.
    // The bottom-left corner: the window's background in every root (the
    // settings window's top is its section bar), or the colour at `at`.
    static QColor cornerColour(QQuickView &view, std::optional<QPoint> at = std::nullopt)
    {
        const QImage shot = view.grabWindow();
        // Two pixels in from the left and three up from the bottom edge: a shot 320 pixels high is
        // read at row 317, its last row being 319.
        return shot.pixelColor(at.value_or(QPoint(2, shot.height() - 3)));
    }
};

TEST_F(ShellContextTest, EveryRootLoadsWithTheSharedPropertiesAndShowsItsName)
{
    const struct
    {
        const char *url;
        // Serves three times: as the view's identifier, as the text the root must show, and as the
        // name of the kept picture.
        QString name;
        // Properties for this root beyond the shared ones. The player gets a path with no clip
        // behind it, and so shows its unavailable page.
        QVariantMap extra;
        // Where the background shows when the bottom-left corner is not it.
        std::optional<QPoint> background {};
    } roots[] = {
        {ShellViews::MenuBarPanel, QStringLiteral("Ombrix"), {}},
        {ShellViews::SettingsWindow, QStringLiteral("General"), {}},
        {ShellViews::ClipLibraryView, QStringLiteral("No Clips Yet"), {}},
        {ShellViews::AboutView, QStringLiteral("Ombrix"), {}},
        {ShellViews::ClipPlayerLoader, QStringLiteral("Clip Unavailable"),
            {{QStringLiteral("url"), QUrl::fromLocalFile(QStringLiteral("/nowhere/clip.mp4"))}}},
        // The sidebar takes the workspace's left edge: its page area shows
        // the background (its left padding; scaled down in the overlay).
        {ShellViews::MacWorkspaceView, QStringLiteral("O M B R I X"), {}, QPoint(235, 310)},
        {ShellViews::GameOverlayWorkspaceView, QStringLiteral("GAME OVERLAY"), {}, QPoint(90, 300)},
    };
    // Taken from the model's own palette and not written out, so the test holds for whatever theme
    // the settings start with.
    const QColor background = toQColor(model->settings().appearance().palette()[ThemeToken::background]);
    for (const auto &root : roots) {
        SCOPED_TRACE(root.url);
        // A fresh capture for every root, so a warning from one is not counted against the next.
        LogCapture log;
        std::unique_ptr<QQuickView> view = shown(root.name, QUrl(QString::fromLatin1(root.url)), root.extra);
        ASSERT_NE(view->rootObject(), nullptr);
        // Compares addresses: the root must hold the fixture's own model, not just one of the same
        // type.
        EXPECT_EQ(view->rootObject()->property("appModel").value<QObject *>(), model.get());
        EXPECT_EQ(view->rootObject()->property("shell").value<QObject *>(), shell.get());
        EXPECT_TRUE(showsText(view->rootObject(), root.name));
        EXPECT_EQ(cornerColour(*view, root.background), background);
        EXPECT_TRUE(log.lines(appCategory).empty());
        keepShot(*view, root.name);
    }
}

TEST_F(ShellContextTest, AnOpenRootFollowsTheStoredAppearance)
{
    std::unique_ptr<QQuickView> view = shown(QStringLiteral("settings"), QUrl(QString::fromLatin1(ShellViews::SettingsWindow)));
    AppearanceSettings appearance = model->settings().appearance();
    const QColor pine(QStringLiteral("#0e1411"));
    // The colour before this test changes anything; the two later checks are measured against it.
    EXPECT_EQ(cornerColour(*view), pine);

    // Density alone leaves the colours.
    appearance.density = WorkspaceDensity::compact;
    model->settings().setAppearance(appearance);
    EXPECT_EQ(cornerColour(*view), pine);

    appearance.themeName = QStringLiteral("Ember");
    model->settings().setAppearance(appearance);
    // The same view is grabbed until the new colour arrives. Nothing reloads the root, so an open
    // window has to pick up the change by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cornerColour(*view) == QColor(QStringLiteral("#15120f")); }, Bounds::hangMs));
}

TEST_F(ShellContextTest, ARootThatFailsIsLoggedToOurCategoryAndTheWindowStillOpens)
{
    // Declared first so that it is destroyed last: the files stay on disk while the views made
    // from them exist.
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("Broken.qml"));
    // The binding has no value, so the file does not even parse.
    ASSERT_TRUE(writeTestFile(broken, "import QtQuick\nItem { width: }\n"));
    const QString unmet = folder.filePath(QStringLiteral("Unmet.qml"));
    // This one parses, but creating it fails: the property is required and shown() is called below
    // without extras.
    ASSERT_TRUE(writeTestFile(unmet, "import QtQuick\nItem { required property int extra }\n"));
    const QString notAnItem = folder.filePath(QStringLiteral("NotAnItem.qml"));
    // Creation succeeds here, but a QtObject is not a QQuickItem and cannot be the root of a view.
    ASSERT_TRUE(writeTestFile(notAnItem, "import QtQml\nQtObject { }\n"));
    const QString failing = folder.filePath(QStringLiteral("Failing.qml"));
    // The item itself is created; only its binding fails, because nothing named root exists. That
    // is why it stays out of the list below, where no root is expected.
    ASSERT_TRUE(writeTestFile(failing, "import QtQuick\nItem { width: root.missing.size }\n"));

    // Four ways to end up without a root: no such file, a syntax error, an unmet required property
    // and a root of the wrong type.
    const QUrl urls[] = {QUrl(QStringLiteral("qrc:/qt/qml/Ombrix/Views/Missing.qml")), QUrl::fromLocalFile(broken),
        QUrl::fromLocalFile(unmet), QUrl::fromLocalFile(notAnItem)};
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        LogCapture log;
        std::unique_ptr<QQuickView> view = shown(QStringLiteral("broken"), url);
        EXPECT_EQ(view->rootObject(), nullptr);
        // The window opens empty rather than not at all, so a failure in the QML does not leave
        // the caller without a view.
        EXPECT_TRUE(view->isExposed());
        EXPECT_FALSE(log.lines(appCategory).empty());
        // Nothing went to Qt's own categories (stderr).
        for (const LogCapture::Line &line : log.lines("qml"))
            ADD_FAILURE() << line.text.toStdString();
        for (const LogCapture::Line &line : log.lines("default"))
            ADD_FAILURE() << line.text.toStdString();
    }

    // A root that loads but whose binding fails: the warning is ours too.
    LogCapture log;
    std::unique_ptr<QQuickView> view = shown(QStringLiteral("failing"), QUrl::fromLocalFile(failing));
    const auto texts = log.texts(appCategory);
    ASSERT_NE(view->rootObject(), nullptr);
    // Looks for the file name only, since the rest of the message is worded by the QML engine.
    EXPECT_TRUE(std::ranges::any_of(texts, [](const QString &text) { return text.contains(QStringLiteral("Failing.qml")); }));
    EXPECT_TRUE(log.lines("qml").empty());
    EXPECT_TRUE(log.lines("default").empty());
}

TEST_F(ShellContextTest, AViewOfTheCallersOwnOnTheShellsEngineGetsTheSameRoot)
{
    // Goes past makeView: the view belongs to the test and shares only the engine, and setRoot
    // alone must supply the properties. It is never shown, as the item tree can be searched
    // without that.
    QQuickView panel(&shell->engine(), nullptr);
    ASSERT_TRUE(shell->setRoot(panel, QUrl(QString::fromLatin1(ShellViews::GameOverlayWorkspaceView))));
    ASSERT_NE(panel.rootObject(), nullptr);
    EXPECT_EQ(panel.rootObject()->property("appModel").value<QObject *>(), model.get());
    EXPECT_TRUE(showsText(panel.rootObject(), QStringLiteral("GAME OVERLAY")));

    // A root made in one engine cannot live in another's view.
    QQmlEngine other;
    // Declared after its engine, so it is destroyed before it. The refusal must be complete: false
    // as the result, no root in the view and a line in the log.
    QQuickView stranger(&other, nullptr);
    LogCapture log;
    EXPECT_FALSE(shell->setRoot(stranger, QUrl(QString::fromLatin1(ShellViews::AboutView))));
    EXPECT_EQ(stranger.rootObject(), nullptr);
    EXPECT_FALSE(log.lines(appCategory).empty());
}

TEST_F(ShellContextTest, TheMenuBarPanelShowsTheStatusAndAsksToQuit)
{
    std::unique_ptr<QQuickView> view = shown(QStringLiteral("menubar"), QUrl(QString::fromLatin1(ShellViews::MenuBarPanel)));
    QQuickItem *root = view->rootObject();
    ASSERT_NE(root, nullptr);
    // Makes sure that the next check searches for real text.
    EXPECT_FALSE(model->statusText().isEmpty());
    EXPECT_TRUE(showsText(root, model->statusText()));
    // Attached before the click, since a spy records only what is emitted after it was made.
    QSignalSpy quit(shell.get(), &ShellContext::quitRequested);

    // Nothing is buffering: there is nothing to save yet.
    auto *save = root->findChild<QQuickItem *>(QStringLiteral("saveButton"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());

    // The footer's rows are delegates: found through the visual tree.
    const std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
        // Searches depth first, an item before its children, and stops at the first match; null
        // means the name is nowhere below. It walks childItems() because a delegate's visual
        // parent need not be its QObject parent, which is what findChild goes by.
        if (item->objectName() == QLatin1String("footerRow_quit"))
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child))
                return found;
        }
        return nullptr;
    };
    QQuickItem *quitRow = find(root);
    ASSERT_NE(quitRow, nullptr);
    // Clicks the middle of the row: one of 200 by 30 gives the local point (100, 15), which
    // mapToScene turns into the window coordinates that mouseClick expects.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, quitRow->mapToScene(QPointF(quitRow->width() / 2, quitRow->height() / 2)).toPoint());
    // Exactly one request for one click. The signal is only counted here, so the test program
    // itself keeps running.
    EXPECT_EQ(quit.count(), 1);
    keepShot(*view, QStringLiteral("MenuBarPanel-idle"));
}

TEST_F(ShellContextTest, AMenuBarPanelMadeAheadStaysQuietUntilShown)
{
    // The tray makes the panel's view before the first click; only showing
    // it is the panel appearing.
    std::unique_ptr<QQuickView> view = shell->makeView(QStringLiteral("menubar"), QUrl(QString::fromLatin1(ShellViews::MenuBarPanel)));
    ASSERT_NE(view->rootObject(), nullptr);
    // There is no event to wait for when nothing should happen, so a fixed pause gives polling the
    // time to start by mistake.
    QTest::qWait(100);
    EXPECT_FALSE(model->isPollingStatistics());

    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), Bounds::hangMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->isPollingStatistics(); }, Bounds::hangMs)) << "shown: the panel appears";
    // Hidden, not destroyed: polling has to stop with the panel's visibility, because the view
    // lives on for the next time it is shown.
    view->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isPollingStatistics(); }, Bounds::hangMs)) << "hidden: it disappears";
}

} // namespace
