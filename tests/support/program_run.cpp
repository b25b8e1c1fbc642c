/*
 * Starts the program under test with a prepared environment, waits for it within a time limit and
 * collects its exit state and output. The environment comes from childEnvironment(), which callers
 * can extend before passing it to runProgram().
 */
#include "tests/support/program_run.h"
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

QString programPath()
{
    const QString overridden = qEnvironmentVariable("OMBRIX_BINARY");
    return overridden.isEmpty() ? BuildTree::built(QStringLiteral(OMBRIX_BINARY_PATH)) : overridden;
}

QProcessEnvironment childEnvironment(const QString &runtimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sound server's socket lives in the parent's runtime folder.
    const QString pulseSocket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
    // The child gets a different runtime folder and could not find the socket there, so its
    // address is passed explicitly. A PULSE_SERVER that is already set wins.
    if (!environment.contains(QStringLiteral("PULSE_SERVER")) && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && QFile::exists(pulseSocket))
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + pulseSocket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

ProgramResult runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(programPath(), arguments);
    ProgramResult result;
    // A program that never started leaves the defaults: not finished, exit code -1, not crashed.
    if (!process.waitForStarted(Bounds::hangMs))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    // After the kill, the second wait lets the exit state and the remaining output be read. The
    // run then shows as unfinished and also as crashed.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

void giveClosedOutput(QProcess &process)
{
    // In the child, after Qt has set up its channels: only async-signal-safe calls.
    process.setChildProcessModifier([] {
        // Once the read end is closed, the descriptors copied from the write end lead to a pipe
        // without a reader: a write raises SIGPIPE, or fails with EPIPE where that signal is
        // ignored.
        int ends[2];
        if (::pipe(ends) != 0)
            ::_exit(126);
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    });
}
