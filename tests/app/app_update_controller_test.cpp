/*
 * Drives AppUpdateController through updates, relaunches and quits with a fake updater and a fake
 * dialog. The factory hands the controller its updater and keeps a raw pointer to it, through
 * which tests call the delegate as the updater would. The safety rule passed to start() reads a
 * fixture variable, so a test changes what the controller sees by assigning that variable between
 * two calls. Install questions queue in the dialog until the test answers them, which lets an
 * abort or a change of safety fall between question and answer.
 */
#include "Kelvane/app/app_update_controller.h"
#include "tests/support/bounds.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Set as the message when a relaunch is postponed. The tests compare whole strings, so a change of
// wording in the controller has to be made here too.
const QString relaunchPostponedText = QStringLiteral("Update paused to protect your replay or export. Save your replay, stop buffering "
                                                     "and finish exports, then choose Install update below.");
// Covers two refusals of installWhenReady(): nothing is pending, or something is pending but the
// rule says it is unsafe.
const QString installRefusedText
    = QStringLiteral("Save any replay you want, stop buffering, and finish saves or exports before installing.");
// Appears when permitsUpdateTermination() answers false; an allowed quit leaves the message as it
// was.
const QString terminationRefusedText
    = QStringLiteral("Update postponed. Save your replay, stop buffering, and finish saves or exports first.");

// No flag is named, so each keeps its default, which the tests take to mean that nothing is going
// on.
constexpr UpdateSafety safe {};
constexpr UpdateSafety capturing {.captureActive = true};

// Plays the software updater: flags the test sets, calls counted, and the
// delegate it calls back.
class FakeUpdater final : public SoftwareUpdater
{
public:
    // Only a reference is kept, so the delegate has to outlive this object.
    explicit FakeUpdater(SoftwareUpdaterDelegate &delegate)
        : delegate(delegate)
    { }

    void start() override { ++starts; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool value) override { automatic = value; }
    void checkForUpdates() override { ++checks; }

    // Changes a flag and reports it the way the updater would, possibly
    // from another thread.
    void reportCanCheck(bool value)
    {
        // The value is stored before the signal goes out, so a receiver that reads the flag in
        // response gets the new one. Swapping the two lines could leave the controller's mirror on
        // the old value.
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged();
    }
    void reportAutomatic(bool value)
    {
        automatic = value;
        Q_EMIT automaticallyChecksForUpdatesChanged();
    }

    SoftwareUpdaterDelegate &delegate;
    // Both flags are atomic because one test writes them from a std::thread while the controller
    // may read them on the main thread.
    std::atomic<bool> canCheck = false;
    std::atomic<bool> automatic = false;
    int starts = 0;
    int checks = 0;
};

// The shell's dialog service, answered by the test whenever it likes.
struct FakeDialog
{
    AppUpdateController::ConfirmationDialog service()
    {
        // The returned function captures this, so the FakeDialog has to stay at its address while
        // a controller can ask. Tests that reset it with `dialog = {}` empty the two lists but
        // keep the object, so the function stays usable.
        return [this](const AppUpdateController::ConfirmationRequest &request, std::function<void(int)> answer) {
            requests.push_back(request);
            answers.push_back(std::move(answer));
        };
    }
    void answer(int chosenButton)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
        // as failed and runs on.
        ASSERT_FALSE(answers.empty());
        // The answer is taken out of the list before it is called. If the call led to another
        // question, push_back could otherwise move or free the function that is still running.
        auto next = std::move(answers.front());
        answers.erase(answers.begin());
        next(chosenButton);
    }

    // Requests are kept after they are answered, while answers holds just the open ones. After one
    // question and its answer the sizes are 1 and 0, so requests.size() shows whether a further
    // question was asked.
    std::vector<AppUpdateController::ConfirmationRequest> requests;
    std::vector<std::function<void(int)>> answers;
};

