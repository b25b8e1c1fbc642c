/*
 * Checks how ApplicationIconController turns appearance changes into a drawn window icon, a
 * published appearance and a desktop shortcut that follows the theme. The fixture writes to a real
 * settings store in a temporary folder and records what the controller passes to its callbacks. A
 * change made by setTheme() waits out a settle delay before it is refreshed, so most tests call
 * settled() before they compare counts. Tests take their counts just before the step of interest,
 * because start() already draws and publishes.
 */
#include "Kelvane/app/application_icon_controller.h"

#include "Kelvane/app/desktop_shortcut.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "platform/core/user_defaults.h"
#include "tests/support/bounds.h"
#include "theme/appearance_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A real store and shortcut; the window icon and the helper's message are
// recorded, the shortcut's icon is set by a counter.
struct IconControllerTest : ::testing::Test
{
    // Declared first because members are built in the order of declaration: the store and the
    // folder access take their paths from it. It is also destroyed after them, which removes the
    // folder last.
    QTemporaryDir dir;
    UserDefaults defaults {dir.filePath(QStringLiteral("Kelvane.conf"))};
    SettingsStore settings {defaults, std::make_unique<OutputFolderAccess>(defaults, dir.filePath(QStringLiteral("Videos")))};
    std::vector<ProductIconStyle> applied; // the style of each icon set as the window icon
    std::vector<AppearanceSettings> published;
    int iconsSet = 0;
    bool iconFails = false;
    std::unique_ptr<ApplicationIconController> controller;
    // What the fake folder chooser asked and how it answers.
    std::optional<QString> chooserTitle;
    std::optional<QString> chooserMessage;
    std::optional<QString> chooserAccept;
    // The chooser's answer; nullopt plays a cancelled dialog.
    std::optional<QUrl> chosen;

    IconControllerTest()
    {
        // Ownership moves into the controller just below, so tests reach the shortcut through
        // controller->desktop().
        auto desktop = std::make_unique<DesktopShortcut>(defaults, DesktopShortcut::defaultMakeFolderBookmark(),
            DesktopShortcut::defaultResolveFolderBookmark(), [this](const ProductIconImage &, const QString &) {
                ++iconsSet;
                return !iconFails;
            });
        controller = std::make_unique<ApplicationIconController>(
            settings, std::move(desktop), program(), [this](const AppearanceSettings &a) { published.push_back(a); },
            [this](const ProductIconImage &image) {
                // The style the window icon was drawn in.
                applied.push_back(ProductIconStyle(settings.appearance()));
                // Each image has to carry one representation for each pixel size the renderer
                // lists.
                EXPECT_EQ(image.representations.size(), ProductIconRenderer::appPixelSizes.size());
            });
        // Short enough to keep the tests quick, yet long enough for several changes in a row to
        // fall into one delay.
        controller->setSettleDelay(std::chrono::milliseconds(60));
        // Answers before it returns, so the result of chooseDesktopFolder() can be checked right
        // after the call.
        controller->setFolderChooser([this](const ApplicationIconController::FolderChoice &choice, auto answer) {
            chooserTitle = choice.title;
            chooserMessage = choice.message;
            chooserAccept = choice.acceptLabel;
            answer(chosen);
        });
    }

    // An executable the shortcut may start.
    QString program() const { return QCoreApplication::applicationFilePath(); }

    void setTheme(const QString &name, WorkspaceDensity density = WorkspaceDensity::comfortable)
    {
        // Starts from the stored appearance, so that other fields stay as they are. Density is not
        // one of them: leaving it out sets comfortable, which is why tests that want compact kept
        // pass it again.
        AppearanceSettings appearance = settings.appearance();
        appearance.themeName = name;
        appearance.density = density;
        settings.setAppearance(appearance);
    }

    bool settled()
    {
        // Runs the event loop while it waits, which the settle delay needs to end. False means the
        // time limit was reached, so callers assert the result.
        return QTest::qWaitFor([&] { return !controller->isUpdatePending(); }, Bounds::hangMs);
    }
};

