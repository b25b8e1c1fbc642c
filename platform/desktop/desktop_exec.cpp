/*
 * Parses the Exec line of a desktop entry into an argument list, and escapes text for writing an
 * entry. Both readers go through split(), which cuts the line into words and resolves the quoting:
 * arguments() has it refuse field codes, while launchArguments() has it keep them in unquoted
 * words and then expands them from LaunchFields. An error in one word fails the whole line.
 * escapedValue() handles the other layer, the general escapes, which must already be undone in
 * what the readers are given.
 */
#include "platform/desktop/desktop_exec.h"

namespace {

// Characters an argument may hold only inside quotes.
bool isReserved(QChar c)
{
    return QStringView(u" \t\n\"'\\><~|&;$*?#`()").contains(c);
}

// Characters that take a backslash inside quotes.
bool isQuotedEscape(QChar c)
{
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// One word with its quoting resolved. `quoted` tells launchArguments() that a "%" in the text is
// literal: `"%%f"` yields the text `%f`, which must not be expanded.
struct Word
{
    QString text;
    bool quoted = false;
};

// The words of a command line. Quoted words never hold a field code ("%%"
// reads as "%"). Unquoted words keep their field codes as written when
// `keepFieldCodes` is set ("%%" too, for the expansion to read); otherwise
// a field code there fails as it does in quotes.
std::expected<QList<Word>, QString> split(QStringView exec, bool keepFieldCodes)
{
    QList<Word> result;
    qsizetype i = 0;
    const qsizetype size = exec.size();
    while (i < size) {
        // Only spaces separate words, and a run of them counts as one; a bare tab is a reserved
        // character and fails.
        if (exec[i] == u' ') {
            ++i;
            continue;
        }
        Word word;
        if (exec[i] == u'"') {
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar c = exec[i];
                if (c == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == u'\\') {
                    if (i + 1 == size || !isQuotedEscape(exec[i + 1]))
                        return std::unexpected(QStringLiteral("A backslash in quotes escapes no character that needs it."));
                    word.text += exec[i + 1];
                    i += 2;
                    continue;
                }
                if (c == u'`' || c == u'$')
                    return std::unexpected(QStringLiteral("A quoted argument holds an unescaped \"%1\".").arg(c));
                if (c == u'%') {
                    if (i + 1 == size || exec[i + 1] != u'%')
                        return std::unexpected(QStringLiteral("A quoted argument holds a field code."));
                    // Steps onto the second "%", which is then added below as the one literal
                    // sign.
                    ++i;
                }
                word.text += c;
                ++i;
            }
            if (!closed)
                return std::unexpected(QStringLiteral("A quoted argument has no closing quote."));
            // A word is quoted whole or not at all: `"a"b` fails here, and `a"b"` fails in the
            // other branch on the reserved quote.
            if (i < size && exec[i] != u' ')
                return std::unexpected(QStringLiteral("A quoted argument runs on after its closing quote."));
        } else {
            while (i < size && exec[i] != u' ') {
                const QChar c = exec[i];
                if (isReserved(c))
                    return std::unexpected(QStringLiteral("An unquoted argument holds the reserved character \"%1\".").arg(c));
                if (c == u'%') {
                    if (i + 1 == size)
                        return std::unexpected(QStringLiteral("The command ends in a lone \"%\"."));
                    if (keepFieldCodes) {
                        // The "%" and the character after it are taken as a pair, unchecked, so
                        // `%%f` stays "%%" and then "f". launchArguments() relies on this: a "%"
                        // that it reads as a code has a character after it.
                        word.text += c;
                        word.text += exec[i + 1];
                        i += 2;
                        continue;
                    }
                    if (exec[i + 1] != u'%')
                        return std::unexpected(QStringLiteral("The command holds a field code."));
                    ++i;
                }
                word.text += c;
                ++i;
            }
        }
        // A quoted `""` arrives here as an empty word and stays an argument of its own.
        result << word;
    }
    return result;
}

bool isFileCode(QChar code)
{
    return code == u'f' || code == u'F' || code == u'u' || code == u'U';
}

} // namespace

namespace DesktopExec {

std::expected<QStringList, QString> arguments(QStringView exec)
{
    // An empty line gives an empty list here, not an error as in launchArguments().
    const auto words = split(exec, false);
    if (!words)
        return std::unexpected(words.error());
    QStringList result;
    for (const Word &word : *words)
        result << word.text;
    return result;
}

std::expected<QStringList, QString> launchArguments(QStringView exec, const LaunchFields &fields)
{
    const auto words = split(exec, true);
    if (!words)
        return std::unexpected(words.error());
    QStringList result;
    int fileCodes = 0;
    for (const Word &word : *words) {
        if (word.quoted) {
            result << word.text;
            continue;
        }
        const QString &text = word.text;
        // The codes that stand only as a whole argument.
        if (text == u"%F" || text == u"%U") {
            ++fileCodes;
            result << fields.file;
            continue;
        }
        if (text == u"%i") {
            if (!fields.icon.isEmpty())
                result << QStringLiteral("--icon") << fields.icon;
            continue;
        }
        QString argument;
        // Tells an argument that is empty from one that is gone: `%c` with an empty name still
        // yields an empty argument, while `%d` alone yields none.
        bool literal = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'%') {
                argument += text[i];
                literal = true;
                continue;
            }
            // split() kept the codes in pairs, so this step past the "%" stays inside the text.
            const QChar code = text[++i];
            if (code == u'%') {
                argument += u'%';
                literal = true;
            } else if (code == u'f' || code == u'u') {
                ++fileCodes;
                argument += fields.file;
                literal = true;
            } else if (code == u'c') {
                argument += fields.name;
                literal = true;
            } else if (code == u'k') {
                argument += fields.desktopFile;
                literal = true;
            } else if (QStringView(u"dDnNvm").contains(code)) {
                // Deprecated: removed.
            } else if (isFileCode(code) || code == u'i') {
                // Of the file codes only %F and %U get this far, since %f and %u were handled
                // above: `--open=%f` expands, `--open=%F` fails.
                return std::unexpected(QStringLiteral("The field code \"%%1\" stands inside an argument.").arg(code));
            } else {
                return std::unexpected(QStringLiteral("The command holds the unknown field code \"%%1\".").arg(code));
            }
        }
        if (literal)
            result << argument;
    }
    if (fileCodes > 1)
        return std::unexpected(QStringLiteral("The command takes the file more than once."));
    // Tested before the file is appended; otherwise an empty line would give the file itself as
    // the program to run.
    if (result.isEmpty())
        return std::unexpected(QStringLiteral("The command is empty."));
    // An entry that names no place for the file gets it last, as the
    // desktops' own launchers do.
    if (fileCodes == 0)
        result << fields.file;
    return result;
}

QString escapedValue(const QString &text)
{
    // Each source character is handled once, so a backslash added for one escape is not escaped
    // again.
    QString result;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            result += QStringLiteral("\\\\");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        default:
            result += c;
        }
    }
    // Readers skip spaces after the "=", so a leading one is written as `\s`. One is enough, as it
    // ends the skipped run: two leading spaces become `\s` and a plain space.
    if (result.startsWith(u' '))
        result.replace(0, 1, QStringLiteral("\\s"));
    return result;
}

} // namespace DesktopExec
