// What the process sets up before its QApplication, seen from outside: a
// child program's standard error, its start without a display, and the
// desktop entry that names its windows.
#include "tests/support/bounds.h"
#include "tests/support/build_tree.h"
#include "tests/support/program_run.h"
#include "tests/support/test_display.h"
#include "tests/support/test_shots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// What one run of the child left behind. An exit code of -1 means it did not start, ran too long
// or crashed; a normal exit gives 0 to 255, so the two cannot be confused. After a failed start or
// a timeout both outputs stay empty.
struct ChildResult
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the child to its end and collects its two output channels separately. The environment is
// the test's own with changes made in a fixed order: four names are dropped, then those in unset,
// then the pairs in set are added. A name in both lists therefore ends up set, and a case can give
// QT_LOGGING_RULES a value although the inherited one was just removed.
ChildResult runChild(const QStringList &arguments, const std::map<QString, QString> &set = {}, const QStringList &unset = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests decide the platform and the logging rules.
    for (const char *name : {"QT_LOGGING_RULES", "QT_MEDIA_BACKEND", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    for (const QString &name : unset)
        environment.remove(name);
    for (const auto &[name, value] : set)
        environment.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(BuildTree::built(QStringLiteral(OMBRIX_PROCESS_CHILD)), arguments);
    ChildResult result;
    // Starting and finishing have separate limits, since the encoding case does real work. After a
    // timeout the child is killed and waited for, so it does not outlive the call.
    if (!process.waitForStarted(Bounds::hangMs) || !process.waitForFinished(Bounds::slowWorkMs)) {
        process.kill();
        process.waitForFinished(Bounds::hangMs);
        return result;
    }
    // QProcess's exit code means nothing after a crash, so a crash is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

// Tells only that DISPLAY has a value, not that a server answers there.
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// The desktop entry's keys, in its one group.
std::map<QString, QString> desktopEntry()
{
    QFile file(BuildTree::source(QStringLiteral("Kelvane/app/desktop/app.kelvane.Kelvane.desktop")));
    std::map<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    // Splits at the first equals sign, so a value may contain more of them. The group header has
    // none and is passed over, as is a line that starts with one. A file that cannot be opened
    // gives an empty map.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            keys[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
    }
    return keys;
}

} // namespace

// Runs the same encoding three ways: without the set-up, with it, and with it while the encoder's
// debug lines are switched on. The first run shows that the remarks exist, the second that they
// are gone by default, the third that they went to the log's debug level and were not lost.
TEST(ProcessSetup, LibavSpeaksThroughTheLogNotStandardError)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        std::map<QString, QString> environment;
        // In the prepared runs this includes the child's closing "encoded" line. It shows that the
        // log works and that the child got to the end, without which the absence of the other
        // texts would prove little.
        QList<QByteArray> present;
        QList<QByteArray> absent;
    };
    const Case cases[] = {
        // Without the set-up libav's remarks reach standard error: the
        // child really provokes them.
        {"as libav has it", {QStringLiteral("libav")}, {}, {"deprecated pixel format used"}, {}},
        {"set up", {QStringLiteral("libav"), QStringLiteral("--prepared")}, {}, {"app.kelvane.Kelvane.Encoder: encoded"},
            {"deprecated pixel format", "swscaler"}},
        {"set up, encoder debugging on", {QStringLiteral("libav"), QStringLiteral("--prepared")},
            {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("app.kelvane.Kelvane.Encoder.debug=true")}},
            {"app.kelvane.Kelvane.Encoder: [swscaler @ 0x", "deprecated pixel format used", "app.kelvane.Kelvane.Encoder: encoded"}, {}},
    };
    for (const Case &c : cases) {
        const ChildResult result = runChild(c.arguments, c.environment);
        // The child returns 0 only if at least one sample was encoded.
        ASSERT_EQ(result.exitCode, 0) << c.name << "\n" << result.standardError.constData();
        for (const QByteArray &text : c.present)
            EXPECT_TRUE(result.standardError.contains(text)) << c.name << ": " << text.constData() << "\n"
                                                             << result.standardError.constData();
        for (const QByteArray &text : c.absent)
            EXPECT_FALSE(result.standardError.contains(text)) << c.name << ": " << text.constData() << "\n"
                                                              << result.standardError.constData();
    }
}

