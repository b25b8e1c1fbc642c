#pragma once

#include <QProcessEnvironment>

// The environment the user started this process with, before the process
// set anything of its own (QT_MEDIA_BACKEND and the like): the one a
// program started for the user (a player chosen to open a clip) gets, so it
// runs as it would from the user's desktop, not under this program's
// settings. Any thread.
namespace UserEnvironment {

// Keeps the environment as it is now; only the first call counts. Called
// before the process changes its own environment.
void remember();

// The environment remembered, or where nothing was, the current one; less
// what names this process's own launch (its startup notification, which a
// program started later must not complete).
QProcessEnvironment get();

} // namespace UserEnvironment
