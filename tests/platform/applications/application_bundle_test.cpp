/*
 * Checks how desktop entries and Steam manifests on disk become bundles, and how a list of
 * processes is narrowed to those that lead an application. The folder tests share a fixture that
 * points the XDG variables into a temporary home; they write entries there and look them up again
 * through ApplicationFolders or ApplicationBundle. The process tests fill a fake proc tree, list
 * it with userProcesses, and hand that list to applicationLeaders with the home and a session
 * display, then compare pids in order. The last test lists the machine's real processes instead.
 */
#include "platform/applications/application_bundle.h"
#include "platform/applications/application_folders.h"
#include "platform/applications/process_table.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_proc.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// The fixed keys open the group, so whatever is in extra lands in [Desktop Entry] too. Extra lines
// must bring their own newline, as "NoDisplay=true\n" would.
QByteArray entry(const QByteArray &name, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=run\n" + extra;
}

// A home with user and system application folders, through the environment.
class ApplicationFoldersTest : public ::testing::Test
{
protected:
    QString home() const { return m_home.path(); }
    QString user() const { return home() + QStringLiteral("/data/applications"); }
    // The second folder of XDG_DATA_DIRS below, so it ranks after usr/local/share. Inside the
    // fixture the name hides the C library's system().
    QString system() const { return home() + QStringLiteral("/usr/share/applications"); }

private:
    // Must stay above m_environment: members are initialised in the order they are declared, and
    // the next initialiser calls home(), which needs this folder to exist already.
    QTemporaryDir m_home;
    ScopedEnvironment m_environment {{"XDG_DATA_HOME", (home() + QStringLiteral("/data")).toUtf8()},
        {"XDG_DATA_DIRS", (home() + QStringLiteral("/usr/local/share:") + home() + QStringLiteral("/usr/share")).toUtf8()}};
};

} // namespace

TEST_F(ApplicationFoldersTest, FoldersComeFromTheEnvironment)
{
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(home());
    // Whole lists are compared, so the order counts as well: the user's own folder comes before
    // the Flatpak exports beneath the same data folder.
    EXPECT_EQ(folders.user, (QStringList {user(), home() + QStringLiteral("/data/flatpak/exports/share/applications")}));
    // The system-wide Flatpak folder is appended after those of XDG_DATA_DIRS. It does not depend
    // on the home, so it is expected as a fixed path.
    EXPECT_EQ(folders.system,
        (QStringList {home() + QStringLiteral("/usr/local/share/applications"), system(),
            QStringLiteral("/var/lib/flatpak/exports/share/applications")}));

    // XDG paths must be absolute, so a relative one is treated like an unset variable, and so is
    // an empty list. The folders then fall back to .local/share in the given home and to the two
    // standard system folders.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    qputenv("XDG_DATA_DIRS", "");
    const ApplicationFolders defaults = ApplicationFolders::fromEnvironment(home());
    EXPECT_EQ(defaults.user.front(), home() + QStringLiteral("/.local/share/applications"));
    // mid(0, 2) limits the comparison to the defaults and leaves the Flatpak folder after them out
    // of it.
    EXPECT_EQ(defaults.system.mid(0, 2),
        (QStringList {QStringLiteral("/usr/local/share/applications"), QStringLiteral("/usr/share/applications")}));
}

