#include "tests/support/distribution_game.h"

#include "tests/support/x_client_program.h"

#include <tuple>

DistributionGame::DistributionGame(const QStringList &arguments)
{
    // The user's own PATH has the games folder; the program under test may
    // not. The session bus is the test's: without one the game's libraries
    // would start a bus of their own through dbus-launch, which outlives it.
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QStringList environment {QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY"),
        QStringLiteral("HOME=") + qEnvironmentVariable("HOME"),
        QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + (bus.isEmpty() ? QStringLiteral("disabled:") : bus)};
    m_process
        = std::make_unique<ChildProcess>(ChildProcess::Options {.program = path(), .arguments = arguments, .environment = environment});
    if (pid() > 0)
        std::tie(m_window, m_frame) = XClientProgram::waitForWindow(pid());
}

DistributionGame::~DistributionGame()
{
    stop();
}

void DistributionGame::stop()
{
    if (m_process)
        m_process->stop();
}
