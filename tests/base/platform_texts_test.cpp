// The texts that named macOS: one table, and no other text of the program
// still names it.
#include "Kelvane/base/platform_texts.h"
#include "tests/support/build_tree.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// Words that name macOS or its parts, beyond the table's own originals: its
// applications and services, the Wine wrapper made for it, its permission
// and bundle words, its key symbols (also as escapes), and the developer's
// note that named its capture session. ("menu-bar" alone is an identifier.)
const QRegularExpression macWords(QStringLiteral("\\bMacs?\\b|macOS|Finder|System Settings|Screen Recording|[Mm]enu bar|\\bDock\\b|"
                                                 "ScreenCaptureKit|Privacy & Security|Apple|AirDrop|\\bMessages\\b|Whisky|Accessibility|"
                                                 "window server|\\bBundle\\b|Recorded grant|fullscreen Spaces|[Mm]enu-bar(?!$)|"
                                                 "still pending|input session|[\u2318\u2325\u21E7\u2303]|\\\\u(2318|2325|21[eE]7|2303)"));

// Steps back over blanks and looks at the character before them. In "is on. Screen Recording" that
// is the full stop, so the phrase starts a sentence; the start of the text and a newline count as
// well, but no other punctuation does.
bool startsSentence(const QString &text, qsizetype at)
{
    qsizetype before = at;
    while (before > 0 && text[before - 1] == u' ')
        --before;
    return before == 0 || text[before - 1] == u'.' || text[before - 1] == u'\n';
}

// The original with the table's words replaced, a replacement that starts a
// sentence beginning with a capital.
QString withLinuxWords(QString result)
{
    // The words are applied in table order, each to the text the earlier ones have already
    // changed, so reordering the table can change the result.
    for (const PlatformTexts::Text &word : PlatformTexts::words) {
        const QString from = text(word.original);
        for (qsizetype at = result.indexOf(from); at >= 0; at = result.indexOf(from, at)) {
            // A fresh copy for each hit, so a capital set for one place does not carry over to the
            // next.
            QString to = text(word.onLinux);
            if (startsSentence(result, at))
                to[0] = to[0].toUpper();
            // The search goes on behind the inserted text. A replacement that contained its own
            // original would otherwise be found again without end.
            result.replace(at, from.size(), to);
            at += to.size();
        }
    }
    return result;
}

