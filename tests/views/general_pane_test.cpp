/*
 * Checks the model behind the general settings pane through its setters and getters, without
 * loading the pane's QML. Two plain tests cover its static texts. The others get the model from
 * makePane, which ties it to the harness's app model and shell, then change something on one side
 * and compare the other: settings, clip store, notifications, update controller or autostart
 * folder. A test that needs a different harness replaces views before makePane, since the model
 * keeps pointing at the one it was given. Signal spies start after the preparation, so their
 * counts cover just the steps under test.
 */
#include "Kelvane/app/app_update_controller.h"
#include "Kelvane/app/dialog_service.h"
#include "Kelvane/app/game_overlay_controller.h"
#include "Kelvane/app/game_overlay_panel.h"
#include "Kelvane/app/launch_at_login.h"
#include "Kelvane/app/notification_manager.h"
#include "Kelvane/app/settings_store.h"
#include "Kelvane/base/formatters.h"
#include "Kelvane/clips/clip_store.h"
#include "Kelvane/clips/output_folder_access.h"
#include "Kelvane/ui/settings/general_pane_model.h"
#include "platform/updates/software_updater.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/read_only_path.h"
#include "tests/support/test_files.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One text for both failures tried below, a read-only folder and a missing one, so going from one
// to the other changes nothing on screen.
const QString selectionFailed
    = QStringLiteral("Couldn't remember access to that folder. Choose an available writable folder and try again.");

// An updater that only records what it is asked.
class FakeUpdater final : public SoftwareUpdater
{
public:
    void start() override { }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    // The signal goes out even when the value stays the same, so a caller is notified on each
    // call.
    void setAutomaticallyChecksForUpdates(bool value) override
    {
        automatic = value;
        Q_EMIT automaticallyChecksForUpdatesChanged();
    }
    void checkForUpdates() override { ++checks; }

    // Public so that tests can read them through a raw pointer after the controller has taken
    // ownership.
    bool canCheck = true;
    bool automatic = false;
    int checks = 0;
};

// Keeps one pane model beside the harness of the base class. A test that swaps views has to do so
// before makePane, or the pane would point into the destroyed harness.
class GeneralPaneTest : public ViewTest
{
protected:
    // The pane goes first because it points at the app model and shell, which belong to the
    // harness the base class handles.
    void TearDown() override
    {
        pane.reset();
        ViewTest::TearDown();
    }

    // The reference is good until TearDown or the next call, which destroys the former pane.
    GeneralPaneModel &makePane()
    {
        pane = std::make_unique<GeneralPaneModel>();
        pane->setAppModel(&views->model());
        pane->setShell(&views->shell());
        return *pane;
    }

    // The folder dialog the pane opened, answered with `folder` (empty: cancelled).
    void answerChooser(const QUrl &folder)
    {
        // A failed ASSERT leaves just this helper, not the calling test, which then runs on with
        // the dialog unanswered. Exactly one dialog must be open, so an earlier one has to be
        // closed before the next is asked for.
        const QList<DialogHost *> open = views->shell().dialogs()->openDialogs();
        ASSERT_EQ(open.size(), 1);
        ASSERT_NE(open.first()->model<FolderDialogModel>(), nullptr) << "a folder dialog";
        open.first()->model<FolderDialogModel>()->accept(folder);
    }

    std::unique_ptr<GeneralPaneModel> pane;
};

} // namespace

