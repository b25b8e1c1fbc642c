/*
 * Splits the text between the first filter's last "(" and last ")" at spaces; without such a pair
 * the whole filter is split.
 */
#include "Kelvane/app/dialogs/name_filters.h"

namespace NameFilters {

QStringList firstPatterns(const QStringList &filters)
{
    if (filters.isEmpty())
        return {};
    const QString &filter = filters.constFirst();
    const qsizetype open = filter.lastIndexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    return patterns.split(u' ', Qt::SkipEmptyParts);
}

} // namespace NameFilters
