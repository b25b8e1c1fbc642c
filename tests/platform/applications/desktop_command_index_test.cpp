/*
 * Checks how desktop entries become a lookup from a program's resolved path to the id of the entry
 * that runs it, and how that lookup names a running process. The fixture's tests write entries and
 * copy programs into a temporary folder, while the plain tests point the environment at the
 * machine's own folders. An id is given only when one visible entry runs the program and the
 * program is no interpreter; otherwise the answer is an empty string. Entries have to be on disk
 * before an index is built from them, so the tests write first and build afterwards.
 */
#include "platform/applications/desktop_command_index.h"

#include "platform/applications/application_identity.h"
#include "platform/applications/desktop_entry.h"

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Resolves links, so that an expected path compares equal to the resolved one the index works
// with. Qt gives an empty string for a path that does not exist, which the tests use to notice a
// missing program.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A user folder and a system folder of desktop entries, and a folder of programs.
class DesktopCommandIndexTest : public ::testing::Test
{
protected:
    // The two entry folders have separate parents, "user" and "system", so a test can delete one
    // whole tree and leave the programs in bin() alone.
    QString user() const { return root.filePath(QStringLiteral("user/applications")); }
    QString system() const { return root.filePath(QStringLiteral("system/applications")); }
    QString bin() const { return root.filePath(QStringLiteral("bin")); }

    // The given lines follow Type and Name in the same group, so a case that adds its own Name
    // only repeats a key, and the first value stands. The name may hold a subfolder, as in
    // "games/arcade.desktop". A failed assertion here returns from this helper only; the calling
    // test goes on with the failure recorded.
    void entry(const QString &folder, const QString &name, const QByteArray &lines)
    {
        ASSERT_TRUE(writeTestFile(folder + u'/' + name, "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + '\n' + lines));
    }
    // Builds a new index at each call, so entries written since the last call are seen. The
    // programs' folder comes first, and /usr/bin is there for the test of real interpreters.
    DesktopCommandIndex index() const { return DesktopCommandIndex::build({.system = {system()}, .user = {user()}}, {bin(), "/usr/bin"}); }

    // GoogleTest makes a new fixture for each test, so no entry or program is carried from one
    // test to the next; the folder is deleted with the fixture.
    QTemporaryDir root;
};

} // namespace

TEST_F(DesktopCommandIndexTest, ThePlainShellProgramOfOneEntryNamesIt)
{
    // A copy of sleep is a real executable that keeps running under a path of its own, which is
    // what the index has to match.
    const QString game = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin(), QStringLiteral("arcade"));
    ASSERT_FALSE(game.isEmpty());
    entry(system(), QStringLiteral("org.example.Arcade.desktop"), "Exec=arcade --fullscreen %U\nCategories=Game;\n");

    // Started from a shell: no launcher names its entry.
    ChildProcess process({.program = QStringLiteral("/bin/sh"),
        .arguments = {QStringLiteral("-c"), QStringLiteral("exec arcade 300")},
        .environment = {QStringLiteral("PATH=") + bin()},
        .runs = game});
    ASSERT_GT(process.pid(), 0);
    auto identity = ApplicationIdentity::read(process.pid());
    ASSERT_TRUE(identity.has_value());
    // The id has to be empty beforehand, or the check after identify() would not show that the
    // index supplied it.
    EXPECT_TRUE(identity->desktopID.isEmpty());
    index().identify(*identity);
    EXPECT_EQ(identity->desktopID, QStringLiteral("org.example.Arcade"));
    EXPECT_EQ(identity->bundleIdentifier(), QStringLiteral("org.example.Arcade"));

    // One a launcher or Steam named keeps its own id.
    ApplicationIdentity steamGame = *identity;
    // With the desktop id cleared, the Steam id is the only thing that keeps the index from naming
    // this program, which it would otherwise match.
    steamGame.desktopID.clear();
    steamGame.steamAppID = QStringLiteral("620");
    index().identify(steamGame);
    EXPECT_TRUE(steamGame.desktopID.isEmpty());
    ApplicationIdentity launched = *identity;
    // The id differs from the one the index would give, so an overwrite would show.
    launched.desktopID = QStringLiteral("org.example.Launched");
    index().identify(launched);
    EXPECT_EQ(launched.desktopID, QStringLiteral("org.example.Launched"));
}

