#pragma once

#include "tests/support/bounds.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>
#include <string>

// How a program began, from its /proc/self/status.
struct StartedSignals
{
    quint64 ignored = 0; // SigIgn: bit n-1 for signal n
    quint64 blocked = 0; // SigBlk

    bool operator==(const StartedSignals &) const = default;
};

// For GoogleTest's messages: the signals by name.
void PrintTo(const StartedSignals &started, std::ostream *out);

// A program for a test's road to start, put where the test wants it under
// the name it wants (a file manager's program, "xdg-open" in a folder of
// PATH, a new version's "bin/ombrix"): a copy of the one the build made
// (tests/support/started_program_report.cpp). Every start records, beside
// the copy, its arguments and the signals it began with ignored and
// blocked.
class StartedProgram final
{
public:
    // Copies the program to `path`, making its folders.
    explicit StartedProgram(const QString &path);
    // The program started as `path`, a copy put there by other means (an
    // update's archive unpacked); nothing is copied.
    static StartedProgram startedAs(const QString &path);

    bool isValid() const { return m_valid; }
    const QString &path() const { return m_path; }

    // The arguments of every start, one each, in order.
    QStringList arguments() const;
    // What each start began with, in order.
    QList<StartedSignals> starts() const;
    // Until `count` starts were recorded; false after `timeoutMs`.
    bool waitForStarts(qsizetype count, int timeoutMs = Bounds::hangMs) const;

private:
    StartedProgram(const QString &path, bool valid);

    QString m_path;
    bool m_valid = false;
};

// This process with the signal state a program started for the user must
// not take over, for the life of the object: SIGINT and SIGTERM blocked in
// this thread (the diagnostic modes block them in every thread), SIGHUP
// ignored (as under nohup) and SIGPIPE ignored (as a libdbus built without
// MSG_NOSIGNAL leaves it, or a Python parent such as scripts/test-env).
// Put back afterwards. Main thread.
class SignalsNotToPassOn final
{
public:
    SignalsNotToPassOn();
    ~SignalsNotToPassOn();

    SignalsNotToPassOn(const SignalsNotToPassOn &) = delete;
    SignalsNotToPassOn &operator=(const SignalsNotToPassOn &) = delete;

private:
    sigset_t m_mask;
    struct sigaction m_hangUp;
    struct sigaction m_brokenPipe;
};
