/*
 * Drives the export controller through its public calls and checks the state and change signals
 * that come back. The first fixture gives the controller a scripted operation, so a test decides
 * when a job reports, ends or outlives its stop; the second runs the shared export service on a
 * copied clip in a temporary folder. Reports and results reach the controller through the main
 * thread, so tests drain it or wait on a condition before they read state. Both fixtures rely on
 * the process-wide export registry being idle before a test and check that it is idle again
 * afterwards.
 */
#include "Kelvane/ui/editor/clip_export_controller.h"

#include "Kelvane/clips/editor_export_activity.h"
#include "platform/core/main_thread.h"
#include "platform/mp4/mp4_reader.h"
#include "tests/clips/clip_fixtures.h"
#include "tests/support/bounds.h"
#include "tests/views/scripted_export.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using ExportError = ClipExportService::ExportError;
using Result = ScriptedExport::Result;
constexpr auto blockingWait = Bounds::hang;

Result cancelledResult()
{
    return ScriptedExport::cancelledResult();
}

constexpr int waitMs = Bounds::hangMs;

const QUrl source = QUrl::fromLocalFile(QStringLiteral("/clips/Game.mp4"));
const QUrl destination = QUrl::fromLocalFile(QStringLiteral("/clips/Game (edited).mp4"));
// The success test reads these two numbers back as completedRangeStart 1.0 and completedRangeEnd
// 4.0, so changing them here means changing them there.
const ClipTrimRange range {.start = 1, .end = 4};

// Handles events while it polls, so queued work that takes a job off the registry gets its turn.
// It returns as soon as the registry is idle and gives false after waitMs, so callers have to
// check the result.
bool registryIdle()
{
    return QTest::qWaitFor([] { return !EditorExportActivity::shared().isActive(); }, waitMs);
}

// Every notification the controller sends, by property.
struct Spies
{
    // Counting starts at construction. Tests create this after their setup has been delivered, so
    // that the counts hold just what the step under test caused.
    explicit Spies(ClipExportController &controller)
        : isExporting(&controller, &ClipExportController::isExportingChanged)
        , progress(&controller, &ClipExportController::progressChanged)
        , message(&controller, &ClipExportController::messageChanged)
        , completedURL(&controller, &ClipExportController::completedURLChanged)
        , completedRange(&controller, &ClipExportController::completedRangeChanged)
    { }

    // Zero means that none of the five properties notified, which is how tests state that a call
    // did nothing visible.
    qsizetype total() const { return isExporting.size() + progress.size() + message.size() + completedURL.size() + completedRange.size(); }

    QSignalSpy isExporting;
    QSignalSpy progress;
    QSignalSpy message;
    QSignalSpy completedURL;
    QSignalSpy completedRange;
};

class ClipExportControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registry outlives a test. A job left from an earlier one would make the isActive
        // checks below pass or fail for the wrong reason.
        ASSERT_FALSE(EditorExportActivity::shared().isActive());
        makeController(cancelledResult());
    }

    void TearDown() override
    {
        // The controller goes first, then the jobs still open are ended. This also covers a test
        // that stopped halfway on a failed assertion: its job would otherwise stay registered and
        // hold up the check below.
        controller.reset();
        if (script)
            script->endAll();
        EXPECT_TRUE(registryIdle());
    }

    // Takes the result a job ends with once it is told to stop. With std::nullopt the job ignores
    // the stop and runs until the test ends it. SetUp already calls this with a cancelled result;
    // tests call it again for another behaviour or for fresh state inside a loop.
    void makeController(std::optional<Result> onStop)
    {
        // The old controller is released before the script its operation came from, and the old
        // script's jobs are ended before that script is replaced.
        controller.reset();
        if (script)
            script->endAll();
        script = std::make_unique<ScriptedExport>(std::move(onStop));
        controller = std::make_unique<ClipExportController>(script->operation());
    }

    // Starts a scripted job and waits until it runs.
    void startJob(bool forSharing = false, std::function<void(const QUrl &)> done = {})
    {
        // Counted before the start, so the helper also works for a later job on the same script:
        // after one earlier call it waits for the second, not for the one already recorded.
        const std::size_t before = script->calls().size();
        controller->start(source, range, destination, forSharing, std::move(done));
        // A failed ASSERT leaves just this helper, not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(script->waitForCalls(before + 1));
    }

    void reportAndDeliver(double value)
    {
        // Reporting alone does not change the controller. The value travels to the main thread,
        // and draining it makes the new progress readable in the next line of the test.
        ASSERT_TRUE(script->report(value));
        ASSERT_TRUE(drainMainThread());
    }

    // Tests read the controller's state straight after this call, so the result has to be
    // delivered by the time it returns.
    void endAndDeliver(Result result) { ASSERT_TRUE(endDelivered(*script, std::move(result))); }

    std::unique_ptr<ScriptedExport> script;
    std::unique_ptr<ClipExportController> controller;
};

} // namespace

