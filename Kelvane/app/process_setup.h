#pragma once

#include <QString>

#include <optional>

// What the process sets up before its QApplication exists.
namespace ProcessSetup {

// Qt Multimedia's FFmpeg backend unless the user chose one (the default
// backend crashes here); libav's messages and those of Qt and its plugins
// (qt.qpa.*, qt.multimedia.*, QML) go into the program's log categories
// instead of straight to standard error: libav's by their severity under
// Encoder or Storage, Qt's as debug messages of App, so a normal run keeps
// standard error to the program's own lines. Qt's critical and fatal
// messages are left as they are. Safe to call more than once.
void prepare();

// Why no QApplication can start with these arguments and this environment:
// the platform Qt will use is xcb (the default, or chosen by -platform or
// QT_QPA_PLATFORM) and no X display opens. One line for standard error;
// none when the display opens or another platform (offscreen...) is chosen.
std::optional<QString> displayProblem(int argc, char **argv);

} // namespace ProcessSetup
