#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds that only keep a broken run from hanging the suite.
constexpr auto startLimit = Bounds::hang;
constexpr auto endLimit = Bounds::hang;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1000));
}

// The built program in a diagnostic mode, as a child with SIGINT and SIGTERM
// at their defaults (whatever this test inherited), standard output through
// a pipe and standard error into a file.
class ModeProcess final
{
public:
    ModeProcess(const QStringList &arguments, const QProcessEnvironment &environment, const QString &errorFile)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        m_output = pipe[0];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        const QByteArray errorPath = QFile::encodeName(errorFile);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        const QByteArray program = QFile::encodeName(programPath());
        std::vector<QByteArray> words {program};
        for (const QString &argument : arguments)
            words.push_back(argument.toUtf8());
        std::vector<QByteArray> entries;
        for (const QString &entry : environment.toStringList())
            entries.push_back(entry.toUtf8());
        const auto pointers = [](std::vector<QByteArray> &strings) {
            std::vector<char *> result;
            for (QByteArray &string : strings)
                result.push_back(string.data());
            result.push_back(nullptr);
            return result;
        };
        std::vector<char *> argv = pointers(words);
        std::vector<char *> envp = pointers(entries);
        if (posix_spawn(&m_pid, program.constData(), &actions, &attributes, argv.data(), envp.data()) != 0)
            m_pid = 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
    }

    ~ModeProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    ModeProcess(const ModeProcess &) = delete;
    ModeProcess &operator=(const ModeProcess &) = delete;

    pid_t pid() const { return m_pid; }

    // Reads standard output up to a line equal to `line`; false when the
    // output ends first or nothing comes within the limit.
    bool waitForLine(const QByteArray &line)
    {
        const auto deadline = Clock::now() + startLimit;
        while (Clock::now() < deadline) {
            for (qsizetype end = m_read.indexOf('\n'); end >= 0; end = m_read.indexOf('\n')) {
                const QByteArray next = m_read.left(end);
                m_read.remove(0, end + 1);
                if (next == line)
                    return true;
            }
            pollfd ready {m_output, POLLIN, 0};
            if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
                continue;
            char chunk[4096];
            const ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count <= 0)
                return false;
            m_read.append(chunk, count);
        }
        return false;
    }

    // Stops the child and waits until it is stopped; false when it ended instead.
    bool pause()
    {
        ::kill(m_pid, SIGSTOP);
        int status = 0;
        if (::waitpid(m_pid, &status, WUNTRACED) != m_pid)
            return false;
        if (WIFSTOPPED(status))
            return true;
        m_status = status;
        return false;
    }

    // The wait status once the child ended; none when it still runs at the
    // limit (it is killed then).
    std::optional<int> end()
    {
        const auto deadline = Clock::now() + endLimit;
        while (!m_status) {
            int status = 0;
            const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid)
                m_status = status;
            else if (ended < 0 || Clock::now() >= deadline)
                return std::nullopt;
            else
                ::poll(nullptr, 0, 5);
        }
        return m_status;
    }

    bool hasEnded()
    {
        int status = 0;
        if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
    QByteArray m_read;
    std::optional<int> m_status;
};

// Watches a folder for the diagnostic modes' files ("kelvane-…").
class FolderWatch final
{
public:
    FolderWatch(const QString &folder, std::uint32_t events)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), events);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // The name of the next "kelvane-" file an event reports; empty when the
    // child ends first or nothing comes within the limit.
    QString next(ModeProcess &child)
    {
        const auto deadline = Clock::now() + startLimit;
        while (Clock::now() < deadline && !child.hasEnded()) {
            if (m_pending.isEmpty()) {
                pollfd ready {m_fd, POLLIN, 0};
                if (::poll(&ready, 1, std::min(remainingMs(deadline), 50)) <= 0)
                    continue;
                alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
                const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
                for (ssize_t offset = 0; offset < count;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                    if (event->len > 0)
                        m_pending << QFile::decodeName(event->name);
                    offset += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            while (!m_pending.isEmpty()) {
                const QString name = m_pending.takeFirst();
                // A clip is written under a hidden name, then takes its own.
                if (name.startsWith(QStringLiteral("kelvane-")) || name.startsWith(QStringLiteral(".kelvane-")))
                    return name;
            }
        }
        return {};
    }

private:
    int m_fd;
    QStringList m_pending;
};

// What is in the folder, joined; empty when nothing is.
std::string entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).join(u' ').toStdString();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const char *signalName(int number)
{
    return number == SIGINT ? "SIGINT" : "SIGTERM";
}

