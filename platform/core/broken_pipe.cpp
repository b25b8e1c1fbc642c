/*
 * Installs an empty process-wide SIGPIPE handler; SA_RESTART lets system calls that support it
 * resume after the signal.
 */
#include "platform/core/broken_pipe.h"

#include <csignal>

namespace {

void onBrokenPipe(int)
{ }

} // namespace

namespace BrokenPipe {

void failWritesInstead()
{
    struct sigaction action
    {
    };
    action.sa_handler = onBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace BrokenPipe
