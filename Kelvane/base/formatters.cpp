#include "Kelvane/base/formatters.h"

#include <QLocale>

#include <cmath>

namespace Formatters {

QString duration(double seconds)
{
    // Beyond 1e9 s the rounded value would no longer fit the integer below.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return QStringLiteral("--:--");
    const auto whole = static_cast<long long>(std::round(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

namespace {

// Up to `decimals` fraction digits, trailing zeros dropped.
QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

} // namespace

QString fileSize(std::int64_t bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    const double magnitude = std::fabs(static_cast<double>(bytes));

    // Rounding may carry a value into the next unit (999,999 bytes is 1 MB).
    const double kb = std::max(1.0, std::round(magnitude / 1e3));
    if (kb < 1000)
        return sign + trimmedNumber(kb, 0) + QStringLiteral(" KB");
    const double mb = std::round(magnitude / 1e5) / 10;
    if (mb < 1000)
        return sign + trimmedNumber(mb, 1) + QStringLiteral(" MB");
    return sign + trimmedNumber(magnitude / 1e9, 2) + QStringLiteral(" GB");
}

QString clipTimestamp(const QDateTime &date, const QDateTime &now)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = english.toString(local.time(), QStringLiteral("h:mm AP"));

    QString day;
    if (local.date() == today)
        day = QStringLiteral("Today");
    else if (local.date() == today.addDays(-1))
        day = QStringLiteral("Yesterday");
    else
        day = english.toString(local.date(), QStringLiteral("MMM d, yyyy"));
    return day + QStringLiteral(" at ") + time;
}

QString clockTime(const QDateTime &date, const QLocale &locale)
{
    // The long time format is the one with seconds; its time zone is left
    // out (quoted literal text kept as it is).
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        kept += c;
    }
    // What held the zone goes with it: "(t)", "[t]", ", t".
    kept.remove(QStringLiteral("()"));
    kept.remove(QStringLiteral("[]"));
    kept = kept.trimmed();
    while (kept.endsWith(u',') || kept.endsWith(u' '))
        kept.chop(1);
    return locale.toString(date.toLocalTime().time(), kept);
}

namespace {

// The long date format without its weekday and with the month's name
// abbreviated; quoted literal text is kept as it is.
QString abbreviatedDateFormat(const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    bool droppedWeekday = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            kept += c;
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (!quoted && i + run < format.size() && format[i + run] == c)
            ++run;
        if (!quoted && c == u'd' && run >= 3) {
            droppedWeekday = true;
        } else if (!quoted && c == u'M' && run >= 4) {
            droppedWeekday = false;
            kept += QStringLiteral("MMM");
        } else if (droppedWeekday && !quoted && (c == u',' || c == u' ')) {
            // The separator that followed the weekday.
        } else {
            droppedWeekday = false;
            kept += format.mid(i, run);
        }
        i += run;
    }
    kept = kept.trimmed();
    while (kept.endsWith(u','))
        kept = kept.chopped(1).trimmed();
    return kept;
}

} // namespace

QString abbreviatedDateTime(const QDateTime &date, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));
}

QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

} // namespace Formatters
