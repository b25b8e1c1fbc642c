/*
 * Runs DesktopShortcut against real files in a temporary folder and checks what is left there: the
 * launcher, its extended-attribute mark, its icon file, the stored link record and the status
 * message. The fixture keeps one settings file, and start() builds a new UserDefaults and
 * DesktopShortcut over it, so a second start() stands for the next run of the program. A typical
 * test connects a folder, changes the disk or the record behind the object's back, then calls
 * sync(), connect() or disconnectShortcut(). Item snapshots from before and after show what was
 * left untouched, and launcherAt() reads launchers back through DesktopEntry and DesktopExec.
 */
#include "Kelvane/app/desktop_shortcut.h"

#include "platform/applications/desktop_entry.h"
#include "platform/core/folder_bookmark.h"
#include "platform/core/user_defaults.h"
#include "platform/desktop/desktop_exec.h"
#include "tests/support/bounds.h"
#include "tests/support/test_files.h"
#include "theme/appearance_settings.h"
#include "theme/product_icon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using ShortcutError = DesktopShortcut::ShortcutError;

// The messages are spelled out here rather than fetched from the class, so a change of wording
// there makes these tests fail.
const QString linkedText = QStringLiteral("Desktop shortcut linked.");
const QString chooseOnceText = QStringLiteral("Choose Desktop once to keep a shortcut in sync with your theme.");
const QString followsText = QStringLiteral("Desktop shortcut follows your theme.");
const QString stoppedText = QStringLiteral("Sync stopped. Your shortcut keeps its last icon.");
const QString invalidFolderText = QStringLiteral("Choose a folder for the Desktop shortcut.");
const QString notOwnedText = QStringLiteral("The shortcut was removed or replaced. Choose its folder to create a new linked shortcut.");
const QString staleText = QStringLiteral("Choose the shortcut folder again to renew access.");
const QString iconText = QStringLiteral("Linux couldn't update the shortcut icon. Choose its folder to try again.");
const QString markerText = QStringLiteral("Couldn't mark the shortcut for safe theme updates.");
// Has to equal the attribute name DesktopShortcut writes. Linux lets ordinary processes set
// attributes in the "user." namespace, but on regular files and folders, not on symbolic links.
const char markName[] = "user.com.kelvane.shortcut-owner";

// Turns a path into the bytes system calls take. Callers use constData() on the temporary within
// the same expression, which keeps the bytes alive for the call.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Gives nothing when the path or the attribute is missing, or when the value is longer than 256
// bytes. An attribute that is present but empty gives an empty array, which differs from nothing.
// A symbolic link is asked itself, not its target.
std::optional<QByteArray> markOf(const QString &path)
{
    char value[256];
    const ssize_t size = ::lgetxattr(encoded(path).constData(), markName, value, sizeof value);
    if (size < 0)
        return std::nullopt;
    return QByteArray(value, size);
}

// Flags of 0 create the attribute or replace an existing one. An empty value is stored as an empty
// attribute, which the bad-record test relies on.
bool setMark(const QString &path, const QByteArray &value)
{
    return ::lsetxattr(encoded(path).constData(), markName, value.constData(), size_t(value.size()), 0) == 0;
}

// Everything about the item at a path that a change to it would show.
struct Item
{
    // The default values describe an empty place, so two snapshots of a missing item compare
    // equal.
    bool exists = false;
    mode_t mode = 0;
    // Tells a file that was replaced from one that was left alone, even when both have the same
    // contents.
    ino_t inode = 0;
    qint64 modified = 0;
    QByteArray bytes; // a regular file's contents
    QByteArray linkTarget;
    std::optional<QByteArray> mark;

    // Compares the fields member by member, so a field added to Item joins every "unchanged" check
    // without further work.
    bool operator==(const Item &) const = default;
};

Item itemAt(const QString &path)
{
    struct stat status
    {
    };
    // lstat describes a symbolic link itself, so a dangling link counts as existing. A failure of
    // any kind gives the default Item, with exists false.
    if (::lstat(encoded(path).constData(), &status) != 0)
        return {};
    // The time is kept in nanoseconds so that two writes within one second can still differ: 2 s
    // and 5 ns become 2000000005.
    Item item {
        true, status.st_mode, status.st_ino, qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, {}, {}, markOf(path)};
    // Regular files alone are opened. Opening a FIFO for reading would wait for a writer and hang
    // the test.
    if (S_ISREG(status.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            item.bytes = file.readAll();
    }
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        // readlink adds no terminating zero, so the length has to come from its result. A failure
        // returns -1 and is stored as an empty target.
        const ssize_t size = ::readlink(encoded(path).constData(), target, sizeof target);
        item.linkTarget = QByteArray(target, size > 0 ? size : 0);
    }
    return item;
}

// Hidden and System bring in dot files, FIFOs and dangling links, so a leftover temporary file or
// an odd occupant shows up in the comparison. Sorting by name keeps the lists comparable.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The launcher as a desktop reads it.
struct Launcher
{
    QString type;
    QString name;
    QStringList exec;
    QString icon;
    QString terminal;
};

// Gives nothing when the file can't be read as a desktop entry. Missing keys become empty strings,
// and an Exec that doesn't split into arguments becomes an empty list, so a later comparison fails
// with a readable value.
std::optional<Launcher> launcherAt(const QString &path)
{
    const auto entry = DesktopEntry::read(path);
    if (!entry)
        return std::nullopt;
    const auto exec = DesktopExec::arguments(entry->string(QStringLiteral("Exec")).value_or(QString()));
    return Launcher {entry->type(), entry->string(QStringLiteral("Name")).value_or(QString()), exec.value_or(QStringList {}),
        entry->string(QStringLiteral("Icon")).value_or(QString()), entry->string(QStringLiteral("Terminal")).value_or(QString())};
}

// A failed rendering becomes an empty image here. SetUp() checks for that, so no test runs with an
// icon that has no pictures.
ProductIconImage iconFor(LogoTreatment treatment)
{
    AppearanceSettings appearance;
    appearance.logoTreatment = treatment;
    return ProductIconRenderer::applicationImage(ProductIconStyle(appearance)).value_or(ProductIconImage {});
}

// Gives mode 0750, which makes the file pass as a program. The callers don't create its folder
// beforehand, so writeTestFile has to.
bool makeProgram(const QString &path)
{
    return writeTestFile(path, "#!/bin/sh\nexit 0\n")
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
}

