/*
 * Checks how a process becomes an application's identity: its proc entries yield a Steam id, a
 * Flatpak id or a desktop id, and from these one bundle identifier and a display name are chosen.
 * Invented processes are written to a fake proc tree whose path is passed to read or commandLine,
 * while others are real children read from the system's own tree, which must give nothing once
 * they have stopped. Rules that need no process are tested on tables of strings or on an identity
 * filled in by hand.
 */
#include "platform/applications/application_identity.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_proc.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// HOME and the XDG data folders in a temporary folder for one test.
class ScopedHome
{
public:
    QString path() const { return m_folder.path(); }

private:
    // Declared first because the environment below is built from its path.
    QTemporaryDir m_folder;
    // XDG_DATA_DIRS names a folder that is not created here, so entries installed on the machine
    // cannot lend a name to a test.
    ScopedEnvironment m_environment {{"HOME", m_folder.path().toUtf8()},
        {"XDG_DATA_HOME", (m_folder.path() + QStringLiteral("/.local/share")).toUtf8()},
        {"XDG_DATA_DIRS", (m_folder.path() + QStringLiteral("/system")).toUtf8()}};
};

} // namespace

TEST(ApplicationIdentity, ApplicationIDsFromLauncherUnits)
{
    // An empty id means the unit must be refused; an empty launcher beside an id means the unit
    // names none.
    struct Case
    {
        const char *unit;
        const char *id;
        const char *launcher;
    };
    // A scope reads app-launcher-id-number and a service app-launcher-id@instance, with the
    // launcher optional. In "app-gnome-firefox\x2desr-99.scope" the plain dashes separate "gnome",
    // the id and 99, and only then is systemd's \x2d turned back into a dash, giving
    // "firefox-esr". Unescaping first would make a separator of it.
    const Case cases[] = {
        {"app-gnome-org.gnome.Terminal-5678.scope", "org.gnome.Terminal", "gnome"},
        {"app-flatpak-org.mozilla.firefox-12345.scope", "org.mozilla.firefox", "flatpak"},
        {"app-org.kde.konsole@4f2a.service", "org.kde.konsole", ""}, {"app-kde-org.kde.dolphin@4f2a.service", "org.kde.dolphin", "kde"},
        {"app-firefox-1234.scope", "firefox", ""}, {"app-gnome-firefox\\x2desr-99.scope", "firefox-esr", "gnome"}, {"app.slice", "", ""},
        {"app-gnome\\x2dsession\\x2dmanager.slice", "", ""}, {"session-2.scope", "", ""},
        {"dbus-:1.2-org.gnome.Nautilus@0.service", "", ""}, {"app-gnome-a-b-c-1.scope", "", ""}, // an unescaped dash: not a launcher unit
        {"app-gnome-evil\\x2f..\\x2fpath-1.scope", "", ""}, // "/" is no id character
    };
    for (const auto &c : cases) {
        QString launcher;
        EXPECT_EQ(ApplicationIdentity::applicationIDFromUnit(QString::fromUtf8(c.unit), &launcher).toStdString(), c.id) << c.unit;
        // For a refused unit just the empty id is promised; what the launcher then holds is left
        // open.
        if (*c.id) {
            EXPECT_EQ(launcher.toStdString(), c.launcher) << c.unit;
        }
    }
}