TEST_F(ClipExportControllerTest, StartsIdleAndSetsUpAJob)
{
    EXPECT_FALSE(controller->isExporting());
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_FALSE(controller->hasMessage());
    EXPECT_TRUE(controller->completedURL().isEmpty());
    EXPECT_FALSE(controller->hasCompletedRange());

    startJob();
    EXPECT_TRUE(controller->isExporting());
    EXPECT_TRUE(EditorExportActivity::shared().isActive());
    const auto calls = script->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, source);
    EXPECT_EQ(calls[0].range, range);
    EXPECT_EQ(calls[0].destination, destination);
}

TEST_F(ClipExportControllerTest, StartWhileExportingChangesNothing)
{
    startJob();
    reportAndDeliver(0.3);
    // Created after 0.3 has been delivered, so a total of zero speaks for the second start alone.
    Spies spies(*controller);
    bool secondDone = false;

    // Differs from the running job in source, range, destination, sharing and callback, so
    // whichever of them leaked into the running job would show in a check below.
    controller->start(QUrl::fromLocalFile(QStringLiteral("/clips/Other.mp4")), {.start = 0, .end = 1},
        QUrl::fromLocalFile(QStringLiteral("/clips/Other (edited).mp4")), true, [&](const QUrl &) { secondDone = true; });
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(spies.total(), 0);
    EXPECT_TRUE(controller->isExporting());
    EXPECT_EQ(controller->progress(), 0.3);
    EXPECT_FALSE(controller->hasMessage());

    endAndDeliver(destination);
    EXPECT_EQ(script->calls().size(), 1u);
    EXPECT_FALSE(secondDone);
    // The plain text also proves that the refused call's sharing flag was not taken over; with it
    // the message would be the sharing one.
    EXPECT_EQ(controller->message(), "Edited clip saved");
    EXPECT_TRUE(registryIdle());
}

TEST_F(ClipExportControllerTest, ProgressOnlyRisesAndStaysWithinZeroAndOne)
{
    struct Case
    {
        std::vector<double> reports;
        std::vector<double> shown; // after each report
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the first case 0.1 lies below the shown 0.2, so 0.2 stays and nothing is notified, then
    // 0.5 raises it. In the second, -1 becomes 0, which equals the starting value and stays
    // silent, and 3 becomes 1. A NaN report is ignored and does not block the 0.6 after it.
    const std::vector<Case> cases {
        {{0.2, 0.1, 0.5}, {0.2, 0.2, 0.5}},
        {{-1, 3}, {0, 1}},
        {{0.4, nan, 0.6}, {0.4, 0.4, 0.6}},
        {{nan}, {0}},
    };
    for (const Case &scenario : cases) {
        // Progress cannot fall during a job, so a fresh controller puts each case back at 0.
        makeController(cancelledResult());
        startJob();
        for (std::size_t i = 0; i < scenario.reports.size(); ++i) {
            // New spies for each report keep the expected count at 0 or 1 instead of a running
            // sum.
            Spies spies(*controller);
            const double before = controller->progress();
            reportAndDeliver(scenario.reports[i]);
            EXPECT_EQ(controller->progress(), scenario.shown[i]) << "report " << i;
            // Notified only when the value really changed.
            EXPECT_EQ(spies.progress.size(), scenario.shown[i] == before ? 0 : 1) << "report " << i;
        }
        // The script answers a stop with the cancelled result, so the job ends without
        // endAndDeliver and waiting is enough.
        controller->cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isExporting(); }, waitMs));
    }
}

TEST_F(ClipExportControllerTest, ASuccessShowsTheFileAndRunsTheCallbackOnce)
{
    // Sharing changes the message and nothing else that is checked here.
    for (const bool forSharing : {false, true}) {
        makeController(cancelledResult());
        int calls = 0;
        QUrl handed;
        bool stateWasSetFirst = false;
        startJob(forSharing, [&](const QUrl &url) {
            ++calls;
            handed = url;
            // Recorded inside the callback because the order cannot be told afterwards. A callback
            // that reads the controller must already find the new URL and message.
            stateWasSetFirst = controller->completedURL() == url && controller->hasMessage();
        });
        reportAndDeliver(0.7);
        endAndDeliver(destination);

        EXPECT_EQ(calls, 1);
        EXPECT_EQ(handed, destination);
        EXPECT_TRUE(stateWasSetFirst);
        EXPECT_FALSE(controller->isExporting());
        EXPECT_EQ(controller->completedURL(), destination);
        ASSERT_TRUE(controller->hasCompletedRange());
        EXPECT_EQ(controller->completedRange(), range);
        EXPECT_EQ(controller->completedRangeStart(), 1.0);
        EXPECT_EQ(controller->completedRangeEnd(), 4.0);
        // Success does not push progress to 1; it stays at the last report.
        EXPECT_EQ(controller->progress(), 0.7);
        EXPECT_EQ(controller->message(),
            forSharing ? QStringLiteral("Ready to share — choose Share clip below.") : QStringLiteral("Edited clip saved"));
        EXPECT_TRUE(registryIdle());
    }
}

