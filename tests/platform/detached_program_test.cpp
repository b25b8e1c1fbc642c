/*
 * Starts small programs through DetachedProgram and compares what they saw of their surroundings
 * with what was asked for. The fixture writes a shell script that records its folder, parent,
 * session, environment and input in a state file next to itself, and waitForState polls for that
 * file and parses it. As the program is no child of the test, files are the way its results come
 * back, and an old state file has to be removed before the next start. Further tests cover the
 * error texts of failed starts and the signal state a program begins with.
 */
#include "platform/core/detached_program.h"

#include "tests/support/bounds.h"
#include "tests/support/started_program.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace {

// Writes, once it ran, what it began in to "<its path>.state", one line
// each: working folder, parent, session, $OMBRIX_PROBE, standard input.
const QByteArray reporter = "#!/bin/sh\n"
                            "{ printf '%s\\n' \"$PWD\" \"$PPID\"; cut -d' ' -f6 /proc/$$/stat;\n"
                            "  printf '%s\\n' \"${OMBRIX_PROBE-unset}\" \"$(readlink /proc/$$/fd/0)\"; } > \"$0.part\"\n"
                            "mv \"$0.part\" \"$0.state\"\n";

// readlink writes no terminating zero, so the length it returns bounds the string. A failed call
// gives -1 and thus a null string.
QString linkTarget(const char *link)
{
    char target[4096];
    const ssize_t size = ::readlink(link, target, sizeof target);
    return size > 0 ? QString::fromLocal8Bit(target, size) : QString();
}

// The fields follow the order of the lines the script prints, which waitForState relies on.
struct State
{
    QString workingDirectory;
    qint64 parent = 0;
    qint64 session = 0;
    QString probe;
    QString input;
};

class DetachedProgramTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so tests can count on an executable
    // script.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(writeTestFile(program(), reporter));
        ASSERT_TRUE(QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QString program() const { return folder.filePath(QStringLiteral("bin/reporter")); }

    std::optional<State> waitForState() const
    {
        // The script writes to a .part file and renames it when done, so once this path exists its
        // content is complete.
        const QString path = program() + QStringLiteral(".state");
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(path); }, Bounds::hangMs))
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Five lines that each end in a newline split into six parts, the last one empty.
        if (lines.size() < 5)
            return std::nullopt;
        return State {lines[0], lines[1].toLongLong(), lines[2].toLongLong(), lines[3], lines[4]};
    }

    QTemporaryDir folder;
};

} // namespace