TEST(ProcessSetup, LibavDebugLinesAreWholeAndPrefixedOnce)
{
    const ChildResult result = runChild({QStringLiteral("libav"), QStringLiteral("--prepared")},
        {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("app.kelvane.Kelvane.Encoder.debug=true")}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    int remarks = 0;
    for (const QByteArray &line : result.standardError.split('\n')) {
        // Other encoder lines, such as the closing "encoded" one, are not counted.
        if (!line.contains("deprecated pixel format"))
            continue;
        ++remarks;
        // One message, one line, though four threads speak at once:
        // "<category>: [swscaler @ 0x...] deprecated pixel format used, make sure you did set range correctly".
        EXPECT_TRUE(line.startsWith("app.kelvane.Kelvane.Encoder: [swscaler @ 0x")) << line.constData();
        EXPECT_TRUE(line.endsWith("make sure you did set range correctly")) << line.constData();
        // Two messages run together on one line would count 2 here, while the checks of its start
        // and end could both still pass.
        EXPECT_EQ(line.count("[swscaler"), 1) << line.constData();
    }
    // Four threads make eight scalers each, and each scaler draws one remark: 4 * 8 = 32. A lower
    // count means that messages were lost or merged, a higher one that some were repeated.
    EXPECT_EQ(remarks, 32);
}

// Three runs of the same chatter: raw, prepared, and prepared with the application's debug lines
// on.
TEST(ProcessSetup, QtAndQmlChatterStaysOffStandardError)
{
    // The platform has to be named because runChild drops an inherited QT_QPA_PLATFORM. Offscreen
    // lets the test run without an X server.
    const std::map<QString, QString> platform {
        {QStringLiteral("QT_QPA_PLATFORM"), haveDisplay() ? QStringLiteral("xcb") : QStringLiteral("offscreen")}};

    const ChildResult raw = runChild({QStringLiteral("qt")}, platform);
    ASSERT_EQ(raw.exitCode, 0) << raw.standardError.constData();
    // What a run without the set-up prints: Qt Core's, QML's and Qt Gui's.
    for (const char *text : {"No such signal", "missingName", "qt.gui.icc: "})
        EXPECT_TRUE(raw.standardError.contains(text)) << text << "\n" << raw.standardError.constData();

    const ChildResult prepared = runChild({QStringLiteral("qt"), QStringLiteral("--prepared")}, platform);
    ASSERT_EQ(prepared.exitCode, 0) << prepared.standardError.constData();
    // The whole text is compared, so one extra line from Qt or QML fails the test. The child's own
    // warning must still come through, which rules out a set-up that silences everything.
    EXPECT_EQ(prepared.standardError.toStdString(), "app.kelvane.Kelvane.App: our own warning\n");

    auto debugging = platform;
    debugging[QStringLiteral("QT_LOGGING_RULES")] = QStringLiteral("app.kelvane.Kelvane.App.debug=true");
    const ChildResult shown = runChild({QStringLiteral("qt"), QStringLiteral("--prepared")}, debugging);
    ASSERT_EQ(shown.exitCode, 0) << shown.standardError.constData();
    for (const QByteArray &line : shown.standardError.split('\n')) {
        // The text ends with a newline, so the split leaves an empty last piece.
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("app.kelvane.Kelvane.App: ")) << line.constData();
        }
    }
    // Each under its own category's name.
    for (const char *text :
        {"App: qt.core.qobject.connect: QObject::connect: No such signal", "missingName is not defined", "App: qt.gui.icc: "})
        EXPECT_TRUE(shown.standardError.contains(text)) << text << "\n" << shown.standardError.constData();
}

// The child asks for a display problem before it builds its QGuiApplication. Left to itself, Qt
// aborts when it cannot start its platform, and runChild would report that as -1. An exit code of
// 1 with exactly one line shows that the check came first.
TEST(ProcessSetup, WithoutADisplayOneLineSaysWhyAndTheExitIsOne)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        std::map<QString, QString> environment;
        QStringList unset;
        int exitCode;
        QByteArray standardError;
    };
    // The case name has to stay first, because the child picks its case from argv[1]. Further
    // options are appended behind it.
    const QStringList start {QStringLiteral("display"), QStringLiteral("--prepared")};
    // A display name at which no server answers, for the case where DISPLAY is set but leads
    // nowhere. The message must then quote the name instead of saying that it is not set.
    const QString nowhere = TestDisplay::unansweredName();
    ASSERT_FALSE(nowhere.isEmpty());
    const Case cases[] = {
        {"xcb, DISPLAY unset", start, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}}, {QStringLiteral("DISPLAY")}, 1,
            "Ombrix needs a graphical session: no X display could be opened (DISPLAY is not set)\n"},
        {"xcb, no server there", start, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}, {QStringLiteral("DISPLAY"), nowhere}},
            {}, 1, "Ombrix needs a graphical session: no X display could be opened (DISPLAY=" + nowhere.toLatin1() + ")\n"},
        {"the default platform, DISPLAY unset", start, {}, {QStringLiteral("DISPLAY")}, 1,
            "Ombrix needs a graphical session: no X display could be opened (DISPLAY is not set)\n"},
        {"offscreen needs no display", start, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
            {QStringLiteral("DISPLAY")}, 0, ""},
        {"-platform over QT_QPA_PLATFORM", start + QStringList {QStringLiteral("-platform"), QStringLiteral("offscreen")},
            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}}, {QStringLiteral("DISPLAY")}, 0, ""},
    };
    for (const Case &c : cases) {
        const ChildResult result = runChild(c.arguments, c.environment, c.unset);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.standardError.constData();
        EXPECT_EQ(result.standardError.toStdString(), c.standardError.toStdString()) << c.name;
        // An exit code of 0 alone would not tell which platform was used. The child prints this
        // line once its QGuiApplication exists, so it also shows that -platform won over the xcb
        // in the environment.
        if (c.exitCode == 0) {
            EXPECT_EQ(result.standardOutput.toStdString(), "started on offscreen\n") << c.name;
        }
    }
}