// The choices are positions in the request's button list, where "Cancel" comes first and "Install
// and Restart" second.
constexpr int cancelChoice = 0;
constexpr int installChoice = 1;

class AppUpdateControllerTest : public ::testing::Test
{
protected:
    // The initial flags are copied when the controller calls the factory, not when factory() is
    // called, so a test has to set them before start(). Later changes go through the fake itself.
    AppUpdateController::UpdaterFactory factory()
    {
        return [this](SoftwareUpdaterDelegate &delegate) {
            ++made;
            auto updater = std::make_unique<FakeUpdater>(delegate);
            updater->canCheck = initialCanCheck;
            updater->automatic = initialAutomatic;
            // The raw pointer is taken before the return hands ownership over. It dangles once
            // that controller is destroyed, until another start makes a new fake.
            fake = updater.get();
            return updater;
        };
    }

    // A public release over the fake updater, started with the test's rule.
    std::unique_ptr<AppUpdateController> startedController()
    {
        auto controller = std::make_unique<AppUpdateController>(true, factory());
        controller->setConfirmationDialog(dialog.service());
        // The rule reads the member each time it is called, so assigning `safety` later takes
        // effect without a new start().
        controller->start([this] { return safety; });
        return controller;
    }

    // Asks the delegate, as the updater does, whether the relaunch waits;
    // the relaunch's continuation counts its runs in `runs`.
    bool relaunchQuestion(int &runs)
    {
        // True means the relaunch is postponed and the continuation kept for installWhenReady();
        // false means the updater may go on by itself. The counter is captured by reference, so it
        // has to exist for as long as the continuation can still be run.
        return fake->delegate.shouldPostponeRelaunch([&runs] { ++runs; });
    }

    // The test's current situation, read by the rule that startedController() installs.
    UpdateSafety safety = safe;
    bool initialCanCheck = false;
    bool initialAutomatic = false;
    // Counts factory calls, including those that yield no updater.
    int made = 0;
    FakeUpdater *fake = nullptr; // owned by the controller
    FakeDialog dialog;
};

} // namespace

// The first two rows show that the factory is not even asked unless the switch is true. The third
// asks it once, gets null, and has to end in the same inert state.
TEST_F(AppUpdateControllerTest, WithoutAPublicReleaseOrAnUpdaterItStaysInertAndQuittingIsAllowed)
{
    const struct
    {
        const char *name;
        std::optional<bool> publicRelease;
        bool hasUpdater; // whether the build could make one
        int expectedMade;
    } cases[] = {
        {"switch absent", std::nullopt, true, 0},
        {"switch false", false, true, 0},
        {"public release without an updater in the build", true, false, 1},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        made = 0;
        const auto makeUpdater = item.hasUpdater ? factory() : [this](SoftwareUpdaterDelegate &) -> std::unique_ptr<SoftwareUpdater> {
            ++made;
            return nullptr;
        };
        AppUpdateController controller(item.publicRelease, makeUpdater);
        QSignalSpy availableChanged(&controller, &AppUpdateController::isAvailableChanged);
        // The rule is unsafe on purpose. Quitting must be allowed all the same, since without an
        // updater there is no install to protect against.
        controller.start([] { return capturing; });

        EXPECT_EQ(made, item.expectedMade);
        EXPECT_FALSE(controller.isAvailable());
        EXPECT_EQ(availableChanged.size(), 0);
        EXPECT_EQ(AppUpdateController::active(), nullptr);
        EXPECT_TRUE(controller.permitsUpdateTermination());
        // Both calls must be harmless without an updater. Turning automatic checks on leaves the
        // flag false, as there is nothing to store it in or read it back from.
        controller.checkForUpdates();
        controller.setChecksAutomatically(true);
        EXPECT_FALSE(controller.canCheck());
        EXPECT_FALSE(controller.checksAutomatically());
        EXPECT_FALSE(controller.message().has_value());
    }

    // This build's own controller has no updater, whatever its switch says.
    AppUpdateController ours;
    ours.start([] { return safe; });
    EXPECT_FALSE(ours.isAvailable());
    EXPECT_EQ(AppUpdateController::active(), nullptr);
    EXPECT_TRUE(ours.permitsUpdateTermination());
}

