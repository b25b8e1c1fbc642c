/*
 * Checks how the text of a desktop entry becomes values, and which texts and files are refused
 * with which error. parse() works on bytes in memory, and read() takes a path, so the file tests
 * cover what can go wrong before there is any text: size, links and things that are not regular
 * files. An entry answers from its main group only. Translated names depend on a locale that is
 * either passed in or taken from the environment when the name is asked for.
 */
#include "platform/applications/desktop_entry.h"

#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns the path even if the file could not be opened; the caller's read() then reports the
// failure. The file is closed, and its content flushed, when the function returns, so the caller
// can read it at once.
QString write(const QTemporaryDir &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

TEST(DesktopEntry, ReadsValuesListsAndLocalizedKeys)
{
    // The C++ literal doubles each backslash, so the file holds "\n", "\s" and "\t" as two
    // characters each. The text also mixes in a CRLF line ending, spaces around "=" and a second
    // Name, none of which may make the entry fail.
    const auto entry = DesktopEntry::parse("# a comment\n"
                                           "\n"
                                           "[Desktop Entry]\r\n"
                                           "Type = Application\n"
                                           "Name=Tower Defence\n"
                                           "Name[de]=Turmverteidigung\n"
                                           "Name[de_AT]=Turmverteidigung (AT)\n"
                                           "Name[sr@latin]=Odbrana\n"
                                           "Comment=Line one\\nline two\\sand\\ttab\\\\\n"
                                           "Categories=Game;StrategyGame;Odd\\;Name;\n"
                                           "Keywords=one;two\n"
                                           "NoDisplay=true\n"
                                           "Hidden=True\n"
                                           "Icon=tower\n"
                                           "Name=Second copy is ignored\n"
                                           "\n"
                                           "[Desktop Action New]\n"
                                           "Name=Action name\n"
                                           "Exec=other\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type(), QStringLiteral("Application"));
    EXPECT_EQ(entry->localeString(QStringLiteral("Name"), QString()), QStringLiteral("Tower Defence"));
    // The encoding is dropped and there is no key for de_DE, so the lookup falls back to the bare
    // language, "de".
    EXPECT_EQ(entry->localeString(QStringLiteral("Name"), QStringLiteral("de_DE.UTF-8")), QStringLiteral("Turmverteidigung"));
    EXPECT_EQ(entry->localeString(QStringLiteral("Name"), QStringLiteral("de_AT.UTF-8")), QStringLiteral("Turmverteidigung (AT)"));
    // The country is dropped but the modifier is kept: sr_RS@latin finds "sr@latin".
    EXPECT_EQ(entry->localeString(QStringLiteral("Name"), QStringLiteral("sr_RS@latin")), QStringLiteral("Odbrana"));
    EXPECT_EQ(entry->localeString(QStringLiteral("Name"), QStringLiteral("fr_FR")), QStringLiteral("Tower Defence"));
    // "\sand" is an escaped space followed by "and", "\ttab" a tab followed by "tab", and the
    // doubled backslash at the end becomes one.
    EXPECT_EQ(entry->string(QStringLiteral("Comment")), QStringLiteral("Line one\nline two and\ttab\\"));
    // An escaped semicolon belongs to the item, and the closing one adds no empty item; Keywords
    // shows that it may also be left out.
    EXPECT_EQ(entry->categories(), (QStringList {QStringLiteral("Game"), QStringLiteral("StrategyGame"), QStringLiteral("Odd;Name")}));
    EXPECT_EQ(entry->list(QStringLiteral("Keywords")), (QStringList {QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_TRUE(entry->noDisplay());
    EXPECT_FALSE(entry->hidden()) << "only the exact text \"true\" is true";
    EXPECT_EQ(entry->icon(), QStringLiteral("tower"));
    EXPECT_FALSE(entry->string(QStringLiteral("Exec")).has_value()) << "keys of other groups stay out";
    EXPECT_TRUE(entry->list(QStringLiteral("Missing")).isEmpty());
}

TEST(DesktopEntry, TheUsersLanguageComesFromTheEnvironment)
{
    // An empty LC_ALL counts as not set, so LC_MESSAGES decides, ahead of LANG.
    const ScopedEnvironment environment {{"LC_ALL", ""}, {"LC_MESSAGES", "de_AT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}};
    EXPECT_EQ(DesktopEntry::currentLocale(), QStringLiteral("de_AT.UTF-8"));
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nName=Game\nName[de]=Spiel\n");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name(), QStringLiteral("Spiel"));
    // Once set, LC_ALL outranks LC_MESSAGES. The C locale means no translation, with or without an
    // encoding after it, so the locale comes back empty.
    qputenv("LC_ALL", "C.UTF-8");
    EXPECT_EQ(DesktopEntry::currentLocale(), QString());
    // The same parsed entry now gives the other name, so the language is looked up at each call
    // and not fixed when the text is parsed.
    EXPECT_EQ(entry->name(), QStringLiteral("Game"));
}

TEST(DesktopEntry, RefusesTextThatIsNoDesktopEntry)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // The length is given for the binary case because a plain literal would end at its NUL: 16
    // bytes for the group line, then "Name=a", the NUL and "b" make 24.
    const Case cases[] = {
        {"binary", QByteArray("[Desktop Entry]\nName=a\0b\n", 24)},
        {"invalid UTF-8", "[Desktop Entry]\nName=\xff\xfe\n"},
        {"no group", "Name=Game\n"},
        {"another group first", "[Other]\nA=b\n[Desktop Entry]\nName=x\n"},
        {"the group twice", "[Desktop Entry]\nName=x\n[Desktop Entry]\nName=y\n"},
        {"a line without =", "[Desktop Entry]\nName=x\njust words\n"},
        {"an unclosed group", "[Desktop Entry\nName=x\n"},
        {"a key with spaces", "[Desktop Entry]\nMy Name=x\n"},
        {"an empty key", "[Desktop Entry]\n=x\n"},
        {"a broken locale", "[Desktop Entry]\nName[de=x\n"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        const auto entry = DesktopEntry::parse(c.bytes);
        EXPECT_FALSE(entry.has_value()) << c.what;
    }
    // The group line takes 16 bytes and the NUL is the 17th. The two errors tell bytes that are
    // not text from text that breaks the format.
    EXPECT_EQ(DesktopEntry::parse(QByteArray("[Desktop Entry]\n\0", 17)).error(), DesktopEntry::Error::notText);
    EXPECT_EQ(DesktopEntry::parse("Name=x\n").error(), DesktopEntry::Error::malformed);
}

TEST(DesktopEntry, FilesThatAreHugeLoopingOrNotFilesFailWithoutHanging)
{
    QTemporaryDir folder;
    const QString good = write(folder, QStringLiteral("good.desktop"), "[Desktop Entry]\nType=Application\nName=Good\n");
    EXPECT_EQ(DesktopEntry::read(good)->name(), QStringLiteral("Good"));

    QByteArray huge("[Desktop Entry]\nName=Huge\n");
    // The filler continues as one long comment, so size is the only thing wrong: the 26 bytes
    // before it put the file just that much over the limit.
    huge.append(QByteArray(DesktopEntry::sizeLimit, '#'));
    EXPECT_EQ(DesktopEntry::read(write(folder, QStringLiteral("huge.desktop"), huge)).error(), DesktopEntry::Error::tooLarge);

    // A link may be made before its target exists, so the two can point at each other. Opening
    // either one fails in the system, which gives up on the loop.
    QFile::link(folder.filePath(QStringLiteral("loop-b.desktop")), folder.filePath(QStringLiteral("loop-a.desktop")));
    QFile::link(folder.filePath(QStringLiteral("loop-a.desktop")), folder.filePath(QStringLiteral("loop-b.desktop")));
    EXPECT_EQ(DesktopEntry::read(folder.filePath(QStringLiteral("loop-a.desktop"))).error(), DesktopEntry::Error::unreadable);

    QFile::link(good, folder.filePath(QStringLiteral("link.desktop")));
    EXPECT_EQ(DesktopEntry::read(folder.filePath(QStringLiteral("link.desktop")))->name(), QStringLiteral("Good"))
        << "a link to an entry (as Flatpak exports them) is read";

    // An ordinary open of a pipe for reading waits until someone writes, and nobody does here, so
    // a reader without a check would hang the test.
    const QString fifo = folder.filePath(QStringLiteral("fifo.desktop"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(DesktopEntry::read(fifo).error(), DesktopEntry::Error::unreadable);
    QDir().mkpath(folder.filePath(QStringLiteral("folder.desktop")));
    EXPECT_EQ(DesktopEntry::read(folder.filePath(QStringLiteral("folder.desktop"))).error(), DesktopEntry::Error::unreadable);
    // A device that never ends, so reading to the end would not finish. The error is unreadable
    // and not tooLarge: it is refused for what it is, not for its length.
    QFile::link(QStringLiteral("/dev/zero"), folder.filePath(QStringLiteral("zero.desktop")));
    EXPECT_EQ(DesktopEntry::read(folder.filePath(QStringLiteral("zero.desktop"))).error(), DesktopEntry::Error::unreadable);
    EXPECT_EQ(DesktopEntry::read(folder.filePath(QStringLiteral("missing.desktop"))).error(), DesktopEntry::Error::unreadable);
}
