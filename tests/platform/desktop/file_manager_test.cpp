#include "platform/core/utility_work.h"
#include "platform/desktop/file_manager.h"
#include "platform/desktop/mime_applications.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_file_manager.h"
#include "tests/support/started_program.h"
#include "tests/support/test_applications.h"
#include "tests/support/test_bus.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// An outcome as a caller hears it: through a watcher it owns, once it came.
class Outcome final : public QObject
{
public:
    explicit Outcome(QFuture<FileManager::Outcome> future)
    {
        // Passing this as the context ties the callback to the object's life: once the Outcome is
        // destroyed, the answer is no longer delivered and cannot write to it.
        UtilityWork::whenFinished(std::move(future), this, [this](const FileManager::Outcome &outcome) { value = outcome; });
    }

    // Two layers: an empty optional means no answer yet, and the value inside is either success or
    // a Failure with its reason.
    std::optional<FileManager::Outcome> value;

    bool wait(int timeoutMs = Bounds::hangMs) const
    {
        // The answer is delivered through the event loop of this thread, so waiting has to turn
        // it; blocking on the future would leave value empty.
        return QTest::qWaitFor([&] { return value.has_value(); }, timeoutMs);
    }
};

} // namespace

TEST(FileManager, RevealAsksTheFileManagerToShowTheFile)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    FakeFileManager fileManager(bus);
    TestApplications applications;
    // Installed so that the fallback would work if it were taken; the empty list of opened folders
    // at the end then shows that it was not.
    ASSERT_TRUE(applications.addFileManager());
    QSignalSpy shown(&fileManager, &FakeFileManager::shown);

    Outcome outcome(FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/My Game 2026-01-02 at 10.11.12.mp4")), bus.connect()));
    ASSERT_TRUE(shown.wait(Bounds::hangMs));
    // The file goes out as an encoded URL, so "My Game" becomes "My%20Game", and as a list of one.
    EXPECT_EQ(shown.first().at(0).toStringList(), QStringList {QStringLiteral("file:///clips/My%20Game%202026-01-02%20at%2010.11.12.mp4")});
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.value->has_value()) << "the file manager took it";
    EXPECT_TRUE(applications.opened().isEmpty()) << "no folder opened besides";
}

TEST(FileManager, WithoutAFileManagerOnTheBusRevealOpensTheFolder)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    TestApplications applications;
    ASSERT_TRUE(applications.addFileManager());
    QTemporaryDir clips;
    // Spaces in both the folder and the file name show whether the path gets split on its way to
    // the program. Just the folder is created: revealing does not need the file itself in order to
    // open its parent.
    const QString folder = clips.filePath(QStringLiteral("a b"));
    ASSERT_TRUE(QDir().mkpath(folder));

    Outcome outcome(FileManager::reveal(QUrl::fromLocalFile(folder + QStringLiteral("/c d.mp4")), bus.connect()));
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.value->has_value());
    // The outcome reports that the program started, which can be before that program has recorded
    // its argument, hence a second wait.
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {folder}) << "the folder, as one argument";
}

