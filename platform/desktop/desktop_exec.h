#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>

// Reads the Exec value of a desktop entry back into its arguments: the
// inverse of AutostartEntry::execValue. Any thread.
namespace DesktopExec {

// `exec` is the value as a desktop-entry reader gives it, with the general
// escapes (\s \n \t \r \\) already resolved. Only a literal command line
// reads: a field code (%f, %U, ...), a reserved character outside quotes, a
// quote left open or an escape the quoting rules do not know fails with a
// description for the log.
std::expected<QStringList, QString> arguments(QStringView exec);

// `text` with the general escapes of a desktop-entry value applied: \\ \n
// \t \r, and a leading space as \s.
QString escapedValue(const QString &text);

} // namespace DesktopExec
