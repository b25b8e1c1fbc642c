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

} // namespace

namespace DesktopExec {

std::expected<QStringList, QString> arguments(QStringView exec)
{
    QStringList result;
    qsizetype i = 0;
    const qsizetype size = exec.size();
    while (i < size) {
        if (exec[i] == u' ') {
            ++i;
            continue;
        }
        QString argument;
        if (exec[i] == u'"') {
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
                    argument += exec[i + 1];
                    i += 2;
                    continue;
                }
                if (c == u'`' || c == u'$')
                    return std::unexpected(QStringLiteral("A quoted argument holds an unescaped \"%1\".").arg(c));
                if (c == u'%') {
                    if (i + 1 == size || exec[i + 1] != u'%')
                        return std::unexpected(QStringLiteral("A quoted argument holds a field code."));
                    ++i;
                }
                argument += c;
                ++i;
            }
            if (!closed)
                return std::unexpected(QStringLiteral("A quoted argument has no closing quote."));
            if (i < size && exec[i] != u' ')
                return std::unexpected(QStringLiteral("A quoted argument runs on after its closing quote."));
        } else {
            while (i < size && exec[i] != u' ') {
                const QChar c = exec[i];
                if (isReserved(c))
                    return std::unexpected(QStringLiteral("An unquoted argument holds the reserved character \"%1\".").arg(c));
                if (c == u'%') {
                    if (i + 1 == size || exec[i + 1] != u'%')
                        return std::unexpected(QStringLiteral("The command holds a field code."));
                    ++i;
                }
                argument += c;
                ++i;
            }
        }
        result << argument;
    }
    return result;
}

QString escapedValue(const QString &text)
{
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
    if (result.startsWith(u' '))
        result.replace(0, 1, QStringLiteral("\\s"));
    return result;
}

} // namespace DesktopExec
