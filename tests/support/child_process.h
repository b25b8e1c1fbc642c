#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

// A real process for tests that look at processes: `program` (a copy of
// sleep under a chosen name, for example) run with a chosen argv[0],
// arguments and environment, as this user or another one, in a process
// group of its own. It is killed, with what it started in its group, and
// reaped when the object goes.
class ChildProcess final
{
public:
    struct Options
    {
        QString program = QStringLiteral("/bin/sleep");
        QString argv0 {}; // empty: the program's path
        QStringList arguments {QStringLiteral("300")};
        QStringList environment {}; // "NAME=value"; the child gets only these
        std::optional<uid_t> user {}; // another user (root only)
        QString runs {}; // the program the child ends up running; empty: `program`
    };

    explicit ChildProcess(const Options &options);
    ~ChildProcess();

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // 0 when the process could not be started.
    pid_t pid() const { return m_pid; }

    // Ends the process now and waits for it.
    void stop();

    // A copy of `source` at `directory`/`name`, executable; its path.
    static QString copyProgram(const QString &source, const QString &directory, const QString &name);

private:
    pid_t m_pid = 0;
};
