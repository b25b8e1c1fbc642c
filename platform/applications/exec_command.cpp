/*
 * Splits an Exec value into words, turns each word into a token and tests by these tokens whether
 * a process's argument list could have come from it. split() serves both parse(), which reads the
 * whole value and fails if token() rejects a word, and firstWord(), which stops after one.
 * matches() then walks the tokens over the arguments and asks fits() about literal or partly
 * literal words. The word and token lists keep one length, index for index, and from() relies on
 * that when it cuts both at one place.
 */
#include "platform/applications/exec_command.h"

#include <limits>
#include <utility>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// The words of an Exec value, at most `limit` of them; none when a quote is
// left open among those read.
std::optional<QStringList> split(const QString &exec, qsizetype limit)
{
    QStringList words;
    QString word;
    bool inWord = false;
    enum class Quote { none, double_, single } quote = Quote::none;
    // The limit is tested before each character. With limit 1 the loop ends at the blank closing
    // the first word, so a quote left open further on cannot make firstWord() fail.
    for (qsizetype i = 0; i < exec.size() && words.size() < limit; ++i) {
        const QChar c = exec[i];
        switch (quote) {
        case Quote::double_:
            // Inside double quotes a backslash goes only before the four listed characters: \$
            // gives $, while \n keeps both characters. The extra ++i steps over an escaped quote,
            // so it does not close the string.
            if (c == u'"')
                quote = Quote::none;
            else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1]))
                word.append(exec[++i]);
            else
                word.append(c);
            continue;
        case Quote::single:
            if (c == u'\'')
                quote = Quote::none;
            else
                word.append(c);
            continue;
        case Quote::none:
            break;
        }
        if (isBlank(c)) {
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
            continue;
        }
        // Set before looking for a quote, so that quotes with nothing between them still make a
        // word: a "" b gives three words, the middle one empty.
        inWord = true;
        if (c == u'"')
            quote = Quote::double_;
        else if (c == u'\'')
            quote = Quote::single;
        else if (c == u'\\' && i + 1 < exec.size())
            word.append(exec[++i]);
        else
            word.append(c);
    }
    if (quote != Quote::none)
        return std::nullopt;
    // The last word has no blank after it to close it, so it is added here.
    if (inWord && words.size() < limit)
        words.append(word);
    return words;
}

bool isDeprecatedCode(QChar code)
{
    return QStringView(u"dDnNvm").contains(code);
}

} // namespace

std::optional<ExecCommand> ExecCommand::parse(const QString &exec)
{
    const auto words = split(exec, std::numeric_limits<qsizetype>::max());
    if (!words || words->isEmpty())
        return std::nullopt;
    ExecCommand command;
    command.m_words = *words;
    for (const QString &word : *words) {
        // The first word goes through token() too, although matches() skips its token: this keeps
        // the two lists aligned.
        auto parsed = token(word);
        if (!parsed)
            return std::nullopt;
        command.m_tokens.push_back(std::move(*parsed));
    }
    return command;
}

QString ExecCommand::firstWord(const QString &exec)
{
    const auto words = split(exec, 1);
    return words && !words->isEmpty() ? words->front() : QString();
}

ExecCommand ExecCommand::from(qsizetype first) const
{
    ExecCommand command;
    command.m_words = m_words.mid(first);
    // Unlike mid() above, this iterator arithmetic needs `first` within the list. The token at
    // `first` becomes the one matches() pairs with argv[0].
    command.m_tokens.assign(m_tokens.begin() + first, m_tokens.end());
    return command;
}

std::optional<ExecCommand::Token> ExecCommand::token(const QString &word)
{
    using Kind = Token::Kind;
    // Only a word that is nothing but a code can vanish or stand for several arguments. "%%" and
    // unknown codes leave the switch and are settled by the loop below.
    if (word.size() == 2 && word[0] == u'%') {
        switch (word[1].unicode()) {
        case u'f':
        case u'u':
        case u'c':
        case u'k':
            return Token {Kind::upToOne, {}};
        case u'F':
        case u'U':
            return Token {Kind::any, {}};
        case u'i':
            return Token {Kind::icon, {}};
        default:
            if (isDeprecatedCode(word[1]))
                return Token {Kind::nothing, {}};
        }
    }
    // Within a word every code but the deprecated ones (which launchers
    // drop) leaves text no one can know in its place.
    QStringList pieces {QString()};
    // A filled code starts a new piece and a deprecated one adds nothing: "--file=%f.txt" gives
    // "--file=" and ".txt", "a%nb" gives "ab", and "100%%" gives "100%".
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] != u'%') {
            pieces.back().append(word[i]);
            continue;
        }
        if (++i == word.size())
            return std::nullopt;
        const QChar code = word[i];
        if (code == u'%')
            pieces.back().append(code);
        else if (QStringView(u"fFuUick").contains(code))
            pieces.append(QString());
        else if (!isDeprecatedCode(code))
            return std::nullopt;
    }
    return Token {Kind::word, pieces};
}

bool ExecCommand::fits(const Token &token, const QString &argument)
{
    const QStringList &pieces = token.pieces;
    if (pieces.size() == 1)
        return argument == pieces.front();
    if (!argument.startsWith(pieces.front()))
        return false;
    // Each middle piece takes its earliest place after the one before. That leaves the most room
    // for the rest, so no other placement needs trying.
    qsizetype at = pieces.front().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        const qsizetype found = argument.indexOf(pieces[i], at);
        if (found < 0)
            return false;
        at = found + pieces[i].size();
    }
    // The size test keeps the last piece from overlapping text already used: "ab%fba" does not fit
    // "aba", though that starts with "ab" and ends with "ba".
    return argument.size() - pieces.back().size() >= at && argument.endsWith(pieces.back());
}

bool ExecCommand::matches(const QStringList &commandLine) const
{
    if (commandLine.isEmpty() || m_tokens.empty())
        return false;
    // reach[j]: the words so far can stand for the arguments before j.
    const qsizetype count = commandLine.size();
    // For "app %F -x" and the arguments app, a, -x, reach starts as {1}, becomes {1, 2, 3} after
    // %F and {3} after "-x". 3 is the argument count, so it matches.
    std::vector<bool> reach(std::size_t(count + 1), false);
    reach[1] = true; // argv[0] is the first word
    for (std::size_t t = 1; t < m_tokens.size(); ++t) {
        const Token &token = m_tokens[t];
        std::vector<bool> next(reach.size(), false);
        bool seen = false;
        for (qsizetype j = 1; j <= count; ++j) {
            const std::size_t at = std::size_t(j);
            switch (token.kind) {
            case Token::Kind::word:
                if (reach[at] && j < count && fits(token, commandLine[j]))
                    next[at + 1] = true;
                break;
            case Token::Kind::upToOne:
                if (reach[at]) {
                    next[at] = true;
                    if (j < count)
                        next[at + 1] = true;
                }
                break;
            case Token::Kind::any:
                // Once one position is reachable, every later one is too, as the code may take any
                // number of arguments.
                seen = seen || reach[at];
                next[at] = seen;
                break;
            case Token::Kind::icon:
                if (reach[at]) {
                    next[at] = true;
                    // Both "--icon" and its value must exist, which also keeps at + 2 within the
                    // vector.
                    if (j + 1 < count && commandLine[j] == QStringLiteral("--icon"))
                        next[at + 2] = true;
                }
                break;
            case Token::Kind::nothing:
                next[at] = reach[at];
                break;
            }
        }
        reach = std::move(next);
    }
    // Arguments left over after the last token mean no match.
    return reach[std::size_t(count)];
}