TEST(GeneralPaneDisplayPath, ShortensOnlyTheHomeFolderAndWhatIsInsideIt)
{
    const QString home = QStringLiteral("/home/u");
    const struct
    {
        const char *path;
        const char *shown;
    } cases[] = {
        {"/home/u", "~"},
        {"/home/u/Videos/Ombrix", "~/Videos/Ombrix"},
        {"/home/u/", "~/"},
        {"/media/disk/Clips", "/media/disk/Clips"},
        // Shares the characters but not the folder.
        {"/home/u1", "/home/u1"},
        {"/home/u1/Clips", "/home/u1/Clips"},
        {"/home", "/home"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GeneralPaneModel::displayPath(QString::fromUtf8(c.path), home), QString::fromUtf8(c.shown)) << c.path;
    // An empty home must switch the shortening off. Taken as a prefix it would match any path,
    // since each string starts with the empty one.
    EXPECT_EQ(GeneralPaneModel::displayPath(QStringLiteral("/home/u"), QString()), QStringLiteral("/home/u"));
}

TEST(GeneralPaneBufferPolicy, LabelsAndExplanationsComeFromOnePlace)
{
    const struct
    {
        BufferPolicy policy;
        const char *label;
        const char *explanation;
    } cases[] = {
        {BufferPolicy::whilePlaying, "While a game is running", "Ombrix watches for games and starts buffering on its own."},
        {BufferPolicy::always, "Always", "The buffer runs the whole time Ombrix is open."},
        {BufferPolicy::manual, "Only when I turn it on", "Nothing is captured until you start the buffer yourself."},
    };
    // Collected in table order, so the comparison below also fixes the order of the labels: while
    // playing, always, manual.
    QStringList labels;
    for (const auto &c : cases) {
        EXPECT_EQ(GeneralPaneModel::bufferPolicyLabel(c.policy), QString::fromUtf8(c.label));
        EXPECT_EQ(GeneralPaneModel::bufferPolicyExplanation(c.policy), QString::fromUtf8(c.explanation));
        labels << QString::fromUtf8(c.label);
    }
    EXPECT_EQ(GeneralPaneModel::bufferPolicyLabels(), labels);
}

TEST_F(GeneralPaneTest, TheFolderRowShowsTheClipsFolderShortenedUnderHome)
{
    GeneralPaneModel &model = makePane();
    const QString folder = views->settings().outputFolder().directory();
    EXPECT_EQ(model.folderPath(), folder);

    // The parent as home gives ~/ and the folder's own name, and the folder itself as home gives a
    // bare ~. The third home is the folder's path with a 1 added: it shares the characters but
    // does not contain the folder, so the full path returns.
    model.setHomePath(QFileInfo(folder).path());
    EXPECT_EQ(model.displayPath(), QStringLiteral("~/") + QFileInfo(folder).fileName());
    model.setHomePath(folder);
    EXPECT_EQ(model.displayPath(), QStringLiteral("~"));
    model.setHomePath(folder + QStringLiteral("1"));
    EXPECT_EQ(model.displayPath(), folder);

    // A line break shows on the one line; the tool tip keeps the path.
    const QString broken = views->modelHarness().root.filePath(QStringLiteral("two\nlines\r"));
    ASSERT_TRUE(QDir().mkpath(broken));
    model.useFolder(QUrl::fromLocalFile(broken));
    EXPECT_EQ(model.folderPath(), broken);
    // The line feed inside the name and the carriage return at its end each become the sign
    // U+21B5. Nothing is shortened, because the home set above is still the folder with a 1 added.
    EXPECT_EQ(model.displayPath(), views->modelHarness().root.filePath(QStringLiteral("two\u21b5lines\u21b5")));
}

TEST_F(GeneralPaneTest, ChoosingAFolderMovesTheStoreAndCancellingChangesNothing)
{
    GeneralPaneModel &model = makePane();
    OutputFolderAccess &access = views->settings().outputFolder();
    ClipStore &clips = views->model().clips();
    const QString before = access.directory();
    QSignalSpy folderChanged(&model, &GeneralPaneModel::folderChanged);

    FolderDialogModel *request = model.chooseFolder();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->acceptLabel(), QStringLiteral("Choose"));
    EXPECT_EQ(request->title(), QStringLiteral("Choose where Ombrix should save clips."));
    EXPECT_EQ(request->startFolder(), QUrl::fromLocalFile(before));

    // Cancelled: nothing moves and nothing is said.
    answerChooser(QUrl());
    EXPECT_EQ(access.directory(), before);
    EXPECT_EQ(clips.directory(), QUrl::fromLocalFile(before));
    EXPECT_TRUE(model.folderProblem().isEmpty());
    EXPECT_EQ(folderChanged.count(), 0);

    const QString chosen = views->modelHarness().root.filePath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    // answerChooser asserts exactly one open dialog, so this second round also shows that the
    // cancelled one was closed.
    model.chooseFolder();
    answerChooser(QUrl::fromLocalFile(chosen));
    EXPECT_EQ(access.directory(), chosen);
    EXPECT_EQ(clips.directory(), QUrl::fromLocalFile(chosen));
    EXPECT_EQ(model.folderPath(), chosen);
    EXPECT_EQ(folderChanged.count(), 1);
    EXPECT_TRUE(model.folderProblem().isEmpty());
}

