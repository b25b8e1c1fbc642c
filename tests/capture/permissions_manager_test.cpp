/*
 * Drives the permissions manager through refresh, recheck, request, polling and relaunch, mostly
 * against a fake system whose answers the test sets. A refresh asks for the grant first and tries
 * a capture only when there is one; a grant with a failing capture means denied until a relaunch.
 * Results come back through callbacks, so the tests keep the event loop running while they wait.
 * The tests of started programs and of the display use the real system instead.
 */
#include "Kelvane/capture/permissions_manager.h"

#include "tests/support/bounds.h"
#include "tests/support/started_program.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

// Answers the manager's questions as the test says, counting them.
struct FakeSystem
{
    // Atomic, so a test may change an answer or read a count even while a question is asked on
    // another thread.
    std::atomic<bool> preflight {true};
    std::atomic<bool> request {true};
    std::atomic<bool> captureWorks {true};
    std::atomic<int> probes {0};
    std::atomic<int> preflights {0};
    std::mutex mutex;
    QString launchedProgram;
    QStringList launchedArguments;
    bool launchFails = false;

    // The functions hold `this`, so the fake has to outlive the manager built from them. Each test
    // therefore declares it first.
    PermissionsManager::Platform platform()
    {
        PermissionsManager::Platform p;
        p.preflight = [this] {
            ++preflights;
            return preflight.load();
        };
        p.request = [this] { return request.load(); };
        p.verifyAccess = [this] {
            ++probes;
            return captureWorks.load();
        };
        p.launch = [this](const QString &program, const QStringList &arguments) -> std::expected<void, QString> {
            std::lock_guard lock(mutex);
            launchedProgram = program;
            launchedArguments = arguments;
            // The program and arguments are recorded before this check, so a failed launch leaves
            // them behind too.
            if (launchFails)
                return std::unexpected(QStringLiteral("No such file or directory"));
            return {};
        };
        p.openSettings = []() -> std::expected<void, QString> { return {}; };
        return p;
    }
};

// Log lines of the "Permissions" category while alive.
class LogCapture
{
public:
    // The message handler is global and its state static, so only one capture may be alive at a
    // time. Each starts with an empty list.
    LogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Messages without a category are skipped. Nothing is passed on to the previous handler,
        // so other messages go unprinted while a capture is alive.
        if (context.category && QByteArray(context.category).endsWith(".Permissions"))
            s_lines << message;
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Uses EXPECT because ASSERT can't return from a function with a result. After a timeout the
// status is still unknown, so a caller comparing it with another one fails as well.
PermissionsManager::Status refreshAndWait(PermissionsManager &manager)
{
    bool finished = false;
    PermissionsManager::Status result = PermissionsManager::Status::unknown;
    manager.refresh([&](PermissionsManager::Status status) {
        result = status;
        finished = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, Bounds::hangMs));
    return result;
}

} // namespace

TEST(PermissionsManager, StartsUnknownAndFollowsTheDecisionTable)
{
    FakeSystem system;
    PermissionsManager manager(system.platform());
    EXPECT_EQ(manager.status(), PermissionsManager::Status::unknown);
    EXPECT_FALSE(manager.lastCheckedAt().isValid());

    EXPECT_EQ(refreshAndWait(manager), PermissionsManager::Status::authorized);
    EXPECT_FALSE(manager.requiresRelaunch());
    EXPECT_TRUE(manager.lastCheckedAt().isValid());
    EXPECT_FALSE(manager.isPolling());

    system.preflight = false;
    // The count is taken after the first refresh, which did probe, so the comparison below covers
    // the denied refresh alone.
    const int probes = system.probes;
    EXPECT_EQ(refreshAndWait(manager), PermissionsManager::Status::denied);
    EXPECT_EQ(system.probes, probes) << "no capture probe without a grant";
    EXPECT_FALSE(manager.requiresRelaunch());
    EXPECT_TRUE(manager.isPolling()) << "a denied refresh starts monitoring";
}

