// One copy per session, checked with real processes sharing a runtime folder.
#include "Kelvane/app/single_instance.h"
#include "tests/support/bounds.h"
#include "tests/support/child_process.h"
#include "tests/support/program_run.h"
#include "tests/support/program_session.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <memory>

namespace {

// Whether another open file holds a flock on `path` now (a free lock is
// taken and let go at once).
bool isLockedElsewhere(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

struct SingleInstanceTest : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString(); }

    QTemporaryDir runtime;
    // Every copy runs in one session and home of the test's own, apart from
    // other tests and desktops; nothing a copy starts outlives the test.
    const ProgramSession session {childEnvironment(runtime.path())};
    QProcessEnvironment environment() const { return session.environment(); }
    QString lockFile() const { return runtime.filePath(QStringLiteral("app.kelvane.Kelvane.lock")); }

    qint64 lockHolder() const
    {
        QFile file(lockFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    // The process id in the lock once it is `pid`, else the last one read after `ms`.
    qint64 waitForHolder(qint64 pid, int ms) const
    {
        QElapsedTimer timer;
        timer.start();
        qint64 holder = lockHolder();
        while (holder != pid && timer.elapsed() < ms) {
            QThread::msleep(50);
            holder = lockHolder();
        }
        return holder;
    }

    // Starts the program and waits until it holds the lock (its pid is in the file).
    void startFirst(QProcess &process, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(environment());
        process.start(programPath(), arguments);
        ASSERT_TRUE(process.waitForStarted(Bounds::hangMs));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < Bounds::hangMs) {
            QFile file(lockFile());
            if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed().toLongLong() == process.processId())
                return;
            QThread::msleep(20);
        }
        FAIL() << "the first copy never took the lock";
    }
};

} // namespace

TEST_F(SingleInstanceTest, ASecondCopyExitsAndLeavesTheFirstAlone)
{
    QProcess first;
    startFirst(first);
    const ProgramResult second = runProgram({}, environment());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.standardOutput.isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(first.waitForFinished(500));

    // Diagnostic modes never reach the rule.
    const ProgramResult version = runProgram({QStringLiteral("--version")}, environment());
    EXPECT_EQ(version.standardOutput, "Ombrix 1.0.0\n");

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(SingleInstanceTest, ARelaunchedCopyReplacesTheOlderOne)
{
    QProcess first;
    startFirst(first);
    QProcess relaunched;
    relaunched.setProcessEnvironment(environment());
    relaunched.start(programPath(), {QStringLiteral("--relaunched")});
    ASSERT_TRUE(relaunched.waitForStarted(Bounds::hangMs));

    // The older copy is asked to quit, and quits normally.
    ASSERT_TRUE(first.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    // The relaunched copy takes the lock over and keeps running.
    QElapsedTimer timer;
    timer.start();
    qint64 holder = 0;
    while (timer.elapsed() < Bounds::hangMs && holder != relaunched.processId()) {
        QFile file(lockFile());
        if (file.open(QIODevice::ReadOnly))
            holder = file.readAll().trimmed().toLongLong();
        QThread::msleep(20);
    }
    EXPECT_EQ(holder, relaunched.processId());
    EXPECT_EQ(relaunched.state(), QProcess::Running);
    relaunched.terminate();
    ASSERT_TRUE(relaunched.waitForFinished(Bounds::hangMs));
}

TEST_F(SingleInstanceTest, ALockHeldByAnotherProgramIsNeverSignalled)
{
    // Another program holds the lock and claims it in the file: a relaunched
    // copy must not signal it, and goes on after its 3 s wait.
    QProcess holder;
    // The shell becomes the sleep that holds the lock, so killing it frees it.
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$0\"; flock 9; exec sleep 60"), lockFile()});
    ASSERT_TRUE(holder.waitForStarted(Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isLockedElsewhere(lockFile()); }, Bounds::hangMs)) << "the other program never took the lock";
    {
        QFile file(lockFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(holder.processId()) + '\n');
    }
    EXPECT_FALSE(SingleInstance::isSameProgram(int(holder.processId())));

    QProcess relaunched;
    relaunched.setProcessEnvironment(environment());
    relaunched.start(programPath(), {QStringLiteral("--relaunched")});
    ASSERT_TRUE(relaunched.waitForStarted(Bounds::hangMs));
    // It gives up waiting and starts; a busy machine may take a while to say so.
    QByteArray errors;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < Bounds::hangMs && !errors.contains("did not quit within 3 s") && !relaunched.waitForFinished(200))
        errors += relaunched.readAllStandardError();
    EXPECT_TRUE(errors.contains("did not quit within 3 s")) << errors.toStdString();
    EXPECT_EQ(relaunched.state(), QProcess::Running);
    EXPECT_EQ(holder.state(), QProcess::Running);

    // Once the other program lets go, the copy that started beside it holds
    // the lock, so a later plain launch still finds a running copy.
    holder.kill();
    holder.waitForFinished(Bounds::hangMs);
    EXPECT_EQ(waitForHolder(relaunched.processId(), Bounds::hangMs), relaunched.processId());
    const ProgramResult later = runProgram({}, environment());
    ASSERT_TRUE(later.finished);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(relaunched.state(), QProcess::Running);

    relaunched.terminate();
    relaunched.waitForFinished(Bounds::hangMs);
}

