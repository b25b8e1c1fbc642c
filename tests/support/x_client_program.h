#pragma once

#include "tests/support/child_process.h"

#include <QRect>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>

// A real X client made by others (xterm), started on $DISPLAY as a user
// starts it: the toolkit sets WM_CLIENT_MACHINE, WM_CLASS, WM_NAME and
// _NET_WM_PID the way it does for everyone. Killed when the object goes.
class XClientProgram final
{
public:
    struct Options
    {
        QString title = QStringLiteral("Third-party client");
        QRect frame {100, 100, 0, 0}; // position in pixels, size in character cells (columns, rows); 0: xterm's own
        QString background = QStringLiteral("#3366cc");
        // Started as a desktop launcher starts it from its desktop file
        // (GIO_LAUNCHED_DESKTOP_FILE and _PID), not from a shell.
        bool fromLauncher = false;
        // Started by a shell that runs the command line by name, as a
        // terminal or a menu that runs commands itself does: nothing names
        // its desktop file.
        bool fromShell = false;
        QString display {}; // ":N"; empty: $DISPLAY
    };

    explicit XClientProgram(const Options &options);
    ~XClientProgram();

    // Where the program is looked for; tests need it installed.
    static QString path();

    pid_t pid() const { return m_process ? m_process->pid() : 0; }
    // The mapped top-level window carrying the program's _NET_WM_PID, read
    // straight from the server; 0 when none appeared within 10 s.
    uint32_t window() const { return m_window; }
    // The window's inside on the screen, without its border.
    QRect frame() const { return m_frame; }

    // Ends the program now.
    void stop();

    // The mapped top-level window of any client `pid` on `display` (empty:
    // $DISPLAY), with its inside on the screen; {0, {}} when none appeared
    // within 10 s.
    static std::pair<uint32_t, QRect> waitForWindow(pid_t pid, const QString &display = {});

private:
    std::unique_ptr<ChildProcess> m_process;
    uint32_t m_window = 0;
    QRect m_frame;
};