TEST_F(IconControllerTest, StartDrawsOncePublishesAndASecondStartDoesNothing)
{
    controller->start();
    ASSERT_TRUE(controller->currentImage());
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(published.front(), settings.appearance());
    controller->start();
    QTest::qWait(0);
    // The first start applies its icon again once the event loop runs; the second adds nothing.
    QCoreApplication::processEvents();
    // One icon came from start() itself and one from the event loop. A second start() that was not
    // ignored would have raised the count further.
    EXPECT_EQ(applied.size(), 2u);
    EXPECT_EQ(published.size(), 1u);
    setTheme(QStringLiteral("Ember"));
    ASSERT_TRUE(settled());
    // One observation: a second start() would have registered a second refresh road.
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(IconControllerTest, ABurstOfChangesEndsInOneRefreshWithTheLastAppearance)
{
    controller->start();
    QCoreApplication::processEvents();
    const auto before = published.size();
    setTheme(QStringLiteral("Ember"));
    // Follows at once, before the event loop runs again, so the first change cannot settle. The
    // count then rises by just 1, with Dune, and Ember is not published.
    setTheme(QStringLiteral("Dune"));
    EXPECT_TRUE(controller->isUpdatePending());
    EXPECT_EQ(published.size(), before); // nothing before the change settles
    ASSERT_TRUE(settled());
    ASSERT_EQ(published.size(), before + 1);
    EXPECT_EQ(published.back().themeName, QStringLiteral("Dune"));
    EXPECT_EQ(controller->lastStyle(), ProductIconStyle(settings.appearance()));
}

// The style derived from the appearance decides, not the appearance as a whole. Density has no
// part in the icon's colours, so changing it alone must cause neither drawing nor publishing.
TEST_F(IconControllerTest, OnlyAChangeOfTheIconsColoursRendersAndPublishes)
{
    controller->start();
    QCoreApplication::processEvents();
    const auto appliedBefore = applied.size();
    const auto publishedBefore = published.size();

    setTheme(settings.appearance().themeName, WorkspaceDensity::compact);
    ASSERT_TRUE(settled());
    EXPECT_EQ(applied.size(), appliedBefore);
    EXPECT_EQ(published.size(), publishedBefore);

    // Compact is passed again, so the theme is the one thing that differs from the step before.
    setTheme(QStringLiteral("Ember"), WorkspaceDensity::compact);
    ASSERT_TRUE(settled());
    EXPECT_EQ(applied.size(), appliedBefore + 1);
    EXPECT_EQ(published.size(), publishedBefore + 1);
}

// A flush sends the waiting appearance at once and ends the wait. The icon must not be drawn,
// neither now nor later.
TEST_F(IconControllerTest, TheFlushSendsASettlingAppearanceWithoutDrawingIt)
{
    controller->start();
    QCoreApplication::processEvents();
    const auto appliedBefore = applied.size();
    setTheme(QStringLiteral("Ember"));
    controller->flushDockAppearance();
    EXPECT_FALSE(controller->isUpdatePending());
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().themeName, QStringLiteral("Ember"));
    // Waits 150 ms, well over the 60 ms delay, so a refresh that the flush had failed to cancel
    // would show up in the count.
    QTest::qWait(150);
    EXPECT_EQ(applied.size(), appliedBefore);
}

// Unlike a settled change, a flush does not compare with what was sent before: two flushes without
// any change publish twice.
TEST_F(IconControllerTest, AFlushPublishesAnEqualAppearanceAgain)
{
    controller->start();
    const auto before = published.size();
    controller->flushDockAppearance();
    controller->flushDockAppearance();
    EXPECT_EQ(published.size(), before + 2);
}

TEST_F(IconControllerTest, ChoosingAFolderLinksAShortcutThatFollowsTheTheme)
{
    controller->start();
    QDir(dir.path()).mkdir(QStringLiteral("Desktop"));
    chosen = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Desktop")));
    controller->chooseDesktopFolder();
    EXPECT_EQ(chooserTitle, QStringLiteral("Create Ombrix shortcut"));
    EXPECT_EQ(chooserMessage, QStringLiteral("Choose Desktop to keep a shortcut in sync with your theme."));
    EXPECT_EQ(chooserAccept, QStringLiteral("Create shortcut"));
    ASSERT_TRUE(controller->desktop().hasLink());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Desktop/Ombrix.desktop"))));
    EXPECT_EQ(controller->desktop().message(), QStringLiteral("Desktop shortcut follows your theme."));
    // Taken after linking, because creating the shortcut may set its icon as well. The checks
    // below count from here: plus 1 for the new theme, and no more for the density.
    const int afterConnect = iconsSet;

    setTheme(QStringLiteral("Ember"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(iconsSet, afterConnect + 1); // synced once
    setTheme(QStringLiteral("Ember"), WorkspaceDensity::compact);
    ASSERT_TRUE(settled());
    EXPECT_EQ(iconsSet, afterConnect + 1);
}

TEST_F(IconControllerTest, ACancelledChooserChangesNothing)
{
    controller->start();
    const QString message = controller->desktop().message();
    chosen = std::nullopt;
    controller->chooseDesktopFolder();
    // Shows that the chooser was really asked. Without this the checks below would also pass if
    // nothing had happened at all.
    ASSERT_TRUE(chooserTitle);
    EXPECT_FALSE(controller->desktop().hasLink());
    EXPECT_EQ(controller->desktop().message(), message);
    EXPECT_EQ(iconsSet, 0);
}

TEST_F(IconControllerTest, AFolderThatCannotBeReadShowsTheSystemsDescription)
{
    controller->start();
    // This folder is never created, so linking fails and the system's own error text has to reach
    // the message.
    chosen = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone")));
    controller->chooseDesktopFolder();
    EXPECT_FALSE(controller->desktop().hasLink());
    EXPECT_EQ(controller->desktop().message(), QStringLiteral("No such file or directory"));
}

} // namespace
