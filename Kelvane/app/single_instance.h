#pragma once

#include <span>
#include <string>
#include <string_view>

// One running copy of the application per user session. The first copy
// holds an advisory lock on "<runtime dir>/<bundle id>.lock" and writes its
// process id there; the lock dies with the process, so a crash leaves
// nothing stale behind. Without XDG_RUNTIME_DIR the lock lives in
// "<TMPDIR or /tmp>/ombrix-<uid>", a folder of the user's own with mode 0700.
namespace SingleInstance {

// Returns when this copy may go on; ends the process with status 0 when
// another copy runs and this one was not started with "--relaunched". A
// relaunched copy asks the older copy to terminate (SIGTERM, only when it
// runs as this user from this executable) and waits up to 3 s for it, or
// for as long as the older copy is still finishing a clip (`setSaving`).
// When it starts beside a copy that lingers, it takes the lock over as soon
// as that copy lets it go.
void enforce(std::span<char *const> arguments);

// Marks that this copy is writing a clip: it then holds a second lock,
// "<lock>.saving", which a relaunched copy honours by waiting instead of
// starting beside a copy that has not finished its clip.
void setSaving(bool saving);

// True while some copy holds the saving lock.
bool isSavingElsewhere();

// The lock file's path; empty when there is no runtime directory and the
// temporary folder's "ombrix-<uid>" is not a private folder of this user
// (then the rule is skipped, with a warning).
std::string lockPath();

// True when `pid` runs as this user from the same executable as this
// process, or from another version of it in the same install. Checked right before any signal, so a reused process id is
// never signalled.
bool isSameProgram(int pid);

} // namespace SingleInstance
