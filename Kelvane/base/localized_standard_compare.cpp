/*
 * Compares two strings by walking both in step, one run of digits or non-digits at a time, until a
 * pair of runs differs. Two digit runs compare by value, every other pair through the collator.
 * When all paired runs tie, the string with text left over sorts last.
 */
#include "Kelvane/base/localized_standard_compare.h"

#include <QCollator>
#include <QStringView>

namespace {

qsizetype runEnd(QStringView text, qsizetype start)
{
    const bool digits = text[start].isDigit();
    qsizetype end = start + 1;
    while (end < text.size() && text[end].isDigit() == digits)
        ++end;
    return end;
}

int compareNumbers(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    // With leading zeros gone, more digits means a larger value, so "9" sorts before "10". Nothing
    // is converted to an integer, so long runs cannot overflow; "007" and "7" tie.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    // Each thread builds its own collator on its first call, so none is shared.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const QStringView left(a);
    const QStringView right(b);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const qsizetype iEnd = runEnd(left, i);
        const qsizetype jEnd = runEnd(right, j);
        const QStringView leftRun = left.sliced(i, iEnd - i);
        const QStringView rightRun = right.sliced(j, jEnd - j);
        int result = 0;
        if (leftRun.front().isDigit() && rightRun.front().isDigit())
            result = compareNumbers(leftRun, rightRun);
        else
            result = collator.compare(leftRun, rightRun);
        if (result != 0)
            return result < 0 ? -1 : 1;
        i = iEnd;
        j = jEnd;
    }
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
}
