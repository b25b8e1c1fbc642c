#pragma once

#include <QString>

// The desktop clipboard as the clip library uses it. Main thread only; needs
// a QGuiApplication.
namespace Clipboard {

// Replaces the clipboard's contents with one file: its file URL (as
// text/uri-list, so file managers paste the file) and its path as plain
// text. False when the clipboard did not take it.
bool copyFile(const QString &path);

// A count of the clipboard's changes seen by this process, ours and other
// programs' alike. Compare two readings to learn whether the clipboard
// changed in between.
int changeCount();

} // namespace Clipboard
