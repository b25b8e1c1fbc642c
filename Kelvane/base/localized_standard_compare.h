#pragma once

#include <QString>

// The ordering file browsers use for names: case-insensitive, text compared
// by the user's locale, and runs of digits compared by their value
// ("app 2" < "App 9" < "App 10"). Negative, zero or positive like strcmp.
// Callable from any thread.
int localizedStandardCompare(const QString &a, const QString &b);