TEST(ApplicationIdentity, SteamComesFirstThenFlatpakThenDesktopID)
{
    FakeProc proc;
    // The same pid gains one source after another below, each outranking those before it, so every
    // step shows which of two present sources wins.
    proc.add({.pid = 4242, .name = "game-bin"});
    {
        const auto identity = ApplicationIdentity::read(4242, proc.path());
        ASSERT_TRUE(identity.has_value());
        EXPECT_EQ(identity->processName, QStringLiteral("game-bin"));
        // Follows from the fake process having been added without a parent.
        EXPECT_EQ(identity->parentPID, 1);
        EXPECT_TRUE(identity->isSameUser);
        EXPECT_TRUE(identity->bundleIdentifier().isEmpty()) << "no identity is no identifier";
    }

    proc.add({.pid = 4242, .cgroup = "app-gnome-org.example.Launched-77.scope"});
    EXPECT_EQ(ApplicationIdentity::read(4242, proc.path())->bundleIdentifier(), QStringLiteral("org.example.Launched"));

    // The unit's desktop id is still there and now loses to Flatpak. The second name, under
    // [Instance], shows that the key counts only in the [Application] group.
    proc.write(
        4242, QStringLiteral("root/.flatpak-info"), "[Application]\nname=com.valvesoftware.Steam\nruntime=x\n\n[Instance]\nname=wrong\n");
    EXPECT_EQ(ApplicationIdentity::read(4242, proc.path())->bundleIdentifier(), QStringLiteral("com.valvesoftware.Steam"));

    // A game Steam started inside its own sandbox is the game, not Steam.
    proc.write(4242, QStringLiteral("environ"), QByteArray("HOME=/home/u") + '\0' + "SteamAppId=620" + '\0');
    // Both ids are kept in the identity; the choice between them is made in bundleIdentifier().
    const auto game = ApplicationIdentity::read(4242, proc.path());
    EXPECT_EQ(game->steamAppID, QStringLiteral("620"));
    EXPECT_EQ(game->flatpakID, QStringLiteral("com.valvesoftware.Steam"));
    EXPECT_EQ(game->bundleIdentifier(), QStringLiteral("com.valvesoftware.steam.app.620"));

    // 0 marks a game Steam does not know; anything but digits is no app id.
    for (const QByteArray &value : {QByteArray("0"), QByteArray("62a"), QByteArray("12345678901"), QByteArray("")}) {
        // Each value replaces the whole environ. "12345678901" is all digits but beyond
        // 4294967295, the largest 32-bit number, and is refused as well.
        proc.write(4242, QStringLiteral("environ"), "SteamAppId=" + value + '\0');
        EXPECT_TRUE(ApplicationIdentity::read(4242, proc.path())->steamAppID.isEmpty()) << value.constData();
    }
}

TEST(ApplicationIdentity, ADesktopIDBelongsOnlyToTheProcessThatLeadsItsScope)
{
    FakeProc proc;
    // 100 leads the scope because its parent, pid 1, is outside it. 101 and 102 are a child and a
    // grandchild in the same scope.
    proc.add({.pid = 100, .parent = 1, .cgroup = "app-gnome-steam-55.scope"});
    proc.add({.pid = 101, .parent = 100, .cgroup = "app-gnome-steam-55.scope"});
    // Its own Steam id identifies it, although the scope's desktop id does not reach it.
    proc.add({.pid = 102, .parent = 101, .cgroup = "app-gnome-steam-55.scope", .environment = QByteArray("SteamAppId=570") + '\0'});
    EXPECT_EQ(ApplicationIdentity::read(100, proc.path())->bundleIdentifier(), QStringLiteral("steam"));
    EXPECT_TRUE(ApplicationIdentity::read(101, proc.path())->bundleIdentifier().isEmpty()) << "a child of Steam is not Steam";
    EXPECT_EQ(ApplicationIdentity::read(102, proc.path())->bundleIdentifier(), QStringLiteral("com.valvesoftware.steam.app.570"));

    // Flatpak's unit names the sandbox: every process in it is the app.
    proc.add({.pid = 200, .parent = 1, .cgroup = "app-flatpak-org.example.Game-9.scope"});
    // The same arrangement as 100 and 101 above with the opposite result, since the unit's
    // launcher is flatpak and not gnome.
    proc.add({.pid = 201, .parent = 200, .cgroup = "app-flatpak-org.example.Game-9.scope"});
    EXPECT_EQ(ApplicationIdentity::read(201, proc.path())->bundleIdentifier(), QStringLiteral("org.example.Game"));
}

TEST(ApplicationIdentity, TheLaunchEnvironmentNamesOnlyTheProcessItStarted)
{
    FakeProc proc;
    // Children inherit this variable, so alone it does not tell which process was launched. The
    // companion variable ending in _PID does, and has to match the process's own pid.
    const QByteArray launched = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Game.desktop") + '\0';
    proc.add({.pid = 300, .environment = launched + "GIO_LAUNCHED_DESKTOP_FILE_PID=300" + '\0'});
    // Carries 300's variables unchanged, as a child would: 300 is not 301, so no desktop id is
    // taken.
    proc.add({.pid = 301, .parent = 300, .environment = launched + "GIO_LAUNCHED_DESKTOP_FILE_PID=300" + '\0'});
    // Without the pid variable nothing ties the file to this process, so it gets no id either.
    proc.add({.pid = 302, .environment = launched});
    EXPECT_EQ(ApplicationIdentity::read(300, proc.path())->desktopID, QStringLiteral("org.example.Game"));
    EXPECT_TRUE(ApplicationIdentity::read(301, proc.path())->desktopID.isEmpty());
    EXPECT_TRUE(ApplicationIdentity::read(302, proc.path())->desktopID.isEmpty());
}

