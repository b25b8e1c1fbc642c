/*
 * Checks how an autostart entry is written, read back and removed as a desktop file, mostly in
 * temporary folders. execValue() turns an argument list into the Exec text, enable() and disable()
 * write and remove the file, and isEnabled() judges what is on disk, so tests can change the file
 * behind the entry's back. The last tests cover the factories for this program and its helpers,
 * and extra keys.
 */
#include "platform/desktop/autostart_entry.h"
#include "tests/support/read_only_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty text, the same as an empty file.
QString read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A failed ASSERT here only leaves this helper; the calling test carries on. The file is flushed
// and closed when it goes out of scope.
void write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

TEST(AutostartEntry, ExecQuotesAndEscapesByTheDesktopEntryRules)
{
    struct Case
    {
        QString path;
        QString exec;
    };
    // Quoted only when needed; inside quotes ", `, $ and \ take a backslash;
    // % doubles; then the string escapes double every backslash again.
    const Case cases[] = {
        {QStringLiteral("/usr/bin/ombrix"), QStringLiteral("/usr/bin/ombrix")},
        {QStringLiteral("/opt/My Apps/ombrix"), QStringLiteral("\"/opt/My Apps/ombrix\"")},
        {QStringLiteral("/opt/a\"b/ombrix"), QStringLiteral("\"/opt/a\\\\\"b/ombrix\"")},
        {QStringLiteral("/opt/$HOME/ombrix"), QStringLiteral("\"/opt/\\\\$HOME/ombrix\"")},
        {QStringLiteral("/opt/a`b/ombrix"), QStringLiteral("\"/opt/a\\\\`b/ombrix\"")},
        {QStringLiteral("/opt/a\\b/ombrix"), QStringLiteral("\"/opt/a\\\\\\\\b/ombrix\"")},
        {QStringLiteral("/opt/100%/ombrix"), QStringLiteral("/opt/100%%/ombrix")},
        {QStringLiteral("/opt/it's/ombrix"), QStringLiteral("\"/opt/it's/ombrix\"")},
        {QStringLiteral("/opt/a\nb/ombrix"), QStringLiteral("\"/opt/a\\nb/ombrix\"")},
        {QStringLiteral("/opt/\u00E9t\u00E9/ombrix"), QStringLiteral("/opt/\u00E9t\u00E9/ombrix")},
    };
    // For /opt/a\b, quoting makes the one backslash two and the string escapes make those four. A
    // line break forces quotes but comes out as a single backslash and n, since it is turned into
    // an escape only in the second step.
    for (const Case &c : cases) {
        const auto exec = AutostartEntry::execValue({c.path});
        ASSERT_TRUE(exec.has_value()) << c.path.toStdString();
        EXPECT_EQ(*exec, c.exec) << c.path.toStdString();
    }
    // Control characters without an escape give no value at all. The literal is split because a
    // hex escape takes in every hex digit that follows: "\x01b" would be the one character 0x1b.
    EXPECT_FALSE(AutostartEntry::execValue({QStringLiteral("/opt/a\x01"
                                                           "b")})
                     .has_value());
    EXPECT_FALSE(AutostartEntry::execValue({QStringLiteral("/opt/a\x7f"
                                                           "b")})
                     .has_value());
}

TEST(AutostartEntry, EnableWritesTheEntryAndDisableRemovesIt)
{
    QTemporaryDir config;
    const QString folder = config.path() + QStringLiteral("/autostart"); // made on demand
    const AutostartEntry entry(folder, QStringLiteral("app.kelvane.Kelvane.desktop"), {QStringLiteral("/opt/My Apps/ombrix")});
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.disable().has_value()); // nothing there is no error

    ASSERT_TRUE(entry.enable().has_value());
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(read(entry.filePath()),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Ombrix\nExec=\"/opt/My Apps/ombrix\"\nTerminal=false\n"));
    // Hidden files are listed too, so a temporary file left behind by the write would show.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("app.kelvane.Kelvane.desktop")});

    ASSERT_TRUE(entry.disable().has_value());
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(QFile::exists(entry.filePath()));
}

TEST(AutostartEntry, AHiddenEntryIsNotEnabled)
{
    QTemporaryDir folder;
    const AutostartEntry entry(folder.path(), QStringLiteral("a.desktop"), {QStringLiteral("/usr/bin/ombrix")});
    struct Case
    {
        QByteArray text;
        bool enabled;
    };
    // Either key can switch the entry off, and an enabling value of one does not outweigh
    // Hidden=true. Both count only inside the [Desktop Entry] group, before or after Exec, with or
    // without spaces around the equals sign. An empty file still counts as enabled, since nothing
    // in it says otherwise.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=ombrix\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=ombrix\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=ombrix\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=ombrix\n# Hidden=true\n", true},
        {"[Desktop Entry]\nExec=ombrix\n[Desktop Action x]\nHidden=true\n", true},
        // GNOME's startup-applications switch.
        {"[Desktop Entry]\nExec=ombrix\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\nExec=ombrix\n", false},
        {"[Desktop Entry]\nExec=ombrix\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nExec=ombrix\nX-GNOME-Autostart-enabled=true\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=ombrix\n[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n", true},
        {"", true},
    };
    for (const Case &c : cases) {
        write(entry.filePath(), c.text);
        EXPECT_EQ(entry.isEnabled(), c.enabled) << c.text.constData();
    }
    // A folder in the entry's place is no entry.
    QFile::remove(entry.filePath());
    // Makes a directory at the very path of the entry, which is why the file from the loop has to
    // be removed first.
    QDir().mkpath(entry.filePath());
    EXPECT_FALSE(entry.isEnabled());
}