// Both initial flags are true here, unlike the fixture's defaults, so mirrors that were never read
// from the updater would show up as false.
TEST_F(AppUpdateControllerTest, StartingMakesAndStartsTheUpdaterOnceAndMirrorsItsFlags)
{
    initialCanCheck = true;
    initialAutomatic = true;
    auto controller = std::make_unique<AppUpdateController>(true, factory());
    QSignalSpy availableChanged(controller.get(), &AppUpdateController::isAvailableChanged);
    EXPECT_EQ(made, 0); // nothing before start

    controller->start([this] { return safety; });
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->starts, 1);
    EXPECT_TRUE(controller->isAvailable());
    EXPECT_EQ(availableChanged.size(), 1);
    EXPECT_TRUE(controller->canCheck());
    EXPECT_TRUE(controller->checksAutomatically());
    EXPECT_EQ(AppUpdateController::active(), controller.get());

    // A second start only replaces the rule.
    controller->start([] { return capturing; });
    // The counts stay at 1, yet the refusal shows that the new rule is in force: the first one
    // would have allowed the update, as `safety` is still safe.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(fake->starts, 1);
    EXPECT_FALSE(controller->shouldProceedWithUpdate().has_value());

    // Destroying the controller must also withdraw it from active(), or later callers would get a
    // dangling pointer. The fake goes with it, so `fake` may not be used after this.
    controller.reset();
    EXPECT_EQ(AppUpdateController::active(), nullptr);
}

TEST_F(AppUpdateControllerTest, FlagChangesReportedFromAnyThreadReachTheMirrorsOnlyWhenTheyChange)
{
    auto controller = startedController();
    QSignalSpy canCheckChanged(controller.get(), &AppUpdateController::canCheckChanged);
    QSignalSpy automaticChanged(controller.get(), &AppUpdateController::checksAutomaticallyChanged);
    EXPECT_FALSE(controller->canCheck());

    // join() makes sure that the report was sent before the wait starts. qWaitFor() then runs the
    // event loop, which a change handed over from another thread needs in order to arrive on this
    // one.
    std::thread([this] { fake->reportCanCheck(true); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->canCheck(); }, Bounds::hangMs));
    std::thread([this] { fake->reportAutomatic(true); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->checksAutomatically(); }, Bounds::hangMs));

    // A report without a change changes nothing; the next real one is seen
    // only after it, so this one has been handled by then.
    fake->reportCanCheck(true);
    fake->reportAutomatic(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->checksAutomatically(); }, Bounds::hangMs));
    // The check flag went from false to true once, and the repeated true does not count. The
    // automatic flag went to true and back to false, hence 2.
    EXPECT_EQ(canCheckChanged.size(), 1);
    EXPECT_EQ(automaticChanged.size(), 2);
}

// The switch works directly, without waiting for the event loop: the mirror has to be right as
// soon as the setter returns.
TEST_F(AppUpdateControllerTest, TheAutomaticCheckSwitchSetsTheUpdatersFlagAndReadsItBack)
{
    auto controller = startedController();
    QSignalSpy automaticChanged(controller.get(), &AppUpdateController::checksAutomaticallyChanged);

    controller->setChecksAutomatically(true);
    EXPECT_TRUE(fake->automatic);
    EXPECT_TRUE(controller->checksAutomatically());
    controller->setChecksAutomatically(true);
    // The second call sets the value that is already there, so there is still just the one signal
    // from false to true. Turning it off below makes the second.
    EXPECT_EQ(automaticChanged.size(), 1);
    controller->setChecksAutomatically(false);
    EXPECT_FALSE(fake->automatic);
    EXPECT_FALSE(controller->checksAutomatically());
    EXPECT_EQ(automaticChanged.size(), 2);
}