// A ramfs of its own, a file system that takes no user extended attributes.
// Mounting needs root; where it fails the test skips.
class RamVolume final
{
public:
    // m_folder is built before this body runs, so the mount point exists by then. The flag is true
    // only when both the folder and the mount succeeded, and it decides whether the destructor
    // unmounts.
    RamVolume() { m_mounted = m_folder.isValid() && ::mount("ramfs", encoded(m_folder.path()).constData(), "ramfs", 0, "mode=0755") == 0; }
    ~RamVolume()
    {
        // This body runs before m_folder is destroyed, so the file system is detached before its
        // mount point is removed. MNT_DETACH lets that succeed even while something still has the
        // volume open.
        if (m_mounted)
            ::umount2(encoded(m_folder.path()).constData(), MNT_DETACH);
    }
    // One object owns the mount. A copy would unmount the same path a second time.
    RamVolume(const RamVolume &) = delete;
    RamVolume &operator=(const RamVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

// Gives each test its own root folder, with a Desktop, a program to launch, a data folder and a
// settings file inside it.
class DesktopShortcutTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests can take the folder, the
    // program and both icons as given.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(desktop()));
        ASSERT_TRUE(makeProgram(program));
        ASSERT_FALSE(pine.representations.empty());
        ASSERT_FALSE(contrast.representations.empty());
    }

    QString desktop() const { return root.filePath(QStringLiteral("Desktop")); }
    QString path(const QString &name) const { return QDir(desktop()).filePath(name); }
    // Lies under the XDG_DATA_HOME that the environment member sets, which keeps the icon files
    // out of the user's own data folder.
    QString iconFolder() const { return root.filePath(QStringLiteral("data/Kelvane/shortcut-icons")); }
    QString settingsPath() const { return root.filePath(QStringLiteral("config/Kelvane.conf")); }

    // Starts the program: fresh defaults and shortcut over the same file.
    DesktopShortcut &start(DesktopShortcut::SetIcon setIcon = DesktopShortcut::defaultSetIcon())
    {
        // The shortcut goes before the defaults it was built over. A reference from an earlier
        // start() is dead from here on, so tests that restart take the new one and copy out what
        // they still need.
        shortcut.reset();
        defaults = std::make_unique<UserDefaults>(settingsPath());
        // The bookmark functions are the real ones. The icon setter is the one part a test can
        // swap, which is how the icon failures are produced.
        shortcut = std::make_unique<DesktopShortcut>(
            *defaults, DesktopShortcut::defaultMakeFolderBookmark(), DesktopShortcut::defaultResolveFolderBookmark(), std::move(setIcon));
        return *shortcut;
    }

    // Reads through a UserDefaults of its own, so it shows what reached the settings file and not
    // what the running object holds in memory.
    std::optional<QJsonObject> storedLink() const
    {
        const auto stored = UserDefaults(settingsPath()).json(DesktopShortcut::defaultsKey);
        return stored ? std::optional(stored->object()) : std::nullopt;
    }

    // Stores a link as an earlier run (or an older version) left it.
    void storeLink(const QString &folder, const QString &name, const QString &token) const
    {
        // The folder has to exist, because the bookmark is made from the real one. A failed
        // assertion leaves this helper but not the calling test.
        const auto bookmark = FolderBookmark::make(folder);
        ASSERT_TRUE(bookmark.has_value());
        // The record is three strings: the bookmark in base64, the file name within the folder,
        // and the token that the file's mark has to match.
        storeRecord(QJsonObject {{QStringLiteral("folderBookmark"), QString::fromLatin1(bookmark->toBase64())},
            {QStringLiteral("name"), name}, {QStringLiteral("token"), token}});
    }
    // Writes the object as given, so a test can leave out a key or give it the wrong type. The
    // tests call start() afterwards to load the record into a new object.
    void storeRecord(const QJsonObject &record) const
    {
        ASSERT_TRUE(UserDefaults(settingsPath()).setJson(DesktopShortcut::defaultsKey, QJsonDocument(record)));
    }

    // Connects a new shortcut in the desktop folder and gives its token.
    QString connected(const QString &folder)
    {
        // Needs an earlier start(), since the shortcut pointer is null until then. When connecting
        // fails, the failure is recorded and the token comes back empty, but the test goes on.
        const auto made = shortcut->connect(folder, program, pine);
        EXPECT_TRUE(made.has_value()) << (made ? std::string() : made.error().description().toStdString());
        return shortcut->link() ? shortcut->link()->token : QString();
    }

    // Stays the first member: the members below build their paths from it, and members are
    // destroyed in reverse order, so the folder outlasts the shortcut and the defaults.
    QTemporaryDir root;
    const ScopedEnvironment environment {{"XDG_DATA_HOME", encoded(root.filePath(QStringLiteral("data")))}};
    const QString program = root.filePath(QStringLiteral("bin/ombrix"));
    // The two treatments give different pictures. Most tests connect with this one and sync with
    // the other, so a sync that does its work leaves a visible change.
    const ProductIconImage pine = iconFor(LogoTreatment::single);
    const ProductIconImage contrast = iconFor(LogoTreatment::contrastV);
    std::unique_ptr<UserDefaults> defaults;
    // Declared after the defaults so that it is destroyed before them, the same order start()
    // keeps.
    std::unique_ptr<DesktopShortcut> shortcut;
};

} // namespace

