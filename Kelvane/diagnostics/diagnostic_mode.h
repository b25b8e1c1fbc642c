#pragma once

#include <QString>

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
// diagnostics (libav, libva, Qt) are silenced first.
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

} // namespace DiagnosticMode
