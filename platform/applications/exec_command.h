#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A desktop entry's Exec value as launchers run it: words split at
// unquoted blanks, quoting undone ("..." with \" \` \$ \\ inside, '...' and
// a backslash outside as a shell reads them), each field code standing for
// the arguments a launch puts in its place. What tells apart entries that
// run one program with different arguments. Any thread.
class ExecCommand final
{
public:
    // None when the value is malformed: no word, a quote left open, a field
    // code no launcher knows, or a "%" ending a word.
    static std::optional<ExecCommand> parse(const QString &exec);

    // The first word alone, quoting undone and field codes as written;
    // empty when there is none or its quote is left open. What follows it
    // is not read.
    static QString firstWord(const QString &exec);

    // The words, quoting undone; field codes are still in them as written.
    const QStringList &words() const { return m_words; }

    // The command from word `first` on: the words before it (a wrapper's,
    // "env SDL_VIDEODRIVER=x11") dropped. `first` is less than words().size().
    ExecCommand from(qsizetype first) const;

    // Whether a process with `commandLine` (argv[0] first) could have been
    // started by this command. argv[0] stands for the first word whatever
    // it says (a bare name, a path, a name of the launcher's); the other
    // arguments are the other words in order, each field code standing for
    // what a launch makes of it: %f %u %c %k at most one argument, %F %U
    // any number, %i none or "--icon" and one more, the deprecated codes
    // none; a word with a code inside it is one argument with any text in
    // the code's place. False for an empty command line (one not known).
    bool matches(const QStringList &commandLine) const;

private:
    struct Token
    {
        enum class Kind {
            word, // one argument; see pieces
            upToOne, // %f %u %c %k
            any, // %F %U
            icon, // %i
            nothing, // %d %D %n %N %v %m
        };
        Kind kind = Kind::word;
        // The literal text around the places a field code fills with any
        // text: one piece is a word to be equal to.
        QStringList pieces;
    };

    static std::optional<Token> token(const QString &word);
    static bool fits(const Token &token, const QString &argument);

    QStringList m_words;
    std::vector<Token> m_tokens; // one per word
};