TEST_F(ClipExportControllerTest, AnotherStartClearsTheLastOutcome)
{
    startJob();
    endAndDeliver(destination);
    ASSERT_TRUE(controller->hasCompletedRange());

    // Attached after the first outcome, so the four single notifications below belong to the
    // second start: one for the job beginning and three for the old outcome being cleared.
    Spies spies(*controller);
    startJob();
    EXPECT_TRUE(controller->isExporting());
    EXPECT_FALSE(controller->hasMessage());
    EXPECT_TRUE(controller->completedURL().isEmpty());
    EXPECT_FALSE(controller->hasCompletedRange());
    EXPECT_EQ(spies.isExporting.size(), 1);
    EXPECT_EQ(spies.message.size(), 1);
    EXPECT_EQ(spies.completedURL.size(), 1);
    EXPECT_EQ(spies.completedRange.size(), 1);
}

TEST_F(ClipExportControllerTest, AFailureShowsTheServicesText)
{
    startJob();
    // The controller passes on the text that belongs to the error kind, which the message check
    // below spells out.
    endAndDeliver(std::unexpected(ExportError::of(ExportError::Kind::invalidRange)));
    EXPECT_FALSE(controller->isExporting());
    EXPECT_EQ(controller->message(), "Choose a non-empty range within the recording.");
    EXPECT_TRUE(controller->completedURL().isEmpty());
    EXPECT_FALSE(controller->hasCompletedRange());
    EXPECT_TRUE(registryIdle());

    // A cancellation the job reports on its own says so too.
    startJob();
    endAndDeliver(cancelledResult());
    EXPECT_EQ(controller->message(), "Export cancelled");
}

TEST_F(ClipExportControllerTest, CancelEndsTheJobAsCancelled)
{
    // However the stopped job fails, the user asked for it.
    for (const Result &onStop : {cancelledResult(), Result(std::unexpected(ExportError::failed(QStringLiteral("disk went away"))))}) {
        // The script ends the stopped job with this result. In the second round that is a real
        // failure, and its text must not replace the cancelled message.
        makeController(onStop);
        startJob();
        reportAndDeliver(0.4);
        controller->cancel();
        // Cancelling just asks the job to stop. The controller goes on exporting until the job's
        // end has been delivered, hence the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isExporting(); }, waitMs));
        EXPECT_EQ(controller->message(), "Export cancelled");
        EXPECT_TRUE(controller->completedURL().isEmpty());
        EXPECT_FALSE(controller->hasCompletedRange());
        EXPECT_TRUE(registryIdle());
    }
}

TEST_F(ClipExportControllerTest, CancelWithoutAJobDoesNothing)
{
    Spies spies(*controller);
    controller->cancel();
    // Draining first gives a notification that was merely queued the chance to be counted.
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(spies.total(), 0);
}

TEST_F(ClipExportControllerTest, ResetIsIdleAtOnceAndTheOldJobStaysSilent)
{
    makeController(std::nullopt); // the job outlives its stop until the test ends it
    bool done = false;
    startJob(false, [&](const QUrl &) { done = true; });
    reportAndDeliver(0.4);

    // Unlike cancel, this does not wait for the job. The controller lets go of it and looks idle
    // in the very next line.
    controller->reset();
    EXPECT_FALSE(controller->isExporting());
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_FALSE(controller->hasMessage());
    EXPECT_TRUE(controller->completedURL().isEmpty());
    // The job still runs and is still registered.
    EXPECT_TRUE(EditorExportActivity::shared().isActive());

    // Attached after the reset, whose own notifications are expected and must not be counted.
    Spies spies(*controller);
    // Higher than the 0.4 shown before, so it would pass the rising-only rule and appear if the
    // old job were still connected to the controller.
    reportAndDeliver(0.9);
    endAndDeliver(cancelledResult());
    EXPECT_TRUE(registryIdle());
    EXPECT_EQ(spies.total(), 0);
    EXPECT_FALSE(controller->isExporting());
    EXPECT_FALSE(controller->hasMessage());
    EXPECT_EQ(controller->progress(), 0.0);

    // Nor does a late success of a job that was reset.
    startJob(false, [&](const QUrl &) { done = true; });
    controller->reset();
    // Ends in success this time, because a success is the outcome that would run the callback and
    // publish a URL.
    endAndDeliver(destination);
    EXPECT_TRUE(registryIdle());
    // Both jobs set the same flag, so this covers the cancelled job from above as well.
    EXPECT_FALSE(done);
    EXPECT_TRUE(controller->completedURL().isEmpty());
    EXPECT_FALSE(controller->hasMessage());
}