TEST(ApplicationIdentity, UntrustedTextIsRefusedOrCleaned)
{
    FakeProc proc;
    // Identifiers and names are treated differently. An id with characters outside those allowed
    // is dropped whole, while the process name, which is there to be shown, loses just its control
    // character and keeps the rest: ESC goes, "[31m" stays.
    proc.add({.pid = 7,
        .name = "bad\x1b[31mname",
        .environment = QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/tmp/$(rm -rf x).desktop") + '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=7" + '\0',
        .flatpakInfo = "[Application]\nname=../../etc/passwd\n"});
    const auto identity = ApplicationIdentity::read(7, proc.path());
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(identity->flatpakID.isEmpty());
    EXPECT_TRUE(identity->desktopID.isEmpty());
    EXPECT_EQ(identity->processName, QStringLiteral("bad[31mname"));

    // A process that went away while being read has no identity.
    proc.write(8, QStringLiteral("comm"), "half\n");
    EXPECT_FALSE(ApplicationIdentity::read(8, proc.path()).has_value());
    EXPECT_FALSE(ApplicationIdentity::read(9, proc.path()).has_value());
    // Neither 0 nor a negative number is the pid of a process that could be read.
    EXPECT_FALSE(ApplicationIdentity::read(0).has_value());
    EXPECT_FALSE(ApplicationIdentity::read(-5).has_value());
}

TEST(ApplicationIdentity, ReadsARealProcessAndItsSteamGame)
{
    const auto self = ApplicationIdentity::read(getpid());
    ASSERT_TRUE(self.has_value());
    // The kernel keeps 15 bytes of a process's name and this one has 18, so read cannot have taken
    // it from comm alone. Renaming the test program breaks this line.
    EXPECT_EQ(self->processName, QStringLiteral("applications_tests"));
    EXPECT_EQ(self->parentPID, getppid());

    // This real child has no unit or Flatpak file set up for it; the variable in its environment
    // is what identifies it.
    ChildProcess game({.environment = {QStringLiteral("SteamAppId=620"), QStringLiteral("HOME=/nowhere")}});
    ASSERT_GT(game.pid(), 0);
    const auto identity = ApplicationIdentity::read(game.pid());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->bundleIdentifier(), QStringLiteral("com.valvesoftware.steam.app.620"));
    // The proc link to the executable shows the resolved file, and /bin is itself a link on many
    // systems, so the expected path is resolved too.
    EXPECT_EQ(identity->executablePath, QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath());
    EXPECT_EQ(identity->parentPID, getpid());

    // Copied before stopping, so that the check does not depend on what pid() returns afterwards.
    const pid_t gone = game.pid();
    game.stop();
    EXPECT_FALSE(ApplicationIdentity::read(gone).has_value());
}

