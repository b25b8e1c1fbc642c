#pragma once

#include "tests/support/child_process.h"
#include "tests/support/test_bus.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

// A desktop session of one test's own for the real program: a D-Bus session
// bus no other test or desktop uses, with the icon helper running on it as
// a login starts it. The program finds the helper there and starts none of
// its own, so its standard error holds its own lines alone, whatever ran
// before, and nothing it started outlives the test: the helper is ended
// when the session goes. Main thread.
class ProgramSession final
{
public:
    // `environment` is the program's (childEnvironment(), with its display
    // and home); the helper gets the same, but for the Qt platform, which a
    // login leaves unset.
    explicit ProgramSession(const QProcessEnvironment &environment);
    ~ProgramSession();

    ProgramSession(const ProgramSession &) = delete;
    ProgramSession &operator=(const ProgramSession &) = delete;

    // Empty when the bus and the helper run, else why they do not.
    const QString &failure() const { return m_failure; }

    // The program's environment in this session.
    const QProcessEnvironment &environment() const { return m_environment; }
    pid_t helperPid() const { return m_helper ? m_helper->pid() : 0; }

private:
    TestBus m_bus;
    QProcessEnvironment m_environment;
    std::unique_ptr<ChildProcess> m_helper;
    QString m_failure;
};