TEST_F(DesktopCommandIndexTest, OnlyOneVisibleApplicationEntryPerProgramCounts)
{
    const QString game = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin(), QStringLiteral("arcade")));
    const QString other = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin(), QStringLiteral("other")));
    ASSERT_TRUE(QFile::link(other, bin() + QStringLiteral("/other-link")));
    struct Case
    {
        const char *description;
        std::vector<std::tuple<bool, QString, QByteArray>> entries; // in the user's folder, file name, lines
        QString executable;
        // Empty when no entry may name the program; Qt compares a null and an empty string as
        // equal.
        QString expected;
    };
    // Ids come from the path below the applications folder: "games/arcade.desktop" loses its
    // suffix and its slash becomes a dash, giving "games-arcade". A user's file replaces the
    // system file of the same id before programs are compared, so with Exec=other in the user's
    // arcade.desktop, looking up "other" gives "arcade". NoDisplay merely takes an entry out of
    // the count, while Hidden in the user's file also removes the system's entry.
    const std::vector<Case> cases {
        {"one entry", {{false, "arcade.desktop", "Exec=arcade"}}, game, "arcade"},
        {"an absolute quoted program", {{false, "arcade.desktop", "Exec=\"" + game.toUtf8() + "\" -w"}}, game, "arcade"},
        {"TryExec before Exec", {{false, "arcade.desktop", "TryExec=other\nExec=arcade"}}, other, "arcade"},
        {"a link is its target", {{false, "other.desktop", "Exec=other-link"}}, other, "other"},
        {"a subfolder's id", {{false, "games/arcade.desktop", "Exec=arcade"}}, game, "games-arcade"},
        {"two entries: ambiguous", {{false, "arcade.desktop", "Exec=arcade"}, {false, "arcade-hd.desktop", "Exec=arcade --hd"}}, game, ""},
        {"a hidden second entry does not count",
            {{false, "arcade.desktop", "Exec=arcade"}, {false, "arcade-server.desktop", "Exec=arcade\nNoDisplay=true"}}, game, "arcade"},
        {"the user's entry shadows the system's", {{false, "arcade.desktop", "Exec=arcade"}, {true, "arcade.desktop", "Exec=other"}}, other,
            "arcade"},
        {"the user's Hidden entry removes the system's",
            {{false, "arcade.desktop", "Exec=arcade"}, {true, "arcade.desktop", "Hidden=true"}}, game, ""},
        {"another program", {{false, "arcade.desktop", "Exec=arcade"}}, other, ""},
        {"a program not installed", {{false, "missing.desktop", "Exec=missing-game"}}, game, ""},
        {"a relative path", {{false, "arcade.desktop", "Exec=bin/arcade"}}, game, ""},
        {"a quote left open", {{false, "arcade.desktop", "Exec=\"arcade"}}, game, ""},
        {"no program", {{false, "arcade.desktop", "Name=Arcade"}}, game, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        // Entries left from the previous case would add a second match or shadow this case's own.
        // The programs are not touched, since both of their paths were resolved once, before the
        // loop.
        QDir(root.filePath(QStringLiteral("user"))).removeRecursively();
        QDir(root.filePath(QStringLiteral("system"))).removeRecursively();
        for (const auto &[inUser, name, lines] : c.entries)
            entry(inUser ? user() : system(), name, lines);
        EXPECT_EQ(index().desktopID(c.executable), c.expected);
    }
}