TEST_F(DesktopShortcutTest, ConnectMakesAMarkedLauncherOfTheProgramWithTheThemedIconAndLinksIt)
{
    DesktopShortcut &s = start();
    EXPECT_FALSE(s.hasLink());
    EXPECT_EQ(s.message(), chooseOnceText);
    // The spies are made after start(), so they count the signals of connect() alone.
    QSignalSpy linkChanged(&s, &DesktopShortcut::linkChanged);
    QSignalSpy messageChanged(&s, &DesktopShortcut::messageChanged);

    const auto made = s.connect(desktop(), program, pine);
    ASSERT_TRUE(made.has_value()) << made.error().description().toStdString();
    EXPECT_EQ(*made, path(QStringLiteral("Ombrix.desktop")));
    EXPECT_EQ(entries(desktop()), QStringList {QStringLiteral("Ombrix.desktop")}); // no temporary file left
    EXPECT_EQ(s.message(), followsText);
    EXPECT_EQ(linkChanged.size(), 1);
    // One change, straight from "choose once" to "follows", with no message in between.
    EXPECT_EQ(messageChanged.size(), 1);

    const auto launcher = launcherAt(*made);
    ASSERT_TRUE(launcher.has_value());
    EXPECT_EQ(launcher->type, QStringLiteral("Application"));
    EXPECT_EQ(launcher->name, QStringLiteral("Ombrix"));
    EXPECT_EQ(launcher->exec, QStringList {program});
    EXPECT_EQ(launcher->terminal, QStringLiteral("false"));
    // Icon holds the full path of a picture in the data folder, not the name of a themed icon.
    EXPECT_TRUE(launcher->icon.startsWith(iconFolder() + u'/')) << launcher->icon.toStdString();
    EXPECT_EQ(QImage(launcher->icon).size(), QSize(512, 512));

    // Owner-executable, and marked with the link's token, a new UUID.
    ASSERT_TRUE(s.link().has_value());
    const QString token = s.link()->token;
    // A UUID without braces is 32 hex digits and 4 hyphens, 36 characters. With braces it would be
    // 38.
    EXPECT_EQ(token.size(), 36);
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_EQ(markOf(*made), token.toUtf8());
    // The mask drops the file type and keeps the permission bits, including set-user-ID and
    // sticky, so exactly rwx for the owner is required.
    EXPECT_EQ(itemAt(*made).mode & 07777, 0700u);

    const auto record = storedLink();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value(QStringLiteral("name")).toString(), QStringLiteral("Ombrix.desktop"));
    EXPECT_EQ(record->value(QStringLiteral("token")).toString(), token);
    // Decodes the stored bookmark by hand, which checks both the base64 form in the file and that
    // it leads back to the chosen folder.
    const auto folder
        = FolderBookmark::resolve(QByteArray::fromBase64(record->value(QStringLiteral("folderBookmark")).toString().toLatin1()));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->path, desktop());

    // The next run finds the link.
    const auto link = s.link();
    // The link was copied out first because start() destroys the object it came from. The new run
    // says "linked" and not "follows", since it has not yet synced anything.
    DesktopShortcut &next = start();
    EXPECT_EQ(next.message(), linkedText);
    EXPECT_EQ(next.link(), link);
}