// The arguments as the process was given them, spaces and empty ones kept
// apart; a command line longer than is read is none, since its beginning
// alone could fit what the whole does not.
TEST(ApplicationIdentity, TheCommandLineOfAProcess)
{
    // A shell, which takes any arguments and waits for its command.
    ChildProcess game({.program = QStringLiteral("/bin/sh"),
        .argv0 = QStringLiteral("dosbox"),
        .arguments
        = {QStringLiteral("-c"), QStringLiteral("sleep 300; :"), QStringLiteral("two words"), QString(), QStringLiteral("-conf")}});
    ASSERT_GT(game.pid(), 0);
    EXPECT_EQ(ApplicationIdentity::commandLine(game.pid()),
        (QStringList {QStringLiteral("dosbox"), QStringLiteral("-c"), QStringLiteral("sleep 300; :"), QStringLiteral("two words"),
            QString(), QStringLiteral("-conf")}));

    FakeProc proc;
    // Exactly the limit: 3 bytes of "run", a NUL, 65536 - 5 = 65531 times "x" and a closing NUL
    // make 65536. The pieces are joined as byte arrays because a literal would end at its first
    // NUL.
    const QByteArray longest = "run" + QByteArray(1, '\0') + QByteArray(64 * 1024 - 5, 'x') + '\0';
    ASSERT_EQ(longest.size(), 64 * 1024);
    proc.add({.pid = 7, .commandLine = longest});
    // Two bytes over the limit. The result has to be empty, not the two arguments that fit.
    proc.add({.pid = 8, .commandLine = longest + "y" + '\0'});
    // A program may overwrite its arguments with plain text; without any NUL the whole counts as
    // one argument.
    proc.add({.pid = 9, .commandLine = QByteArray("retitled by itself")}); // no NUL at all
    proc.add({.pid = 10, .commandLine = QByteArray()}); // a kernel thread, or a process ending
    // The length 9 is given so that the NULs inside are kept: "run", NUL, "caf", one byte that is
    // not valid UTF-8, NUL.
    proc.add({.pid = 11, .commandLine = QByteArray("run\0caf\xe9\0", 9)});
    // Asserted first, as back() on an empty list would be undefined.
    ASSERT_EQ(ApplicationIdentity::commandLine(7, proc.path()).size(), 2);
    EXPECT_EQ(ApplicationIdentity::commandLine(7, proc.path()).back().size(), 64 * 1024 - 5);
    EXPECT_TRUE(ApplicationIdentity::commandLine(8, proc.path()).isEmpty());
    EXPECT_EQ(ApplicationIdentity::commandLine(9, proc.path()), QStringList {QStringLiteral("retitled by itself")});
    EXPECT_TRUE(ApplicationIdentity::commandLine(10, proc.path()).isEmpty());
    const QStringList latin1 = ApplicationIdentity::commandLine(11, proc.path());
    ASSERT_EQ(latin1.size(), 2) << "bytes that are no UTF-8 end no argument";
    EXPECT_EQ(latin1.front(), QStringLiteral("run"));
    // No entry exists for 12. Like a pid of 0, it gives an empty list, so callers cannot tell
    // failure from a process without arguments.
    EXPECT_TRUE(ApplicationIdentity::commandLine(12, proc.path()).isEmpty());
    EXPECT_TRUE(ApplicationIdentity::commandLine(0).isEmpty());

    const pid_t gone = game.pid();
    game.stop();
    EXPECT_TRUE(ApplicationIdentity::commandLine(gone).isEmpty());
}

TEST(ApplicationIdentity, TheEnvironmentOfAnotherUsersProcessStaysUnread)
{
    // Root is needed for more than starting the child: root may read anyone's environ, so the
    // kernel does not stop the read here and the identity itself has to hold back because of the
    // user.
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    ChildProcess other({.environment = {QStringLiteral("SteamAppId=620")}, .user = 65534});
    ASSERT_GT(other.pid(), 0);
    const auto identity = ApplicationIdentity::read(other.pid());
    ASSERT_TRUE(identity.has_value());
    EXPECT_FALSE(identity->isSameUser);
    EXPECT_TRUE(identity->steamAppID.isEmpty());
    EXPECT_TRUE(identity->bundleIdentifier().isEmpty());
    // The name is still given, since only the environment is kept to the same user.
    EXPECT_EQ(identity->processName, QStringLiteral("sleep"));
}

