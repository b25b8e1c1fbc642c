#include "platform/applications/application_bundle.h"
#include "platform/applications/application_folders.h"
#include "platform/applications/process_table.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_proc.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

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
    QString system() const { return home() + QStringLiteral("/usr/share/applications"); }

private:
    QTemporaryDir m_home;
    ScopedEnvironment m_environment {{"XDG_DATA_HOME", (home() + QStringLiteral("/data")).toUtf8()},
        {"XDG_DATA_DIRS", (home() + QStringLiteral("/usr/local/share:") + home() + QStringLiteral("/usr/share")).toUtf8()}};
};

} // namespace

TEST_F(ApplicationFoldersTest, FoldersComeFromTheEnvironment)
{
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(home());
    EXPECT_EQ(folders.user, (QStringList {user(), home() + QStringLiteral("/data/flatpak/exports/share/applications")}));
    EXPECT_EQ(folders.system,
        (QStringList {home() + QStringLiteral("/usr/local/share/applications"), system(),
            QStringLiteral("/var/lib/flatpak/exports/share/applications")}));

    qputenv("XDG_DATA_HOME", "relative/ignored");
    qputenv("XDG_DATA_DIRS", "");
    const ApplicationFolders defaults = ApplicationFolders::fromEnvironment(home());
    EXPECT_EQ(defaults.user.front(), home() + QStringLiteral("/.local/share/applications"));
    EXPECT_EQ(defaults.system.mid(0, 2),
        (QStringList {QStringLiteral("/usr/local/share/applications"), QStringLiteral("/usr/share/applications")}));
}