TEST_F(AppUpdateControllerTest, ACheckIsAskedForOnlyWhileTheUpdaterAllowsOne)
{
    auto controller = startedController();
    // The fake counts each call it gets, whatever its own flag says. A count of 0 therefore shows
    // that the controller itself held the check back.
    controller->checkForUpdates();
    EXPECT_EQ(fake->checks, 0);

    fake->reportCanCheck(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->canCheck(); }, Bounds::hangMs));
    controller->checkForUpdates();
    EXPECT_EQ(fake->checks, 1);
}

// Calls the controller directly, because no updater exists before start() and `fake` is still
// null.
TEST_F(AppUpdateControllerTest, BeforeStartTheDefaultRuleMakesEveryUpdateUnsafe)
{
    AppUpdateController controller(true, factory());
    controller.setConfirmationDialog(dialog.service());

    const auto proceed = controller.shouldProceedWithUpdate();
    ASSERT_FALSE(proceed.has_value());
    // Domain, code and text are compared together, so a change of any of the three breaks this
    // test.
    EXPECT_EQ(proceed.error(),
        (SoftwareUpdateError {QStringLiteral("com.ombrix.updates"), 1,
            QStringLiteral("Save your replay and stop buffering or exporting before updating Ombrix.")}));

    int runs = 0;
    // The default rule also postpones a relaunch, and the continuation is kept even though the
    // controller was never started.
    EXPECT_TRUE(controller.shouldPostponeRelaunch([&runs] { ++runs; }));
    EXPECT_TRUE(controller.hasPendingInstall());
    controller.installWhenReady();
    // The refusal comes before the question: the user is not asked to confirm an install that
    // could not go ahead.
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(controller.message(), installRefusedText);
    EXPECT_EQ(runs, 0);

    // A start without a rule keeps the default one.
    controller.start({});
    // An empty rule must not be stored as it is. If it replaced the default, asking it would call
    // an empty function.
    EXPECT_FALSE(controller.shouldProceedWithUpdate().has_value());
}

// Each activity is tried alone, so a rule that forgot one of them fails in that row instead of
// being covered by another.
TEST_F(AppUpdateControllerTest, AnUpdateProceedsOnlyWhenNothingIsCapturingSavingOrExporting)
{
    const struct
    {
        const char *name;
        UpdateSafety safety;
        bool proceeds;
    } cases[] = {
        {"nothing going on", safe, true},
        {"capture active", {.captureActive = true}, false},
        {"saving a replay", {.savingReplay = true}, false},
        {"exporting a clip", {.exportingClip = true}, false},
        {"all at once", {true, true, true}, false},
    };
    auto controller = startedController();
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        safety = item.safety;
        // Goes through the delegate reference, the same road the updater uses. One controller
        // serves all the rows, so the rule has to be asked anew each time.
        const auto proceed = fake->delegate.shouldProceedWithUpdate();
        EXPECT_EQ(proceed.has_value(), item.proceeds);
        if (!proceed) {
            EXPECT_EQ(proceed.error().domain, QStringLiteral("com.ombrix.updates"));
            EXPECT_EQ(proceed.error().code, 1);
        }
    }
    EXPECT_TRUE(fake->delegate.allowedSystemProfileKeys().isEmpty());
}

// The first question, asked while capturing, leaves an install pending. The second comes while
// safe and must both let the relaunch go ahead and drop the older continuation.
TEST_F(AppUpdateControllerTest, ARelaunchWhileSafeGoesAheadAndClearsWhatWasPending)
{
    auto controller = startedController();
    safety = capturing;
    int firstRuns = 0;
    ASSERT_TRUE(relaunchQuestion(firstRuns));

    safety = safe;
    int secondRuns = 0;
    EXPECT_FALSE(relaunchQuestion(secondRuns));
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_TRUE(controller->isInstalling());
    // The message set by the first, postponed question has to be gone, since its advice to install
    // later no longer applies.
    EXPECT_FALSE(controller->message().has_value());
    // The updater relaunches by itself; neither continuation is run here,
    // and the dropped one can no longer be installed.
    controller->installWhenReady();
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(firstRuns + secondRuns, 0);
}

