/*
 * Cuts texts at whole characters and reduces them to a form in which titles compare equal.
 */
#include "Kelvane/games/game_text.h"

#include <QTextBoundaryFinder>

namespace GameText {

// A count of zero or less gives an empty text.
QString firstCharacters(const QString &text, int count)
{
    if (text.size() <= count)
        return text; // fewer code units than wanted is fewer characters too
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = boundaries.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QString key(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // White space before the first word is dropped, and a trailing run has no later
            // character to write it out: " A  B " becomes "a b".
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace)
            result.append(u' ');
        pendingSpace = false;
        result.append(c);
    }
    return result.toLower();
}

} // namespace GameText