TEST_F(GeneralPaneTest, TheSameFolderAgainLeavesTheClipStoreAlone)
{
    GeneralPaneModel &model = makePane();
    const QString chosen = views->modelHarness().root.filePath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    model.useFolder(QUrl::fromLocalFile(chosen));
    ClipStore &clips = views->model().clips();
    ASSERT_EQ(clips.directory(), QUrl::fromLocalFile(chosen));
    // The first load must be over before the spies start, or its late signals would be counted
    // against the second useFolder call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clips.isLoading(); }, Bounds::hangMs));

    QSignalSpy directory(&clips, &ClipStore::directoryChanged);
    QSignalSpy loading(&clips, &ClipStore::isLoadingChanged);
    QSignalSpy listed(&clips, &ClipStore::clipsChanged);
    model.useFolder(QUrl::fromLocalFile(chosen));
    EXPECT_EQ(views->settings().outputFolder().directory(), chosen);
    EXPECT_EQ(directory.count(), 0);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(listed.count(), 0);
}

TEST_F(GeneralPaneTest, AFolderThatCannotBeRememberedShowsWhyAndKeepsTheOldOne)
{
    GeneralPaneModel &model = makePane();
    const QString before = views->settings().outputFolder().directory();
    const QString readOnly = views->modelHarness().root.filePath(QStringLiteral("ReadOnly"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // Has to stay in scope for the whole loop, since the folder must be read-only at the moment it
    // is chosen.
    const ReadOnlyPath guard(readOnly);
    if (!guard.isReadOnly())
        GTEST_SKIP() << "permissions are not enforced here (running as root?)";
    QSignalSpy problem(&model, &GeneralPaneModel::folderProblemChanged);
    QSignalSpy directory(&views->model().clips(), &ClipStore::directoryChanged);

    for (const QString &folder : {readOnly, views->modelHarness().root.filePath(QStringLiteral("Missing"))}) {
        model.useFolder(QUrl::fromLocalFile(folder));
        EXPECT_EQ(model.folderProblem(), selectionFailed) << folder.toStdString();
        EXPECT_EQ(model.folderPath(), before);
    }
    // Two failures, yet one signal is enough: both folders give the same text, so the second need
    // not announce a change.
    EXPECT_GE(problem.count(), 1);
    EXPECT_EQ(directory.count(), 0);
}

TEST_F(GeneralPaneTest, TheProblemLineShowsTheFirstOfSelectionAccessAndStorageErrors)
{
    // A remembered folder without its grant: the access error, which the
    // clip store also carries as its storage error.
    ModelHarness::Options options;
    options.folderAccessError = true;
    // The access error is chosen when the harness is built, so a new one is needed, and before
    // makePane takes its pointers.
    views = std::make_unique<ViewHarness>(connection, options);
    GeneralPaneModel &model = makePane();
    const QString access = views->settings().outputFolder().accessError();
    ASSERT_FALSE(access.isEmpty());
    EXPECT_EQ(model.folderProblem(), access);

    // A failed choice says why first.
    model.useFolder(QUrl::fromLocalFile(views->modelHarness().root.filePath(QStringLiteral("Missing"))));
    EXPECT_EQ(model.folderProblem(), selectionFailed);

    // A good choice clears both; the store's own error is the last resort.
    const QString chosen = views->modelHarness().root.filePath(QStringLiteral("Chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    model.useFolder(QUrl::fromLocalFile(chosen));
    EXPECT_TRUE(model.folderProblem().isEmpty());
    // The folder is the same as before and the second argument alone brings an error. With no
    // selection or access error ahead of it, the text shown must be the store's.
    views->model().clips().setDirectory(QUrl::fromLocalFile(chosen), QStringLiteral("The disk went away."));
    EXPECT_EQ(model.folderProblem(), QStringLiteral("The disk went away."));
}

TEST_F(GeneralPaneTest, TheLibraryRowCountsTheClipsAndTheirSize)
{
    GeneralPaneModel &model = makePane();
    EXPECT_EQ(model.libraryText(), QStringLiteral("0 clips \u00b7 ") + Formatters::fileSize(0));

    QSignalSpy changed(&model, &GeneralPaneModel::libraryChanged);
    const QDir folder(views->settings().outputFolder().directory());
    ClipStore &clips = views->model().clips();
    Clip first;
    first.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Ombrix 2025-03-09 at 21.04.17.mp4")));
    first.createdAt = QDateTime::currentDateTime();
    first.fileSize = 1'500'000;
    // The copy keeps the creation time, so the URL is what sets the two clips apart.
    Clip second = first;
    second.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Ombrix 2025-03-09 at 21.04.18.mp4")));
    second.fileSize = 2'340'000'000;
    clips.insert(first);
    clips.insert(second);
    EXPECT_EQ(changed.count(), 2);
    // 1,500,000 + 2,340,000,000 = 2,341,500,000 bytes, which is above the signed 32-bit limit of
    // 2,147,483,647. The total has to be kept in a wider type to come out right.
    EXPECT_EQ(model.libraryText(), QStringLiteral("2 clips \u00b7 ") + Formatters::fileSize(2'341'500'000));
}

TEST_F(GeneralPaneTest, ThePolicyPickerWritesTheSettingAndTheDetectedGameShowsOnlyWhilePlaying)
{
    GeneralPaneModel &model = makePane();
    EXPECT_EQ(model.bufferPolicy(), BufferPolicy::whilePlaying);
    EXPECT_TRUE(model.detectedGameText().isEmpty());

    // Outside text stays as it is: markup, a line break.
    const QString name = QStringLiteral("<b>Racer</b>\n& Co");
    views->modelHarness().setGames({makeApplication(10, name.toUtf8().constData(), QStringLiteral("com.valvesoftware.steam.app.10"))});
    ASSERT_TRUE(views->model().games().currentGame().has_value());
    EXPECT_EQ(model.detectedGameText(), QStringLiteral("Detected: ") + name);

    QSignalSpy explanation(&model, &GeneralPaneModel::bufferPolicyChanged);
    QSignalSpy game(&model, &GeneralPaneModel::detectedGameChanged);
    // The policy starts as whilePlaying, so both steps are real changes and the signal count of 2
    // is exact. The game stays detected throughout; it is the policy that empties the text.
    for (BufferPolicy policy : {BufferPolicy::manual, BufferPolicy::always}) {
        model.setBufferPolicy(policy);
        EXPECT_EQ(views->settings().bufferPolicy(), policy);
        EXPECT_EQ(model.bufferExplanation(), GeneralPaneModel::bufferPolicyExplanation(policy));
        EXPECT_TRUE(model.detectedGameText().isEmpty());
    }
    EXPECT_EQ(explanation.count(), 2);
    EXPECT_GE(game.count(), 1);
    // The text comes back without another setGames call: the game was hidden, not forgotten.
    model.setBufferPolicy(BufferPolicy::whilePlaying);
    EXPECT_EQ(model.detectedGameText(), QStringLiteral("Detected: ") + name);
}

TEST_F(GeneralPaneTest, TheNotificationWarningNeedsTheSwitchOnAndNoServer)
{
    GeneralPaneModel &model = makePane();
    const QString warning = QStringLiteral("No notification service answers, so Ombrix can't show notifications.");
    EXPECT_EQ(model.notificationWarning(), warning);

    // No server answers on the bus: refused.
    NotificationManager &notifications = views->model().notifications();
    model.appear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.isAuthorized(); }, Bounds::hangMs));

    // Of the four combinations, just the switch on without a server warns. With the switch off, a
    // missing server makes no difference to the user, so it stays unmentioned.
    const struct
    {
        bool switchOn;
        bool server;
        bool warns;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "switch " << c.switchOn << ", server " << c.server);
        // Made anew for a case that needs one and stopped at its end, so the next case starts
        // without a server on the bus.
        std::unique_ptr<FakeNotificationServer> server;
        if (c.server) {
            server = std::make_unique<FakeNotificationServer>(bus);
            ASSERT_TRUE(server->start());
        }
        model.setShowsNotifications(c.switchOn);
        EXPECT_EQ(views->settings().showsNotifications(), c.switchOn);
        // Showing the pane asks again.
        model.appear();
        // The answer can arrive after appear() has returned, so the state is awaited before the
        // warning is read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.isAuthorized() == c.server; }, Bounds::hangMs));
        EXPECT_EQ(model.showsNotificationWarning(), c.warns);
        if (server)
            server->stop();
    }

    model.setPlaysSoundOnSave(false);
    EXPECT_FALSE(views->settings().playsSoundOnSave());
    EXPECT_FALSE(model.playsSoundOnSave());
}

TEST_F(GeneralPaneTest, WithoutAnUpdaterTheUpdatesSectionIsAbsent)
{
    GeneralPaneModel &model = makePane();
    EXPECT_FALSE(views->model().updates().isAvailable());
    EXPECT_FALSE(model.showsUpdates());
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_FALSE(model.hasPendingInstall());
    model.checkForUpdates(); // nothing to ask, nothing breaks
}

TEST_F(GeneralPaneTest, WithAnUpdaterTheSectionChecksAndFollowsTheAutomaticFlag)
{
    FakeUpdater *updater = nullptr;
    // The factory hands ownership to the controller, and the raw pointer kept here is good while
    // the controller lives. The pointer is declared first because the lambda writes to it by
    // reference.
    AppUpdateController controller(true, [&](SoftwareUpdaterDelegate &) {
        auto made = std::make_unique<FakeUpdater>();
        updater = made.get();
        return made;
    });
    controller.start([] { return UpdateSafety {}; });
    ASSERT_NE(updater, nullptr);
    GeneralPaneModel &model = makePane();
    // Stands in for the app model's own update controller, which has no updater in this harness.
    model.setUpdateController(&controller);
    EXPECT_TRUE(model.showsUpdates());
    EXPECT_TRUE(model.canCheckForUpdates());
    EXPECT_FALSE(model.checksAutomatically());

    model.setChecksAutomatically(true);
    EXPECT_TRUE(updater->automatic);
    EXPECT_TRUE(model.checksAutomatically());

    model.checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_TRUE(model.updateMessage().isEmpty());

    // Nothing pending: asking to install explains instead.
    model.installUpdate();
    EXPECT_EQ(model.updateMessage(), QString::fromUtf8(AppUpdateController::installRefusedMessage));
}

TEST_F(GeneralPaneTest, InsideTheOverlayACheckHidesItFirstUnlessADialogHoldsIt)
{
    FakeUpdater *updater = nullptr;
    AppUpdateController controller(true, [&](SoftwareUpdaterDelegate &) {
        auto made = std::make_unique<FakeUpdater>();
        updater = made.get();
        return made;
    });
    controller.start([] { return UpdateSafety {}; });
    GameOverlayController overlay(views->model());
    overlay.setPanelFactory([this] { return std::make_unique<GameOverlayPanel>(&views->shell().engine()); });
    // The overlay asks through the lambda below, which reads this variable by reference, so
    // flipping it has the effect of an open file dialog without opening one.
    bool dialogUp = false;
    overlay.setDialogBlocksHide([&] { return dialogUp; });
    GeneralPaneModel &model = makePane();
    model.setUpdateController(&controller);

    const struct
    {
        const char *name;
        bool inOverlay;
        bool dialog;
        bool staysVisible;
    } cases[] = {
        {"in the overlay", true, false, false},
        {"in the overlay under a file dialog", true, true, true},
        {"in the settings window", false, false, true},
    };
    int checks = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The check may have hidden the overlay in the case before, so it is shown afresh for each
        // one.
        overlay.show();
        ASSERT_TRUE(views->model().isGameOverlayVisible());
        dialogUp = c.dialog;
        model.setIsGameOverlay(c.inOverlay);
        model.checkForUpdates();
        EXPECT_EQ(views->model().isGameOverlayVisible(), c.staysVisible);
        // The check itself is made in all three cases, one more each time; what differs is whether
        // the overlay stays.
        EXPECT_EQ(updater->checks, ++checks);
        // Cleared before hide(), because a dialog that blocks hiding would keep the overlay up
        // into the next case.
        dialogUp = false;
        overlay.hide();
    }
}

TEST_F(GeneralPaneTest, TheInstallButtonIsOffWhileCaptureRuns)
{
    FakeUpdater *updater = nullptr;
    AppUpdateController controller(true, [&](SoftwareUpdaterDelegate &) {
        auto made = std::make_unique<FakeUpdater>();
        updater = made.get();
        return made;
    });
    AppModel &app = views->model();
    // Asks the live app model on each call, so a later change of the capture state counts without
    // another start().
    controller.start([&] { return app.updateSafety(); });
    GeneralPaneModel &model = makePane();
    model.setUpdateController(&controller);

    // A relaunch while capturing is held back as a pending install.
    views->modelHarness().capture->setState(CaptureEngine::State::running());
    ASSERT_TRUE(app.updateSafety().captureActive);
    // True means the relaunch is held back. An empty callback is enough, as the test never asks
    // for the install.
    EXPECT_TRUE(controller.postponeRelaunchIfNeeded([] {}));
    EXPECT_TRUE(model.hasPendingInstall());
    // Pending and installable are separate: the install waits from here on, but the button stays
    // off until capture goes idle below.
    EXPECT_FALSE(model.canInstallUpdate());

    QSignalSpy updates(&model, &GeneralPaneModel::updatesChanged);
    views->modelHarness().capture->setState(CaptureEngine::State::idle());
    ASSERT_FALSE(app.updateSafety().captureActive);
    EXPECT_GE(updates.count(), 1);
    EXPECT_TRUE(model.canInstallUpdate());
}

TEST_F(GeneralPaneTest, TheLoginSwitchWritesTheEntryAndAFailureShowsTheLinuxText)
{
    // A config folder of this test's own, read when the model is made.
    QTemporaryDir config;
    const ScopedEnvironment environment({{"XDG_CONFIG_HOME", QFile::encodeName(config.path())}});
    views = std::make_unique<ViewHarness>(connection);
    GeneralPaneModel &model = makePane();
    EXPECT_FALSE(model.launchesAtLogin());

    model.setLaunchesAtLogin(true);
    EXPECT_TRUE(model.launchesAtLogin());
    QDir autostart(config.filePath(QStringLiteral("autostart")));
    EXPECT_EQ(autostart.entryList(QDir::Files).size(), 1);
    model.setLaunchesAtLogin(false);
    EXPECT_FALSE(model.launchesAtLogin());
    EXPECT_TRUE(autostart.entryList(QDir::Files).isEmpty());

    // A file where the folder should be: the entry cannot be written.
    ASSERT_TRUE(autostart.removeRecursively());
    // A plain file at the folder's path makes the write fail for root as well, where a read-only
    // folder would not.
    QFile blocker(autostart.path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy changed(&model, &GeneralPaneModel::loginItemChanged);
    model.setLaunchesAtLogin(true);
    // The switch shows what was achieved, not what was asked for: the failed write leaves it off.
    EXPECT_FALSE(model.launchesAtLogin());
    EXPECT_EQ(model.loginItemError(), QStringLiteral("Couldn't update the login item. Check that your autostart folder can be written."));
    EXPECT_GE(changed.count(), 1);

    // Removed outside the program: showing the pane reads it again.
    ASSERT_TRUE(QFile::remove(autostart.path()));
    ASSERT_TRUE(QDir().mkpath(autostart.path()));
    // With the folder back, the same request succeeds and must also clear the error left by the
    // failed one.
    model.setLaunchesAtLogin(true);
    EXPECT_TRUE(model.launchesAtLogin());
    EXPECT_TRUE(model.loginItemError().isEmpty());
    const QStringList written = autostart.entryList(QDir::Files);
    ASSERT_EQ(written.size(), 1);
    ASSERT_TRUE(QFile::remove(autostart.filePath(written.first())));
    model.appear();
    EXPECT_FALSE(model.launchesAtLogin());
}