// Follows the whole path of a postponed install: question while capturing, capture stops, the user
// is asked, the user confirms, the continuation runs once.
TEST_F(AppUpdateControllerTest, ARelaunchDuringCaptureWaitsUntilTheUserInstallsItOnceCaptureStops)
{
    auto controller = startedController();
    QSignalSpy pendingChanged(controller.get(), &AppUpdateController::hasPendingInstallChanged);
    QSignalSpy installingChanged(controller.get(), &AppUpdateController::isInstallingChanged);
    safety = capturing;

    int runs = 0;
    EXPECT_TRUE(relaunchQuestion(runs));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_FALSE(controller->isInstalling());
    // The rule still says capturing here, so a pending install alone does not block quitting.
    // Refusal needs an install under way, as the quitting test below shows.
    EXPECT_EQ(controller->message(), relaunchPostponedText);
    // Quitting while an update merely waits is allowed.
    EXPECT_TRUE(controller->permitsUpdateTermination());

    safety = safe;
    controller->installWhenReady();
    // Asking needs both a pending install and a safe rule, so `safety` has to be changed before
    // installWhenReady().
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0],
        (AppUpdateController::ConfirmationRequest {
            QStringLiteral("Install the Ombrix update?"),
            QStringLiteral(
                "Ombrix will close and reopen. Any unsaved replay buffer will be discarded. Your saved clips and settings stay in place."),
            {QStringLiteral("Cancel"), QStringLiteral("Install and Restart")},
            0,
        }));
    EXPECT_EQ(runs, 0); // nothing before the answer

    dialog.answer(installChoice);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_TRUE(controller->isInstalling());
    // Pending changed twice, to true when the relaunch was postponed and to false when the install
    // was taken. Installing changed once and stays true.
    EXPECT_EQ(pendingChanged.size(), 2);
    EXPECT_EQ(installingChanged.size(), 1);

    // The install was taken: asking again finds nothing pending.
    controller->installWhenReady();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(controller->message(), installRefusedText);
}

// An index of -1 stands for an alert that closed without a button. It has to be treated like
// Cancel, so the code may not use the index to look up a button unchecked.
TEST_F(AppUpdateControllerTest, AnAnswerOtherThanInstallKeepsTheInstallPendingAndChangesNoText)
{
    const struct
    {
        const char *name;
        int choice;
    } cases[] = {{"Cancel", cancelChoice}, {"alert closed without a choice", -1}};
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // Drops what the previous row recorded. That row's controller is already destroyed, so
        // none of its questions can still be open.
        dialog = {};
        auto controller = startedController();
        safety = capturing;
        int runs = 0;
        ASSERT_TRUE(relaunchQuestion(runs));
        safety = safe;
        // The spies are made after the postponement, so its own signals are not counted and both
        // must stay at 0.
        QSignalSpy messageChanged(controller.get(), &AppUpdateController::messageChanged);
        QSignalSpy pendingChanged(controller.get(), &AppUpdateController::hasPendingInstallChanged);

        controller->installWhenReady();
        dialog.answer(item.choice);
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(controller->hasPendingInstall());
        EXPECT_FALSE(controller->isInstalling());
        EXPECT_EQ(controller->message(), relaunchPostponedText);
        EXPECT_EQ(messageChanged.size(), 0);
        EXPECT_EQ(pendingChanged.size(), 0);

        // Still pending: the next try installs.
        controller->installWhenReady();
        dialog.answer(installChoice);
        EXPECT_EQ(runs, 1);
    }
}