TEST_F(ApplicationFoldersTest, FindsEntriesByIDTheUsersFirst)
{
    writeTestFile(system() + QStringLiteral("/org.example.Game.desktop"), entry("System copy"));
    writeTestFile(system() + QStringLiteral("/kde4/konsole.desktop"), entry("Konsole"));
    const ApplicationFolders folders = ApplicationFolders::fromEnvironment(home());
    EXPECT_EQ(folders.find(QStringLiteral("org.example.Game")), system() + QStringLiteral("/org.example.Game.desktop"));
    EXPECT_EQ(folders.find(QStringLiteral("kde4-konsole")), system() + QStringLiteral("/kde4/konsole.desktop"));

    writeTestFile(user() + QStringLiteral("/org.example.Game.desktop"), entry("User copy"));
    EXPECT_EQ(folders.find(QStringLiteral("org.example.Game")), user() + QStringLiteral("/org.example.Game.desktop"));

    for (const char *bad : {"", "..", "../usr/share/applications/org.example.Game", "kde4/konsole", "a b", "org.example.Game\n"})
        EXPECT_FALSE(folders.find(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_FALSE(folders.find(QStringLiteral("org.example.Missing")).has_value());

    EXPECT_EQ(ApplicationFolders::desktopID(system() + QStringLiteral("/kde4/konsole.desktop")), QStringLiteral("kde4-konsole"));
    EXPECT_EQ(ApplicationFolders::desktopID(QStringLiteral("/var/lib/flatpak/exports/share/applications/org.example.App.desktop")),
        QStringLiteral("org.example.App"));
    EXPECT_EQ(ApplicationFolders::desktopID(QStringLiteral("/games/Tower/tower.desktop")), QStringLiteral("tower"));
}

TEST_F(ApplicationFoldersTest, BundlesAreDesktopEntriesAndSteamManifests)
{
    struct Case
    {
        const char *what;
        QByteArray extra;
        std::optional<QString> category;
    };
    const Case cases[] = {
        {"a game", "Categories=Game;ActionGame;\n", QString::fromLatin1(ApplicationBundle::gamesCategory)},
        {"a browser", "Categories=Network;WebBrowser;\n", QStringLiteral("Network;WebBrowser;")},
        {"only a sub-category", "Categories=ActionGame;\n", QStringLiteral("ActionGame;")},
        {"no categories", "", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString path = user() + QStringLiteral("/org.example.Bundle.desktop");
        writeTestFile(path, entry("Bundle", c.extra));
        const auto bundle = ApplicationBundle::open(path);
        ASSERT_TRUE(bundle.has_value()) << c.what;
        EXPECT_EQ(bundle->category, c.category) << c.what;
        EXPECT_EQ(bundle->bundleIdentifier, QStringLiteral("org.example.Bundle"));
        EXPECT_EQ(bundle->kind, ApplicationBundle::Kind::desktopEntry);
    }

    const QString hidden = user() + QStringLiteral("/hidden.desktop");
    writeTestFile(hidden, "[Desktop Entry]\nType=Application\nNoDisplay=true\nIcon=/icons/h.png\n");
    const auto unnamed = ApplicationBundle::open(hidden);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->name, QStringLiteral("hidden")) << "without a Name, the file's name";
    EXPECT_TRUE(unnamed->isHidden);
    EXPECT_EQ(unnamed->icon, QStringLiteral("/icons/h.png"));

    writeTestFile(user() + QStringLiteral("/link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/link.desktop")).error(), ApplicationBundle::Error::notAnApplication);
    writeTestFile(user() + QStringLiteral("/bad.desktop"), "garbage");
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/bad.desktop")).error(), ApplicationBundle::Error::malformed);
    writeTestFile(user() + QStringLiteral("/notes.txt"), entry("Text"));
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/notes.txt")).error(), ApplicationBundle::Error::malformed);
    EXPECT_EQ(ApplicationBundle::open(user() + QStringLiteral("/gone.desktop")).error(), ApplicationBundle::Error::unreadable);

    const QString steamapps = home() + QStringLiteral("/.local/share/Steam/steamapps");
    writeTestFile(steamapps + QStringLiteral("/appmanifest_620.acf"), "\"AppState\" { \"appid\" \"620\" \"name\" \"Portal 2\" }");
    const auto portal = ApplicationBundle::open(steamapps + QStringLiteral("/appmanifest_620.acf"));
    ASSERT_TRUE(portal.has_value());
    EXPECT_EQ(portal->kind, ApplicationBundle::Kind::steamApp);
    EXPECT_EQ(portal->bundleIdentifier, QStringLiteral("com.valvesoftware.steam.app.620"));
    EXPECT_EQ(portal->name, QStringLiteral("Portal 2"));
    EXPECT_FALSE(portal->category.has_value());
    EXPECT_EQ(portal->icon, QStringLiteral("steam_icon_620"));

    EXPECT_EQ(ApplicationBundle::locate(QStringLiteral("com.valvesoftware.steam.app.620"), home()),
        QFileInfo(steamapps).canonicalFilePath() + QStringLiteral("/appmanifest_620.acf"));
    EXPECT_EQ(
        ApplicationBundle::locate(QStringLiteral("org.example.Bundle"), home()), user() + QStringLiteral("/org.example.Bundle.desktop"));
    EXPECT_FALSE(ApplicationBundle::locate(QStringLiteral("com.valvesoftware.steam.app.570"), home()).has_value());
}

TEST_F(ApplicationFoldersTest, ProcessesThatLeadAnApplicationWithoutAWindow)
{
    writeTestFile(user() + QStringLiteral("/org.example.Daemon.desktop"), entry("Daemon"));
    FakeProc proc;
    proc.add({.pid = 10, .cgroup = "app-flatpak-org.example.Sandboxed-1.scope"});
    proc.add({.pid = 11, .parent = 10, .cgroup = "app-flatpak-org.example.Sandboxed-1.scope"}); // its helper
    proc.add({.pid = 20, .cgroup = "app-gnome-org.example.Daemon-2.scope"});
    proc.add({.pid = 30, .cgroup = "app-gnome-org.example.NoEntry-3.scope"});
    proc.add({.pid = 40, .environment = QByteArray("SteamAppId=620") + '\0'});
    proc.add({.pid = 50, .name = "plain"});

    const std::vector<ApplicationIdentity> processes = ProcessTable::userProcesses(proc.path());
    std::vector<pid_t> pids;
    for (const auto &process : processes)
        pids.push_back(process.pid);
    EXPECT_EQ(pids, (std::vector<pid_t> {10, 11, 20, 30, 40, 50}));

    std::vector<pid_t> leaders;
    for (const auto &process : ProcessTable::applicationLeaders(processes, home()))
        leaders.push_back(process.pid);
    EXPECT_EQ(leaders, (std::vector<pid_t> {10, 20}));
}

TEST(ProcessTable, ListsTheRealProcessesOfThisUserOnly)
{
    ChildProcess mine({});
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
    EXPECT_TRUE(std::ranges::is_sorted(processes, {}, &ApplicationIdentity::pid));
}
