#pragma once

// What a write to a closed connection does to the process.
namespace BrokenPipe {

// From now on a write to a socket or pipe whose other end is gone fails
// with EPIPE instead of ending the process with SIGPIPE. libxcb writes to
// the X socket without MSG_NOSIGNAL, so a logout during a save, or a log
// reader that went away, would otherwise end the program before it can
// finish the clip. A no-op handler, not SIG_IGN: exec resets a caught
// signal but keeps an ignored one. The programs this process starts get
// the default from DetachedProgram all the same, whatever replaced this
// handler meanwhile (a libdbus built without MSG_NOSIGNAL ignores SIGPIPE
// as its first connection opens).
// Call once, first thing in main; process-wide, any thread.
void failWritesInstead();

} // namespace BrokenPipe
