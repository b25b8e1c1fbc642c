/*
 * Writes a replay length in seconds as text, long or compact, choosing the form by the value's
 * range and its remainder modulo 60.
 */
#include "Kelvane/base/capture_values.h"

#include <algorithm>
#include <cmath>

QString ReplayDuration::label() const
{
    const int s = rawValue;
    if (s >= -59 && s <= 59)
        return QStringLiteral("%1 seconds").arg(s);
    if (s % 60 != 0)
        return QStringLiteral("%1 min %2 sec").arg(s / 60).arg(s % 60);
    // Only whole minutes get this far, so within 60 to 119 just 60 itself is singular.
    const bool singular = s >= 60 && s <= 119;
    return QStringLiteral("%1 minute%2").arg(s / 60).arg(singular ? QString() : QStringLiteral("s"));
}

QString ReplayDuration::shortLabel() const
{
    const int s = rawValue;
    if (s <= 119)
        return QStringLiteral("%1s").arg(s);
    if (s % 60 == 0)
        return QStringLiteral("%1m").arg(s / 60);
    return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
}