TEST(PermissionsManager, AGrantTheProcessCannotUseNeedsARelaunchAndLogsOnce)
{
    FakeSystem system;
    system.captureWorks = false;
    PermissionsManager manager(system.platform());
    // Two refreshes with the same outcome must give one signal and one log line: only the change
    // is reported, not each check.
    QSignalSpy relaunchChanges(&manager, &PermissionsManager::requiresRelaunchChanged);
    LogCapture log;
    EXPECT_EQ(refreshAndWait(manager), PermissionsManager::Status::denied);
    EXPECT_EQ(refreshAndWait(manager), PermissionsManager::Status::denied);
    EXPECT_TRUE(manager.requiresRelaunch());
    EXPECT_EQ(relaunchChanges.count(), 1);
    EXPECT_EQ(log.lines(), QStringList {QStringLiteral("Grant exists but the capture server refused; a relaunch is needed")});
    EXPECT_FALSE(manager.isPolling()) << "nothing polls while a relaunch is needed";

    // A recheck that finds capture working clears it.
    system.captureWorks = true;
    // The recheck works on the same manager, so the flag is cleared without a new process.
    bool done = false;
    manager.recheck([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
    EXPECT_EQ(manager.status(), PermissionsManager::Status::authorized);
    EXPECT_FALSE(manager.requiresRelaunch());
}

TEST(PermissionsManager, PollsEveryTwoSecondsWhileDeniedAndStopsWhenGranted)
{
    FakeSystem system;
    system.preflight = false;
    PermissionsManager manager(system.platform());
    refreshAndWait(manager);
    ASSERT_TRUE(manager.isPolling());
    QElapsedTimer sinceStart;
    sinceStart.start();
    manager.beginMonitoring(); // no second poll
    // Refreshes ask for the grant as well, so the count starts from here and only polls add to it.
    const int before = system.preflights;
    // A busy machine may delay a tick, never advance it: wait for the poll
    // rather than for a moment by which it should have come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.preflights > before; }, Bounds::hangMs));
    // The poll began inside refreshAndWait, shortly before this timer, so slightly less than 2 s
    // can be measured; hence 1900.
    EXPECT_GE(sinceStart.elapsed(), 1900) << "the first poll comes after 2 s, not at once";
    // A second poll started by beginMonitoring would tick moments after the first, so the wait
    // gives it time to show in the count.
    QTest::qWait(300);
    EXPECT_EQ(system.preflights, before + 1) << "one poll, not two";

    system.preflight = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.status() == PermissionsManager::Status::authorized; }, Bounds::hangMs));
    // The poll ends at its next tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.isPolling(); }, Bounds::hangMs));
}

// A poll sleeps before it looks at the status, so even one that has nothing to wait for lasts
// about 2 s. Once it has ended, monitoring can be started again.
TEST(PermissionsManager, APollStartedWhileGrantedEndsAfterItsFirstSleep)
{
    FakeSystem system;
    PermissionsManager manager(system.platform());
    refreshAndWait(manager);
    manager.beginMonitoring();
    EXPECT_TRUE(manager.isPolling());
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isPolling(); }, Bounds::hangMs));
    EXPECT_GE(timer.elapsed(), 1900);
    manager.beginMonitoring();
    EXPECT_TRUE(manager.isPolling());
}

