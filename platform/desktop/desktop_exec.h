#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>

// Reads the Exec value of a desktop entry back into its arguments: the
// inverse of AutostartEntry::execValue, and the command that opens a file
// in an application. Any thread.
namespace DesktopExec {

// What the field codes of an Exec value stand for when it opens a file.
struct LaunchFields
{
    QString file {}; // the local file's absolute path
    QString name {}; // %c: the entry's Name
    QString icon {}; // %i: the entry's Icon; empty: none
    QString desktopFile {}; // %k: where the entry is
};

// `exec` is the value as a desktop-entry reader gives it, with the general
// escapes (\s \n \t \r \\) already resolved. Only a literal command line
// reads: a field code (%f, %U, ...), a reserved character outside quotes, a
// quote left open or an escape the quoting rules do not know fails with a
// description for the log.
std::expected<QStringList, QString> arguments(QStringView exec);

// The program and its arguments that open `fields.file`, each argument
// whole (nothing is ever read by a shell): %f %u %F %U give the file's path
// (one file; paths are what every launcher may pass for local files), %i
// "--icon <Icon>" or nothing, %c the name, %k the entry's path, %% a "%";
// the deprecated codes go. Without a file code the file comes last. Fails
// on what arguments() refuses but field codes, on an unknown field code,
// %F %U or %i inside an argument, or the file taken twice.
std::expected<QStringList, QString> launchArguments(QStringView exec, const LaunchFields &fields);

// `text` with the general escapes of a desktop-entry value applied: \\ \n
// \t \r, and a leading space as \s.
QString escapedValue(const QString &text);

} // namespace DesktopExec
