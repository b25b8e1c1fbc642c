/*
 * Turns the text of a desktop entry into a table of raw strings and reads typed values out of it.
 * read() loads the file within the size limit and hands it to parse(), which goes through the
 * lines once, tracking which group it is in, and gives up on the whole file at the first line it
 * cannot accept. The accessors look up the raw string and resolve its escapes on each call, since
 * a list treats an escaped semicolon differently from a plain string. None of them changes the
 * table.
 */
#include "platform/applications/desktop_entry.h"

#include "platform/applications/bounded_file.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

// ASCII only on purpose: QChar's own letter test would also accept letters of other scripts.
bool isKeyCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// "Key" or "Key[locale]", the locale of letters, digits and _ . @ -.
bool isValidKey(QStringView key)
{
    const qsizetype bracket = key.indexOf(u'[');
    const QStringView base = bracket < 0 ? key : key.left(bracket);
    if (base.isEmpty() || !std::all_of(base.begin(), base.end(), isKeyCharacter))
        return false;
    if (bracket < 0)
        return true;
    // The shortest valid rest is "[x]", three characters. "Name[]" leaves 6 - 4 = 2 and is
    // refused; "Name[de]" leaves 4, and the locale is the 4 - 2 = 2 characters between the
    // brackets.
    if (!key.endsWith(u']') || key.size() - bracket < 3)
        return false;
    const QStringView locale = key.mid(bracket + 1, key.size() - bracket - 2);
    return std::all_of(locale.begin(), locale.end(), [](QChar c) { return isKeyCharacter(c) || c == u'_' || c == u'.' || c == u'@'; });
}

QString unescape(QStringView raw, bool keepSemicolonEscape)
{
    QString result;
    result.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (c != u'\\' || i + 1 == raw.size()) {
            result.append(c);
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case u's':
            result.append(u' ');
            break;
        case u'n':
            result.append(u'\n');
            break;
        case u't':
            result.append(u'\t');
            break;
        case u'r':
            result.append(u'\r');
            break;
        case u'\\':
            result.append(u'\\');
            break;
        case u';':
            // list() splits after unescaping, so for it the backslash stays as the mark that this
            // semicolon does not end an element.
            if (keepSemicolonEscape)
                result.append(u'\\');
            result.append(u';');
            break;
        // An unknown escape is no error: both characters are kept.
        default:
            result.append(u'\\');
            result.append(next);
        }
    }
    return result;
}

// The locale's parts: language, country, modifier (the encoding is dropped).
struct LocaleParts
{
    QString language, country, modifier;
};

LocaleParts split(const QString &locale)
{
    QString rest = locale;
    LocaleParts parts;
    // The parts are cut from the end forwards, so each search sees only what is left:
    // "de_AT.UTF-8@euro" gives the modifier "euro", then drops ".UTF-8", then gives the country
    // "AT" and the language "de".
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
        parts.modifier = rest.mid(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(u'.'); dot >= 0)
        rest.truncate(dot);
    if (const qsizetype underscore = rest.indexOf(u'_'); underscore >= 0) {
        parts.country = rest.mid(underscore + 1);
        rest.truncate(underscore);
    }
    parts.language = rest;
    return parts;
}

} // namespace

std::expected<DesktopEntry, DesktopEntry::Error> DesktopEntry::read(const QString &path)
{
    const auto bytes = BoundedFile::read(path, sizeLimit);
    if (!bytes)
        return std::unexpected(bytes.error() == BoundedFile::Error::tooLarge ? Error::tooLarge : Error::unreadable);
    return parse(*bytes);
}

