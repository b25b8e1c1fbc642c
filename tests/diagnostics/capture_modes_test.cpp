/*
 * Runs the built program as a child process with --permissions or --audio-test and checks its exit
 * code, standard error and printed report. Each test hands the child a temporary runtime folder
 * through childEnvironment, and some then remove DISPLAY, redirect PULSE_SERVER or play a tone to
 * bring about one outcome. Successful reports are split by lines() and checked by line index, so
 * an added or removed report line shifts the later checks. Failing runs are matched as substrings
 * or as the whole text, and must still leave standard error empty.
 */
#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Empty parts are kept, so blank report lines hold their index and a final newline adds one empty
// element: "a\nb\n" gives "a", "b" and "".
QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(u'\n');
}

// Passed to the runs that sample for 15 seconds; the run that stops before sampling uses the
// default limit of runProgram.
constexpr int audioTestTimeoutMs = Bounds::hangMs;

} // namespace

TEST(PermissionReportMode, OnTheTestDisplayCaptureWorksAndTheReportPasses)
{
    OMBRIX_REQUIRE(missingX11);
    QTemporaryDir runtime;
    const ProgramResult result = runProgram({QStringLiteral("--permissions")}, childEnvironment(runtime.path()));
    // Fatal, because the exit code and output mean nothing for a run that did not finish.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    const QStringList output = lines(result.standardOutput);
    // Guards the highest index read below, output[15]; a shorter report stops the test here
    // instead of reading past the list.
    ASSERT_GE(output.size(), 16);
    EXPECT_EQ(output[0], QStringLiteral("Ombrix permission report"));
    EXPECT_EQ(output[1], QString());
    EXPECT_EQ(output[2], QStringLiteral("Application ID    : app.kelvane.Kelvane"));
    EXPECT_EQ(output[3], QStringLiteral("Program path      : ") + programPath());
    EXPECT_EQ(output[4], QStringLiteral("Display access    : yes"));
    EXPECT_EQ(output[6], QStringLiteral("Running the automatic check 5 times (this must stay silent):"));
    // Attempt 1 is expected at output[7] and attempt 5 at output[11], directly under the heading
    // at index 6.
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(output[6 + attempt], QStringLiteral("  %1. grant=true capture=true").arg(attempt));
    EXPECT_EQ(output[12], QString());
    EXPECT_EQ(output[13], QStringLiteral("Screen capture is granted and working."));
    EXPECT_EQ(output[15], QStringLiteral("No permission dialog should have appeared while this ran."));
}

