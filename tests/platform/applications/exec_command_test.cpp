#include "platform/applications/exec_command.h"

#include "platform/applications/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

// An Exec value as a desktop file holds it, read through the entry's own
// string unescaping first ("\\\\" in the file is one backslash in a word).
QString exec(const QByteArray &line)
{
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nExec=" + line + '\n');
    return entry ? entry->string(QStringLiteral("Exec")).value_or(QString()) : QString();
}

} // namespace

TEST(ExecCommand, WordsAreSplitAndUnquotedAsLaunchersDo)
{
    struct Case
    {
        QByteArray line;
        std::optional<QStringList> words;
    };
    const Case cases[] = {
        {"dosbox -conf a.conf", QStringList {"dosbox", "-conf", "a.conf"}},
        {"  dosbox \t -conf\ta.conf  ", QStringList {"dosbox", "-conf", "a.conf"}},
        {"\"/opt/My Games/run\" --level \"two words\"", QStringList {"/opt/My Games/run", "--level", "two words"}},
        {"run \"a \\\\\"quote\\\\\"\"", QStringList {"run", "a \"quote\""}},
        {"run \"\\\\$HOME \\\\`x\\\\` \\\\\\\\\"", QStringList {"run", "$HOME `x` \\"}},
        {"run \"\\\\n stays\"", QStringList {"run", "\\n stays"}},
        {"run 'single \"quoted\"' x", QStringList {"run", "single \"quoted\"", "x"}},
        {"run --conf=\"a b\".conf", QStringList {"run", "--conf=a b.conf"}},
        {"run a\\\\ b", QStringList {"run", "a b"}},
        {"run \"\"", QStringList {"run", ""}},
        {"run %f --name %c %%", QStringList {"run", "%f", "--name", "%c", "%%"}},
        {"run \"open", std::nullopt},
        {"run 'open", std::nullopt},
        {"run %x", std::nullopt},
        {"run 100%", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.constData());
        const auto command = ExecCommand::parse(exec(c.line));
        ASSERT_EQ(command.has_value(), c.words.has_value());
        if (command) {
            EXPECT_EQ(command->words(), *c.words);
        }
    }

    // The first word alone: what follows it is not read.
    EXPECT_EQ(ExecCommand::firstWord(exec("\"/opt/My Games/run\" \"open")), QStringLiteral("/opt/My Games/run"));
    EXPECT_EQ(ExecCommand::firstWord(exec("run %x")), QStringLiteral("run"));
    EXPECT_EQ(ExecCommand::firstWord(exec("\"/opt/run")), QString());
    EXPECT_EQ(ExecCommand::firstWord(exec("")), QString());
}

// A process's command line against the command of the entry that may have
// started it. The first argument is the program's, however it is written.
TEST(ExecCommand, ACommandLineMatchesTheWordsAndWhatFieldCodesBecome)
{
    struct Case
    {
        QByteArray line;
        QStringList commandLine;
        bool matches;
    };
    const Case cases[] = {
        {"dosbox -conf a.conf", {"/usr/bin/dosbox", "-conf", "a.conf"}, true},
        {"dosbox -conf a.conf", {"dosbox", "-conf", "b.conf"}, false},
        {"dosbox -conf a.conf", {"dosbox", "-conf"}, false},
        {"dosbox -conf a.conf", {"dosbox", "-conf", "a.conf", "-fullscreen"}, false},
        {"dosbox -conf a.conf", {"dosbox", "a.conf", "-conf"}, false},
        {"dosbox", {"dosbox"}, true},
        {"dosbox", {"dosbox", "-conf", "a.conf"}, false},
        {"\"/opt/My Games/run\" --level \"two words\"", {"/opt/My Games/run", "--level", "two words"}, true},
        {"\"/opt/My Games/run\" --level \"two words\"", {"/opt/My Games/run", "--level", "two", "words"}, false},
        {"run 100%%", {"run", "100%"}, true},
        // A single file or URL: none or one.
        {"scummvm -p /games/monkey %f", {"scummvm", "-p", "/games/monkey"}, true},
        {"scummvm -p /games/monkey %f", {"scummvm", "-p", "/games/monkey", "/tmp/save.1"}, true},
        {"scummvm -p /games/monkey %u", {"scummvm", "-p", "/games/monkey", "a", "b"}, false},
        {"scummvm %f -p /games/monkey", {"scummvm", "-p", "/games/monkey"}, true},
        // A list: any number, the words after it still in place.
        {"run %F --end", {"run", "--end"}, true},
        {"run %U --end", {"run", "a", "b", "c", "--end"}, true},
        {"run %U --end", {"run", "a", "b", "c"}, false},
        // The icon: nothing, or "--icon" and its value.
        {"run %i -x", {"run", "-x"}, true},
        {"run %i -x", {"run", "--icon", "arcade", "-x"}, true},
        {"run %i -x", {"run", "--icons", "arcade", "-x"}, false},
        {"run %i", {"run", "--icon"}, false},
        // The name and the entry's place: at most one argument.
        {"run --title %c", {"run", "--title", "Monkey Island"}, true},
        {"run --title %c", {"run", "--title"}, true},
        {"run %k", {"run", "/usr/share/applications/run.desktop"}, true},
        {"run %k", {"run", "a", "b"}, false},
        // Deprecated codes are dropped.
        {"run %d %m -x", {"run", "-x"}, true},
        {"run %d -x", {"run", "/home", "-x"}, false},
        // A code inside a word: one argument, any text in its place.
        {"run --file=%f", {"run", "--file=/tmp/a.sav"}, true},
        {"run --file=%f", {"run", "--file="}, true},
        {"run --file=%f", {"run", "--data=/tmp/a.sav"}, false},
        {"run --file=%f", {"run"}, false},
        {"run a%fb%uc", {"run", "a1b2c"}, true},
        {"run a%fb%uc", {"run", "ac"}, false},
        {"run a%fb%uc", {"run", "abc"}, true},
        {"run x%fx", {"run", "x"}, false},
        // A command line not known fits nothing.
        {"run", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.constData() + (" / " + c.commandLine.join(u'|')).toStdString());
        const auto command = ExecCommand::parse(exec(c.line));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->matches(c.commandLine), c.matches);
    }
}

TEST(ExecCommand, AWrappersWordsAreDroppedFromTheProgramsWordOn)
{
    const auto command = ExecCommand::parse(exec("env SDL_VIDEODRIVER=x11 dosbox -conf a.conf %f"));
    ASSERT_TRUE(command.has_value());
    EXPECT_FALSE(command->matches({"dosbox", "-conf", "a.conf"})) << "the wrapper's words are the command's";
    const ExecCommand program = command->from(2);
    EXPECT_EQ(program.words(), (QStringList {"dosbox", "-conf", "a.conf", "%f"}));
    EXPECT_TRUE(program.matches({"/usr/bin/dosbox", "-conf", "a.conf"}));
    EXPECT_TRUE(program.matches({"/usr/bin/dosbox", "-conf", "a.conf", "game.exe"}));
    EXPECT_FALSE(program.matches({"/usr/bin/dosbox", "-conf", "b.conf"}));
}