TEST(PermissionsManager, RecheckShowsItsProgressForAtLeastAThirdOfASecond)
{
    FakeSystem system;
    PermissionsManager manager(system.platform());
    QSignalSpy checking(&manager, &PermissionsManager::isCheckingChanged);
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    manager.recheck([&] { done = true; });
    // Checked before the event loop runs: the progress shows as soon as recheck is called.
    EXPECT_TRUE(manager.isChecking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
    EXPECT_GE(timer.elapsed(), 340);
    EXPECT_FALSE(manager.isChecking());
    // One change to checking and one back.
    EXPECT_EQ(checking.count(), 2);
}

TEST(PermissionsManager, ARefusedRequestDeniesWithoutPollingOrTouchingTheRelaunchFlag)
{
    FakeSystem system;
    system.captureWorks = false;
    PermissionsManager manager(system.platform());
    // This refresh sets the relaunch flag, which the refused request below must leave as it is.
    refreshAndWait(manager);
    ASSERT_TRUE(manager.requiresRelaunch());
    system.request = false;
    // Opened only now, so the relaunch line logged by the refresh above is not among the captured
    // ones.
    LogCapture log;
    bool done = false;
    manager.request([&] { done = true; });
    // Set by the call itself, before the answer arrives.
    EXPECT_TRUE(manager.hasPromptedThisLaunch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
    EXPECT_EQ(manager.status(), PermissionsManager::Status::denied);
    EXPECT_TRUE(manager.requiresRelaunch());
    EXPECT_FALSE(manager.isPolling());
    EXPECT_EQ(log.lines(), QStringList {QStringLiteral("Screen recording request returned denied")});
}

TEST(PermissionsManager, RelaunchStartsANewInstanceWithOneArgument)
{
    FakeSystem system;
    PermissionsManager manager(system.platform());
    manager.relaunch();
    // Read right after the call, so the launch has to happen before relaunch() returns. The
    // program started is the running executable itself.
    EXPECT_EQ(system.launchedProgram, QCoreApplication::applicationFilePath());
    EXPECT_EQ(system.launchedArguments, QStringList {QStringLiteral("--relaunched")});

    system.launchFails = true;
    LogCapture log;
    manager.relaunch();
    EXPECT_EQ(log.lines(), QStringList {QStringLiteral("Relaunch failed: No such file or directory")});
}

// The system's starts (the new instance a relaunch starts, the desktop's
// settings application) begin with every signal at its default and none
// blocked, whatever this process ignores and blocks.
TEST(PermissionsManager, ProgramsItStartsBeginWithDefaultSignals)
{
    QTemporaryDir bin;
    const StartedProgram relaunched(bin.filePath(QStringLiteral("ombrix")));
    const StartedProgram settings(bin.filePath(QStringLiteral("gnome-control-center")));
    ASSERT_TRUE(relaunched.isValid() && settings.isValid());
    // The folder comes first in PATH, so the test's own gnome-control-center is found before an
    // installed one. The desktop name leads the manager to that program.
    const ScopedEnvironment desktop {
        {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH")}};
    // The relaunch case calls this launch directly, because manager.relaunch() would start the
    // test executable again.
    const PermissionsManager::Platform system = PermissionsManager::Platform::system();
    PermissionsManager manager;
    const struct
    {
        const char *road;
        std::function<bool()> start;
        const StartedProgram &program;
        QStringList arguments;
    } cases[] = {
        {"the new instance of a relaunch", [&] { return system.launch(relaunched.path(), {QStringLiteral("--relaunched")}).has_value(); },
            relaunched, {QStringLiteral("--relaunched")}},
        {"the desktop's settings application", [&] { return manager.openSystemSettings(); }, settings, {QStringLiteral("privacy")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.road);
        // Made anew for each case, and alive through both the start and the wait.
        const SignalsNotToPassOn parent;
        ASSERT_TRUE(c.start());
        ASSERT_TRUE(c.program.waitForStarts(1));
        EXPECT_EQ(c.program.arguments(), c.arguments);
        // A list of exactly one entry: the program ran once, with the default signal state.
        EXPECT_EQ(c.program.starts(), QList<StartedSignals> {StartedSignals {}});
    }
    // A program that is not there: the start says why.
    const auto missing = system.launch(bin.filePath(QStringLiteral("missing")), {QStringLiteral("--relaunched")});
    // A program that can't be run is reported to the caller by the launch itself, with the
    // system's text for the error.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), QStringLiteral("No such file or directory"));
}

TEST(PermissionsManager, OnTheTestDisplayCaptureIsAuthorizedAndWithoutOneDenied)
{
    OMBRIX_REQUIRE(missingX11);
    PermissionsManager manager;
    EXPECT_EQ(refreshAndWait(manager), PermissionsManager::Status::authorized);

    // DISPLAY is put back before the result is checked, and nothing in between can leave the test,
    // so later tests find it set.
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const auto status = refreshAndWait(manager);
    qputenv("DISPLAY", saved);
    EXPECT_EQ(status, PermissionsManager::Status::denied);
    // Without a display the grant itself counts as missing; a grant whose capture fails would have
    // set this flag.
    EXPECT_FALSE(manager.requiresRelaunch());
}
