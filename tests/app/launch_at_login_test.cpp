/*
 * Exercises the login switch against an autostart folder inside a temporary directory, so the
 * user's own login items stay untouched. The fixture builds a new entry on each call, so the
 * switch under test and the test's own checks share only the file on disk. The tests then make the
 * switch's held state and the folder agree or differ, by blocking the folder, making it read-only
 * or writing the file directly, and compare the state, the error text and the signals.
 */
#include "Kelvane/app/launch_at_login.h"
#include "tests/support/log_capture.h"
#include "tests/support/read_only_path.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LaunchAtLoginTest : public ::testing::Test
{
protected:
    // QTemporaryDir makes only its own directory, so this folder is absent until an enable creates
    // it or a test puts something at the path.
    QString autostartFolder() const { return config.path() + QStringLiteral("/autostart"); }
    AutostartEntry entry() const
    {
        return AutostartEntry(autostartFolder(), QStringLiteral("app.kelvane.Kelvane.desktop"), {QStringLiteral("/usr/bin/ombrix")});
    }
    QString entryPath() const { return entry().filePath(); }

    // Puts a file where the autostart folder should be, so writes fail.
    void blockFolder()
    {
        QFile blocker(autostartFolder());
        // A fatal assertion returns only from this helper; the calling test carries on.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    QTemporaryDir config;
};

} // namespace

TEST_F(LaunchAtLoginTest, TheEntryAppearsAndDisappearsWithTheSwitch)
{
    LaunchAtLogin login(entry());
    QSignalSpy enabledChanged(&login, &LaunchAtLogin::isEnabledChanged);
    EXPECT_FALSE(login.isEnabled());

    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_TRUE(QFile::exists(entryPath()));
    EXPECT_TRUE(login.errorMessage().isEmpty());

    login.setEnabled(false);
    EXPECT_FALSE(login.isEnabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
    // One signal for off to on and one for on to off. The spy is attached after construction, so
    // the first reading of the folder is not counted.
    EXPECT_EQ(enabledChanged.size(), 2);

    // The state is read from the folder when made.
    ASSERT_TRUE(entry().enable().has_value());
    EXPECT_TRUE(LaunchAtLogin(entry()).isEnabled());
}

TEST_F(LaunchAtLoginTest, AFailureShowsTheTextLeavesTheSwitchOffAndASuccessClearsIt)
{
    // A plain file at the path makes creating the folder fail even for root, whom permission bits
    // would not stop.
    blockFolder();
    LaunchAtLogin login(entry());
    QSignalSpy errorChanged(&login, &LaunchAtLogin::errorMessageChanged);

    LogCapture log;
    login.setEnabled(true);
    const auto lines = log.lines("app.kelvane.Kelvane.App");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("Login item update failed: Could not create the folder")))
        << lines[0].text.toStdString();
    EXPECT_FALSE(login.isEnabled());
    EXPECT_EQ(login.errorMessage(), QStringLiteral("Couldn't update the login item. Check that your autostart folder can be written."));
    EXPECT_EQ(errorChanged.size(), 1);

    // Turning it off while it is off does nothing: the text stays.
    login.setEnabled(false);
    EXPECT_FALSE(login.errorMessage().isEmpty());

    QFile::remove(autostartFolder());
    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_TRUE(login.errorMessage().isEmpty());
    EXPECT_EQ(errorChanged.size(), 2);
}

TEST_F(LaunchAtLoginTest, AFailedRemovalShowsTheTextAndLeavesTheSwitchOn)
{
    LaunchAtLogin login(entry());
    login.setEnabled(true);
    ASSERT_TRUE(login.isEnabled());
    // Deleting a file needs write permission on its folder, not on the file, so a read-only folder
    // is enough to make the removal fail.
    const ReadOnlyPath readOnly(autostartFolder());
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "cannot make a folder read-only here";
    login.setEnabled(false);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(login.errorMessage(), QStringLiteral("Couldn't update the login item. Check that your autostart folder can be written."));
}

TEST_F(LaunchAtLoginTest, TurningItOnWhenItIsOnDoesNothingAndKeepsAnEarlierText)
{
    blockFolder();
    LaunchAtLogin login(entry());
    login.setEnabled(true); // fails: the text is set
    QFile::remove(autostartFolder());
    ASSERT_TRUE(entry().enable().has_value()); // turned on elsewhere
    login.refresh();
    EXPECT_TRUE(login.isEnabled());

    // No refresh follows, so the switch still holds "on" and the next call asks for no change. Had
    // it written anyway, the file would be back.
    QFile::remove(entryPath());
    login.setEnabled(true); // already on as far as it knows: nothing happens
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(login.errorMessage().isEmpty());
}

TEST_F(LaunchAtLoginTest, AnEntrySwitchedOffInGnomeReadsAsOffAndTurningItOnReplacesIt)
{
    // As GNOME's startup-applications tool leaves the entry when switched off.
    QDir().mkpath(autostartFolder());
    QFile off(entryPath());
    ASSERT_TRUE(off.open(QIODevice::WriteOnly));
    off.write("[Desktop Entry]\nType=Application\nExec=ombrix\nX-GNOME-Autostart-enabled=false\n");
    // Closing flushes QFile's buffer; otherwise the switch made next could read an incomplete
    // file.
    off.close();

    LaunchAtLogin login(entry());
    EXPECT_FALSE(login.isEnabled());
    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
    ASSERT_TRUE(off.open(QIODevice::ReadOnly));
    EXPECT_FALSE(off.readAll().contains("X-GNOME-Autostart-enabled=false"));
}

TEST_F(LaunchAtLoginTest, AHiddenEntryReadsAsOffAndTurningItOnReplacesIt)
{
    QDir().mkpath(autostartFolder());
    QFile hidden(entryPath());
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    // In the desktop entry standard, Hidden=true makes an entry count as deleted, so the file's
    // existence alone must not read as "on".
    hidden.write("[Desktop Entry]\nType=Application\nExec=ombrix\nHidden=true\n");
    hidden.close();

    LaunchAtLogin login(entry());
    EXPECT_FALSE(login.isEnabled());
    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
}
