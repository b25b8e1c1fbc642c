#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the process sets up before its QApplication exists.
namespace ProcessSetup {

// Remembers the user's environment (UserEnvironment) before it sets its
// own variables: Qt Multimedia's FFmpeg backend unless the user chose one
// (the default backend crashes here); libav's messages and those of Qt and its plugins
// (qt.qpa.*, qt.multimedia.*, QML) go into the program's log categories
// instead of straight to standard error: libav's by their severity under
// Encoder or Storage, Qt's as debug messages of App, so a normal run keeps
// standard error to the program's own lines. Qt's critical and fatal
// messages are left as they are. Safe to call more than once.
void prepare();

// Why no QApplication can start with these arguments and this environment,
// as one line for standard error: none of the platforms Qt would try (by
// -platform, QT_QPA_PLATFORM, or the default: xcb, or wayland then xcb in a
// Wayland session) can start, because its plugin is not installed or, for
// xcb, no X display opens. None when one of them can (offscreen needs
// nothing).
std::optional<QString> displayProblem(int argc, char **argv);

// When Qt's connection to the X server breaks (the server went away, as at
// every logout), Qt logs it and calls exit(1) under objects that are still
// alive. Seen in that message instead, on the main thread: one line is
// logged, `lastWork` (if any) runs, and the process ends with status 1
// without running exit handlers. Replaces the previous work; empty clears it.
void setDisplayLossWork(std::function<void()> lastWork);

} // namespace ProcessSetup
