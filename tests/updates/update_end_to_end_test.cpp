// A signed update served from this machine to a test install, installed
// and relaunched by a program that runs from that install.
#include "platform/core/install_layout.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/test_files.h"
#include "tests/updates/update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

struct UpdateEndToEndTest : ::testing::Test
{
    QTemporaryDir work;
    QTemporaryDir runtime;
    QString root;

    void SetUp() override
    {
        root = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/install");
        for (const char *version : {"1.0.0", "1.0.1"}) {
            const QString bin = root + u'/' + QLatin1String(version) + QStringLiteral("/bin");
            ASSERT_TRUE(QDir().mkpath(bin));
            ASSERT_TRUE(QFile::copy(BuildTree::built(QStringLiteral(UPDATE_HARNESS)), bin + QStringLiteral("/ombrix")));
        }
        ASSERT_TRUE(QFile::link(QStringLiteral("1.0.0"), root + QStringLiteral("/current")));
    }

    QString lockFile() const { return runtime.filePath(QStringLiteral("app.kelvane.Kelvane.lock")); }

    qint64 lockHolder() const
    {
        QFile file(lockFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    void start(QProcess &process, const QString &program, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(Bounds::hangMs));
    }

    static QString executableOf(qint64 pid) { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(); }

    // Whether `pid` still runs a program of this test's install: the copy an
    // update started is no child of the test, and once it is gone its pid
    // may be any other process's.
    bool runsFromTheInstall(qint64 pid) const { return executableOf(pid).startsWith(root + u'/'); }

    // Ends the copy an update started, if it still runs from the install,
    // and waits until it is gone: nothing of the test outlives it.
    void endStartedCopy(qint64 pid) const
    {
        if (pid <= 0 || !runsFromTheInstall(pid))
            return;
        ::kill(pid_t(pid), SIGTERM);
        if (!QTest::qWaitFor([&] { return !runsFromTheInstall(pid); }, Bounds::hangMs) && runsFromTheInstall(pid))
            ::kill(pid_t(pid), SIGKILL);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !runsFromTheInstall(pid); }, Bounds::hangMs)) << "the started copy " << pid << " runs on";
    }
    static QList<QByteArray> argumentsOf(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
    }
};

} // namespace

TEST_F(UpdateEndToEndTest, ASignedUpdateLeavesCurrentOnTheNewVersionWhoseProgramReplacesTheOldOne)
{
    const UpdateKey key;
    ASSERT_TRUE(key.isValid());
    LoopbackHttpServer server;
    const UpdateKey::Release release
        = key.release(root + QStringLiteral("/1.0.1"), QStringLiteral("1.0.1"), server.url(QStringLiteral("/ombrix.tar.gz")), {});
    ASSERT_FALSE(release.archive.isEmpty());
    QDir(root + QStringLiteral("/1.0.1")).removeRecursively();
    server.serve(QStringLiteral("/feed.json"), release.feed);
    server.serve(QStringLiteral("/feed.json.sig"), release.feedSignature);
    server.serve(QStringLiteral("/ombrix.tar.gz"), release.archive);

    QProcess old;
    start(old, root + QStringLiteral("/current/bin/ombrix"),
        {QStringLiteral("--feed"), server.url(QStringLiteral("/feed.json")).toString(), QString::fromLatin1(key.publicKeyText()),
            QStringLiteral("--version"), QStringLiteral("1.0.0")});
    const qint64 oldPid = old.processId();
    EXPECT_EQ(executableOf(oldPid), root + QStringLiteral("/1.0.0/bin/ombrix"));

    // The old copy installs, starts the new one and quits; the new one holds the lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.state() == QProcess::NotRunning; }, Bounds::hangMs));
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0);
    // The id as read once: the holder rewrites its file (emptied, then
    // written), and a second look can find it empty.
    qint64 fresh = 0;
    const auto endsWithTheTest = qScopeGuard([&] { endStartedCopy(fresh); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            fresh = lockHolder();
            return fresh > 0 && fresh != oldPid;
        },
        Bounds::hangMs));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(), root + QStringLiteral("/1.0.1"));
    EXPECT_EQ(executableOf(fresh), root + QStringLiteral("/1.0.1/bin/ombrix"));
    EXPECT_TRUE(argumentsOf(fresh).contains("--relaunched"));
    EXPECT_EQ(server.requests(), (QList<QString> {"/feed.json", "/feed.json.sig", "/ombrix.tar.gz"}));
    // The version that ran until now stays.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/1.0.0/bin/ombrix")).isExecutable());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), (QStringList {"1.0.0", "1.0.1", "current"}));
}

TEST_F(UpdateEndToEndTest, AnotherVersionOfTheSameInstallIsAnOlderCopy)
{
    QProcess older;
    start(older, root + QStringLiteral("/1.0.0/bin/ombrix"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockHolder() == older.processId(); }, Bounds::hangMs));

    QProcess relaunched;
    start(relaunched, root + QStringLiteral("/1.0.1/bin/ombrix"), {QStringLiteral("--relaunched")});
    // The older version is asked to quit and the newer one takes the lock.
    ASSERT_TRUE(older.waitForFinished(Bounds::hangMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockHolder() == relaunched.processId(); }, Bounds::hangMs));
    EXPECT_EQ(relaunched.state(), QProcess::Running);
    relaunched.terminate();
    relaunched.waitForFinished(Bounds::hangMs);
}

TEST_F(UpdateEndToEndTest, LaunchersNameTheProgramThroughCurrent)
{
    QProcess program;
    start(program, root + QStringLiteral("/1.0.0/bin/ombrix"), {QStringLiteral("--launchers")});
    ASSERT_TRUE(program.waitForFinished(Bounds::hangMs));
    const QString current = root + QStringLiteral("/current/bin");
    EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()),
        current + QStringLiteral("/ombrix\n") + current + QStringLiteral("/ombrix\n") + current + QStringLiteral("/helper\n"));

    // Outside an install, the program file itself.
    QProcess built;
    start(built, BuildTree::built(QStringLiteral(UPDATE_HARNESS)), {QStringLiteral("--launchers")});
    ASSERT_TRUE(built.waitForFinished(Bounds::hangMs));
    EXPECT_TRUE(built.readAllStandardOutput().startsWith((BuildTree::built(QStringLiteral(UPDATE_HARNESS)) + u'\n').toUtf8()));
}