// The search takes the plain name first, then counts up from 2, and must see whatever occupies a
// name, not just regular files.
TEST_F(DesktopShortcutTest, ANewShortcutTakesTheFirstFreeName)
{
    struct Case
    {
        const char *what;
        // Fills the folder before connect() runs.
        std::function<void(const QString &folder)> occupy;
        QString expected;
    };
    const auto file
        = [](const QString &folder, const char *name) { return writeTestFile(QDir(folder).filePath(QLatin1StringView(name)), "x"); };
    // When just "Ombrix (2).desktop" is taken, the plain name is still free and wins. The dangling
    // link matters because a test for existence that follows links would call that name free, and
    // creating the file there would collide with the link.
    const Case cases[] = {
        {"an empty folder", [](const QString &) {}, QStringLiteral("Ombrix.desktop")},
        {"the plain name taken", [&](const QString &f) { file(f, "Ombrix.desktop"); }, QStringLiteral("Ombrix (2).desktop")},
        {"plain and 2 taken",
            [&](const QString &f) {
                file(f, "Ombrix.desktop");
                file(f, "Ombrix (2).desktop");
            },
            QStringLiteral("Ombrix (3).desktop")},
        {"only 2 taken", [&](const QString &f) { file(f, "Ombrix (2).desktop"); }, QStringLiteral("Ombrix.desktop")},
        {"a dangling link at the plain name",
            [](const QString &f) {
                ::symlink("/nonexistent/target", encoded(QDir(f).filePath(QStringLiteral("Ombrix.desktop"))).constData());
            },
            QStringLiteral("Ombrix (2).desktop")},
        {"a FIFO at the plain name",
            [](const QString &f) { ::mkfifo(encoded(QDir(f).filePath(QStringLiteral("Ombrix.desktop"))).constData(), 0600); },
            QStringLiteral("Ombrix (2).desktop")},
        {"a folder at the plain name", [](const QString &f) { QDir(f).mkdir(QStringLiteral("Ombrix.desktop")); },
            QStringLiteral("Ombrix (2).desktop")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder named after its own text, so nothing needs clearing between
        // cases.
        const QString folder = root.filePath(QString::fromLatin1(c.what));
        ASSERT_TRUE(QDir().mkpath(folder));
        c.occupy(folder);
        const QStringList before = entries(folder);
        // Snapshots of the occupants, compared after connect() to show that none was overwritten
        // or altered.
        std::map<QString, Item> items;
        for (const QString &name : before)
            items[name] = itemAt(QDir(folder).filePath(name));

        // The link of the previous case is still in the settings file. This folder is a different
        // one, so connect() has to make a new shortcut instead of reusing that link.
        const auto made = start().connect(folder, program, pine);
        ASSERT_TRUE(made.has_value()) << made.error().description().toStdString();
        EXPECT_EQ(*made, QDir(folder).filePath(c.expected));
        EXPECT_EQ(markOf(*made), shortcut->link()->token.toUtf8());
        for (const QString &name : before)
            EXPECT_EQ(itemAt(QDir(folder).filePath(name)), items[name]) << name.toStdString();
        // Exactly one entry more: the new launcher, with no temporary file beside it.
        EXPECT_EQ(entries(folder).size(), before.size() + 1);
    }
}

// Reuse depends on the marked file being found in the chosen folder, not on the stored path still
// being right.
TEST_F(DesktopShortcutTest, ChoosingTheFolderAgainReusesItsShortcutAndRenewsTheBookmark)
{
    DesktopShortcut &s = start();
    const QString token = connected(desktop());
    const DesktopShortcut::Link first = *s.link();

    // The folder was renamed meanwhile: its bookmark must be made again.
    const QString moved = root.filePath(QStringLiteral("Renamed Desktop"));
    // Renaming the folder leaves the launcher and its mark as they were, but the stored bookmark
    // was made for the old path.
    ASSERT_TRUE(QDir().rename(desktop(), moved));
    QSignalSpy messageChanged(&s, &DesktopShortcut::messageChanged);
    const auto again = s.connect(moved, program, contrast);
    ASSERT_TRUE(again.has_value()) << again.error().description().toStdString();
    EXPECT_EQ(*again, QDir(moved).filePath(QStringLiteral("Ombrix.desktop")));
    EXPECT_EQ(entries(moved), QStringList {QStringLiteral("Ombrix.desktop")});
    // The same token, together with the single entry above, shows that the file was reused and not
    // made anew.
    EXPECT_EQ(s.link()->token, token);
    EXPECT_EQ(markOf(*again), token.toUtf8());
    EXPECT_NE(s.link()->folderBookmark, first.folderBookmark);
    EXPECT_EQ(FolderBookmark::resolve(s.link()->folderBookmark)->path, moved);
    EXPECT_EQ(storedLink()->value(QStringLiteral("token")).toString(), token);
    EXPECT_EQ(messageChanged.size(), 0); // it already followed the theme
    EXPECT_EQ(s.message(), followsText);
}

TEST_F(DesktopShortcutTest, ADifferentFolderGetsANewShortcutAndTheFirstKeepsItsLastIcon)
{
    DesktopShortcut &s = start();
    const QString firstToken = connected(desktop());
    const QString first = path(QStringLiteral("Ombrix.desktop"));
    const QString firstIcon = launcherAt(first)->icon;

    const QString other = root.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString secondToken = connected(other);
    EXPECT_NE(secondToken, firstToken);
    EXPECT_EQ(s.link()->name, QStringLiteral("Ombrix.desktop"));
    EXPECT_EQ(FolderBookmark::resolve(s.link()->folderBookmark)->path, other);

    // Taken after the second connect, so the comparison below covers what sync() does to the first
    // shortcut.
    const Item firstBefore = itemAt(first);
    const Item firstIconBefore = itemAt(firstIcon);
    s.sync(program, contrast);
    EXPECT_EQ(s.message(), followsText);
    EXPECT_EQ(itemAt(first), firstBefore);
    EXPECT_EQ(itemAt(firstIcon), firstIconBefore);
    const QString secondIcon = launcherAt(QDir(other).filePath(QStringLiteral("Ombrix.desktop")))->icon;
    // Icon files start with their shortcut's token. That keeps the two shortcuts' pictures apart,
    // so updating the second leaves the first one's file alone.
    EXPECT_TRUE(QFileInfo(secondIcon).fileName().startsWith(secondToken)) << secondIcon.toStdString();
}

TEST_F(DesktopShortcutTest, ANewThemeReplacesTheShortcutsPictureAndKeepsOnePerShortcut)
{
    DesktopShortcut &s = start();
    const QString token = connected(desktop());
    const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
    const QString before = launcherAt(shortcutPath)->icon;
    // Loaded into memory now, because the file is gone once the new icon replaces it.
    const QImage pinePicture(before);

    QSignalSpy messageChanged(&s, &DesktopShortcut::messageChanged);
    s.sync(program, contrast);
    // The second sync has nothing left to change. It must not add another icon file or send a
    // message change.
    s.sync(program, contrast);
    EXPECT_EQ(s.message(), followsText);
    EXPECT_EQ(messageChanged.size(), 0);

    const QString after = launcherAt(shortcutPath)->icon;
    // The path in Icon changes along with the picture. The folder listing below shows that the
    // former file was removed.
    EXPECT_NE(after, before);
    EXPECT_NE(QImage(after), pinePicture);
    EXPECT_EQ(QDir(iconFolder()).entryList(QDir::Files | QDir::Hidden), QStringList {QFileInfo(after).fileName()});
    EXPECT_EQ(markOf(shortcutPath), token.toUtf8());
    EXPECT_EQ(itemAt(shortcutPath).mode & 07777, 0700u);
}

// A shortcut stored under the older name is renamed while keeping its token and mark, and the
// record follows the new name.
TEST_F(DesktopShortcutTest, ALegacyNameMovesToTheFirstFreeOmbrixNameOnTheNextSyncOrReconnect)
{
    struct Case
    {
        QString legacyName;
        bool occupyPlainName;
        bool reconnect;
        QString expected;
    };
    // "Kelvane.desktop" and "Kelvane (number).desktop" move. The number isn't carried over:
    // "Kelvane (12)" becomes "Ombrix (2)" when the plain name is taken, and "Kelvane (3)" becomes
    // plain "Ombrix" when it is free. A word in the brackets or text before the name keeps the
    // file where it is.
    const Case cases[] = {
        {QStringLiteral("Kelvane.desktop"), false, false, QStringLiteral("Ombrix.desktop")},
        {QStringLiteral("Kelvane (3).desktop"), false, false, QStringLiteral("Ombrix.desktop")},
        {QStringLiteral("Kelvane (12).desktop"), true, false, QStringLiteral("Ombrix (2).desktop")},
        {QStringLiteral("Kelvane.desktop"), false, true, QStringLiteral("Ombrix.desktop")},
        // Not the legacy pattern: stays where it is.
        {QStringLiteral("Kelvane (two).desktop"), false, false, QStringLiteral("Kelvane (two).desktop")},
        {QStringLiteral("My Kelvane.desktop"), false, true, QStringLiteral("My Kelvane.desktop")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legacyName.toStdString() + (c.reconnect ? " reconnect" : " sync"));
        ASSERT_TRUE(QDir(desktop()).removeRecursively() && QDir().mkpath(desktop()));
        // Drops the link of the previous case from the settings, so that connected() starts
        // without one.
        start().disconnectShortcut();
        const QString token = connected(desktop());
        // A rename within the folder keeps the mark, because extended attributes belong to the
        // file and not to its name. With the record rewritten to match, the state looks like one
        // left by an earlier run.
        ASSERT_TRUE(QFile::rename(path(QStringLiteral("Ombrix.desktop")), path(c.legacyName)));
        storeLink(desktop(), c.legacyName, token);
        Item foreign;
        if (c.occupyPlainName) {
            // Someone else's file on the plain name has to push the move to the next number and
            // stay as it is.
            ASSERT_TRUE(writeTestFile(path(QStringLiteral("Ombrix.desktop")), "someone else's"));
            foreign = itemAt(path(QStringLiteral("Ombrix.desktop")));
        }

        DesktopShortcut &s = start();
        if (c.reconnect) {
            const auto made = s.connect(desktop(), program, contrast);
            ASSERT_TRUE(made.has_value()) << made.error().description().toStdString();
            EXPECT_EQ(*made, path(c.expected));
        } else {
            s.sync(program, contrast);
        }
        EXPECT_EQ(s.message(), followsText);
        EXPECT_EQ(s.link()->name, c.expected);
        EXPECT_EQ(s.link()->token, token);
        EXPECT_EQ(storedLink()->value(QStringLiteral("name")).toString(), c.expected);
        EXPECT_EQ(markOf(path(c.expected)), token.toUtf8());
        EXPECT_EQ(launcherAt(path(c.expected))->exec, QStringList {program});
        // Where the name is meant to stay, the two are equal, and the old path must still hold the
        // shortcut.
        if (c.expected != c.legacyName) {
            EXPECT_FALSE(itemAt(path(c.legacyName)).exists);
        }
        if (c.occupyPlainName) {
            EXPECT_EQ(itemAt(path(QStringLiteral("Ombrix.desktop"))), foreign);
        }
    }
}

// A sync may change a file only when it is a regular file with the link's mark and acceptable
// contents. Each case breaks one of these conditions or leaves nothing there.
TEST_F(DesktopShortcutTest, WhatTakesTheShortcutsPlaceIsReportedAndNeverTouched)
{
    // Lies outside the Desktop folder, so it doesn't show up in the listings of it.
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere.desktop"));
    struct Case
    {
        const char *what;
        std::function<void(const QString &shortcut, const QString &token)> replace;
    };
    const Case cases[] = {
        {"an unmarked file",
            [](const QString &p, const QString &) {
                QFile::remove(p);
                writeTestFile(p, "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n");
            }},
        {"a file marked with another token",
            [](const QString &p, const QString &) {
                QFile::remove(p);
                writeTestFile(p, "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n");
                // A well-formed UUID, but not this link's token. The mark has to be compared, not
                // just found.
                setMark(p, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8());
            }},
        {"a link to the shortcut",
            [&](const QString &p, const QString &) {
                // The real shortcut, mark included, now sits behind a symbolic link. A check that
                // followed the link would accept it.
                QFile::rename(p, elsewhere);
                ::symlink(encoded(elsewhere).constData(), encoded(p).constData());
            }},
        {"a dangling link",
            [](const QString &p, const QString &) {
                QFile::remove(p);
                ::symlink("/nonexistent/Ombrix.desktop", encoded(p).constData());
            }},
        {"a FIFO",
            [](const QString &p, const QString &) {
                // A sync that opened the FIFO without looking at its type first could wait forever
                // for a writer.
                QFile::remove(p);
                ::mkfifo(encoded(p).constData(), 0600);
            }},
        {"a folder",
            [](const QString &p, const QString &) {
                QFile::remove(p);
                QDir().mkdir(p);
            }},
        {"a 1 MiB file carrying the mark",
            [](const QString &p, const QString &token) {
                QFile::remove(p);
                writeTestFile(p, "[Desktop Entry]\nExec=/bin/true\n#" + QByteArray(1024 * 1024, 'x') + '\n');
                // The mark is right here and the item is a regular file, so the refusal has to
                // come from its contents, which are far over the size limit.
                setMark(p, token.toUtf8());
            }},
        {"nothing", [](const QString &p, const QString &) { QFile::remove(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(desktop()).removeRecursively() && QDir().mkpath(desktop()));
        QFile::remove(elsewhere);
        start().disconnectShortcut();
        const QString token = connected(desktop());
        const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
        c.replace(shortcutPath, token);
        // Snapshots are taken after the replacement, so they describe the intruder that sync()
        // must leave alone.
        const Item before = itemAt(shortcutPath);
        const Item elsewhereBefore = itemAt(elsewhere);
        const QStringList iconsBefore = entries(iconFolder());
        const auto record = storedLink();

        DesktopShortcut &s = start();
        s.sync(program, contrast);
        EXPECT_EQ(s.message(), notOwnedText);
        EXPECT_EQ(itemAt(shortcutPath), before);
        EXPECT_EQ(itemAt(elsewhere), elsewhereBefore);
        EXPECT_EQ(entries(desktop()), before.exists ? QStringList {QStringLiteral("Ombrix.desktop")} : QStringList {});
        // No new picture may be left in the icon folder when the shortcut is refused.
        EXPECT_EQ(entries(iconFolder()), iconsBefore);
        EXPECT_EQ(storedLink(), record); // a later reconnect can still recover

        // Choosing the folder again makes a new shortcut beside it, except
        // where the file still carries the mark: that one is reused, and
        // refused again.
        const auto made = s.connect(desktop(), program, contrast);
        // True for the 1 MiB file alone. A symbolic link has no mark of its own, even when its
        // target carries one.
        if (before.mark == token.toUtf8()) {
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error().shortcutError(), ShortcutError::notOwned);
            EXPECT_EQ(itemAt(shortcutPath), before);
            continue;
        }
        ASSERT_TRUE(made.has_value()) << made.error().description().toStdString();
        // An occupant keeps the plain name and pushes the new shortcut to "(2)". In the case with
        // nothing there, the plain name is free again.
        EXPECT_EQ(*made, path(before.exists ? QStringLiteral("Ombrix (2).desktop") : QStringLiteral("Ombrix.desktop")));
        EXPECT_NE(s.link()->token, token);
        // An occupant must still equal its snapshot. In the case with nothing there, the snapshot
        // is empty and the new launcher now stands at that path, so the two must differ.
        EXPECT_EQ(itemAt(shortcutPath) == before, before.exists);
    }
}

TEST_F(DesktopShortcutTest, AStoredRecordWithABadNameOrTokenSynchronisesAsNotOwned)
{
    // Each record names a shortcut that is there and marked with its token,
    // so only the check of the record itself can refuse it.
    start();
    const QString token = connected(desktop());
    const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
    const QString sub = QDir(desktop()).filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));

    struct Case
    {
        QString folder;
        QString name;
        QString token;
        QByteArray mark;
    };
    // The first record joins root and "Desktop/Ombrix.desktop" into the path of the real, marked
    // file, so it must be refused for the slash in its name. The last pairs an empty token with an
    // empty mark: they are equal, so an empty token has to be refused in itself.
    const Case cases[] = {
        {root.path(), QStringLiteral("Desktop/Ombrix.desktop"), token, token.toUtf8()},
        {sub, QStringLiteral(".."), token, token.toUtf8()},
        {desktop(), QStringLiteral("."), token, token.toUtf8()},
        {desktop(), QStringLiteral("/"), token, token.toUtf8()},
        {desktop(), QString(), token, token.toUtf8()},
        {desktop(), QStringLiteral("Ombrix.desktop"), QString(), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " / " + c.token.toStdString());
        // Set again for each case, because the last one replaces the token with an empty value.
        ASSERT_TRUE(setMark(shortcutPath, c.mark));
        storeLink(c.folder, c.name, c.token);
        const Item before = itemAt(shortcutPath);
        DesktopShortcut &next = start();
        // The record decodes, so the object does have a link. The refusal comes when sync() checks
        // the name and token.
        ASSERT_TRUE(next.hasLink());
        next.sync(program, contrast);
        EXPECT_EQ(next.message(), notOwnedText);
        EXPECT_EQ(itemAt(shortcutPath), before);
    }
}