TEST(PermissionReportMode, WithoutADisplayItSaysWhyAndFails)
{
    QTemporaryDir runtime;
    QProcessEnvironment environment = childEnvironment(runtime.path());
    // Removed from the child's environment only, so the other tests keep their display. This is
    // also why the test does not ask for X11.
    environment.remove(QStringLiteral("DISPLAY"));
    const ProgramResult result = runProgram({QStringLiteral("--permissions")}, environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    const QString text = QString::fromUtf8(result.standardOutput);
    EXPECT_TRUE(text.contains(QStringLiteral("Display access    : no\n")));
    // The newline in the pattern pins the end of the row, so nothing may follow capture=false.
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_TRUE(text.contains(QStringLiteral("  %1. grant=false capture=false\n").arg(attempt)));
    EXPECT_TRUE(text.contains(QStringLiteral("Screen capture is not available in this session.")));
    EXPECT_TRUE(text.contains(QStringLiteral("No X11 display is available to capture: DISPLAY is not set.")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nNo permission dialog should have appeared while this ran.\n")));
}

class AudioTestMode : public ::testing::Test
{
protected:
    // Runs before each test body of the fixture, so the tests below state only what they need
    // beyond the sound server.
    void SetUp() override { OMBRIX_REQUIRE(missingPulseAudio); }
};

TEST_F(AudioTestMode, PassesWhileAToneAndAVideoStreamRun)
{
    OMBRIX_REQUIRE(missingX11);
    QTemporaryDir runtime;
    // Declared outside the block so that the result outlives the player, which stops being needed
    // once the run is over.
    ProgramResult result;
    {
        // The tone has to span both the 1.5 second wait and the 15 seconds of sampling, 16.5
        // seconds plus the child's start, or the last rows would have no sound.
        SoundServer::Player tone(SoundServer::sine(0.3, 440), 19.0);
        QTest::qWait(1500); // the idle test output takes a moment to pass sound on
        result = runProgram(
            {QStringLiteral("--audio-test"), QStringLiteral("--with-video")}, childEnvironment(runtime.path()), audioTestTimeoutMs);
    }
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput.constData();
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    const QStringList output = lines(result.standardOutput);
    // Guards output[29], the last index read. The table header is at 8, its rows at 9 to 23, the
    // totals at 25 to 27 and the verdict at 29.
    ASSERT_GE(output.size(), 30);
    EXPECT_EQ(output.mid(0, 8),
        QStringList({QStringLiteral("Ombrix system audio test"), QString(),
            QStringLiteral("Play some audio now \u2014 music, a video, or the game."),
            QStringLiteral("Running a concurrent video stream, as the app does."), QStringLiteral("Sampling for 15 seconds."), QString(),
            QStringLiteral("Video stream started."), QString()}));
    EXPECT_EQ(output[8], QStringLiteral("second  buffers  samples"));
    for (int second = 1; second <= 15; ++second) {
        const QString row = output[8 + second];
        // The number is right-aligned to five characters, so second 1 must begin the row with four
        // spaces and second 15 with three.
        EXPECT_TRUE(row.startsWith(QStringLiteral("%1   ").arg(second, 5))) << row.toStdString();
        // Sound every second (the first also holds the stream's start); how
        // much falls in each row depends on when the run's thread wakes.
        const QStringList fields = row.simplified().split(u' ');
        // Collapsing the padding leaves the second, the buffers and the samples as fields 0, 1 and
        // 2; this keeps the read of fields[2] in range.
        ASSERT_GE(fields.size(), 3);
        EXPECT_GT(fields[2].toInt(), 0) << row.toStdString();
        // The first row is exempt from the # check because it also covers the stream's start.
        if (second > 1) {
            EXPECT_TRUE(row.contains(u'#')) << row.toStdString();
        }
    }
    EXPECT_TRUE(output[25].startsWith(QStringLiteral("Total buffers : ")));
    // The label "Total buffers : " is 16 characters long, so mid(16) leaves the number. Text that
    // does not parse gives 0 and fails too. Over 15 seconds, 600 buffers is an average of 40 a
    // second.
    EXPECT_GE(output[25].mid(16).toInt(), 600);
    EXPECT_TRUE(output[26].startsWith(QStringLiteral("Total samples : ")));
    // At 48000 a second, 13 seconds make 624000 samples against 720000 for the full 15, which
    // leaves two seconds of slack for the start.
    EXPECT_GE(output[26].mid(16).toInt(), 48000 * 13); // the stream's first moments aside
    EXPECT_TRUE(output[27].startsWith(QStringLiteral("Audio captured: ")));
    EXPECT_TRUE(output[27].endsWith(QStringLiteral("s of 15s")));
    EXPECT_EQ(output[29], QStringLiteral("Audio delivery looks continuous."));
}

// No player is started here, so the run depends on nothing else sounding on the server. The
// program must still print all 15 rows before it fails.
TEST_F(AudioTestMode, FailsWithNoAudioAtAllWhenNothingPlays)
{
    QTemporaryDir runtime;
    const ProgramResult result = runProgram({QStringLiteral("--audio-test")}, childEnvironment(runtime.path()), audioTestTimeoutMs);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    const QString text = QString::fromUtf8(result.standardOutput);
    // The pattern runs to the newline, so a row with any # after the two zero counts would not
    // match.
    for (int second = 1; second <= 15; ++second)
        EXPECT_TRUE(text.contains(QStringLiteral("%1        0        0  \n").arg(second, 5))) << second;
    // One string covers the totals and the verdict, which checks their order and the blank lines
    // between them as well as the words.
    EXPECT_TRUE(
        text.contains(QStringLiteral("Total buffers : 0\nTotal samples : 0\nAudio captured: 0.00s of 15s\n\nNo audio at all.\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("The sound server never delivered a single buffer.")));
}

TEST_F(AudioTestMode, WithoutASoundServerItStopsAfterTheIntroduction)
{
    QTemporaryDir runtime;
    QProcessEnvironment environment = childEnvironment(runtime.path());
    // No socket exists at this path, so connecting fails even though the fixture has asked for a
    // working server.
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/ombrix/native"));
    const ProgramResult result = runProgram({QStringLiteral("--audio-test")}, environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
    // Compared as a whole, so a table header or a total printed after the failed start would fail
    // the test.
    EXPECT_EQ(QString::fromUtf8(result.standardOutput),
        QStringLiteral("Ombrix system audio test\n\nPlay some audio now \u2014 music, a video, or the game.\nSampling for 15 seconds.\n\n"
                       "Could not start the audio stream: Cannot connect to the sound server: Connection refused.\n"));
}
