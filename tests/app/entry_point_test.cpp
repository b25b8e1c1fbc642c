// The program's command line, run as a real process.
#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/program_session.h"
#include "tests/support/test_display.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// GoogleTest builds a new fixture for each test, so each test gets a runtime folder of its own,
// removed with the fixture.
struct EntryPoint : ::testing::Test
{
    QTemporaryDir runtime;
    QProcessEnvironment environment() const { return childEnvironment(runtime.path()); }
};

// The output is compared byte for byte, so the dash is spelled as its three UTF-8 bytes. A hex
// escape swallows all hex digits that follow it; the space after the last one ends it, and an "a"
// put there directly would become part of the number.
const char *usage = "Ombrix \xE2\x80\x94 a replay buffer for Linux.\n"
                    "\n"
                    "Ombrix normally runs as a tray app with no arguments.\n"
                    "\n"
                    "Options:\n"
                    "  --self-test      Verify that this computer can encode and write clips\n"
                    "  --audio-test     Measure system audio capture for 15 seconds\n"
                    "  --pipeline-test  Run the real capture pipeline and report the buffer\n"
                    "  --permissions    Report screen capture status without prompting\n"
                    "  --version        Print the version\n"
                    "  --help           Show this message\n";

} // namespace

TEST_F(EntryPoint, PrintsAndExits)
{
    struct Case
    {
        QStringList arguments;
        QByteArray output;
    };
    // The first argument decides: "--version --help" prints the version and "--help --version" the
    // usage, so the second is ignored rather than refused.
    const Case cases[] = {
        {{QStringLiteral("--version")}, "Ombrix 1.0.0\n"},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, "Ombrix 1.0.0\n"},
        {{QStringLiteral("--help")}, usage},
        {{QStringLiteral("-h")}, usage},
        {{QStringLiteral("--help"), QStringLiteral("--version")}, usage},
    };
    for (const auto &c : cases) {
        const ProgramResult result = runProgram(c.arguments, environment());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, c.output) << c.arguments.join(u' ').toStdString();
        // Standard error has to stay empty as well, so nothing may be logged on the way to these
        // answers.
        EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    }
}

TEST_F(EntryPoint, UnknownArgumentsStartTheApplicationSilently)
{
    // Near misses of real options: wrong case, an empty argument, one of 70000 characters, and a
    // valid option behind two characters outside ASCII. An option therefore has to match exactly,
    // and anything else counts as a normal start.
    const QStringList argumentLists[] = {
        {QStringLiteral("--SELF-TEST")},
        {QString()},
        {QString(70000, u'x')},
        {QString::fromLatin1("\xff\xfe--self-test")},
        {QStringLiteral("--relaunched")},
    };
    // The application in a session and home of its own: nothing of another
    // test's or desktop's reaches it, and nothing it starts outlives the test.
    const ProgramSession session(environment());
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    // The runs share one session, so each process has to be gone before the next one starts; the
    // wait after terminate() sees to that.
    for (const auto &arguments : argumentLists) {
        QProcess process;
        process.setProcessEnvironment(session.environment());
        process.start(programPath(), arguments);
        ASSERT_TRUE(process.waitForStarted(Bounds::hangMs));
        // The application announces its start once it handles SIGTERM.
        QByteArray standardError;
        QElapsedTimer waited;
        waited.start();
        // The line may arrive in pieces, so the output is collected and searched as a whole. The
        // loop also ends when the process exits or the time is up, and the assertion after it then
        // shows what was printed.
        while (!standardError.contains("Ombrix started") && process.state() == QProcess::Running && waited.elapsed() < Bounds::hangMs) {
            process.waitForReadyRead(1000);
            standardError += process.readAllStandardError();
        }
        ASSERT_TRUE(standardError.contains("Ombrix started")) << standardError.constData();
        // Still running after a while: the event loop started.
        EXPECT_FALSE(process.waitForFinished(500)) << process.readAllStandardError().constData();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        // Sends SIGTERM. Before the program handles it, the signal would kill the process and Qt
        // would report CrashExit, which is why the start line is awaited first.
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(Bounds::hangMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
}

TEST_F(EntryPoint, WithoutADisplayOneLineSaysWhyAndTheExitIsOne)
{
    // The unset names are removed first and the set ones inserted after, so a value given here
    // wins over whatever environment() brings along. Clearing DISPLAY and XDG_SESSION_TYPE keeps
    // the machine running the tests from changing the expected line.
    struct Case
    {
        std::map<QString, QString> set;
        QStringList unset;
        QByteArray standardError;
    };
    const QString platform = QStringLiteral("QT_QPA_PLATFORM");
    const QString display = QStringLiteral("DISPLAY");
    const QString session = QStringLiteral("XDG_SESSION_TYPE");
    // A display name that no X server answers. It differs from an unset DISPLAY in the message,
    // which then quotes the name.
    const QString nowhere = TestDisplay::unansweredName();
    ASSERT_FALSE(nowhere.isEmpty());
    // Each line gives the reason for every platform tried, in the order tried, joined by "; ".
    // With "wayland;xcb" the missing plugin comes first and the unset DISPLAY second. The "bogus"
    // case leaves DISPLAY alone, since its message never gets to an X display.
    const Case cases[] = {
        {{{platform, QStringLiteral("xcb")}}, {display, session},
            "Ombrix needs a graphical session: no X display could be opened (DISPLAY is not set)\n"},
        {{{platform, QStringLiteral("xcb")}, {display, nowhere}}, {session},
            "Ombrix needs a graphical session: no X display could be opened (DISPLAY=" + nowhere.toLatin1() + ")\n"},
        // Platforms this machine has no plugin for (Qt would abort).
        {{{platform, QStringLiteral("wayland")}}, {display, session},
            "Ombrix needs a graphical session: Qt has no \"wayland\" platform plugin (QT_QPA_PLATFORM=wayland)\n"},
        {{{platform, QStringLiteral("bogus")}}, {session},
            "Ombrix needs a graphical session: Qt has no \"bogus\" platform plugin (QT_QPA_PLATFORM=bogus)\n"},
        {{{platform, QStringLiteral("wayland;xcb")}}, {display, session},
            "Ombrix needs a graphical session: Qt has no \"wayland\" platform plugin (QT_QPA_PLATFORM=wayland;xcb); "
            "no X display could be opened (DISPLAY is not set)\n"},
        // A Wayland session: Qt tries wayland, then xcb.
        {{{session, QStringLiteral("wayland")}}, {platform, display},
            "Ombrix needs a graphical session: Qt has no \"wayland\" platform plugin (XDG_SESSION_TYPE=wayland); "
            "no X display could be opened (DISPLAY is not set)\n"},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment = this->environment();
        for (const QString &name : c.unset)
            environment.remove(name);
        for (const auto &[name, value] : c.set)
            environment.insert(name, value);
        const ProgramResult result = runProgram({}, environment);
        ASSERT_TRUE(result.finished);
        // Checked apart from the exit code, because an abort inside Qt ends the process by a
        // signal and would leave no meaningful code to compare.
        EXPECT_FALSE(result.crashed) << result.standardError.constData();
        EXPECT_EQ(result.exitCode, 1) << result.standardError.constData();
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(result.standardError.toStdString(), c.standardError.toStdString());
        EXPECT_TRUE(result.standardOutput.isEmpty());
    }
}