TEST_F(ClipExportControllerTest, ResetAfterAnExportClearsItsOutcome)
{
    // No job is running at the reset here, so what gets cleared is a finished outcome, including
    // the 0.6 left over as progress.
    startJob();
    reportAndDeliver(0.6);
    endAndDeliver(destination);
    controller->reset();
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_FALSE(controller->hasMessage());
    EXPECT_TRUE(controller->completedURL().isEmpty());
    EXPECT_FALSE(controller->hasCompletedRange());
}

// Released mid-export, the controller hears nothing more, and the job still
// leaves the registry.
TEST_F(ClipExportControllerTest, AControllerReleasedDuringAJobLeavesItToFinish)
{
    for (const Result &outcome : {Result(destination), cancelledResult()}) {
        makeController(cancelledResult());
        bool done = false;
        startJob(false, [&](const QUrl &) { done = true; });
        reportAndDeliver(0.5);
        ASSERT_TRUE(script->report(0.6)); // its delivery is still on its way
        // Destroyed while the 0.6 report has not been drained, so whatever is still queued has to
        // cope with a controller that no longer exists.
        controller.reset();
        EXPECT_TRUE(EditorExportActivity::shared().isActive());
        endAndDeliver(outcome);
        EXPECT_TRUE(registryIdle());
        EXPECT_FALSE(done);
    }
}

// With the real service ---------------------------------------------------

class ClipExportControllerServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(EditorExportActivity::shared().isActive());
        ASSERT_TRUE(m_folder.isValid());
        ClipFixtures::copyRealClip(sourcePath(), 8);
    }

    // The controllers are locals of the test bodies and are gone by now, so the registry has to
    // empty without them.
    void TearDown() override { EXPECT_TRUE(registryIdle()); }

    QString path(const QString &name) const { return m_folder.filePath(name); }
    QString sourcePath() const { return path(QStringLiteral("Game.mp4")); }

    // An unreadable file gives an empty array. Two of those would compare equal, which is why the
    // export test checks that its first hash is not empty.
    static QByteArray hashOf(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&f);
        return hash.result();
    }

    // True means just that the export ended, be it by success, failure or refusal; callers read
    // the outcome from the message. It is false when the export is still going after the time
    // limit.
    bool exportAndWait(ClipExportController &controller, const QUrl &to, const ClipTrimRange &selection)
    {
        controller.start(QUrl::fromLocalFile(sourcePath()), selection, to, false);
        return QTest::qWaitFor([&] { return !controller.isExporting(); }, Bounds::hangMs);
    }

    QTemporaryDir m_folder;
};

TEST_F(ClipExportControllerServiceTest, ExportsTheSelectionOfARealClip)
{
    const QByteArray before = hashOf(sourcePath());
    // Without this, a source that could not be read before or after would pass the unchanged check
    // at the end.
    ASSERT_FALSE(before.isEmpty());
    const QString out = path(QStringLiteral("Game (edited).mp4"));
    ClipExportController controller;
    bool done = false;
    controller.start(QUrl::fromLocalFile(sourcePath()), {.start = 2.25, .end = 7.5}, QUrl::fromLocalFile(out), false,
        [&](const QUrl &) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isExporting(); }, Bounds::hangMs));

    EXPECT_EQ(controller.message(), "Edited clip saved");
    EXPECT_TRUE(done);
    EXPECT_EQ(controller.completedURL(), QUrl::fromLocalFile(out));
    // The service reports up to 1 itself. The controller does not fill progress up on success, as
    // the scripted test with 0.7 shows.
    EXPECT_EQ(controller.progress(), 1.0);
    const auto reader = Mp4Reader::open(out);
    ASSERT_TRUE(reader.has_value());
    // 7.5 - 2.25 = 5.25 seconds, with 1/30 of a second allowed either way.
    EXPECT_NEAR(reader->duration(), 5.25, 1.0 / 30);
    EXPECT_EQ(hashOf(sourcePath()), before);
}

