/*
 * Brings up a session in the constructor: the private bus first, then the helper on it, then a
 * wait until the helper owns its bus name. The first step that fails records its reason and ends
 * the setup, so callers check failure() before starting the program with environment().
 */
#include "tests/support/program_session.h"

#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "theme/dock_icon_message.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QTest>

ProgramSession::ProgramSession(const QProcessEnvironment &environment)
    : m_environment(environment)
{
    if (!m_bus.failure().isEmpty()) {
        m_failure = QStringLiteral("no bus of its own: ") + m_bus.failure();
        return;
    }
    // Set before the helper's environment is copied from this one, so that program and helper meet
    // on the same bus.
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());

    // The helper as a login starts it: installed beside the program, with no
    // Qt platform set (it then draws offscreen).
    QProcessEnvironment helperEnvironment = m_environment;
    helperEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString program = QFileInfo(programPath()).absolutePath() + QStringLiteral("/KelvaneDockTile");
    m_helper = std::make_unique<ChildProcess>(
        ChildProcess::Options {.program = program, .arguments = {}, .environment = helperEnvironment.toStringList()});
    if (m_helper->pid() <= 0) {
        m_failure = QStringLiteral("the icon helper %1 did not start").arg(program);
        return;
    }
    QDBusConnection observer = m_bus.connect();
    // Comparing process ids makes sure that the name belongs to this very helper. A running
    // process alone is not enough, since the program looks for the helper on the bus.
    const bool owned = QTest::qWaitFor(
        [&] { return observer.interface()->servicePid(DockIconMessage::helperIdentifier()).value() == uint(m_helper->pid()); },
        Bounds::hangMs);
    m_bus.disconnect(observer);
    if (!owned)
        m_failure = QStringLiteral("the icon helper never took its bus name");
}

ProgramSession::~ProgramSession()
{
    m_helper.reset(); // killed and reaped
}
