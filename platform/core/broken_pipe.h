#pragma once

// What a write to a closed connection does to the process.
namespace BrokenPipe {

// From now on a write to a socket or pipe whose other end is gone fails
// with EPIPE instead of ending the process with SIGPIPE. libxcb writes to
// the X socket without MSG_NOSIGNAL, so a logout during a save, or a log
// reader that went away, would otherwise end the program before it can
// finish the clip. libdbus ignores SIGPIPE over this handler once a bus
// connection opens, and an ignored signal survives exec: the programs this
// process starts get the default back from DetachedProgram, not from here.
// Call once, first thing in main; process-wide, any thread.
void failWritesInstead();

} // namespace BrokenPipe