TEST_F(ClipExportControllerServiceTest, NothingExistingNorTheSourceIsOverwritten)
{
    const QString existing = path(QStringLiteral("Existing.mp4"));
    ClipFixtures::writeFile(existing, "keep me");
    const QString link = path(QStringLiteral("Link.mp4"));
    const QString linkTarget = path(QStringLiteral("Target.mp4"));
    // The target is not created, so the link dangles. QFileInfo::exists follows links and calls
    // such a path missing, so a plain existence test would take the name for free.
    ASSERT_TRUE(QFile::link(linkTarget, link));
    const QByteArray sourceBefore = hashOf(sourcePath());

    for (const QString &to : {existing, link, sourcePath()}) {
        ClipExportController controller;
        ASSERT_TRUE(exportAndWait(controller, QUrl::fromLocalFile(to), {.start = 0, .end = 2}));
        EXPECT_EQ(controller.message(), "Choose a new MP4 filename. Existing files and the original recording cannot be overwritten.")
            << to.toStdString();
        EXPECT_TRUE(controller.completedURL().isEmpty());
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    // The link must still point where it did, and its target must not have been created by writing
    // through it.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), linkTarget);
    EXPECT_FALSE(QFileInfo::exists(linkTarget));
    EXPECT_EQ(hashOf(sourcePath()), sourceBefore);
}

// A reset lets a new export start at once; while the service still winds
// the old one down, the new one is told it is busy.
TEST_F(ClipExportControllerServiceTest, AStartRightAfterResetMeetsTheBusyService)
{
    // The first export pauses at its first report, keeping the service busy.
    struct Gate
    {
        // Fulfilled by the export at its first report, telling the test that the service is now in
        // the middle of a job.
        std::promise<void> holding;
        std::promise<void> release;
        // Lets just one report pause. Later reports find it set and pass straight through.
        std::atomic<bool> held = false;
        // open() is called by the test and again by the scope guard. A second set_value on the
        // same promise would throw, so the exchange lets one call through.
        std::atomic<bool> opened = false;
        void open()
        {
            if (!opened.exchange(true))
                release.set_value();
        }
    };
    const auto gate = std::make_shared<Gate>();
    // A shared_future can be copied into the operation and on into its progress callback; a plain
    // future can only be moved.
    const std::shared_future<void> released = gate->release.get_future().share();
    // A failed ASSERT returns early and would leave the export waiting at the gate. The guard
    // opens it on any way out, and the shared pointer keeps the gate alive for an export that
    // outlasts the test body.
    const auto openOnExit = qScopeGuard([gate] { gate->open(); });
    ClipExportController controller([gate, released](const QUrl &from, const ClipTrimRange &selection, const QUrl &to,
                                        const ClipExportService::Progress &progress, const std::stop_token &stop) {
        // Passes everything on to the real service and adds nothing but the pause in front of the
        // progress callback.
        return ClipExportService::shared().exportClip(
            from, selection, to,
            [gate, released, progress](double value) {
                if (!gate->held.exchange(true)) {
                    gate->holding.set_value();
                    released.wait();
                }
                progress(value);
            },
            stop);
    });
    controller.start(QUrl::fromLocalFile(sourcePath()), {.start = 0, .end = 8}, QUrl::fromLocalFile(path("First.mp4")), false);
    // Blocks the main thread without handling events, so this relies on the report arriving on
    // another thread.
    ASSERT_EQ(gate->holding.get_future().wait_for(blockingWait), std::future_status::ready);

    controller.reset();
    EXPECT_FALSE(controller.isExporting());
    // The first export is held at the gate, so the service is certain to be busy. The refusal ends
    // the second export and with it the wait.
    ASSERT_TRUE(exportAndWait(controller, QUrl::fromLocalFile(path("Second.mp4")), {.start = 0, .end = 2}));
    EXPECT_EQ(controller.message(), "Another clip is being exported. Wait for it to finish or cancel it.");

    // With the gate open the first export can wind down. Waiting for the registry and then
    // draining lets its last delivery arrive before the message is read again.
    gate->open();
    ASSERT_TRUE(registryIdle());
    ASSERT_TRUE(drainMainThread());
    // The old job's cancellation shows nothing.
    EXPECT_EQ(controller.message(), "Another clip is being exported. Wait for it to finish or cancel it.");
    EXPECT_FALSE(controller.isExporting());
    EXPECT_FALSE(QFileInfo::exists(path("First.mp4")));
    EXPECT_FALSE(QFileInfo::exists(path("Second.mp4")));
}
