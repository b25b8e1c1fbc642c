#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>

// Shared text formatters. Sizes and dates follow the user's locale (the
// application's default, unless one is given); without one chosen (the C
// locale) they read in US English. Durations and the names of files do
// not follow it.
namespace Formatters {

// "%d:%02d" minutes and seconds, rounded half away from zero, with no hour
// field (3725 s reads "62:05"). "--:--" for values that are negative, not
// finite, or beyond 1e9 s (too large to be a real duration).
QString duration(double seconds);

// A byte count in decimal units KB, MB or GB only (file count style):
// "Zero KB", "340 KB", "1.5 MB", "2.34 GB" ("1,5 MB" in German). Never
// plain bytes: a small non-zero file reads "1 KB".
QString fileSize(std::int64_t bytes, const QLocale &locale = QLocale());

// A clip's date with relative wording: "Today at 5:43 PM",
// "Yesterday at 9:05 AM", else "Dec 14, 2026 at 5:43 PM" (the date
// abbreviated and the short time in `locale`'s formats: "14. Dez. 2026 at
// 17:43" in German), in the local time zone. `now` decides what today is.
QString clipTimestamp(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTime(), const QLocale &locale = QLocale());

// The local time of day with hour, minute and second in `locale`'s own
// format ("3:04:05 PM" in US English, "15:04:05" in German): the one text
// here that follows the locale, the application's default unless given.
QString clockTime(const QDateTime &date, const QLocale &locale = QLocale());

// A date with its month abbreviated and no weekday, then the short time of
// day, in `locale`'s own formats and the local time zone: "Dec 14, 2026,
// 5:43 PM" in US English, "14. Dez. 2026, 17:43" in German. Follows the
// locale, as clockTime does.
QString abbreviatedDateTime(const QDateTime &date, const QLocale &locale = QLocale());

// Outside text (a name) isolated from the text around it, so its direction
// cannot reorder what is shown: its own bidirectional controls (embeddings,
// overrides, isolates, marks) are removed and the rest is wrapped in
// FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE. "evil\u202Egnp.mp4"
// reads "evilgnp.mp4", never "evilpng.mp4". Text without right-to-left
// letters or controls reads the same either way and is returned unchanged.
// For showing only: the name on disk stays as it is.
QString isolated(const QString &text);

// Outside text (a name) on one line and isolated: line breaks and tabs
// become spaces, so a name cannot stretch a row or push the rest of a label
// out of sight.
QString oneLine(QString text);

} // namespace Formatters