TEST_F(DesktopShortcutTest, ARecordThatDoesNotDecodeIsNoLink)
{
    const auto bookmark = QString::fromLatin1(FolderBookmark::make(desktop())->toBase64());
    // In turn: no token, a token that is a number, a bookmark that isn't base64, and no bookmark.
    // Unlike the bad values of the test above, these leave the object without any link.
    const QJsonObject records[] = {
        {{QStringLiteral("folderBookmark"), bookmark}, {QStringLiteral("name"), QStringLiteral("Ombrix.desktop")}},
        {{QStringLiteral("folderBookmark"), bookmark}, {QStringLiteral("name"), QStringLiteral("Ombrix.desktop")},
            {QStringLiteral("token"), 7}},
        {{QStringLiteral("folderBookmark"), QStringLiteral("not*base64")}, {QStringLiteral("name"), QStringLiteral("Ombrix.desktop")},
            {QStringLiteral("token"), QStringLiteral("T")}},
        {{QStringLiteral("name"), QStringLiteral("Ombrix.desktop")}, {QStringLiteral("token"), QStringLiteral("T")}},
    };
    for (const QJsonObject &record : records) {
        SCOPED_TRACE(QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString());
        storeRecord(record);
        DesktopShortcut &s = start();
        EXPECT_FALSE(s.hasLink());
        EXPECT_EQ(s.message(), chooseOnceText);
        // Without a link, sync() returns with the message unchanged and creates nothing.
        s.sync(program, pine);
        EXPECT_EQ(s.message(), chooseOnceText);
        EXPECT_TRUE(entries(desktop()).isEmpty());
    }
    // Valid JSON, but an array and not an object, so it can't hold a record.
    ASSERT_TRUE(UserDefaults(settingsPath()).set(DesktopShortcut::defaultsKey, QStringLiteral("[1, 2]")));
    EXPECT_FALSE(start().hasLink());
}

