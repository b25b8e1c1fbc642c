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

QString abbreviatedDateFormat(const QLocale &locale);

// The C locale means none was chosen: the texts' own US English then.
QLocale shownLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// Up to `decimals` fraction digits in `locale`'s digits and separators,
// trailing zeros dropped.
QString trimmedNumber(double value, int decimals, const QLocale &locale)
{
    QString text = locale.toString(value, 'f', decimals);
    const QString point = locale.decimalPoint();
    if (decimals > 0 && text.contains(point)) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero))
            text.chop(zero.size());
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

} // namespace

QString fileSize(std::int64_t bytes, const QLocale &given)
{
    const QLocale locale = shownLocale(given);
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    const double magnitude = std::fabs(static_cast<double>(bytes));

    // Rounding may carry a value into the next unit (999,999 bytes is 1 MB).
    const double kb = std::max(1.0, std::round(magnitude / 1e3));
    if (kb < 1000)
        return sign + trimmedNumber(kb, 0, locale) + QStringLiteral(" KB");
    const double mb = std::round(magnitude / 1e5) / 10;
    if (mb < 1000)
        return sign + trimmedNumber(mb, 1, locale) + QStringLiteral(" MB");
    return sign + trimmedNumber(magnitude / 1e9, 2, locale) + QStringLiteral(" GB");
}

QString clipTimestamp(const QDateTime &date, const QDateTime &now, const QLocale &given)
{
    const QLocale locale = shownLocale(given);
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), locale.timeFormat(QLocale::ShortFormat));

    QString day;
    if (local.date() == today)
        day = QStringLiteral("Today");
    else if (local.date() == today.addDays(-1))
        day = QStringLiteral("Yesterday");
    else
        day = locale.toString(local.date(), abbreviatedDateFormat(locale));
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

QString isolated(const QString &text)
{
    QString kept;
    kept.reserve(text.size() + 2);
    bool needsIsolation = false;
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirLRE:
        case QChar::DirRLE:
        case QChar::DirLRO:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            needsIsolation = true;
            continue;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
            needsIsolation = true;
            break;
        default:
            break;
        }
        // The implicit marks (LRM, RLM, ALM) steer their neighbours too.
        if (c == QChar(0x200E) || c == QChar(0x200F) || c == QChar(0x061C)) {
            needsIsolation = true;
            continue;
        }
        kept.append(c);
    }
    if (!needsIsolation)
        return text;
    return QChar(0x2068) + kept + QChar(0x2069);
}

QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return isolated(text);
}

} // namespace Formatters