// Without a dialog service the install can be neither confirmed nor refused. It stays pending with
// the postponed text, and the continuation must not run unasked.
TEST_F(AppUpdateControllerTest, WithoutADialogServiceNothingIsConfirmed)
{
    auto controller = std::make_unique<AppUpdateController>(true, factory());
    controller->start([this] { return safety; });
    safety = capturing;
    int runs = 0;
    ASSERT_TRUE(relaunchQuestion(runs));
    safety = safe;

    controller->installWhenReady();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_EQ(controller->message(), relaunchPostponedText);
}

// The rule is checked twice, before the question and again when the answer comes, because a save
// or export can begin while the alert is open. Without the second check the relaunch would cut
// into it.
TEST_F(AppUpdateControllerTest, AConfirmedInstallThatBecameUnsafeMeanwhileDoesNothingAndSaysNothing)
{
    auto controller = startedController();
    safety = capturing;
    int runs = 0;
    ASSERT_TRUE(relaunchQuestion(runs));
    safety = safe;
    controller->installWhenReady();
    QSignalSpy messageChanged(controller.get(), &AppUpdateController::messageChanged);

    safety = {.savingReplay = true};
    dialog.answer(installChoice);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_FALSE(controller->isInstalling());
    // A late refusal leaves the message alone, unlike installWhenReady() called while unsafe,
    // which shows the refusal text.
    EXPECT_EQ(messageChanged.size(), 0);

    // The install survived the refused confirmation, so once it is safe a new question and answer
    // complete it.
    safety = safe;
    controller->installWhenReady();
    dialog.answer(installChoice);
    EXPECT_EQ(runs, 1);
}

// Just one continuation is kept, the latest. Running the older one as well would start the
// relaunch twice.
TEST_F(AppUpdateControllerTest, ASecondRelaunchQuestionWhilePendingReplacesTheKeptContinuation)
{
    auto controller = startedController();
    QSignalSpy messageChanged(controller.get(), &AppUpdateController::messageChanged);
    QSignalSpy pendingChanged(controller.get(), &AppUpdateController::hasPendingInstallChanged);
    safety = {.exportingClip = true};
    int firstRuns = 0;
    int secondRuns = 0;
    ASSERT_TRUE(relaunchQuestion(firstRuns));
    ASSERT_TRUE(relaunchQuestion(secondRuns));
    // The second question finds the same text and an install already pending, so neither signal is
    // sent again.
    EXPECT_EQ(messageChanged.size(), 1);
    EXPECT_EQ(pendingChanged.size(), 1);

    safety = safe;
    controller->installWhenReady();
    dialog.answer(installChoice);
    EXPECT_EQ(firstRuns, 0);
    EXPECT_EQ(secondRuns, 1);
}