// Nothing here shows folders: the outcome says so, with what to do instead.
TEST(FileManager, WithNoFileManagerAtAllRevealSaysWhatToDo)
{
    OMBRIX_REQUIRE(missingSessionBus);
    TestBus bus;
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    TestApplications applications;
    // A working opener is present on purpose. It stays unused, since reveal must report the
    // missing file manager and not pass the folder on.
    TestOpener opener;
    ASSERT_TRUE(opener.isValid());

    Outcome outcome(FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4")), bus.connect()));
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.value->has_value());
    const FileManager::Failure failure = outcome.value->error();
    EXPECT_EQ(failure.reason, FileManager::Failure::Reason::noFileManager);
    // The reason selects the sentence and the caller supplies the folder to name in it, so the
    // text can show a path other than the one that was revealed.
    EXPECT_EQ(failure.text(QStringLiteral("/clips")), QStringLiteral("No file manager found. Install one, or open “/clips” yourself."));
    EXPECT_TRUE(opener.opened().isEmpty()) << "nothing handed to a launcher that would fail unseen";
    EXPECT_TRUE(applications.opened().isEmpty());

    // Without a bus connection the answer is the same.
    Outcome unconnected(
        FileManager::reveal(QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4")), QDBusConnection(QStringLiteral("none"))));
    ASSERT_TRUE(unconnected.wait());
    // Compares the complete results, so the failure must have the same reason and not merely be a
    // failure too.
    EXPECT_EQ(*unconnected.value, *outcome.value);
}

TEST(FileManager, OpeningAFolderTakesTheFirstFileManagerThatStarts)
{
    QTemporaryDir clips;
    // A name a shell would read otherwise: it must reach the program whole.
    const QString folder = clips.filePath(QStringLiteral("Clips $(touch pwned); 'a' \"b\" & c"));
    ASSERT_TRUE(QDir().mkpath(folder));
    using Reason = FileManager::Failure::Reason;
    const struct
    {
        const char *what;
        // Fills the set of applications for one case and returns false if that did not work, which
        // ends the test before any folder is opened.
        std::function<bool(TestApplications &)> install;
        std::optional<FileManager::Failure> failure; // none: opened
    } cases[] = {
        {"none installed", [](TestApplications &) { return true; }, FileManager::Failure {.reason = Reason::noFileManager}},
        {"one that starts", [](TestApplications &a) { return a.addFileManager(); }, std::nullopt},
        {"the only one does not start", [](TestApplications &a) { return a.addBrokenFileManager(QStringLiteral("Broken Files")); },
            FileManager::Failure {.reason = Reason::notStarted, .application = QStringLiteral("Broken Files")}},
        {"the default does not start, another does",
            [](TestApplications &a) {
                // The working application is added first and the broken one as the default, so
                // success here requires moving on from the default after it failed to start.
                return a.addFileManager(QStringLiteral("Other Files")) && a.addBrokenFileManager(QStringLiteral("Broken Files"), true);
            },
            std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so applications installed and folders recorded by an earlier case
        // do not count in this one.
        TestApplications applications;
        ASSERT_TRUE(c.install(applications));
        Outcome outcome(FileManager::openFolder(folder));
        ASSERT_TRUE(outcome.wait());
        if (c.failure) {
            ASSERT_FALSE(outcome.value->has_value());
            // Equality covers the application's name as well: a failure to start says which
            // program it was, while noFileManager has none to give.
            EXPECT_EQ(outcome.value->error(), *c.failure);
            EXPECT_TRUE(applications.opened().isEmpty());
            continue;
        }
        ASSERT_TRUE(outcome.value->has_value());
        ASSERT_TRUE(applications.waitForOpened(1));
        // One list element equal to the whole name shows that the spaces, quotes and semicolon
        // neither split nor changed it.
        EXPECT_EQ(applications.opened(), QStringList {folder});
        EXPECT_FALSE(QFileInfo::exists(clips.filePath(QStringLiteral("pwned"))));
    }
    // The parentheses around the Failure are needed: the preprocessor would otherwise take the
    // comma between its braces as separating macro arguments.
    EXPECT_EQ(
        (FileManager::Failure {.reason = Reason::notStarted, .application = QStringLiteral("Thunar")}).text(QStringLiteral("~/Videos")),
        QStringLiteral("Thunar didn't start. Open “~/Videos” yourself."));
}

// The applications are read and the folder's application started on a
// worker of the user-initiated pool, so a caller never waits for the
// folders: with that pool kept busy, the call has returned and nothing has
// started yet. Once the pool is free the folder opens, among thousands of
// shortcuts, whether or not the caller is still there; one that is gone
// never hears the answer.
TEST(FileManager, OpeningAFolderLeavesTheCallerAtOnceAndOpensItAfterwards)
{
    QTemporaryDir clips;
    ASSERT_TRUE(clips.isValid());
    TestApplications applications;
    // Makes reading the applications slow enough to matter, which is why the wait for the outcome
    // further down uses the longer bound.
    ASSERT_TRUE(applications.addShortcuts(4000));
    ASSERT_TRUE(applications.addFileManager());

    // Every thread of the pool, and then some, holds until the gate opens.
    constexpr int blockers = 32;
    // Shared with the blockers, so the semaphore lives until the last of them has let go of it,
    // even if the test function has returned by then.
    auto gate = std::make_shared<QSemaphore>();
    // Frees the pool if the test leaves before releasing the gate itself; threads stuck in
    // acquire() would hold up whatever uses the pool next.
    auto opensTheGate = qScopeGuard([gate] { gate->release(blockers); });
    for (int i = 0; i < blockers; ++i)
        UtilityWork::start([gate] { gate->acquire(); }, UtilityWork::Priority::userInitiated);

    // Queued behind the blockers, so it cannot run until they let go. The same future is then
    // watched twice, by a caller that stays and by one that goes away.
    const QFuture<FileManager::Outcome> opening = FileManager::openFolder(clips.path());
    Outcome waiting(opening);
    auto released = std::make_unique<QObject>();
    bool releasedHeard = false;
    UtilityWork::whenFinished(opening, released.get(), [&](const FileManager::Outcome &) { releasedHeard = true; });
    // Turns the event loop once, so that an answer given too early would be delivered before the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opening.isFinished()) << "nothing read on the caller's thread";
    EXPECT_TRUE(applications.opened().isEmpty());
    // Destroyed while the work is still held back, so the answer is certain to come after this
    // caller is gone.
    released.reset();

    // Each blocker takes one permit, so 32 permits let all 32 through, including those still
    // waiting for a thread. The guard is dismissed next, since its release would be a second one.
    gate->release(blockers);
    opensTheGate.dismiss();
    ASSERT_TRUE(waiting.wait(Bounds::slowWorkMs));
    EXPECT_TRUE(waiting.value->has_value());
    ASSERT_TRUE(applications.waitForOpened(1));
    EXPECT_EQ(applications.opened(), QStringList {clips.path()});
    // Gives a callback that was wrongly kept for the released caller its chance to run before the
    // flag is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(releasedHeard) << "a released caller hears nothing";
}

TEST(FileManager, OpenHandsTheFileToTheDesktopsOpener)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/clips/a b.mp4"));
    {
        TestOpener opener;
        ASSERT_TRUE(opener.isValid());
        EXPECT_TRUE(FileManager::open(file));
        ASSERT_TRUE(opener.waitForOpened(1));
        EXPECT_EQ(opener.opened(), QList<QUrl> {file});
        // opened() gives back URLs, which would hide how the argument was written; the raw
        // argument shows the space as %20.
        EXPECT_EQ(opener.program().arguments(), QStringList {QStringLiteral("file:///clips/a%20b.mp4")}) << "one argument, encoded";
    }
    // No opener in the user's PATH: nothing opens it, and the caller hears so.
    QTemporaryDir empty;
    // An empty folder as the whole PATH leaves no opener to be found, and open() reports that in
    // its return value.
    const ScopedEnvironment noOpener {{"PATH", QFile::encodeName(empty.path())}};
    EXPECT_FALSE(FileManager::open(file));
}

// The programs these roads start (the application that opens folders, the
// desktop's opener, an application chosen for a file) begin with every
// signal at its default and none blocked, whatever this process ignores
// and blocks.
TEST(FileManager, ProgramsStartedForTheUserBeginWithDefaultSignals)
{
    QTemporaryDir clips;
    const QString folder = clips.filePath(QStringLiteral("Clips"));
    const QString clip = folder + QStringLiteral("/a.mp4");
    ASSERT_TRUE(writeTestFile(clip, "clip"));
    const struct
    {
        const char *road;
        // The program that started; null when none did.
        std::function<const StartedProgram *(TestApplications &, const TestOpener &)> start;
    } cases[] = {
        {"the application that opens folders",
            [&](TestApplications &a, const TestOpener &) -> const StartedProgram * {
                if (!a.addFileManager())
                    return nullptr;
                Outcome opened(FileManager::openFolder(folder));
                // The program is returned after the outcome has come and says it succeeded; an
                // unanswered or failed opening gives null, which the loop reports.
                return opened.wait() && opened.value->has_value() ? &a.fileManagerProgram() : nullptr;
            }},
        {"the desktop's opener, for the player",
            [&](TestApplications &, const TestOpener &o) { return FileManager::open(QUrl::fromLocalFile(clip)) ? &o.program() : nullptr; }},
        {"an application chosen for the file",
            [&](TestApplications &a, const TestOpener &) {
                const MimeApplication chosen {
                    .desktopID = QStringLiteral("player"), .exec = a.fileManagerProgram().path() + QStringLiteral(" %f")};
                return MimeApplications::open(chosen, clip, {}) ? &a.fileManagerProgram() : nullptr;
            }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.road);
        TestApplications applications;
        TestOpener opener;
        ASSERT_TRUE(applications.isValid() && opener.isValid());
        // Has to exist before the program starts: ignored signals and the blocked mask survive
        // fork and exec, so the child would inherit whatever this process has set at that moment.
        const SignalsNotToPassOn parent;
        const StartedProgram *program = c.start(applications, opener);
        ASSERT_NE(program, nullptr);
        ASSERT_TRUE(program->waitForStarts(1));
        // A default StartedSignals stands for nothing ignored and nothing blocked. The list has
        // one element, so the program must also have started exactly once.
        EXPECT_EQ(program->starts(), QList<StartedSignals> {StartedSignals {}});
    }
}