TEST_F(DesktopCommandIndexTest, InterpretersAndWrappersAreNeverGuessed)
{
    for (const char *name : {"sh", "dash", "bash", "python3", "env"}) {
        // Resolving matters here: on many systems sh is a link to dash or bash, and python3 one to
        // a file with its version in the name. isInterpreter() therefore has to know the names of
        // the targets too.
        const QString program = canonical(QStringLiteral("/usr/bin/") + QString::fromLatin1(name));
        if (program.isEmpty())
            continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(DesktopCommandIndex::isInterpreter(program));
        // Leaves a single entry for the program, so the empty id below comes from the interpreter
        // rule and not from two entries being ambiguous.
        QDir(root.filePath(QStringLiteral("system"))).removeRecursively();
        entry(system(), QStringLiteral("tool.desktop"), "Exec=" + QByteArray(name) + " game.py");
        EXPECT_EQ(index().desktopID(program), QString());
    }
    // A version number or a suffix after the interpreter's name does not hide it.
    for (const char *name : {"/usr/bin/python3.11", "/usr/bin/perl5.36.0", "/usr/bin/wine64", "/usr/lib/wine/wine64-preloader"})
        EXPECT_TRUE(DesktopCommandIndex::isInterpreter(QString::fromLatin1(name))) << name;
    // Near misses: "envision" starts with "env" and "shooter64" with "sh", so comparing only the
    // start of the name would wrongly refuse them.
    for (const char *name : {"/usr/bin/xterm", "/usr/games/chromium-bsu", "/opt/shooter/shooter64", "/usr/bin/envision"})
        EXPECT_FALSE(DesktopCommandIndex::isInterpreter(QString::fromLatin1(name))) << name;

    // A real shell running a command keeps no id.
    QDir(root.filePath(QStringLiteral("system"))).removeRecursively();
    // The one entry that runs the shell, so nothing but the interpreter rule can keep the id
    // empty.
    entry(system(), QStringLiteral("shell.desktop"), "Exec=sh");
    // The ":" after the sleep keeps the shell from replacing itself with its last command, so the
    // process id stays the shell's. The redirections keep the sleep from holding the inherited
    // streams open.
    ChildProcess shell({.program = QStringLiteral("/bin/sh"),
        .arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60 >/dev/null 2>&1 </dev/null; :")}});
    ASSERT_GT(shell.pid(), 0);
    auto identity = ApplicationIdentity::read(shell.pid());
    ASSERT_TRUE(identity.has_value());
    index().identify(*identity);
    EXPECT_TRUE(identity->desktopID.isEmpty());
}

TEST(DesktopCommandIndex, TheSystemsOwnEntriesNameAThirdPartyProgram)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/applications/debian-xterm.desktop"))) << "scripts/install-deps installs xterm";
    QTemporaryDir home;
    // The data home lies in an empty temporary folder, so entries of whoever runs the test cannot
    // make xterm ambiguous. These settings must still hold when the second index is built below.
    ScopedEnvironment environment {{"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()}, {"XDG_DATA_DIRS", "/usr/share"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    const DesktopCommandIndex index = DesktopCommandIndex::fromEnvironment(home.path());
    EXPECT_EQ(index.desktopID(canonical(QStringLiteral("/usr/bin/xterm"))), QStringLiteral("debian-xterm"));
    EXPECT_EQ(index.desktopID(canonical(QStringLiteral("/usr/bin/python3"))), QString()) << "an interpreter's entry";

    // Another entry for the same program makes it ambiguous.
    ASSERT_TRUE(writeTestFile(home.filePath(QStringLiteral("data/applications/my-terminal.desktop")),
        "[Desktop Entry]\nType=Application\nName=My terminal\nExec=xterm -fa Mono\n"));
    // Built anew, because the first index was made before this entry was written.
    EXPECT_EQ(DesktopCommandIndex::fromEnvironment(home.path()).desktopID(canonical(QStringLiteral("/usr/bin/xterm"))), QString());
}

TEST(DesktopCommandIndex, ProgramsAreLookedForOnPathThenInTheStandardFolders)
{
    const QStringList standard {"/usr/local/games", "/usr/games", "/usr/local/bin", "/usr/bin", "/bin"};
    EXPECT_EQ(DesktopCommandIndex::standardFolders, standard);
    struct Case
    {
        const char *path;
        QStringList expected;
    };
    // The folders of PATH come first, in their order, then the standard ones not yet listed. In
    // the second case /usr/games keeps its place from PATH and is not repeated. In the last,
    // "bin", "." and the empty part are dropped because they are not absolute, and "/usr//bin/" is
    // tidied to "/usr/bin" before duplicates are looked for.
    const Case cases[] = {
        {"/usr/local/bin:/usr/bin:/bin", {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games"}},
        {"/opt/tools/bin:/usr/games", {"/opt/tools/bin", "/usr/games", "/usr/local/games", "/usr/local/bin", "/usr/bin", "/bin"}},
        {"", standard},
        {"bin:.::/usr//bin/", {"/usr/bin", "/usr/local/games", "/usr/games", "/usr/local/bin", "/bin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnvironment environment {{"PATH", c.path}};
        EXPECT_EQ(DesktopCommandIndex::searchPath(), c.expected);
    }
}

TEST_F(DesktopCommandIndexTest, AnEntrysProgramIsTryExecElseExecFoundInTheFoldersInOrder)
{
    const QString first = root.filePath(QStringLiteral("first"));
    const QString second = root.filePath(QStringLiteral("second"));
    const QString third = root.filePath(QStringLiteral("third"));
    // "arcade" in every folder, but only the second and third run it.
    ASSERT_TRUE(writeTestFile(first + QStringLiteral("/arcade"), "not a program"));
    const QString arcade = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), second, QStringLiteral("arcade")));
    const QString laterArcade = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), third, QStringLiteral("arcade")));
    const QString tool = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), third, QStringLiteral("tool")));
    // Folders normally carry the execute permission too, so the search has to check for a regular
    // file as well; it then goes on to the tool in the third folder.
    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral("/tool"))) << "a folder by the name is no program";
    // The link and its target lie in different folders, so the result shows whether the link was
    // followed.
    ASSERT_TRUE(QFile::link(laterArcade, second + QStringLiteral("/arcade-link")));
    ASSERT_FALSE(arcade.isEmpty());
    ASSERT_FALSE(tool.isEmpty());
    const QStringList folders {first, second, third};

    struct Case
    {
        const char *description;
        QByteArray lines;
        QString expected;
    };
    // For "arcade" the search passes over the text file in the first folder and stops at the
    // second, so getting the third folder's copy would mean the order was lost. A TryExec that
    // finds nothing ends the search: Exec is not tried in its place.
    const std::vector<Case> cases {
        {"the first folder that runs it", "Exec=arcade --fullscreen %U", arcade},
        {"TryExec before Exec", "TryExec=tool\nExec=arcade", tool},
        {"a TryExec found nowhere: none, whatever Exec runs", "TryExec=missing\nExec=arcade", ""},
        {"an absolute path, taken as it is", "Exec=" + laterArcade.toUtf8(), laterArcade},
        {"a quoted program", "Exec=\"" + laterArcade.toUtf8() + "\" --window", laterArcade},
        {"a link is its target", "Exec=arcade-link", laterArcade},
        {"a relative path", "Exec=second/arcade", ""},
        {"a field code for a program", "Exec=%k", ""},
        {"no command", "Name=Nothing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const auto parsed = DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=Arcade\n" + c.lines + '\n');
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(DesktopCommandIndex::program(*parsed, folders), c.expected);
    }
    // The same name now gives the third folder's copy, because that folder is listed first.
    EXPECT_EQ(DesktopCommandIndex::program(*DesktopEntry::parse("[Desktop Entry]\nExec=arcade\n"), {third, second}), laterArcade)
        << "the order of the folders decides";
}

