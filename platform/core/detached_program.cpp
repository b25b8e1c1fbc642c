#include "platform/core/detached_program.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A list of strings as exec takes it, made before the fork: after it only
// async-signal-safe calls run, so nothing may allocate.
class CStrings
{
public:
    explicit CStrings(std::vector<QByteArray> values)
        : m_values(std::move(values))
    {
        for (QByteArray &value : m_values)
            m_pointers.push_back(value.data());
        m_pointers.push_back(nullptr);
    }

    char *const *data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_values;
    std::vector<char *> m_pointers;
};

// What the new program's process does between fork and exec.
struct ChildPlan
{
    char *const *argv;
    char *const *envp;
    const char *workingDirectory; // null: stay
    bool inputFromNullDevice;
    int report; // write end: an errno when the program did not start
};

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString resolved(const QString &program, const QProcessEnvironment &environment)
{
    if (program.contains(u'/'))
        return QDir(QDir::currentPath()).absoluteFilePath(program);
    QStringList folders;
    for (const QString &folder : environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(program, folders);
}

// Exec keeps an ignored signal ignored and the mask as it is. Caught ones
// would be reset there anyway; resetting them here too keeps a signal that
// comes before the exec from running this process's handlers in the copy.
// SIGKILL, SIGSTOP and the C library's own signals refuse, as they may.
void defaultSignals()
{
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void failChild(int report, int error)
{
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked copy of this process: async-signal-safe calls only.
// The copy leads a session of its own and forks the program's process,
// which init adopts once the copy has left.
[[noreturn]] void runChild(const ChildPlan &plan)
{
    defaultSignals();
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0)
        failChild(plan.report, errno);
    if (program > 0)
        ::_exit(0);
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0)
        failChild(plan.report, errno);
    if (plan.inputFromNullDevice) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || (input != STDIN_FILENO && ::dup2(input, STDIN_FILENO) < 0))
            failChild(plan.report, errno);
        if (input != STDIN_FILENO)
            ::close(input);
    }
    ::execve(plan.argv[0], plan.argv, plan.envp);
    failChild(plan.report, errno);
}

} // namespace

namespace DetachedProgram {

std::expected<void, QString> start(const Command &command)
{
    const QProcessEnvironment environment = command.environment.value_or(QProcessEnvironment::systemEnvironment());
    const QString program = resolved(command.program, environment);
    if (program.isEmpty())
        return std::unexpected(systemText(ENOENT));

    std::vector<QByteArray> arguments {QFile::encodeName(program)};
    for (const QString &argument : command.arguments)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<QByteArray> variables;
    for (const QString &variable : environment.toStringList())
        variables.push_back(QFile::encodeName(variable));
    const CStrings argv(std::move(arguments));
    const CStrings envp(std::move(variables));
    const QByteArray workingDirectory = QFile::encodeName(command.workingDirectory);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(systemText(errno));
    const ChildPlan plan {
        .argv = argv.data(),
        .envp = envp.data(),
        .workingDirectory = workingDirectory.isEmpty() ? nullptr : workingDirectory.constData(),
        .inputFromNullDevice = command.inputFromNullDevice,
        .report = report[1],
    };
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        runChild(plan);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return std::unexpected(systemText(forkError));
    }

    // The pipe closes at the program's exec, or brings the reason it failed.
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (got == sizeof error)
        return std::unexpected(systemText(error));
    if (got != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::unexpected(QStringLiteral("The program did not start."));
    return {};
}

} // namespace DetachedProgram