std::expected<DesktopEntry, DesktopEntry::Error> DesktopEntry::parse(const QByteArray &bytes)
{
    // Checked here as well as in read(), because parse() can be called with bytes that did not
    // come from a file.
    if (bytes.size() > sizeLimit)
        return std::unexpected(Error::tooLarge);
    // Must come before the conversion: fromUtf8() replaces invalid sequences silently, and the
    // damage could no longer be seen.
    if (bytes.contains('\0') || !QByteArrayView(bytes).isValidUtf8())
        return std::unexpected(Error::notText);

    DesktopEntry entry;
    enum class Place { beforeGroups, mainGroup, otherGroup } place = Place::beforeGroups;
    const QString text = QString::fromUtf8(bytes);
    // The lines are views into `text`, which has to outlive the loop; what is stored in the entry
    // is copied with toString().
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return std::unexpected(Error::malformed);
            const bool isMain = line == u"[Desktop Entry]";
            // Only blank lines and comments may stand before the main group.
            if (place == Place::beforeGroups && !isMain)
                return std::unexpected(Error::malformed);
            if (place != Place::beforeGroups && isMain)
                return std::unexpected(Error::malformed); // the group twice
            place = isMain ? Place::mainGroup : Place::otherGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Covers a line without "=" (-1) and one with an empty key (0). It runs before other
        // groups are skipped, so such a line in an action's group also makes the file malformed;
        // the key's characters are checked in the main group only.
        if (place == Place::beforeGroups || equals <= 0)
            return std::unexpected(Error::malformed);
        if (place == Place::otherGroup)
            continue;
        const QStringView key = line.left(equals).trimmed();
        if (!isValidKey(key))
            return std::unexpected(Error::malformed);
        // The first of repeated keys holds, as in the reference readers.
        const QString name = key.toString();
        // Only the first "=" separates, so "Exec=env A=1 app" stores "env A=1 app" under "Exec".
        if (!entry.m_values.contains(name))
            entry.m_values.insert(name, line.mid(equals + 1).trimmed().toString());
    }
    // Reached without a group by an empty file or one that holds nothing but comments.
    if (place == Place::beforeGroups)
        return std::unexpected(Error::malformed);
    return entry;
}

std::optional<QString> DesktopEntry::string(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return unescape(*it, false);
}

std::optional<QString> DesktopEntry::localeString(const QString &key) const
{
    return localeString(key, currentLocale());
}

std::optional<QString> DesktopEntry::localeString(const QString &key, const QString &locale) const
{
    const LocaleParts parts = split(locale);
    QStringList candidates;
    // With no language, as for the "C" locale, there are no candidates and the plain key is used
    // directly.
    if (!parts.language.isEmpty()) {
        if (!parts.country.isEmpty() && !parts.modifier.isEmpty())
            candidates << parts.language + u'_' + parts.country + u'@' + parts.modifier;
        if (!parts.country.isEmpty())
            candidates << parts.language + u'_' + parts.country;
        if (!parts.modifier.isEmpty())
            candidates << parts.language + u'@' + parts.modifier;
        // The order runs from most to least specific: "de_AT@euro" tries de_AT@euro, de_AT,
        // de@euro and de, and then falls back to the key without a locale.
        candidates << parts.language;
    }
    for (const QString &candidate : candidates) {
        // A translation that is present but empty counts as found and ends the search.
        if (auto value = string(key + u'[' + candidate + u']'))
            return value;
    }
    return string(key);
}

QStringList DesktopEntry::list(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return {};
    QStringList result;
    QString current;
    const QString raw = unescape(*it, true);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // Tested before the bare semicolon, which would otherwise split the element: "a\;b;c;"
        // gives "a;b" and "c".
        if (raw[i] == u'\\' && i + 1 < raw.size() && raw[i + 1] == u';') {
            current.append(u';');
            ++i;
        } else if (raw[i] == u';') {
            result.append(current);
            current.clear();
        } else {
            current.append(raw[i]);
        }
    }
    // "a;b" and "a;b;" give the same two elements, while "a;;b" keeps an empty one in the middle.
    if (!current.isEmpty())
        result.append(current); // the closing ";" is optional
    return result;
}

bool DesktopEntry::boolean(const QString &key) const
{
    // A missing key compares unequal and so reads as false. The match is exact: "True" and "1" are
    // false too.
    return string(key) == QStringLiteral("true");
}

QString DesktopEntry::currentLocale()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty())
            continue;
        // The first variable that is not empty decides, even when it means no language: LC_ALL=C
        // with LANG=de_DE.UTF-8 gives an empty locale, not German.
        if (value == QStringLiteral("C") || value.startsWith(QStringLiteral("C.")) || value == QStringLiteral("POSIX"))
            return {};
        return value;
    }
    return {};
}