TEST(ProcessSetup, AnXDisplayThatOpensStartsTheApplication)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
    const QStringList start {QStringLiteral("display"), QStringLiteral("--prepared")};
    const std::map<QString, QString> xcb {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}};

    const ChildResult result = runChild(start, xcb);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    EXPECT_EQ(result.standardOutput.toStdString(), "started on xcb\n");
    // The display check must leave no trace on standard error when it succeeds.
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();

    // -display names the server over $DISPLAY.
    const QString nowhere = TestDisplay::unansweredName();
    ASSERT_FALSE(nowhere.isEmpty());
    // DISPLAY is still the one that worked in the run above, so this failure can come only from
    // the option. The message names -display as the source, not the variable.
    const ChildResult elsewhere = runChild(start + QStringList {QStringLiteral("-display"), nowhere}, xcb);
    EXPECT_EQ(elsewhere.exitCode, 1);
    EXPECT_EQ(elsewhere.standardError.toStdString(),
        "Ombrix needs a graphical session: no X display could be opened (-display " + nowhere.toStdString() + ")\n");
}

// Three runs: nothing chosen, another backend chosen, and no set-up at all.
TEST(ProcessSetup, TheFfmpegMediaBackendUnlessTheUserChoseOne)
{
    const QStringList prepared {QStringLiteral("environment"), QStringLiteral("--prepared")};
    EXPECT_EQ(runChild(prepared).standardOutput.toStdString(), "ffmpeg\n");
    EXPECT_EQ(runChild(prepared, {{QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer")}}).standardOutput.toStdString(),
        "gstreamer\n");
    // Without the set-up the variable is empty, so the "ffmpeg" of the first run came from the
    // set-up and not from the environment of the tests.
    EXPECT_EQ(runChild({QStringLiteral("environment")}).standardOutput.toStdString(), "\n");
}

// The player a clip is shared to runs in the environment the user started
// the program with: none of the variables the program set for itself, not
// its startup notification, and the PATH the player was found in, though
// the program's own changed since.
TEST(ProcessSetup, AProgramOpenedForTheUserGetsTheUsersEnvironment)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Creates the folders above the file, writes it and reports whether that worked. A short write
    // counts as a failure.
    const auto write = [](const QString &file, const QByteArray &text, bool executable = false) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return false;
        // Closing flushes the buffered bytes, so the script is complete before it can be run.
        out.close();
        // The owner needs read permission as well as execute, because the shell has to read the
        // script it runs.
        return !executable || out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // Each player records its environment beside itself.
    const QByteArray player = "#!/bin/sh\nenv -0 > \"$0.part\" && mv \"$0.part\" \"$0.environment\"\n";
    // Both programs are called "player" and the desktop entry names no folder, so only the PATH
    // used for the search decides which one runs. Each writes its record next to its own path,
    // which tells them apart.
    const QString users = root.filePath(QStringLiteral("users/player"));
    const QString changed = root.filePath(QStringLiteral("changed/player"));
    ASSERT_TRUE(write(users, player, true));
    ASSERT_TRUE(write(changed, player, true));
    ASSERT_TRUE(write(root.filePath(QStringLiteral("data/applications/player.desktop")),
        "[Desktop Entry]\nType=Application\nName=Player\nExec=player %f\nMimeType=video/mp4;\n"));
    const QString clip = root.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(write(clip, "clip"));

    // The system folders stay in the PATH because the script itself calls env and mv.
    const QString userPath = QFileInfo(users).absolutePath() + QStringLiteral(":/usr/bin:/bin");
    // The data folder holds only the entry written above, and the other XDG folders are never
    // created, so an installed player or the tester's own defaults do not get in the way.
    // DESKTOP_STARTUP_ID is given on purpose, to see it taken out. LIBVA_MESSAGING_LEVEL is
    // removed first, so that if the player sees it, the program put it there.
    const ChildResult result = runChild({QStringLiteral("open"), clip, QStringLiteral("--prepared")},
        {{QStringLiteral("PATH"), userPath},
            {QStringLiteral("OMBRIX_TEST_CHANGED_PATH"), QFileInfo(changed).absolutePath() + QStringLiteral(":/usr/bin:/bin")},
            {QStringLiteral("OMBRIX_TEST_USERS_OWN"), QStringLiteral("kept")},
            {QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("ombrix-launch_TIME1")},
            {QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data"))},
            {QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("none"))},
            {QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config"))},
            {QStringLiteral("XDG_CONFIG_DIRS"), root.filePath(QStringLiteral("none"))}},
        {QStringLiteral("LIBVA_MESSAGING_LEVEL")});
    // The child's code tells where it stopped: 4 means that no application for video/mp4 was
    // found, 5 that opening the clip with it failed.
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();

    const QString recorded = users + QStringLiteral(".environment");
    // The child may exit before the player has finished, so the record is waited for. The script
    // writes to a ".part" name and renames it at the end, so a file with the final name is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(recorded); }, Bounds::hangMs)) << "the player of the user's PATH never ran";
    EXPECT_FALSE(QFileInfo::exists(changed + QStringLiteral(".environment"))) << "the player of the changed PATH ran";
    QFile file(recorded);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, QString> seen;
    // The entries end in NUL, as env -0 writes them, because a value may itself contain a newline.
    for (const QByteArray &entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            seen[QString::fromLocal8Bit(entry.left(equals))] = QString::fromLocal8Bit(entry.mid(equals + 1));
    }
    // This is the PATH the child was started with, although the child replaced its own before it
    // opened the clip.
    EXPECT_EQ(seen[QStringLiteral("PATH")], userPath);
    EXPECT_EQ(seen[QStringLiteral("OMBRIX_TEST_USERS_OWN")], "kept");
    for (const char *ours : {"QT_MEDIA_BACKEND", "LIBVA_MESSAGING_LEVEL", "DESKTOP_STARTUP_ID"})
        EXPECT_FALSE(seen.contains(QString::fromLatin1(ours))) << ours << "=" << seen[QString::fromLatin1(ours)].toStdString();
}

TEST(DesktopEntry, NamesTheProgramItsIconAndItsWindows)
{
    const std::map<QString, QString> keys = desktopEntry();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.at(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(keys.at(QStringLiteral("Name")), QStringLiteral("Ombrix"));
    // The entry has to start the program under the file name it is built with, so renaming one
    // without the other fails here.
    EXPECT_EQ(keys.at(QStringLiteral("Exec")), QFileInfo(programPath()).fileName());
    EXPECT_EQ(keys.at(QStringLiteral("Icon")), QStringLiteral("app.kelvane.Kelvane"));
    EXPECT_EQ(keys.at(QStringLiteral("Terminal")), QStringLiteral("false"));
    EXPECT_EQ(keys.at(QStringLiteral("Categories")), QStringLiteral("AudioVideo;Recorder;Game;"));

    // The icon installed under that name draws.
    const QImage icon(BuildTree::source(QStringLiteral("Kelvane/app/desktop/app.kelvane.Kelvane.svg")));
    // A null image means that the file is missing or that Qt could not draw it, which for an SVG
    // needs Qt's SVG image plugin.
    ASSERT_FALSE(icon.isNull());
    EXPECT_GE(icon.width(), 48);
    EXPECT_TRUE(TestShots::keep(icon.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation), QStringLiteral("desktop-icon")));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The skip comes last, so the checks above have run even where the validator is not installed.
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing (scripts/install-deps installs it)";
    QProcess validate;
    validate.start(validator, {BuildTree::source(QStringLiteral("Kelvane/app/desktop/app.kelvane.Kelvane.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(Bounds::hangMs));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();
    // Only the hint that the entry is in three menus, as asked.
    for (const QByteArray &line : validate.readAll().split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.contains("more than one main category")) << line.constData();
}

// Desktops match a window to its entry by comparing StartupWMClass with the window's WM_CLASS. The
// value is therefore read back from a real window, not compared with a constant.
TEST(DesktopEntry, StartupWMClassIsTheClassQtGivesTheProgramsWindows)
{
    // WM_CLASS is an X11 property, so the offscreen platform cannot stand in here.
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display (run inside scripts/test-env)";
    const ChildResult result = runChild(
        {QStringLiteral("window-class"), QStringLiteral("--prepared")}, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    // The property ends each of its two strings with a NUL, and the child turns those into commas.
    // It prints "instance,class,", which splits into three pieces, the last one empty. That is why
    // at least two are asked for, and why the class is at index 1.
    const QList<QByteArray> instanceAndClass = result.standardOutput.trimmed().split(',');
    ASSERT_GE(instanceAndClass.size(), 2) << result.standardOutput.constData();
    // If the entry lacks the key, the lookup gives an empty string, which does not match a class
    // name that has text.
    EXPECT_EQ(QString::fromUtf8(instanceAndClass[1]), desktopEntry()[QStringLiteral("StartupWMClass")]);
}
