#pragma once

#include "tests/support/child_process.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// A game the distribution installs in /usr/games (Chromium B.S.U.),
// started on $DISPLAY by its full path, as from a terminal: no launcher
// names its desktop entry. Windowed, small and silent, so it disturbs no
// other test's sound. Killed when the object goes.
class DistributionGame final
{
public:
    // Its arguments: windowed, silent, 640x480 ("--vidmode 0" is 512x384).
    static QStringList defaultArguments()
    {
        return {QStringLiteral("--window"), QStringLiteral("--vidmode"), QStringLiteral("1"), QStringLiteral("--noaudio")};
    }

    explicit DistributionGame(const QStringList &arguments = defaultArguments());
    ~DistributionGame();

    DistributionGame(const DistributionGame &) = delete;
    DistributionGame &operator=(const DistributionGame &) = delete;

    // The program; tests need it installed.
    static QString path() { return QStringLiteral("/usr/games/chromium-bsu"); }
    // Its desktop entry, as the package installs it (Exec=chromium-bsu).
    static QString desktopEntry() { return QStringLiteral("/usr/share/applications/chromium-bsu.desktop"); }
    static constexpr const char *name = "Chromium B.S.U.";

    pid_t pid() const { return m_process ? m_process->pid() : 0; }
    // Its mapped top-level window; 0 when none appeared within 10 s.
    uint32_t window() const { return m_window; }
    QRect frame() const { return m_frame; }

    // Ends the game now.
    void stop();

private:
    std::unique_ptr<ChildProcess> m_process;
    uint32_t m_window = 0;
    QRect m_frame;
};
