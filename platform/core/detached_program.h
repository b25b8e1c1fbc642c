#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Starting another program the way a launcher would: in a session of its
// own, no child of this process (nothing to reap; it outlives us), with
// every signal at its default disposition and none blocked. This process's
// own signal state stays here: libdbus ignores SIGPIPE once a bus
// connection opens, the diagnostic modes block SIGINT and SIGTERM, and
// exec keeps both an ignored signal and the mask. QProcess keeps the mask
// and every ignored signal but SIGPIPE, and runs no child-side step for a
// detached start, so every program this process starts is started here.
// Any thread.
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