struct ClipMoment
{
    int signal;
    std::uint32_t event; // the moment: the clip just created (being written) or closed after writing
    const char *name;
};

void PrintTo(const ClipMoment &moment, std::ostream *out)
{
    *out << moment.name;
}

class InterruptedSelfTest : public ::testing::TestWithParam<ClipMoment>
{
};

// The signal arrives while a clip exists, either half written or complete:
// the run removes it and still dies by that signal.
TEST_P(InterruptedSelfTest, RemovesItsClipsAndDiesByTheSignal)
{
    const ClipMoment moment = GetParam();
    QTemporaryDir runtime;
    QTemporaryDir temporary;
    QTemporaryDir logs;
    QProcessEnvironment environment = childEnvironment(runtime.path());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());

    FolderWatch watch(temporary.path(), moment.event);
    ModeProcess child({QStringLiteral("--self-test")}, environment, logs.filePath(QStringLiteral("stderr")));
    ASSERT_GT(child.pid(), 0);

    // Held still while the clip is there, so the signal surely meets it.
    QString clip;
    for (;;) {
        const QString name = watch.next(child);
        ASSERT_FALSE(name.isEmpty()) << "the self-test made no clip before it ended";
        ASSERT_TRUE(child.pause()) << "the self-test ended";
        if (QFile::exists(temporary.filePath(name))) {
            clip = name;
            break;
        }
        ::kill(child.pid(), SIGCONT);
    }
    ::kill(child.pid(), moment.signal);
    ::kill(child.pid(), SIGCONT);

    const std::optional<int> status = child.end();
    ASSERT_TRUE(status.has_value()) << "the self-test did not end after " << signalName(moment.signal);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == moment.signal)
        << "wait status " << *status << " after " << signalName(moment.signal) << " at " << clip.toStdString();
    EXPECT_EQ(entries(temporary.path()), "") << "signalled at " << clip.toStdString();
    EXPECT_EQ(contents(logs.filePath(QStringLiteral("stderr"))), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(SignalsAndMoments, InterruptedSelfTest,
    ::testing::Values(ClipMoment {SIGINT, IN_CREATE, "SigintWhileWriting"}, ClipMoment {SIGTERM, IN_CREATE, "SigtermWhileWriting"},
        ClipMoment {SIGINT, IN_CLOSE_WRITE, "SigintAfterWriting"}, ClipMoment {SIGTERM, IN_CLOSE_WRITE, "SigtermAfterWriting"}),
    [](const ::testing::TestParamInfo<ClipMoment> &info) { return std::string(info.param.name); });

// The modes that create no files still end by the signal, with the usual status.
TEST(InterruptedCaptureModes, DieByTheSignalOnceRunning)
{
    OMBRIX_REQUIRE(missingX11);
    OMBRIX_REQUIRE(missingPulseAudio);
    struct Case
    {
        const char *mode;
        QByteArray running; // the line printed once the streams run
        int signal;
    };
    const Case cases[] = {
        {"--audio-test", "second  buffers  samples", SIGINT},
        {"--pipeline-test", "second  video  delivered  inBuffer  dropped  rejected", SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir runtime;
        QTemporaryDir temporary;
        QTemporaryDir logs;
        QProcessEnvironment environment = childEnvironment(runtime.path());
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        ModeProcess child({QString::fromUtf8(c.mode)}, environment, logs.filePath(QStringLiteral("stderr")));
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.waitForLine(c.running));
        ::kill(child.pid(), c.signal);

        const std::optional<int> status = child.end();
        ASSERT_TRUE(status.has_value()) << "did not end after " << signalName(c.signal);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
        EXPECT_EQ(entries(temporary.path()), "");
        EXPECT_EQ(contents(logs.filePath(QStringLiteral("stderr"))), QByteArray());
    }
}

} // namespace