TEST(ApplicationIdentity, WineProcessesAreNamedAfterTheirWindowsProgram)
{
    QTemporaryDir folder;
    // A copy of sleep under the loader's name stands in for Wine, so that the link to the
    // executable shows a Wine path without Wine being installed.
    const QString loader = ChildProcess::copyProgram(QStringLiteral("/bin/sleep"),
        folder.path() + QStringLiteral("/lutris/runners/wine/wine-ge-8/bin"), QStringLiteral("wine64-preloader"));
    ASSERT_FALSE(loader.isEmpty());
    // Wine's processes carry the Windows path as their first argument. The part after the last
    // backslash, "Hades.exe", becomes the program's name.
    ChildProcess wine({.program = loader, .argv0 = QStringLiteral("C:\\Games\\Hades\\Hades.exe")});
    ASSERT_GT(wine.pid(), 0);
    const auto identity = ApplicationIdentity::read(wine.pid());
    ASSERT_TRUE(identity.has_value());
    // This loader lies in a launcher's folder, which the table of distribution loaders below
    // refuses. isWine() asks a wider question than isDistributionWineLoader().
    EXPECT_TRUE(identity->isWine());
    EXPECT_EQ(identity->executablePath, QFileInfo(loader).canonicalFilePath());
    EXPECT_EQ(identity->windowsProgramName, QStringLiteral("Hades.exe"));
    EXPECT_EQ(identity->name(), QStringLiteral("Hades.exe"));
    EXPECT_EQ(identity->name(QStringLiteral("hades.exe")), QStringLiteral("hades.exe")) << "the window class comes first";

    // Its executable is the ordinary sleep, so a first argument that looks like a Windows path is
    // not enough.
    ChildProcess notWine({.argv0 = QStringLiteral("C:\\Games\\Fake.exe")});
    EXPECT_TRUE(ApplicationIdentity::read(notWine.pid())->windowsProgramName.isEmpty());
}

TEST(ApplicationIdentity, TheDistributionsWineLoadersByTheirPlace)
{
    struct Case
    {
        const char *path;
        bool loader;
    };
    // Under /usr/lib the accepted form is an optional architecture folder, "wine", an optional
    // "bin" and the loader's name; under /opt it is a "wine" or "wine-..." folder, an optional
    // "bin" and the name. The whole path must fit, in its exact case:
    // "/home/u/usr/lib/wine/wine64" contains an accepted path but does not start with it, and
    // "x86_64-unix" is not "bin".
    const Case cases[] = {
        // Debian's and Ubuntu's Wine, multiarch layouts and WineHQ's packages.
        {"/usr/lib/wine/wine64", true},
        {"/usr/lib/wine/wine", true},
        {"/usr/lib/wine/wine-preloader", true},
        {"/usr/lib/wine/wine64-preloader", true},
        {"/usr/lib/x86_64-linux-gnu/wine/wine64", true},
        {"/usr/lib/i386-linux-gnu/wine/wine-preloader", true},
        {"/usr/lib/aarch64-linux-gnu/wine/bin/wine64", true},
        {"/usr/lib/wine/bin/wine", true},
        {"/opt/wine-stable/bin/wine64", true},
        {"/opt/wine-staging/bin/wine64-preloader", true},
        {"/opt/wine-devel/bin/wine", true},
        {"/opt/wine/bin/wine-preloader", true},
        {"/opt/wine-stable/wine64", true},
        // Other programs beside the loaders.
        {"/usr/lib/wine/wineserver64", false},
        {"/usr/lib/wine/wineserver", false},
        {"/usr/lib/wine/notepad.exe", false},
        {"/usr/lib/winemaker", false},
        {"/usr/lib/winemaker/wine64", false},
        {"/usr/lib/wine64", false},
        {"/usr/lib/wine/WINE64", false},
        {"/usr/lib/wine/wine64.sh", false},
        // The same names elsewhere: a user's copy, a launcher's build, Proton.
        {"/home/u/wine64", false},
        {"/home/u/usr/lib/wine/wine64", false},
        {"/tmp/opt/wine-stable/bin/wine64-preloader", false},
        {"/usr/local/lib/wine/wine64", false},
        {"/usr/lib/x86_64-linux-gnu/other/wine/wine64", false},
        {"/usr/lib/wine/x86_64-unix/wine64", false},
        {"/opt/games/wine64", false},
        {"/opt/wine-stable/lib/wine/wine64", false},
        {"/home/u/.local/share/lutris/runners/wine/wine-ge-8/bin/wine64", false},
        {"/home/u/.local/share/Steam/steamapps/common/Proton 8.0/dist/bin/wine64", false},
        {"/home/u/.local/share/Steam/steamapps/common/Proton - Experimental/files/bin/wine64-preloader", false},
        {"/home/u/.steam/root/compatibilitytools.d/GE-Proton9-20/files/bin/wine", false},
        // Paths the kernel never gives for a program.
        {"usr/lib/wine/wine64", false},
        {"/usr/lib/wine/../wine/wine64", false},
        {"/home/u/../../usr/lib/wine/wine64", false},
        {"/usr//lib/wine/wine64", false},
        {"/usr/lib/wine/wine64/", false},
        {"", false},
    };
    // Only the text of the path goes in, so the answers are the same whether or not these files
    // exist on the machine.
    for (const auto &c : cases)
        EXPECT_EQ(ApplicationIdentity::isDistributionWineLoader(QString::fromUtf8(c.path)), c.loader) << c.path;
}