// The mark alone isn't enough for an update: the contents must be a small desktop entry whose Exec
// is one absolute path, and the target must be an absolute path to an executable file.
TEST_F(DesktopShortcutTest, AShortcutWhoseContentsAreNotOursOrATargetThatIsNoProgramIsLeftUnchanged)
{
    const QString notExecutable = root.filePath(QStringLiteral("bin/readme"));
    ASSERT_TRUE(writeTestFile(notExecutable, "text"));
    const QString folderTarget = root.filePath(QStringLiteral("bin"));
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Ombrix\nExec=/opt/other/ombrix\n";
    // Pads with a comment line to an exact size. The head has 68 bytes, so for 16384 there are
    // 16314 filler characters, plus the '#' and the newline: 68 + 1 + 16314 + 1 = 16384.
    const auto padded = [&](qsizetype size) { return head + '#' + QByteArray(size - head.size() - 2, 'x') + '\n'; };
    struct Case
    {
        const char *what;
        std::optional<QByteArray> contents; // none: as connect wrote it
        QString target;
        bool updates;
    };
    // The first two rows fix the size limit: 16383 bytes are accepted, 16384 are not. The accepted
    // one names a different program in Exec, so an old target is no reason to refuse. The last
    // four rows keep the launcher as connect() wrote it and vary the target.
    const Case cases[] = {
        {"16384 bytes", padded(16384), program, false},
        {"16383 bytes", padded(16383), program, true},
        {"a relative program", "[Desktop Entry]\nExec=bin/ombrix\n", program, false},
        {"two arguments", "[Desktop Entry]\nExec=/opt/other/ombrix --flag\n", program, false},
        {"a field code", "[Desktop Entry]\nExec=/opt/other/ombrix %U\n", program, false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", program, false},
        {"no desktop entry", "<?xml version=\"1.0\"?><plist><dict><key>URL</key><string>file:///x.app</string></dict></plist>\n", program,
            false},
        {"not UTF-8", "[Desktop Entry]\nExec=/opt/\xff/ombrix\n", program, false},
        {"a target that is not executable", std::nullopt, notExecutable, false},
        {"a target that is a folder", std::nullopt, folderTarget, false},
        {"a target that is missing", std::nullopt, root.filePath(QStringLiteral("bin/gone")), false},
        {"a relative target", std::nullopt, QStringLiteral("bin/ombrix"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(desktop()).removeRecursively() && QDir().mkpath(desktop()));
        start().disconnectShortcut();
        const QString token = connected(desktop());
        const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
        if (c.contents) {
            // Rewritten in place: the same file, mark and all.
            QFile file(shortcutPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file is closed at the end of this block, which writes out its buffer before the
            // snapshot below is taken.
            ASSERT_EQ(file.write(*c.contents), c.contents->size());
        }
        const Item before = itemAt(shortcutPath);
        // Makes sure the mark survived the rewrite. Without it, sync() would refuse the file for
        // the missing mark and the case would prove nothing about contents.
        ASSERT_EQ(before.mark, token.toUtf8());

        DesktopShortcut &s = start();
        s.sync(c.target, contrast);
        if (c.updates) {
            EXPECT_EQ(s.message(), followsText);
            EXPECT_EQ(launcherAt(shortcutPath)->exec, QStringList {c.target});
            EXPECT_EQ(markOf(shortcutPath), token.toUtf8());
        } else {
            EXPECT_EQ(s.message(), notOwnedText);
            EXPECT_EQ(itemAt(shortcutPath), before);
        }
        EXPECT_EQ(entries(desktop()), QStringList {QStringLiteral("Ombrix.desktop")});
    }
}

TEST_F(DesktopShortcutTest, AMovedProgramIsWrittenIntoExecAndReadsBackWhateverItsPathHolds)
{
    DesktopShortcut &s = start();
    const QString token = connected(desktop());
    const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
    // Follows the program, which moves on from its last place in each round.
    QString current = program;
    // These characters have a meaning in Exec or in the desktop entry format: spaces, quotes, the
    // dollar sign and backtick, percent field codes, the backslash and control characters. Each
    // must be escaped on writing and restored on reading.
    const QStringList folders {
        QStringLiteral("My Programs"),
        QStringLiteral("quote\"d 'single'"),
        QStringLiteral("$HOME and `tick`"),
        QStringLiteral("100% %U %%"),
        QStringLiteral("back\\slash"),
        QStringLiteral("new\nline\ttab"),
        QStringLiteral("\u00E9t\u00E9 ;#&|<>*?()~="),
    };
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        // Puts the text into both the folder and the file name, as in "My Programs/ombrix My
        // Programs".
        const QString moved = root.filePath(folder + QStringLiteral("/ombrix ") + folder);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(moved).path()));
        ASSERT_TRUE(QFile::rename(current, moved));
        current = moved;

        // The icon is the one already set, so the change this sync has to notice is the path of
        // the program.
        s.sync(moved, pine);
        EXPECT_EQ(s.message(), followsText);
        const auto launcher = launcherAt(shortcutPath);
        ASSERT_TRUE(launcher.has_value());
        // The whole path must come back as one argument. A missed quote would split it, and a
        // missed percent escape would alter it.
        EXPECT_EQ(launcher->exec, QStringList {moved});
        EXPECT_TRUE(QFileInfo(launcher->icon).isFile());
        EXPECT_EQ(markOf(shortcutPath), token.toUtf8());
        EXPECT_EQ(itemAt(shortcutPath).mode & 07777, 0700u);
        EXPECT_EQ(entries(desktop()), QStringList {QStringLiteral("Ombrix.desktop")});
    }
}