TEST_F(ApplicationFoldersTest, FindsEntriesByIDTheUsersFirst)
{
    writeTestFile(system() + QStringLiteral("/org.example.Game.desktop"), entry("System copy"));
    // An entry in a subfolder gets that folder's name in its id, joined by a dash:
    // kde4/konsole.desktop is found as kde4-konsole.
    writeTestFile(system() + QStringLiteral("/kde4/konsole.desktop"), entry("Konsole"));
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(home());
    EXPECT_EQ(folders.find(QStringLiteral("org.example.Game")), system() + QStringLiteral("/org.example.Game.desktop"));
    EXPECT_EQ(folders.find(QStringLiteral("kde4-konsole")), system() + QStringLiteral("/kde4/konsole.desktop"));

    // The folders object was made before this file existed. That find now gives the user's copy
    // shows that it looks at the disk on each call, and that the user's folder wins over the
    // system's.
    writeTestFile(user() + QStringLiteral("/org.example.Game.desktop"), entry("User copy"));
    EXPECT_EQ(folders.find(QStringLiteral("org.example.Game")), user() + QStringLiteral("/org.example.Game.desktop"));

    // An id is a name, not a path. "kde4/konsole" is refused although system() holds exactly that
    // file, because only the dashed form is an id. The last one differs from a findable id by its
    // newline alone, which a pattern ending in "$" could let through.
    for (const char *bad : {"", "..", "../usr/share/applications/org.example.Game", "kde4/konsole", "a b", "org.example.Game\n"})
        EXPECT_FALSE(folders.find(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_FALSE(folders.find(QStringLiteral("org.example.Missing")).has_value());

    // The way back from path to id: the part below the applications folder, with slashes turned
    // into dashes and the suffix dropped.
    EXPECT_EQ(ApplicationFolders::desktopID(system() + QStringLiteral("/kde4/konsole.desktop")), QStringLiteral("kde4-konsole"));
    EXPECT_EQ(ApplicationFolders::desktopID(QStringLiteral("/var/lib/flatpak/exports/share/applications/org.example.App.desktop")),
        QStringLiteral("org.example.App"));
    // Outside an applications folder the parent folders add nothing, so this is "tower" and not
    // "games-Tower-tower".
    EXPECT_EQ(ApplicationFolders::desktopID(QStringLiteral("/games/Tower/tower.desktop")), QStringLiteral("tower"));
}

TEST_F(ApplicationFoldersTest, BundlesAreDesktopEntriesAndSteamManifests)
{
    struct Case
    {
        const char *what;
        QByteArray extra;
        // No value means the key is absent. Otherwise it is the Categories text as written, except
        // that a list holding the main category Game gives gamesCategory.
        std::optional<QString> category;
    };
    // "ActionGame;" contains the letters "Game" but keeps its own text, so the list has to be
    // compared item by item and not searched as a string.
    const Case cases[] = {
        {"a game", "Categories=Game;ActionGame;\n", QString::fromLatin1(ApplicationBundle::gamesCategory)},
        {"a browser", "Categories=Network;WebBrowser;\n", QStringLiteral("Network;WebBrowser;")},
        {"only a sub-category", "Categories=ActionGame;\n", QStringLiteral("ActionGame;")},
        {"no categories", "", std::nullopt},
    };
    for (const auto &c : cases) {
        // Each round overwrites the same file, so open must read it afresh. The file of the last
        // round stays behind and is what locate finds further down.
        const QString path = user() + QStringLiteral("/org.example.Bundle.desktop");
        writeTestFile(path, entry("Bundle", c.extra));
        const auto bundle = ApplicationBundle::open(path);
        ASSERT_TRUE(bundle.has_value()) << c.what;
        EXPECT_EQ(bundle->category, c.category) << c.what;
        EXPECT_EQ(bundle->bundleIdentifier, QStringLiteral("org.example.Bundle"));
        EXPECT_EQ(bundle->kind, ApplicationBundle::Kind::desktopEntry);
    }

    // Written out by hand because entry() always adds a Name. NoDisplay does not make open fail;
    // the bundle is returned and marked hidden.
    const QString hidden = user() + QStringLiteral("/hidden.desktop");
    writeTestFile(hidden, "[Desktop Entry]\nType=Application\nNoDisplay=true\nIcon=/icons/h.png\n");
    const auto unnamed = ApplicationBundle::open(hidden);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->name, QStringLiteral("hidden")) << "without a Name, the file's name";
    EXPECT_TRUE(unnamed->isHidden);
    EXPECT_EQ(unnamed->icon, QStringLiteral("/icons/h.png"));

    // The refusals differ by how far the file gets: a well-formed entry of another type is
    // notAnApplication, text that is no entry is malformed, and a file that cannot be read is
    // unreadable.
    writeTestFile(user() + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/link.desktop")).error(), ApplicationBundle::Error::notAnApplication);
    writeTestFile(user() + QStringLiteral("/bad.desktop"), "garbage");
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/bad.desktop")).error(), ApplicationBundle::Error::malformed);
    // The contents are a valid entry, so it is the file name's suffix alone that makes this
    // malformed.
    writeTestFile(user() + QStringLiteral("/notes.txt"), entry("Text"));
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/notes.txt")).error(), ApplicationBundle::Error::malformed);
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/gone.desktop")).error(), ApplicationBundle::Error::unreadable);

    // A manifest carries no desktop id, so the identifier and the icon name are both built from
    // its appid: 620 ends up in "com.valvesoftware.steam.app.620" and in "steam_icon_620".
    const QString steamapps = home() + QStringLiteral("/.local/share/Steam/steamapps");
    writeTestFile(steamapps + QStringLiteral("/appmanifest_620.acf"), "\"AppState\" { \"appid\" \"620\" \"name\" \"Portal 2\" }");
    const auto portal = ApplicationBundle::open(steamapps + QStringLiteral("/appmanifest_620.acf"));
    ASSERT_TRUE(portal.has_value());
    EXPECT_EQ(portal->kind, ApplicationBundle::Kind::steamApp);
    EXPECT_EQ(portal->bundleIdentifier, QStringLiteral("com.valvesoftware.steam.app.620"));
    EXPECT_EQ(portal->name, QStringLiteral("Portal 2"));
    EXPECT_FALSE(portal->category.has_value());
    EXPECT_EQ(portal->icon, QStringLiteral("steam_icon_620"));

    // locate turns an identifier back into the file it came from. For Steam the folder is expected
    // with its links resolved, hence canonicalFilePath, which needs the folder to exist and so
    // must follow the write above.
    EXPECT_EQ(ApplicationBundle::locate(QStringLiteral("com.valvesoftware.steam.app.620"), home()),
        QFileInfo(steamapps).canonicalFilePath() + QStringLiteral("/appmanifest_620.acf"));
    EXPECT_EQ(
        ApplicationBundle::locate(QStringLiteral("org.example.Bundle"), home()), user() + QStringLiteral("/org.example.Bundle.desktop"));
    // A well-formed Steam identifier is not enough: there is no manifest for 570 in this home.
    EXPECT_FALSE(ApplicationBundle::locate(QStringLiteral("com.valvesoftware.steam.app.570"), home()).has_value());
}

TEST_F(ApplicationFoldersTest, ProcessesThatLeadAnApplicationWithoutAWindow)
{
    writeTestFile(user() + QStringLiteral("/org.example.Daemon.desktop"), entry("Daemon"));
    FakeProc proc;
    // Entries in a process's environ end in a NUL. It is added as a character because a string
    // literal handed to QByteArray stops at its first NUL.
    const QByteArray display = QByteArray("DISPLAY=remote:0") + '\0';
    // No desktop entry is installed for this id, yet 10 leads: a Flatpak unit is enough by itself.
    proc.add({.pid = 10, .cgroup = "app-flatpak-org.example.Sandboxed-1.scope", .environment = display});
    proc.add({.pid = 11, .parent = 10, .cgroup = "app-flatpak-org.example.Sandboxed-1.scope", .environment = display}); // its helper
    proc.add({.pid = 20, .cgroup = "app-gnome-org.example.Daemon-2.scope", .environment = display});
    // Differs from 20 in that its id has no entry in the home, and so it leads nothing.
    proc.add({.pid = 30, .cgroup = "app-gnome-org.example.NoEntry-3.scope", .environment = display});
    proc.add({.pid = 40, .environment = display + "SteamAppId=620" + '\0'});
    proc.add({.pid = 50, .name = "plain", .environment = display});

    const std::vector<ApplicationIdentity> processes = ProcessTable::userProcesses(proc.path());
    std::vector<pid_t> pids;
    for (const auto &process : processes)
        pids.push_back(process.pid);
    // userProcesses lists helpers and unknown programs too; the choice of leaders is made
    // afterwards, in applicationLeaders.
    EXPECT_EQ(pids, (std::vector<pid_t> {10, 11, 20, 30, 40, 50}));

    std::vector<pid_t> leaders;
    // "remote:0.0" and the processes' "remote:0" are the same server, since the number after the
    // dot is only a screen.
    for (const auto &process : ProcessTable::applicationLeaders(processes, home(), SessionDisplay::fromName("remote:0.0", {})))
        leaders.push_back(process.pid);
    // 11 sits in the same scope as its parent 10, so only 10 stands for the application.
    EXPECT_EQ(leaders, (std::vector<pid_t> {10, 20}));
}

// An X server's local socket, as a process with its own root sees it.
class ServerSocket
{
public:
    // Binds a socket so that its file exists at the path. Failure is not reported here but through
    // isBound(), which a test must check.
    explicit ServerSocket(const QString &path)
    {
        // bind creates the socket file but not the folders above it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // Strictly less, so that at least one byte of the zeroed address remains as the closing
        // NUL. A temporary folder with a very long path ends here with m_bound still false.
        if (m_fd >= 0 && std::size_t(name.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        }
    }
    // Closing leaves the socket file in place; it goes with the temporary folder around it.
    ~ServerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// Only the processes of this session's X server lead applications of it.
// Local servers are told apart by their socket, so a Flatpak sandbox's
// ":99" (the host's socket mounted under that number) is the same server.
TEST_F(ApplicationFoldersTest, OnlyProcessesOfThisSessionsDisplayLeadApplications)
{
    writeTestFile(user() + QStringLiteral("/org.example.Daemon.desktop"), entry("Daemon"));
    QTemporaryDir ours; // this program's root
    const ServerSocket here(ours.filePath(QStringLiteral("tmp/.X11-unix/X5")));
    const ServerSocket another(ours.filePath(QStringLiteral("tmp/.X11-unix/X6")));
    ASSERT_TRUE(here.isBound() && another.isBound());
    FakeProc proc;
    // A hard link is the same file under a second name, as a mounted socket would be: X99 in the
    // process's root has the device and inode of X5 or X6. Links cannot cross file systems, so the
    // result is returned for the caller to assert.
    const auto sandboxed = [&](pid_t pid, const QString &server) {
        const QString socket = proc.path() + QStringLiteral("/%1/root/tmp/.X11-unix/X99").arg(pid);
        QDir().mkpath(QFileInfo(socket).absolutePath());
        return ::link(QFile::encodeName(ours.filePath(server)).constData(), QFile::encodeName(socket).constData()) == 0;
    };
    // In ascending pid order, because the expected list is built from these rows and compared with
    // leaders that come sorted by pid.
    const struct
    {
        pid_t pid;
        QByteArray display; // its DISPLAY; empty: unset
        bool ofThisSession;
    } cases[] = {
        {100, ":5", true},
        {101, ":5.1", true}, // another screen of the server
        {102, "unix:5", true},
        {103, ":6", false}, // another server of this user
        {104, {}, false}, // a console's or a service's
        {105, "otherhost:5", false},
        {106, ":99.0", true}, // sandboxed, on this server
        {107, ":99.0", false}, // sandboxed, on the other one
        {108, "garbage", false},
    };
    for (const auto &process : cases) {
        // Every process gets the installed Daemon id and a scope of its own, named after its pid.
        // None can pass for another's helper, which leaves the display as the one thing that
        // decides.
        proc.add({.pid = process.pid,
            .cgroup = "app-gnome-org.example.Daemon-" + QByteArray::number(process.pid) + ".scope",
            .environment = process.display.isEmpty() ? QByteArray() : "DISPLAY=" + process.display + '\0'});
    }
    ASSERT_TRUE(sandboxed(106, QStringLiteral("tmp/.X11-unix/X5")));
    ASSERT_TRUE(sandboxed(107, QStringLiteral("tmp/.X11-unix/X6")));

    // The root passed here is where ":5" is looked up, giving tmp/.X11-unix/X5 under ours. For
    // 106, ":99.0" leads to X99 in its own root, which is that same file; for 107 it leads to X6.
    const SessionDisplay session = SessionDisplay::fromName(":5", ours.path());
    std::vector<pid_t> leaders;
    for (const auto &process : ProcessTable::applicationLeaders(ProcessTable::userProcesses(proc.path()), home(), session))
        leaders.push_back(process.pid);
    std::vector<pid_t> expected;
    for (const auto &process : cases)
        if (process.ofThisSession)
            expected.push_back(process.pid);
    EXPECT_EQ(leaders, expected);

    // Our own display unset: only processes without one are of our session.
    leaders.clear();
    for (const auto &process : ProcessTable::applicationLeaders(ProcessTable::userProcesses(proc.path()), home(), {}))
        leaders.push_back(process.pid);
    // "garbage" cannot be read as a display, so 108 counts as having none, just like 104.
    EXPECT_EQ(leaders, (std::vector<pid_t> {104, 108}));
}

TEST(ProcessTable, ListsTheRealProcessesOfThisUserOnly)
{
    // The children must be running before userProcesses is called, as the list shows a single
    // moment.
    ChildProcess mine({});
    // Starting a process as another user takes root, so without it this stays empty and the check
    // on foreign processes is left out.
    std::optional<ChildProcess> others;
    if (geteuid() == 0)
        others.emplace(ChildProcess::Options {.user = 65534});
    const std::vector<ApplicationIdentity> processes = ProcessTable::userProcesses();
    const auto listed = [&](pid_t pid) { return std::ranges::any_of(processes, [&](const auto &p) { return p.pid == pid; }); };
    EXPECT_TRUE(listed(getpid()));
    EXPECT_TRUE(listed(mine.pid()));
    if (others) {
        EXPECT_FALSE(listed(others->pid()));
    }
    // Callers may rely on ascending pids; the fake trees above are compared in that order too.
    EXPECT_TRUE(std::ranges::is_sorted(processes, {}, &ApplicationIdentity::pid));
}