TEST_F(SingleInstanceTest, ARelaunchedCopyWaitsWhileTheOlderOneFinishesAClip)
{
    // The holder keeps the lock and the saving mark until the relaunched
    // copy has said that it waits: far longer than the 3 s a relaunched copy
    // gives an older copy that merely lingers, however long its start takes.
    // Its process group goes with it, so the locks are let go at once.
    auto holder = std::make_unique<ChildProcess>(ChildProcess::Options {.program = QStringLiteral("/usr/bin/flock"),
        .arguments
        = {lockFile(), QStringLiteral("flock"), lockFile() + QStringLiteral(".saving"), QStringLiteral("sleep"), QStringLiteral("600")},
        .environment = {QStringLiteral("PATH=/usr/bin:/bin")}});
    ASSERT_GT(holder->pid(), 0);
    const ScopedEnvironment ours {{"XDG_RUNTIME_DIR", runtime.path().toUtf8()}};
    ASSERT_TRUE(QTest::qWaitFor([] { return SingleInstance::isSavingElsewhere(); }, Bounds::hangMs));

    QProcess relaunched;
    relaunched.setProcessEnvironment(environment());
    relaunched.start(programPath(), {QStringLiteral("--relaunched")});
    ASSERT_TRUE(relaunched.waitForStarted(Bounds::hangMs));
    QByteArray errors;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            errors += relaunched.readAllStandardError();
            return errors.contains("finishing a clip");
        },
        Bounds::hangMs))
        << errors.toStdString();
    holder.reset(); // the clip is finished
    EXPECT_EQ(waitForHolder(relaunched.processId(), Bounds::hangMs), relaunched.processId())
        << "it took the lock once the clip was finished";
    relaunched.terminate();
    ASSERT_TRUE(relaunched.waitForFinished(Bounds::hangMs));
    errors += relaunched.readAllStandardError();
    EXPECT_FALSE(errors.contains("did not quit within 3 s")) << "it never started beside the older copy";
    EXPECT_FALSE(SingleInstance::isSavingElsewhere());
}

TEST_F(SingleInstanceTest, AnOlderCopyThatEndsItsClipAfterTheWaitStillGetsTimeToQuit)
{
    // The clip ends only once the relaunched copy waits for it, past its
    // 3 s; the older copy then needs 2 s more to quit. The relaunched copy
    // must wait for that quit rather than start beside it the moment the
    // saving mark goes.
    const QString clipDone = runtime.filePath(QStringLiteral("clip-done"));
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        {lockFile(), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("flock '%1' sh -c 'while [ ! -e \"%2\" ]; do sleep 0.05; done'; sleep 2")
                .arg(lockFile() + QStringLiteral(".saving"), clipDone)});
    ASSERT_TRUE(holder.waitForStarted(Bounds::hangMs));
    const ScopedEnvironment ours {{"XDG_RUNTIME_DIR", runtime.path().toUtf8()}};
    ASSERT_TRUE(QTest::qWaitFor([] { return SingleInstance::isSavingElsewhere(); }, Bounds::hangMs));

    QProcess relaunched;
    relaunched.setProcessEnvironment(environment());
    relaunched.start(programPath(), {QStringLiteral("--relaunched")});
    ASSERT_TRUE(relaunched.waitForStarted(Bounds::hangMs));
    QByteArray errors;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            errors += relaunched.readAllStandardError();
            return errors.contains("finishing a clip");
        },
        Bounds::hangMs))
        << errors.toStdString();
    ASSERT_TRUE(writeTestFile(clipDone, {}));

    QElapsedTimer timer;
    timer.start();
    qint64 owner = 0;
    while (timer.elapsed() < Bounds::hangMs && owner != relaunched.processId() && !errors.contains("did not quit within 3 s")) {
        QThread::msleep(50);
        errors += relaunched.readAllStandardError();
        QFile file(lockFile());
        if (file.open(QIODevice::ReadOnly))
            owner = file.readAll().trimmed().toLongLong();
    }
    EXPECT_EQ(owner, relaunched.processId()) << "it took the lock once the older copy quit";
    EXPECT_TRUE(holder.waitForFinished(Bounds::hangMs));
    relaunched.terminate();
    ASSERT_TRUE(relaunched.waitForFinished(Bounds::hangMs));
    errors += relaunched.readAllStandardError();
    EXPECT_FALSE(errors.contains("did not quit within 3 s")) << errors.toStdString();
}

