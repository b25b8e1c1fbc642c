/*
 * Feeds ApplicationIdentity unit names and made-up process folders and checks which application it
 * reports. The folder tests write files such as comm, environ and cgroup under a pid's name in a
 * temporary folder, then pass that folder to read in place of the default one. The priority test
 * adds its files to one folder step by step, from the weakest source to the strongest, so the
 * order of its writes is part of the check.
 */
#include "platform/screen/application_identity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(ApplicationIdentity, ApplicationIDsFromLauncherUnits)
{
    struct Case
    {
        const char *unit;
        const char *id;
        const char *launcher;
    };
    // In the escaped case, app-gnome-firefox\x2desr-99.scope has the launcher gnome and the number
    // 99 around the id, and \x2d stands for a dash, which gives firefox-esr. An empty id means
    // that the unit must be refused.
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
        // The launcher is compared just for units that yield an id; for refused ones its content
        // is left open.
        if (*c.id) {
            EXPECT_EQ(launcher.toStdString(), c.launcher) << c.unit;
        }
    }
}

TEST(ApplicationIdentity, FlatpakIDComesFirstThenDesktopIDThenExecutable)
{
    QTemporaryDir proc;
    const QString base = proc.path() + QStringLiteral("/4242/");
    writeFile(base + QStringLiteral("comm"), "game-bin\n");
    {
        // With nothing but comm in the folder, its text without the newline is both the executable
        // name and the identifier.
        const ApplicationIdentity identity = ApplicationIdentity::read(4242, proc.path());
        EXPECT_EQ(identity.executableName, QStringLiteral("game-bin"));
        EXPECT_EQ(identity.bundleIdentifier(), QStringLiteral("game-bin"));
    }

    // Entries in environ end with a zero byte. It is appended as a char because a string literal
    // would be cut off there.
    writeFile(base + QStringLiteral("environ"),
        QByteArray("HOME=/root") + '\0' + "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Game.desktop" + '\0');
    EXPECT_EQ(ApplicationIdentity::read(4242, proc.path()).bundleIdentifier(), QStringLiteral("org.example.Game"));

    // The launcher's unit wins over the environment.
    writeFile(base + QStringLiteral("cgroup"),
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Launched-77.scope\n");
    EXPECT_EQ(ApplicationIdentity::read(4242, proc.path()).desktopID, QStringLiteral("org.example.Launched"));

    // The second name line, under [Instance], shows that the key counts just within [Application].
    writeFile(
        base + QStringLiteral("root/.flatpak-info"), "[Application]\nname=com.valvesoftware.Steam\nruntime=x\n\n[Instance]\nname=wrong\n");
    const ApplicationIdentity identity = ApplicationIdentity::read(4242, proc.path());
    EXPECT_EQ(identity.flatpakID, QStringLiteral("com.valvesoftware.Steam"));
    EXPECT_EQ(identity.bundleIdentifier(), QStringLiteral("com.valvesoftware.Steam"));
}

TEST(ApplicationIdentity, UntrustedTextIsRefusedOrCleaned)
{
    QTemporaryDir proc;
    const QString base = proc.path() + QStringLiteral("/7/");
    writeFile(base + QStringLiteral("comm"), "bad\x1b[31mname\n");
    writeFile(base + QStringLiteral("root/.flatpak-info"), "[Application]\nname=../../etc/passwd\n");
    writeFile(base + QStringLiteral("environ"), QByteArray("GIO_LAUNCHED_DESKTOP_FILE=/tmp/$(rm -rf x).desktop") + '\0');
    // Ids with characters they may not have are dropped whole, while the command name is kept
    // without its control characters: the escape byte goes and the printable [31m stays.
    const ApplicationIdentity identity = ApplicationIdentity::read(7, proc.path());
    EXPECT_TRUE(identity.flatpakID.isEmpty());
    EXPECT_TRUE(identity.desktopID.isEmpty());
    EXPECT_EQ(identity.executableName, QStringLiteral("bad[31mname"));
}

TEST(ApplicationIdentity, ExecutableNameFromTheProgramFile)
{
    const ApplicationIdentity self = ApplicationIdentity::read(getpid());
    // The expected text is the name of the test program itself, so renaming that program means
    // changing it here.
    EXPECT_EQ(self.executableName, QStringLiteral("screen_tests"));
    // Zero and negative numbers name no process and must give an empty identity.
    EXPECT_TRUE(ApplicationIdentity::read(0).bundleIdentifier().isEmpty());
    EXPECT_TRUE(ApplicationIdentity::read(-5).bundleIdentifier().isEmpty());
}
