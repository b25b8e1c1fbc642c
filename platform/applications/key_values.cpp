/*
 * Reads KeyValues text by recursive descent and looks up entries in the result. parse() checks
 * size and bytes, then a Parser moves a single position through the text: entries() reads keys and
 * values with token() and calls itself for each group. The nested call leaves the position just
 * past the closing brace, where the outer one goes on. An error at any depth is passed up and
 * discards all that was read.
 */
#include "platform/applications/key_values.h"

#include <QByteArrayView>

namespace {

class Parser
{
public:
    explicit Parser(const QByteArray &text)
        : m_text(text)
    { }

    std::expected<std::vector<KeyValues>, KeyValues::Error> entries(int depth)
    {
        // The top level has depth 0, so 32 groups may nest and the 33rd fails. This bounds the
        // recursion, and with it the stack.
        if (depth > KeyValues::depthLimit)
            return std::unexpected(KeyValues::Error::tooDeep);
        std::vector<KeyValues> result;
        while (true) {
            skipSpaceAndComments();
            if (atEnd()) {
                if (depth > 0)
                    return std::unexpected(KeyValues::Error::malformed); // a group left open
                return result;
            }
            // The call that reads a group also consumes its closing brace. At depth 0 there is no
            // group to close.
            if (peek() == '}') {
                if (depth == 0)
                    return std::unexpected(KeyValues::Error::malformed);
                ++m_position;
                return result;
            }
            KeyValues entry;
            auto key = token();
            if (!key)
                return std::unexpected(KeyValues::Error::malformed);
            entry.key = *key;
            skipSpaceAndComments();
            skipCondition();
            if (atEnd())
                return std::unexpected(KeyValues::Error::malformed);
            if (peek() == '{') {
                ++m_position;
                auto children = entries(depth + 1);
                if (!children)
                    return std::unexpected(children.error());
                entry.isGroup = true;
                entry.children = std::move(*children);
            } else {
                // token() gives none at a brace, so a key directly followed by "}" fails here.
                auto value = token();
                if (!value)
                    return std::unexpected(KeyValues::Error::malformed);
                entry.value = *value;
                skipSpaceAndComments();
                skipCondition();
            }
            result.push_back(std::move(entry));
        }
    }

private:
    bool atEnd() const { return m_position >= m_text.size(); }
    char peek() const { return m_text[m_position]; }

    void skipSpaceAndComments()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++m_position;
            } else if (c == '/' && m_position + 1 < m_text.size() && m_text[m_position + 1] == '/') {
                while (!atEnd() && peek() != '\n')
                    ++m_position;
            } else {
                break;
            }
        }
    }

    // Platform conditions such as [$WIN32] after a key or value carry no data.
    void skipCondition()
    {
        if (atEnd() || peek() != '[')
            return;
        const qsizetype close = m_text.indexOf(']', m_position);
        if (close < 0 || m_text.indexOf('\n', m_position) < close)
            return;
        m_position = close + 1;
        // Leaves the position at the next meaningful character, which the callers look at straight
        // away.
        skipSpaceAndComments();
    }

    std::optional<QString> token()
    {
        // Callers have skipped blanks already, so past this test an unquoted word has at least one
        // character. Each entry thus moves the position on and the loop in entries() ends.
        if (atEnd() || peek() == '{' || peek() == '}')
            return std::nullopt;
        QByteArray bytes;
        if (peek() == '"') {
            ++m_position;
            while (true) {
                if (atEnd())
                    return std::nullopt; // an unterminated string
                const char c = m_text[m_position++];
                if (c == '"')
                    break;
                if (c == '\\' && !atEnd()) {
                    const char escaped = m_text[m_position++];
                    bytes.append(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped);
                    continue;
                }
                bytes.append(c);
            }
        } else {
            // "//" is not looked for here: within an unquoted word it is ordinary text.
            while (!atEnd()) {
                const char c = peek();
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == '"')
                    break;
                bytes.append(c);
                ++m_position;
            }
        }
        // Decoded only once complete, so multi-byte characters stay whole. The delimiters are
        // ASCII and cannot occur inside such a character in UTF-8.
        return QString::fromUtf8(bytes);
    }

    // A reference, so the text must outlive the parser; parse() uses the parser only within its
    // own call.
    const QByteArray &m_text;
    qsizetype m_position = 0;
};

} // namespace

std::expected<std::vector<KeyValues>, KeyValues::Error> KeyValues::parse(const QByteArray &text)
{
    if (text.size() > sizeLimit)
        return std::unexpected(Error::tooLarge);
    if (text.contains('\0') || !QByteArrayView(text).isValidUtf8())
        return std::unexpected(Error::malformed);
    return Parser(text).entries(0);
}

const KeyValues *KeyValues::find(const QString &wanted) const
{
    // With duplicate keys the first in file order wins.
    for (const KeyValues &child : children) {
        if (child.key.compare(wanted, Qt::CaseInsensitive) == 0)
            return &child;
    }
    return nullptr;
}

QString KeyValues::text(const QString &wanted) const
{
    const KeyValues *entry = find(wanted);
    // A missing entry, a group and an empty value look alike here; a caller that must tell them
    // apart uses find().
    return entry && !entry->isGroup ? entry->value : QString();
}