TEST_F(DesktopShortcutTest, DisconnectLeavesTheFileAndSyncDoesNothingUntilTheNextConnect)
{
    DesktopShortcut &s = start();
    const QString token = connected(desktop());
    const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
    const Item before = itemAt(shortcutPath);
    const QStringList iconsBefore = entries(iconFolder());
    QSignalSpy linkChanged(&s, &DesktopShortcut::linkChanged);

    s.disconnectShortcut();
    EXPECT_FALSE(s.hasLink());
    EXPECT_EQ(linkChanged.size(), 1);
    EXPECT_EQ(s.message(), stoppedText);
    EXPECT_FALSE(storedLink().has_value());
    // This restart destroys the object used so far, so the test goes on with a new one below.
    EXPECT_FALSE(start().hasLink());

    DesktopShortcut &next = start();
    // Both the program's place and the theme now differ from the shortcut, so a sync that did run
    // would leave a trace.
    ASSERT_TRUE(QFile::rename(program, root.filePath(QStringLiteral("bin/moved"))));
    ASSERT_TRUE(makeProgram(program)); // the next connect's target
    next.sync(root.filePath(QStringLiteral("bin/moved")), contrast);
    // The "sync stopped" message isn't kept across runs. Without a stored link, the new run asks
    // for a folder.
    EXPECT_EQ(next.message(), chooseOnceText);
    EXPECT_EQ(itemAt(shortcutPath), before);
    EXPECT_EQ(entries(iconFolder()), iconsBefore);

    // Connecting again links a new shortcut; the old file stays as it was.
    const auto made = next.connect(desktop(), program, contrast);
    ASSERT_TRUE(made.has_value());
    // Once the link is gone, the old launcher is a stranger like any other file. It keeps the
    // plain name, even though its mark is still there.
    EXPECT_EQ(*made, path(QStringLiteral("Ombrix (2).desktop")));
    EXPECT_NE(next.link()->token, token);
    next.sync(root.filePath(QStringLiteral("bin/moved")), pine);
    EXPECT_EQ(next.message(), followsText);
    EXPECT_EQ(launcherAt(*made)->exec, QStringList {root.filePath(QStringLiteral("bin/moved"))});
    EXPECT_EQ(itemAt(shortcutPath), before);
}

// The mark is what later allows an update, so a shortcut that can't be marked is reported and not
// linked.
TEST_F(DesktopShortcutTest, AFolderThatRefusesExtendedAttributesGivesMarkerAndLinksNothing)
{
    RamVolume volume;
    if (!volume.isMounted())
        GTEST_SKIP() << "mounting a ramfs needs root";
    DesktopShortcut &s = start();
    QSignalSpy messageChanged(&s, &DesktopShortcut::messageChanged);
    const auto made = s.connect(volume.path(), program, pine);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().shortcutError(), ShortcutError::marker);
    EXPECT_EQ(DesktopShortcut::describe(made.error()), markerText);
    EXPECT_FALSE(s.hasLink());
    EXPECT_FALSE(storedLink().has_value());
    EXPECT_EQ(messageChanged.size(), 0); // the folder chooser shows connect's failures
    // No icon folder means that the failure at the mark came before any picture was written.
    EXPECT_FALSE(QFileInfo::exists(iconFolder()));
    // The file that could not be marked is not ours to delete; it stays, linked nowhere.
    EXPECT_EQ(entries(volume.path()), QStringList {QStringLiteral("Ombrix.desktop")});
    EXPECT_FALSE(markOf(QDir(volume.path()).filePath(QStringLiteral("Ombrix.desktop"))).has_value());
}

TEST_F(DesktopShortcutTest, AnIconThatCannotBeSetRemovesANewShortcutAndKeepsAnExistingOnesNewContents)
{
    int calls = 0;
    // Stands in for the icon setter: counts its calls and reports failure without writing
    // anything.
    const auto failing = [&](const ProductIconImage &, const QString &) {
        ++calls;
        return false;
    };
    DesktopShortcut &s = start(failing);
    const auto made = s.connect(desktop(), program, pine);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().shortcutError(), ShortcutError::icon);
    EXPECT_EQ(made.error().description(), iconText);
    // One attempt, with no retry after the failure.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(entries(desktop()).isEmpty()); // it carried the mark, so it went
    EXPECT_FALSE(s.hasLink());

    // Back to the real icon setter, since the second half needs a shortcut that was connected
    // properly.
    start();
    const QString token = connected(desktop());
    const QString shortcutPath = path(QStringLiteral("Ombrix.desktop"));
    const QString moved = root.filePath(QStringLiteral("bin/moved"));
    ASSERT_TRUE(QFile::rename(program, moved));
    DesktopShortcut &next = start(failing);
    next.sync(moved, contrast);
    EXPECT_EQ(next.message(), iconText);
    // The new Exec stays although the icon failed. A new shortcut is removed in this case, but an
    // existing one belongs to the user and remains linked.
    EXPECT_EQ(launcherAt(shortcutPath)->exec, QStringList {moved});
    EXPECT_EQ(markOf(shortcutPath), token.toUtf8());
    EXPECT_TRUE(next.hasLink());
}

