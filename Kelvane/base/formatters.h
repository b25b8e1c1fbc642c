#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

// Shared text formatters. Deterministic and independent of the system
// locale, so the same value always reads the same in every window.
namespace Formatters {

// "%d:%02d" minutes and seconds, rounded half away from zero, with no hour
// field (3725 s reads "62:05"). "--:--" for values that are negative, not
// finite, or beyond 1e9 s (too large to be a real duration).
QString duration(double seconds);

// A byte count in decimal units KB, MB or GB only (file count style):
// "Zero KB", "340 KB", "1.5 MB", "2.34 GB". Never plain bytes: a small
// non-zero file reads "1 KB".
QString fileSize(std::int64_t bytes);

// A clip's date with relative wording: "Today at 5:43 PM",
// "Yesterday at 9:05 AM", else "Dec 14, 2026 at 5:43 PM", in the local time
// zone. `now` decides what today is.
QString clipTimestamp(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTime());

// The local time of day with hour, minute and second in `locale`'s own
// format ("3:04:05 PM" in US English, "15:04:05" in German): the one text
// here that follows the locale, the application's default unless given.
QString clockTime(const QDateTime &date, const QLocale &locale = QLocale());

// A date with its month abbreviated and no weekday, then the short time of
// day, in `locale`'s own formats and the local time zone: "Dec 14, 2026,
// 5:43 PM" in US English, "14. Dez. 2026, 17:43" in German. Follows the
// locale, as clockTime does.
QString abbreviatedDateTime(const QDateTime &date, const QLocale &locale = QLocale());

// Outside text (a name) on one line: line breaks and tabs become spaces,
// so a name cannot stretch a row or push the rest of a label out of sight.
QString oneLine(QString text);

} // namespace Formatters