// The string literals of a C++ or QML/JavaScript source, comments left out.
QStringList literals(const QString &source, bool singleQuotesAreStrings)
{
    QStringList found;
    const qsizetype n = source.size();
    qsizetype i = 0;
    // Positions outside the text count as no identifier character, so the neighbours of a quote
    // can be asked for at either end.
    const auto identifierChar = [&](qsizetype at) { return at >= 0 && at < n && (source[at].isLetterOrNumber() || source[at] == u'_'); };
    while (i < n) {
        const QChar c = source[i];
        // Comments are tested before quotes, so quoted words inside them are passed over. The
        // reverse also holds: a "//" within a string is not taken for a comment, because the
        // string branches move i past the closing quote.
        if (source.mid(i, 2) == u"//") {
            i = source.indexOf(u'\n', i);
            if (i < 0)
                break;
        } else if (source.mid(i, 2) == u"/*") {
            i = source.indexOf(u"*/", i + 2);
            if (i < 0)
                break;
            i += 2;
        } else if (c == u'"' && i > 0 && source[i - 1] == u'R' && !singleQuotesAreStrings) {
            const qsizetype open = source.indexOf(u'(', i);
            // The closing mark repeats the delimiter between the quote and the bracket. For
            // R"x(raw "macOS")x" it is )x", and the quotes inside do not end the literal.
            const QString end = u')' + source.mid(i + 1, open - i - 1) + u'"';
            const qsizetype close = source.indexOf(end, open);
            found.append(source.mid(open + 1, close - open - 1));
            i = close + end.size();
        } else if (c == u'"' || (c == u'\'' && (singleQuotesAreStrings || !identifierChar(i - 1) || !identifierChar(i + 1)))) {
            // A quote between two digits or letters is a digit separator (600'000).
            qsizetype j = i + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal.
            while (j < n && source[j] != c)
                j += source[j] == u'\\' ? 2 : 1;
            found.append(source.mid(i + 1, j - i - 1));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return found;
}

} // namespace

TEST(PlatformTexts, NoLinuxFormNamesMacOS)
{
    for (const PlatformTexts::Text *entry : PlatformTexts::texts) {
        const QString linux = text(entry->onLinux);
        EXPECT_FALSE(linux.contains(macWords)) << linux.toStdString();
        // An entry whose two forms are equal has no place in the table.
        EXPECT_NE(linux, text(entry->original));
    }
    for (const PlatformTexts::Text &word : PlatformTexts::words)
        EXPECT_FALSE(text(word.onLinux).contains(macWords)) << word.onLinux;
}

TEST(PlatformTexts, WordForWordTextsAreTheOriginalWithTheLinuxWords)
{
    // The others also explain a mechanism differently; these only swap words.
    const PlatformTexts::Text *wordForWord[]
        = {&PlatformTexts::usage, &PlatformTexts::showInFinder, &PlatformTexts::captureTargetsNeedPermission,
            &PlatformTexts::gameWindowsNeedPermission, &PlatformTexts::capturePermissionNeeded, &PlatformTexts::permissionNeeded,
            &PlatformTexts::permissionNeededFirst, &PlatformTexts::permissionWorking, &PlatformTexts::permissionExplanation,
            &PlatformTexts::openSystemSettings, &PlatformTexts::aboutDescription, &PlatformTexts::clipsStayLocal};
    // Links the two tables: a change to a word has to be followed in each of these texts, or the
    // comparison fails.
    for (const PlatformTexts::Text *entry : wordForWord)
        EXPECT_EQ(withLinuxWords(text(entry->original)).toStdString(), entry->onLinux);
}

TEST(PlatformTexts, TheRuleKeepsSentenceCase)
{
    EXPECT_EQ(withLinuxWords(QStringLiteral("Screen Recording is on. Screen Recording again")),
        QStringLiteral("Screen capture is on. Screen capture again"));
    // In the middle of a sentence the replacement keeps the case it has in the table. The rule
    // only raises a first letter and does not lower one, so "File Manager" below keeps its
    // capitals.
    EXPECT_EQ(withLinuxWords(QStringLiteral("Allow Screen Recording in System Settings, not the menu bar.")),
        QStringLiteral("Allow screen capture in system settings, not the tray."));
    EXPECT_EQ(withLinuxWords(QStringLiteral("Show in Finder")), QStringLiteral("Show in File Manager"));
}

TEST(PlatformTexts, NoOtherTextOfTheProgramNamesMacOS)
{
    const QString root = BuildTree::source();
    // The table holds the macOS wording on purpose, so the scan leaves this one file out.
    const QString table = root + QStringLiteral("/Kelvane/base/platform_texts.h");
    int files = 0;
    for (const QString &folder :
        {QStringLiteral("Kelvane"), QStringLiteral("platform"), QStringLiteral("theme"), QStringLiteral("KelvaneDockTile")}) {
        QDirIterator it(root + u'/' + folder,
            {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path == table)
                continue;
            QFile file(path);
            // Stops the test at a file that cannot be read, since an empty read would pass as a
            // file without any matches.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            // In QML and JavaScript single quotes delimit strings and R"( has no special meaning;
            // in C++ they enclose characters or separate digits.
            const bool script = path.endsWith(QStringLiteral(".qml")) || path.endsWith(QStringLiteral(".js"));
            for (const QString &literal : literals(QString::fromUtf8(file.readAll()), script))
                EXPECT_FALSE(literal.contains(macWords)) << path.toStdString() << ": \"" << literal.toStdString() << '"';
        }
    }
    // QDirIterator yields nothing for a folder that does not exist, so with a wrong root the loop
    // would find no files and the test would pass without this count.
    EXPECT_GT(files, 100);
}

TEST(PlatformTexts, TheSourceCheckSeesLiteralsNotCode)
{
    // Each line holds a trap: a class name and a quoted word in a comment, a digit separator next
    // to a quote character, and a raw string with quotes inside. Only the three real literals may
    // come back.
    const QString source = QStringLiteral("QTextBoundaryFinder f; // \"Finder\" in a comment\n"
                                          "auto a = QStringLiteral(\"Open Finder\"); int n = 600'000; char q = '\"';\n"
                                          "/* \"macOS\" */ auto r = R\"x(raw \"macOS\")x\";\n");
    EXPECT_EQ(
        literals(source, false), (QStringList {QStringLiteral("Open Finder"), QStringLiteral("\""), QStringLiteral("raw \"macOS\"")}));
    // With the flag set the single-quoted text is a string, and the trailing comment is still left
    // out.
    EXPECT_EQ(literals(QStringLiteral("Text { text: 'menu bar' } // \"x\""), true), QStringList {QStringLiteral("menu bar")});
}
