#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Starting another program the way a launcher would: in a session of its
// own, no child of this process (nothing to reap; it outlives us), with
// every signal at its default disposition and none blocked. Exec keeps an
// ignored signal ignored and the mask as it is, so without this the
// programs would take over what this process was started with (SIGHUP
// ignored under nohup; SIGINT and SIGQUIT ignored when a session script
// started it in the background) and what it set itself (the diagnostic
// modes block SIGINT and SIGTERM). QProcess resets only SIGPIPE, and runs
// no step of ours in the child of a detached start. Any thread.
namespace DetachedProgram {

struct Command
{
    QString program; // a path, or a name looked up in the environment's PATH
    QStringList arguments {};
    QString workingDirectory {}; // empty: this process's
    std::optional<QProcessEnvironment> environment {}; // none: this process's
    bool inputFromNullDevice = false; // else it reads this process's standard input
};

// Starts `command` and returns once its program runs (its exec succeeded),
// else with the system's reason (no such program, a working folder that is
// not there).
std::expected<void, QString> start(const Command &command);

} // namespace DetachedProgram