TEST_F(DesktopShortcutTest, TheFreeNameSearchStopsAfterTenThousandNames)
{
    // Number 1 stands for the plain name, so the loop fills "Ombrix.desktop" and then "(2)" up to
    // the limit, which is every name the search would try.
    for (int number = 1; number <= DesktopShortcut::nameLimit; ++number) {
        const QString name = number == 1 ? QStringLiteral("Ombrix.desktop") : QStringLiteral("Ombrix (%1).desktop").arg(number);
        QFile file(path(name));
        // Opening for writing is enough to create an empty file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    DesktopShortcut &s = start();
    const auto refused = s.connect(desktop(), program, pine);
    ASSERT_FALSE(refused.has_value());
    // Running out of names is reported as an unsuitable folder, not as an error of its own.
    EXPECT_EQ(refused.error().shortcutError(), ShortcutError::invalidFolder);
    EXPECT_EQ(refused.error().description(), invalidFolderText);
    EXPECT_EQ(entries(desktop()).size(), DesktopShortcut::nameLimit);

    // The last name of the search is still tried.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Ombrix (10000).desktop"))));
    // With just "(10000)" free, the search has to pass all the others and include its upper bound.
    const auto made = s.connect(desktop(), program, pine);
    ASSERT_TRUE(made.has_value()) << made.error().description().toStdString();
    EXPECT_EQ(*made, path(QStringLiteral("Ombrix (10000).desktop")));
}

TEST_F(DesktopShortcutTest, ConnectRefusesWhatIsNoFolderOrNoProgramAndCreatesNothing)
{
    const QString file = root.filePath(QStringLiteral("file"));
    ASSERT_TRUE(writeTestFile(file, "x"));
    const QString notExecutable = root.filePath(QStringLiteral("bin/readme"));
    ASSERT_TRUE(writeTestFile(notExecutable, "text"));
    struct Case
    {
        QString folder;
        QString target;
        // Empty where the failure comes from the system and not from the shortcut's own rules. The
        // description is then the system's error text.
        std::optional<ShortcutError> error;
        QString description;
    };
    // A regular file and a relative path are refused as folders, while a missing folder gives the
    // system's error. The last two rows have a good folder, so the refusal is due to the target.
    const Case cases[] = {
        {file, program, ShortcutError::invalidFolder, invalidFolderText},
        {QStringLiteral("Desktop"), program, ShortcutError::invalidFolder, invalidFolderText},
        {root.filePath(QStringLiteral("missing")), program, std::nullopt, QStringLiteral("No such file or directory")},
        {desktop(), notExecutable, ShortcutError::notOwned, notOwnedText},
        {desktop(), root.filePath(QStringLiteral("bin")), ShortcutError::notOwned, notOwnedText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " " + c.target.toStdString());
        DesktopShortcut &s = start();
        const auto made = s.connect(c.folder, c.target, pine);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().shortcutError(), c.error);
        EXPECT_EQ(made.error().description(), c.description);
        EXPECT_TRUE(entries(desktop()).isEmpty());
        EXPECT_FALSE(s.hasLink());
        // A failed connect leaves the message alone. The caller shows the returned error instead.
        EXPECT_EQ(s.message(), chooseOnceText);
    }
}

TEST_F(DesktopShortcutTest, AFolderThatMovedOrWasReplacedAsksForTheFolderAgain)
{
    struct Case
    {
        const char *what;
        std::function<void()> change;
        QString message;
    };
    const QString moved = root.filePath(QStringLiteral("Moved"));
    // A renamed folder isn't followed without asking, and a new folder at the old path isn't taken
    // for the old one, so the path alone doesn't settle it. A deleted folder gives the system's
    // error.
    const Case cases[] = {
        {"renamed", [&] { QDir().rename(desktop(), moved); }, staleText},
        {"replaced",
            [&] {
                QDir(desktop()).removeRecursively();
                QDir().mkpath(desktop());
            },
            staleText},
        {"deleted", [&] { QDir(desktop()).removeRecursively(); }, QStringLiteral("No such file or directory")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, because the rename in the first case can't replace a folder that still
        // has files in it.
        QDir(moved).removeRecursively();
        QDir(desktop()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(desktop()));
        start().disconnectShortcut();
        connected(desktop());
        const auto record = storedLink();
        c.change();

        DesktopShortcut &s = start();
        s.sync(program, contrast);
        EXPECT_EQ(s.message(), c.message);
        // The record survives the failure, so choosing the folder again can still find the
        // shortcut, as shown below.
        EXPECT_EQ(storedLink(), record);
    }
    // The renamed folder chosen again: the same shortcut, linked afresh.
    QDir(moved).removeRecursively();
    QDir(desktop()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(desktop()));
    start().disconnectShortcut();
    const QString token = connected(desktop());
    ASSERT_TRUE(QDir().rename(desktop(), moved));
    DesktopShortcut &s = start();
    s.sync(program, contrast);
    ASSERT_EQ(s.message(), staleText);
    ASSERT_TRUE(s.connect(moved, program, contrast).has_value());
    // The token is the same, so the file was recognised in its new place even though the stored
    // bookmark was stale.
    EXPECT_EQ(s.link()->token, token);
    s.sync(program, pine);
    EXPECT_EQ(s.message(), followsText);
}

TEST_F(DesktopShortcutTest, TheLauncherPassesDesktopFileValidate)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    // Spaces, quotes, a dollar sign and a percent sign make the validator judge the escaping in
    // Exec as well as the plain case.
    const QString spaced = root.filePath(QStringLiteral("My \"Apps\" $1 100%/ombrix"));
    ASSERT_TRUE(makeProgram(spaced));
    for (const QString &target : {program, spaced}) {
        SCOPED_TRACE(target.toStdString());
        DesktopShortcut &s = start();
        // Without this, the second round would find the link of the first. Now each target gets a
        // newly made launcher.
        s.disconnectShortcut();
        const auto made = s.connect(desktop(), target, pine);
        ASSERT_TRUE(made.has_value());
        QProcess process;
        process.start(validator, {*made});
        // Limits the wait, so a validator that hangs fails the test instead of blocking it.
        ASSERT_TRUE(process.waitForFinished(Bounds::hangMs));
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        // Silence is required as well as exit code 0, so a mere warning or hint also fails the
        // test.
        EXPECT_TRUE(output.isEmpty()) << output.toStdString();
    }
}