// Without a runtime folder (su, cron, a session without logind) the lock
// lives in a private folder of the user's own under the temporary folder.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderASecondCopyStillExits)
{
    QProcessEnvironment environment = this->environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), runtime.path());
    const QString folder = runtime.filePath(QStringLiteral("ombrix-%1").arg(getuid()));
    const QString lock = folder + QStringLiteral("/app.kelvane.Kelvane.lock");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(programPath(), {});
    ASSERT_TRUE(first.waitForStarted(Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(lock);
            return file.open(QIODevice::ReadOnly) && file.readAll().trimmed().toLongLong() == first.processId();
        },
        Bounds::hangMs))
        << first.readAllStandardError().toStdString();
    struct stat info
    {
    };
    ASSERT_EQ(lstat(folder.toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "closed to others";

    const ProgramResult second = runProgram({}, environment);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.standardError.isEmpty()) << second.standardError.toStdString();
    EXPECT_FALSE(first.waitForFinished(500)) << "the first copy runs on";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(first.exitCode(), 0);
}

// Anyone may create that folder's name first: a folder open to others, or
// a link, is never used for the lock.
TEST_F(SingleInstanceTest, ALockFolderNotPrivatelyOursIsRefused)
{
    QTemporaryDir elsewhere;
    const QString folder = runtime.filePath(QStringLiteral("ombrix-%1").arg(getuid()));
    const std::function<bool()> plantings[] = {
        [&] { return QDir().mkpath(folder) && QFile::setPermissions(folder, QFile::Permissions(0x7777)); },
        [&] { return QFile::link(elsewhere.path(), folder); },
    };
    for (const auto &plant : plantings) {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(plant());
        QProcessEnvironment environment = this->environment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), {});
        ASSERT_TRUE(program.waitForStarted(Bounds::hangMs));
        QByteArray errors;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                errors += program.readAllStandardError();
                return errors.contains("Ombrix started") || program.state() != QProcess::Running;
            },
            Bounds::hangMs));
        EXPECT_TRUE(errors.contains("No private folder for the instance lock")) << errors.toStdString();
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "nothing written there";
        EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(Bounds::hangMs));
    }
}

TEST(SingleInstance, TheSavingMarkIsSeenWhileHeldAndGoneWhenReleased)
{
    QTemporaryDir runtime;
    const ScopedEnvironment ours {{"XDG_RUNTIME_DIR", runtime.path().toUtf8()}};
    EXPECT_FALSE(SingleInstance::isSavingElsewhere());
    SingleInstance::setSaving(true);
    EXPECT_TRUE(SingleInstance::isSavingElsewhere());
    SingleInstance::setSaving(true);
    EXPECT_TRUE(SingleInstance::isSavingElsewhere()) << "marking twice holds it once";
    SingleInstance::setSaving(false);
    EXPECT_FALSE(SingleInstance::isSavingElsewhere());
}

TEST(SingleInstance, IsSameProgramRefusesItselfAndStrangers)
{
    EXPECT_FALSE(SingleInstance::isSameProgram(getpid()));
    EXPECT_FALSE(SingleInstance::isSameProgram(0));
    EXPECT_FALSE(SingleInstance::isSameProgram(-5));
    EXPECT_FALSE(SingleInstance::isSameProgram(1)); // init: another executable
}
