#pragma once

#include "Kelvane/capture/replay_snapshot.h"
#include "Kelvane/clips/clip_writer.h"

#include <QString>

#include <expected>
#include <functional>
#include <string_view>

// The frame shared by the command-line diagnostic modes: output rules, the
// blocked main thread, the check line and the exit status.
namespace DiagnosticMode {

enum class Output {
    unbuffered, // lines reach a pipe at once, even if the process is killed
    buffered, // flushed when the process exits
};

// Runs `body` on a worker thread while the main thread waits on a
// semaphore, then ends the process with the status `body` returned. Nothing
// in `body` may need the main thread. Standard error stays empty: library
// diagnostics (libav, libva, Qt) are silenced first. SIGINT and SIGTERM
// remove the mode's temporary clips, then end the process by that signal.
[[noreturn]] void runAndExit(Output output, std::function<int()> body);

// Silences libav, libva and Qt messages for the rest of the process.
void quietStandardError();

// Writes one report line: the text and a line feed.
void printLine(std::string_view text);
void printLine(const QString &text);

// The self-test's check line: "[  ok  ] name — detail" or "[ FAIL ] name",
// counting the failures.
class Checks final
{
public:
    void check(const QString &name, bool passed, const QString &detail = {});
    int failureCount() const { return m_failures; }

    // The line check() prints, without its line feed.
    static QString line(const QString &name, bool passed, const QString &detail);

private:
    int m_failures = 0;
};

// Temporary clip names: "<temp dir>/<prefix><UUID>.mp4".
inline constexpr std::string_view selfTestPrefix = "kelvane-selftest-";
inline constexpr std::string_view audioPrefix = "kelvane-audio-";
inline constexpr std::string_view untimedPrefix = "kelvane-untimed-";
QString temporaryClipPath(std::string_view prefix);

// Writes a clip to a temporary path, registered so that a run ended by
// SIGINT or SIGTERM removes it too. Once such a signal is ending the run,
// it waits for that end instead of writing.
std::expected<void, ClipWriter::WriterError> writeTemporaryClip(const ReplaySnapshot &snapshot, const QString &path);

// Removes a clip writeTemporaryClip() made; a failure is ignored.
void removeTemporaryClip(const QString &path);

} // namespace DiagnosticMode
