#include "tests/support/child_process.h"
#include "tests/support/bounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

std::vector<char *> pointers(std::vector<QByteArray> &strings)
{
    std::vector<char *> result;
    for (QByteArray &string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildProcess::ChildProcess(const Options &options)
{
    const QByteArray program = QFile::encodeName(options.program);
    std::vector<QByteArray> arguments {options.argv0.isEmpty() ? program : options.argv0.toUtf8()};
    for (const QString &argument : options.arguments)
        arguments.push_back(argument.toUtf8());
    std::vector<QByteArray> environment;
    for (const QString &entry : options.environment)
        environment.push_back(entry.toUtf8());
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. A process
        // group of its own, so what it starts in turn ends with it.
        ::setpgid(0, 0);
        if (options.user
            && (::setresgid(*options.user, *options.user, *options.user) != 0
                || ::setresuid(*options.user, *options.user, *options.user) != 0))
            ::_exit(126);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return;
    m_pid = pid;
    ::setpgid(pid, pid); // either of the two calls may come first

    // Wait until the child runs the program, not the copy of this one.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    const QString wanted = QFileInfo(options.runs.isEmpty() ? options.program : options.runs).canonicalFilePath();
    // The kernel switches the executable before it lays out the new
    // arguments and environment, so also wait until both are the child's own.
    // A program a shell execs gets the environment in the shell's order, and
    // arguments of its own: there, arguments laid out are all it can show.
    const bool direct = options.runs.isEmpty();
    const QByteArray firstEntry = options.environment.isEmpty() || !direct ? QByteArray() : options.environment.front().toUtf8();
    const QByteArray ownArgv0 = direct ? arguments.front() : QByteArray();
    const auto startsWith = [pid](const char *file, const QByteArray &prefix, bool orAnything) {
        if (prefix.isEmpty() && !orAnything)
            return true;
        QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
        if (!proc.open(QIODevice::ReadOnly))
            return false;
        const QByteArray content = proc.readAll();
        return prefix.isEmpty() ? !content.isEmpty() : content.startsWith(prefix + '\0');
    };
    const auto environmentReady = [&] { return startsWith("environ", firstEntry, false) && startsWith("cmdline", ownArgv0, true); };
    // A fork of a sanitized test program is slow under load. A child that
    // could not run the program has ended: nothing more to wait for.
    const auto ended = [pid] {
        siginfo_t info {};
        return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    for (const auto until = std::chrono::steady_clock::now() + Bounds::hang; std::chrono::steady_clock::now() < until;) {
        if ((QFileInfo(exe).symLinkTarget() == wanted && environmentReady()) || ended())
            break;
        QThread::msleep(2);
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    // The group, while the child is not yet reaped: its id is still ours.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

QString ChildProcess::copyProgram(const QString &source, const QString &directory, const QString &name)
{
    QDir().mkpath(directory);
    const QString path = directory + u'/' + name;
    QFile::remove(path);
    if (!QFile::copy(source, path))
        return {};
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return path;
}