// Ours started with a PATH without /usr/games (as from a session whose
// PATH is /usr/local/bin:/usr/bin:/bin): the distribution's game is still
// named by its entry, whose Exec names the program bare.
TEST(DesktopCommandIndex, AGameInTheGamesFolderIsNamedWithoutThatFolderOnPath)
{
    ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/games/chromium-bsu")).isExecutable()) << "scripts/install-deps installs chromium-bsu";
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/share/applications/chromium-bsu.desktop")));
    QTemporaryDir home;
    ScopedEnvironment environment {{"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()}, {"XDG_DATA_DIRS", "/usr/share"},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    const auto entry = DesktopEntry::read(QStringLiteral("/usr/share/applications/chromium-bsu.desktop"));
    ASSERT_TRUE(entry.has_value());
    // The test rests on Exec being a bare name: an absolute path would be found without any folder
    // being searched.
    EXPECT_EQ(entry->string(QStringLiteral("Exec")), QStringLiteral("chromium-bsu"));
    // No folders are passed, so the default ones apply, and these reach /usr/games although PATH
    // leaves it out.
    EXPECT_EQ(DesktopCommandIndex::program(*entry), QStringLiteral("/usr/games/chromium-bsu"));
    EXPECT_EQ(DesktopCommandIndex::fromEnvironment(home.path()).desktopID(QStringLiteral("/usr/games/chromium-bsu")),
        QStringLiteral("chromium-bsu"));
}

// The command an entry gives its program: from the word that runs it, so a
// wrapper's words ahead of it (with TryExec naming the program) are left out.
TEST_F(DesktopCommandIndexTest, AnEntrysCommandStartsAtTheWordThatRunsItsProgram)
{
    const QString arcade = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin(), QStringLiteral("arcade")));
    const QString wrapper = canonical(ChildProcess::copyProgram(QStringLiteral("/bin/sleep"), bin(), QStringLiteral("gamescope")));
    ASSERT_FALSE(arcade.isEmpty());
    ASSERT_FALSE(wrapper.isEmpty());
    struct Case
    {
        const char *description;
        QByteArray lines;
        std::optional<QStringList> words;
    };
    // With TryExec=arcade, the words "env" and "SDL_VIDEODRIVER=x11" do not lead to the program,
    // so the command starts at "arcade". Without TryExec the first word is the program, so
    // gamescope keeps all seven words. An Exec that cannot be parsed as a whole gives no command,
    // even where its program is found.
    const std::vector<Case> cases {
        {"the program first", "Exec=arcade --level 2 %f", QStringList {"arcade", "--level", "2", "%f"}},
        {"by its path", "Exec=" + arcade.toUtf8() + " -w", QStringList {arcade, "-w"}},
        {"behind an environment", "TryExec=arcade\nExec=env SDL_VIDEODRIVER=x11 arcade --level 2", QStringList {"arcade", "--level", "2"}},
        {"a wrapper is the program without TryExec", "Exec=gamescope -w 640 -- arcade --level 2",
            QStringList {"gamescope", "-w", "640", "--", "arcade", "--level", "2"}},
        {"TryExec names the wrapped program", "TryExec=arcade\nExec=gamescope -- arcade --level 2", QStringList {"arcade", "--level", "2"}},
        {"no word runs the program", "TryExec=arcade\nExec=/opt/start.sh --level 2", std::nullopt},
        {"a quote left open after the program", "Exec=arcade \"--level 2", std::nullopt},
        {"an unknown field code", "Exec=arcade %z", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        const auto parsed = DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=Arcade\n" + c.lines + '\n');
        ASSERT_TRUE(parsed.has_value());
        // The program is found first and then handed to command() with the same folders, so that a
        // bare word such as "arcade" can be matched to the full path.
        const QString program = DesktopCommandIndex::program(*parsed, {bin()});
        const auto command = DesktopCommandIndex::command(*parsed, program, {bin()});
        // Stops the test when only one side has a value, so the expected words exist wherever they
        // are read below.
        ASSERT_EQ(command.has_value(), c.words.has_value());
        if (command) {
            EXPECT_EQ(command->words(), *c.words);
        }
    }
    EXPECT_EQ(DesktopCommandIndex::program(*DesktopEntry::parse("[Desktop Entry]\nExec=arcade \"--level 2\n"), {bin()}), arcade)
        << "the program is read from the first word alone";
}