// Started in its own session, adopted by another process than this one, in
// the folder, environment and input asked for.
TEST_F(DetachedProgramTest, TheProgramRunsOnItsOwnAsAsked)
{
    // The space in the name shows that the path is passed on whole.
    const QString work = folder.filePath(QStringLiteral("work folder"));
    ASSERT_TRUE(QDir().mkpath(work));
    QProcessEnvironment given;
    given.insert(QStringLiteral("OMBRIX_PROBE"), QStringLiteral("given"));
    // The script's own folder lets the bare name be found; the system folders are there for cut,
    // readlink and mv, which the script calls.
    given.insert(QStringLiteral("PATH"), QFileInfo(program()).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
    // Differs from the value in the given environment, so the probe tells an inherited environment
    // ("own") from a replaced one ("given").
    const ScopedEnvironment own {{"OMBRIX_PROBE", "own"}};
    const QString ownInput = linkTarget("/proc/self/fd/0");

    const struct
    {
        const char *what;
        DetachedProgram::Command command;
        QString workingDirectory;
        QString probe;
        QString input;
    } cases[] = {
        {"as it is", {.program = program()}, QDir::currentPath(), QStringLiteral("own"), ownInput},
        {"in a folder, an environment and input of its own, found in that environment's PATH",
            {.program = QStringLiteral("reporter"), .workingDirectory = work, .environment = given, .inputFromNullDevice = true}, work,
            QStringLiteral("given"), QStringLiteral("/dev/null")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the second case could read the state left by the first.
        QFile::remove(program() + QStringLiteral(".state"));
        const auto started = DetachedProgram::start(c.command);
        ASSERT_TRUE(started.has_value()) << started.error().toStdString();
        const std::optional<State> state = waitForState();
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->workingDirectory, c.workingDirectory);
        EXPECT_NE(state->parent, qint64(::getpid())) << "no child of this process";
        // Session 0 stands for the caller, so this compares with the session of the test itself.
        EXPECT_NE(state->session, qint64(::getsid(0)));
        EXPECT_EQ(state->probe, c.probe);
        EXPECT_EQ(state->input, c.input);
    }
}

TEST_F(DetachedProgramTest, WhatDoesNotStartSaysWhy)
{
    // Never given the execute permission that SetUp adds to the script.
    const QString notExecutable = folder.filePath(QStringLiteral("bin/plain"));
    ASSERT_TRUE(writeTestFile(notExecutable, "#!/bin/sh\n"));
    // The script exists, but not in the only folder this PATH names, so the search has to fail.
    QProcessEnvironment elsewhere;
    elsewhere.insert(QStringLiteral("PATH"), folder.filePath(QStringLiteral("nowhere")));
    const struct
    {
        const char *what;
        DetachedProgram::Command command;
        QString error;
    } cases[] = {
        {"no such program", {.program = folder.filePath(QStringLiteral("bin/missing"))}, QStringLiteral("No such file or directory")},
        {"a name not in the environment's PATH", {.program = QStringLiteral("reporter"), .environment = elsewhere},
            QStringLiteral("No such file or directory")},
        {"not executable", {.program = notExecutable}, QStringLiteral("Permission denied")},
        {"a working folder that is not there", {.program = program(), .workingDirectory = folder.filePath(QStringLiteral("nowhere"))},
            QStringLiteral("No such file or directory")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = DetachedProgram::start(c.command);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
    }
    // The last case names a program that could run, so a start that merely dropped the missing
    // folder would leave a state file.
    EXPECT_FALSE(QFileInfo::exists(program() + QStringLiteral(".state"))) << "the program ran after all";
}

// Nothing of this process's signal state reaches the program: every signal
// it ignores, caught or blocks, ordinary or real-time.
TEST_F(DetachedProgramTest, TheProgramBeginsWithDefaultSignalsAndNoneBlocked)
{
    const StartedProgram started(folder.filePath(QStringLiteral("bin/started")));
    ASSERT_TRUE(started.isValid());
    const SignalsNotToPassOn parent;
    struct sigaction ignore
    {
    };
    // An exec resets caught signals to their defaults but keeps ignored ones ignored and the
    // blocked mask as it is. Ignored and blocked signals therefore reach the new program unless
    // the start resets them.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction quit, realTime;
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &quit), 0);
    ASSERT_EQ(sigaction(SIGRTMAX, &ignore, &realTime), 0);
    sigset_t more, before;
    sigemptyset(&more);
    sigaddset(&more, SIGUSR1);
    sigaddset(&more, SIGRTMIN);
    // Changes the mask of the calling thread, so the start has to happen on this same thread to be
    // tested against it.
    pthread_sigmask(SIG_BLOCK, &more, &before);

    const auto result = DetachedProgram::start({.program = started.path(), .arguments = {QStringLiteral("a b")}});

    // The test's own signal state is restored before the result is checked, as a failing ASSERT
    // returns at once.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGRTMAX, &realTime, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().toStdString();
    ASSERT_TRUE(started.waitForStarts(1));
    // The space shows that the argument arrives as one, not split as a shell would do.
    EXPECT_EQ(started.arguments(), QStringList {QStringLiteral("a b")});
    EXPECT_EQ(started.starts(), QList<StartedSignals> {StartedSignals {}});
}