TEST(ApplicationIdentity, NamesComeFromTheBundleFirst)
{
    // name() is given no home, so the bundles are found through the environment this sets. It has
    // to outlive the calls below.
    ScopedHome home;
    writeTestFile(home.path() + QStringLiteral("/.local/share/applications/org.example.Game.desktop"),
        "[Desktop Entry]\nType=Application\nName=Example Game\nExec=game\n");
    writeTestFile(home.path() + QStringLiteral("/.local/share/Steam/steamapps/appmanifest_620.acf"),
        "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal 2\"\n}\n");

    // Filled in by hand so that sources can be added one at a time, from the weakest to the
    // strongest: process name, window class, desktop entry, Steam manifest.
    ApplicationIdentity identity;
    identity.processName = QStringLiteral("game-bin");
    EXPECT_EQ(identity.name(), QStringLiteral("game-bin"));
    EXPECT_EQ(identity.name(QStringLiteral("GameClass")), QStringLiteral("GameClass"));
    identity.desktopID = QStringLiteral("org.example.Game");
    EXPECT_EQ(identity.name(QStringLiteral("GameClass")), QStringLiteral("Example Game"));
    identity.steamAppID = QStringLiteral("620");
    EXPECT_EQ(identity.name(QStringLiteral("portal2_linux")), QStringLiteral("Portal 2"));
    // The desktop id is still set, yet the name is the window class and not "Example Game". Once
    // there is a Steam id, only its own bundle is asked for a name.
    identity.steamAppID = QStringLiteral("621"); // not installed: no manifest
    EXPECT_EQ(identity.name(QStringLiteral("portal2_linux")), QStringLiteral("portal2_linux"));
}

TEST(ApplicationIdentity, BrowserWindowsThatStreamGeForceNow)
{
    struct Case
    {
        const char *title;
        // The title after the browser's name and the dash before it are cut off. A title that is
        // only "Google Chrome" has no such dash and stays whole.
        const char *withoutSuffix;
        bool streams;
    };
    // Both a hyphen and the UTF-8 long dash separate the suffix, and "Microsoft Edge" is
    // recognised with a zero-width space inside it. The service's name may stand anywhere in the
    // title and in any case, so the news headline counts as streaming too.
    const Case cases[] = {
        {"Fortnite - GeForce NOW - Google Chrome", "Fortnite - GeForce NOW", true},
        {"GeForce NOW \xE2\x80\x94 Mozilla Firefox", "GeForce NOW", true},
        {"geforce now - Chromium", "geforce now", true},
        {"News about GeForce NOW and more", "News about GeForce NOW and more", true},
        {"Mail - Google Chrome", "Mail", false},
        {"Google Chrome", "Google Chrome", false},
        {"A page - Microsoft\xE2\x80\x8B Edge", "A page", false},
    };
    // The two identities differ in their process name alone, so for the same title that name
    // decides the answer.
    ApplicationIdentity browser;
    browser.processName = QStringLiteral("chrome");
    ApplicationIdentity editor;
    editor.processName = QStringLiteral("gedit");
    for (const auto &c : cases) {
        const QString title = QString::fromUtf8(c.title);
        EXPECT_EQ(ApplicationIdentity::withoutBrowserSuffix(title), QString::fromUtf8(c.withoutSuffix)) << c.title;
        EXPECT_EQ(browser.streamsCloudGame(title), c.streams) << c.title;
        EXPECT_FALSE(editor.streamsCloudGame(title)) << "only browsers stream: " << c.title;
    }
    // Has no process name: a browser is also recognised by its Flatpak id.
    ApplicationIdentity flatpakFirefox;
    flatpakFirefox.flatpakID = QStringLiteral("org.mozilla.firefox");
    EXPECT_TRUE(flatpakFirefox.streamsCloudGame(QStringLiteral("GeForce NOW")));
}
