#pragma once

#include <QString>

// Text rules shared by game detection: names and titles come from windows
// and files, so they are compared by keys and cut at whole characters.
namespace GameText {

// Names and titles shown for a game are cut to this many characters.
inline constexpr int nameLimit = 160;

// The first `count` user-perceived characters (grapheme clusters), so a cut
// never splits a letter from its accent or a surrogate pair.
QString firstCharacters(const QString &text, int count);

// The words of a text (split at any white space), joined by single spaces,
// in lower case: how titles are compared.
QString key(const QString &text);

// Whether `lowered` equals one of the entries of a table of lower-case texts.
template<typename Table> bool contains(const Table &table, const QString &lowered)
{
    const QByteArray utf8 = lowered.toUtf8();
    for (const auto &entry : table) {
        if (utf8 == QByteArray(entry.data(), qsizetype(entry.size())))
            return true;
    }
    return false;
}

} // namespace GameText