// One text serves both reasons, but what happens to the install differs: refusing while unsafe
// must keep the pending one so that it can be tried later.
TEST_F(AppUpdateControllerTest, InstallingWithNothingPendingOrWhileUnsafeShowsTheSaveAnyReplayText)
{
    const struct
    {
        const char *name;
        bool pending;
        UpdateSafety safetyAtInstall;
    } cases[] = {
        {"nothing pending", false, safe},
        {"pending while capturing", true, {.captureActive = true}},
        {"pending while saving", true, {.savingReplay = true}},
        {"pending while exporting", true, {.exportingClip = true}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        dialog = {};
        auto controller = startedController();
        int runs = 0;
        if (item.pending) {
            // A relaunch is postponed only while unsafe, so a pending install has to be set up
            // this way before the row's own safety is applied.
            safety = capturing;
            ASSERT_TRUE(relaunchQuestion(runs));
        }
        safety = item.safetyAtInstall;
        QSignalSpy messageChanged(controller.get(), &AppUpdateController::messageChanged);

        controller->installWhenReady();
        EXPECT_EQ(controller->message(), installRefusedText);
        EXPECT_EQ(controller->messageText(), installRefusedText);
        EXPECT_TRUE(dialog.requests.empty());
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(controller->hasPendingInstall(), item.pending);
        controller->installWhenReady();
        // The first call replaces no message, or the postponed text, with the refusal text. The
        // second sets an equal one, which leaves the count at 1.
        EXPECT_EQ(messageChanged.size(), 1); // the same text again is no change
    }
}

// An abort can arrive while the question is still open. It has to forget the install at once, so
// that the later answer finds nothing to run.
TEST_F(AppUpdateControllerTest, AnAbortClearsAPendingInstallAndShowsTheUpdatersText)
{
    auto controller = startedController();
    safety = capturing;
    int runs = 0;
    ASSERT_TRUE(relaunchQuestion(runs));
    safety = safe;
    controller->installWhenReady(); // the alert is up when the abort comes

    // The flag is written without its signal, so canCheck() can turn true below only if didAbort()
    // reads the updater again.
    fake->canCheck = true; // read again by the abort
    const SoftwareUpdateError error {QStringLiteral("updater"), 4, QStringLiteral("The update could not be downloaded.")};
    fake->delegate.didAbort(error);
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_FALSE(controller->isInstalling());
    EXPECT_EQ(controller->message(), QStringLiteral("The update could not be downloaded."));
    EXPECT_TRUE(controller->canCheck());

    // The user says yes to an alert that is out of date. The continuation belongs to an aborted
    // update and must not run.
    dialog.answer(installChoice);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(controller->isInstalling());
    controller->installWhenReady();
    EXPECT_EQ(controller->message(), installRefusedText);
}

// willRelaunchApplication() marks the install as under way without any question before it. An
// abort has to undo that, or the controller would go on counting as installing.
TEST_F(AppUpdateControllerTest, AnAbortDuringARelaunchLeavesTheControllerIdle)
{
    auto controller = startedController();
    fake->delegate.willRelaunchApplication();
    EXPECT_TRUE(controller->isInstalling());

    fake->delegate.didAbort({QStringLiteral("updater"), 2, QString()});
    EXPECT_FALSE(controller->isInstalling());
    EXPECT_EQ(controller->message(), QString()); // the updater gave an empty text: shown as such
    EXPECT_TRUE(controller->permitsUpdateTermination());
}

// While an install is under way, quitting needs both a safe rule and no held install. The last row
// is safe and still refused, since a kept continuation means that the postponed relaunch was never
// released.
TEST_F(AppUpdateControllerTest, QuittingDuringAnInstallIsRefusedWhileUnsafeOrWhileAnInstallIsHeld)
{
    const struct
    {
        const char *name;
        bool holdsInstall; // a postponed install is kept when the relaunch is reported
        UpdateSafety safetyAtQuit;
        bool permits;
    } cases[] = {
        {"installing, safe", false, safe, true},
        {"installing, capturing", false, {.captureActive = true}, false},
        {"installing, saving", false, {.savingReplay = true}, false},
        {"installing, exporting", false, {.exportingClip = true}, false},
        {"installing with a held install, safe", true, safe, false},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        auto controller = startedController();
        int runs = 0;
        // The relaunch question has to come before the relaunch is reported, and while unsafe.
        // Asked while safe it would go ahead and leave nothing held.
        if (item.holdsInstall) {
            safety = capturing;
            ASSERT_TRUE(relaunchQuestion(runs));
        }
        fake->delegate.willRelaunchApplication();
        ASSERT_TRUE(controller->isInstalling());
        // Read before the quit is tried, so that a permitted quit can be shown to leave the
        // message untouched.
        const std::optional<QString> before = controller->message();

        safety = item.safetyAtQuit;
        EXPECT_EQ(controller->permitsUpdateTermination(), item.permits);
        EXPECT_EQ(controller->message(), item.permits ? before : terminationRefusedText);
        EXPECT_EQ(runs, 0);
    }
}