TEST(AutostartEntry, AFolderThatCannotBeWrittenIsAnError)
{
    QTemporaryDir config;
    // A file where the autostart folder should be.
    write(config.path() + QStringLiteral("/autostart"), "not a folder");
    const AutostartEntry blocked(
        config.path() + QStringLiteral("/autostart"), QStringLiteral("a.desktop"), {QStringLiteral("/usr/bin/ombrix")});
    const auto enabled = blocked.enable();
    ASSERT_FALSE(enabled.has_value());
    // The message has to name the path, so that a user can tell which folder is at fault.
    EXPECT_TRUE(enabled.error().contains(config.path())) << enabled.error().toStdString();
    EXPECT_FALSE(blocked.isEnabled());
}

TEST(AutostartEntry, AReadOnlyFolderKeepsItsEntryAsItWas)
{
    QTemporaryDir folder;
    const AutostartEntry entry(folder.path(), QStringLiteral("a.desktop"), {QStringLiteral("/usr/bin/ombrix")});
    {
        // Held in its own block so that the folder is writable again before the enable() below,
        // which must succeed.
        const ReadOnlyPath readOnly(folder.path());
        // Permission bits do not stop every user, root for one, so the test is skipped where they
        // have no effect.
        if (!readOnly.isReadOnly())
            GTEST_SKIP() << "cannot make a folder read-only here";
        EXPECT_FALSE(entry.enable().has_value());
        EXPECT_FALSE(entry.isEnabled());
        EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)); // no temporary left
    }
    ASSERT_TRUE(entry.enable().has_value());
    // Declared after the temporary folder and so destroyed before it, which ends the read-only
    // state before the folder is cleaned up.
    const ReadOnlyPath readOnly(folder.path());
    ASSERT_TRUE(readOnly.isReadOnly());
    // Removing a file needs write permission on its folder, so this fails and the entry must still
    // count as enabled.
    EXPECT_FALSE(entry.disable().has_value());
    EXPECT_TRUE(entry.isEnabled());
}

TEST(AutostartEntry, ThisProgramsEntryIsInTheUsersConfigFolder)
{
    const AutostartEntry entry = AutostartEntry::forThisProgram();
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The full path can only be foretold when the variable is set; otherwise just the ending is
    // checked below.
    if (!configHome.isEmpty()) {
        EXPECT_EQ(entry.filePath(), QString::fromUtf8(configHome) + QStringLiteral("/autostart/app.kelvane.Kelvane.desktop"));
    }
    EXPECT_TRUE(entry.filePath().endsWith(QStringLiteral("/autostart/app.kelvane.Kelvane.desktop")));
}

TEST(AutostartEntry, ExtraKeysFollowTheStandardOnesOrReplaceTheirValues)
{
    QTemporaryDir folder;
    const AutostartEntry entry(folder.path(), QStringLiteral("app.kelvane.Kelvane.docktile.desktop"),
        {QStringLiteral("/opt/My Apps/KelvaneDockTile")},
        {
            {QStringLiteral("Name"), QStringLiteral("Ombrix icon helper")},
            {QStringLiteral("NoDisplay"), QStringLiteral("true")},
            {QStringLiteral("Exec"), QStringLiteral("/bin/false")}, // the arguments decide Exec
            {QStringLiteral("X-KelvaneDockTileChannel"), QStringLiteral("a\\b\nc")},
        });
    ASSERT_TRUE(entry.enable().has_value());
    // Name keeps its standard place and only its value changes, while NoDisplay and the channel
    // key follow Terminal in the order given. The value "a\b" plus a line break and "c" is escaped
    // on the way: the backslash doubles and the line break becomes a backslash and n.
    EXPECT_EQ(read(entry.filePath()),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Ombrix icon helper\nExec=\"/opt/My Apps/KelvaneDockTile\"\n"
                       "Terminal=false\nNoDisplay=true\nX-KelvaneDockTileChannel=a\\\\b\\nc\n"));
    EXPECT_TRUE(entry.isEnabled());
}

TEST(AutostartEntry, AHelpersEntryStartsTheProgramBesideThisOne)
{
    const AutostartEntry entry
        = AutostartEntry::forHelper(QStringLiteral("KelvaneDockTile"), QStringLiteral("app.kelvane.Kelvane.docktile"), {});
    // The file name is the identifier with .desktop added; the program name only goes into the
    // arguments, as a full path in this program's own folder.
    EXPECT_EQ(entry.filePath(), AutostartEntry::userFolder() + QStringLiteral("/app.kelvane.Kelvane.docktile.desktop"));
    EXPECT_EQ(entry.arguments(), QStringList {QCoreApplication::applicationDirPath() + QStringLiteral("/KelvaneDockTile")});
}
