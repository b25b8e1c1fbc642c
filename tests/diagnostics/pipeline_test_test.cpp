/*
 * Tests the pipeline test at two levels: its verdict and argument parsing as direct calls, and the
 * whole mode as a child process. The direct calls fix the boundaries of the verdict with plain
 * numbers. The child runs then bring about the same outcomes for real, by playing a tone or none
 * and by keeping or removing DISPLAY. They last 25 seconds each, so a tone has to outlast the run,
 * and the two runs that need no tone go side by side.
 */
#include "Kelvane/diagnostics/pipeline_test.h"

#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/sound_server.h"
#include "tests/support/test_services.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

// Audio passes from 1000 frames on, and only with at least one video frame. Below that the text
// depends on whether buffers were dropped and whether a running stream was given nothing.
TEST(PipelineTest, VerdictPassesFromAThousandAudioFramesBesideVideo)
{
    struct Case
    {
        std::int64_t video, frames, dropped;
        // Separates two cases with the same zero counts: true when a stream ran and received
        // nothing, false when audio stalled or no stream ran.
        bool nothingDelivered;
        bool passed;
        // Only the start of the text is compared, so a case can quote as much as it needs to tell
        // its verdict from the others.
        const char *begins;
    };
    // The first row is the exact lower limit, one video frame and 1000 audio frames, and 999 fails
    // further down. Twelve dropped buffers do not spoil a pass when enough audio remains, while
    // three dropped with 999 frames change the failure from stopped to discarding.
    const Case cases[] = {
        {1, 1000, 0, false, true, "The buffer is retaining audio correctly."},
        {1500, 5000, 12, false, true, "The buffer is retaining audio correctly."},
        // Audio alone is no pipeline: the screen stream or encoder gave nothing.
        {0, 5000, 0, false, false, "The buffer is retaining audio, but no video frames reached it."},
        {0, 0, 0, false, false, "Audio stopped arriving."},
        {1500, 999, 0, false, false, "Audio stopped arriving.\n\nNothing was trimmed"},
        // No stream ran (the single stream could not start): the design's stall verdict.
        {1500, 0, 0, false, false, "Audio stopped arriving."},
        // A stream ran and the server gave nothing: silence, in the audio test's words.
        {1500, 0, 0, true, false, "No audio at all.\n\nThe sound server never delivered a single buffer."},
        {1500, 999, 3, false, false,
            "The buffer is discarding audio.\n\n3 buffers were trimmed away despite a 60-second\nretention window and a 25-second run."},
    };
    for (const Case &c : cases) {
        const PipelineTest::Verdict verdict = PipelineTest::verdict(c.video, c.frames, c.dropped, c.nothingDelivered);
        EXPECT_EQ(verdict.passed, c.passed) << c.video << " " << c.frames;
        EXPECT_TRUE(verdict.text.startsWith(QString::fromUtf8(c.begins))) << verdict.text.toStdString();
    }
}

TEST(PipelineTest, SingleStreamMayComeAnywhereAfterTheMode)
{
    // The list is a full command line, with the program name first and the mode second.
    EXPECT_FALSE(PipelineTest::isSingleStream({QStringLiteral("ombrix"), QStringLiteral("--pipeline-test")}));
    EXPECT_TRUE(
        PipelineTest::isSingleStream({QStringLiteral("ombrix"), QStringLiteral("--pipeline-test"), QStringLiteral("--single-stream")}));
    EXPECT_TRUE(PipelineTest::isSingleStream({QStringLiteral("ombrix"), QStringLiteral("--pipeline-test"), QStringLiteral("-v"),
        QStringLiteral("x"), QStringLiteral("--single-stream")}));
    // The option must match whole; a shortened form does not count.
    EXPECT_FALSE(PipelineTest::isSingleStream({QStringLiteral("ombrix"), QStringLiteral("--pipeline-test"), QStringLiteral("--single")}));
}

// The parameter is true for one stream carrying both video and audio, false for separate streams.
class PipelineTestRun : public ::testing::TestWithParam<bool>
{
};

TEST_P(PipelineTestRun, KeepsAudioBesideTheRealVideoAndExitsZero)
{
    OMBRIX_REQUIRE(missingX11);
    OMBRIX_REQUIRE(missingPulseAudio);
    const bool singleStream = GetParam();
    QTemporaryDir runtime;
    QProcessEnvironment environment = childEnvironment(runtime.path());
    // The child has a runtime folder of its own; the sound server stays the session's.
    if (!environment.contains(QStringLiteral("PULSE_SERVER")))
        environment.insert(
            QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    QStringList arguments {QStringLiteral("--pipeline-test")};
    if (singleStream)
        arguments << QStringLiteral("--single-stream");

    // Started before the child and alive until the test returns, so that sound covers the whole 25
    // second run.
    SoundServer::Player player(SoundServer::sine(0.3, 440), 29);
    const ProgramResult result = runProgram(arguments, environment, Bounds::hangMs);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput.toStdString();
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();

    // Empty parts are kept, so each table row stays at a fixed distance from the header line.
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("Ombrix pipeline test"));
    EXPECT_TRUE(lines.contains(singleStream ? QStringLiteral("Mode: ONE stream carrying video and audio")
                                            : QStringLiteral("Mode: TWO streams, audio separate from video")));
    const qsizetype header = lines.indexOf(QStringLiteral("second  video  delivered  inBuffer  dropped  rejected"));
    // indexOf gives -1 when the header is missing, and the row numbers below would then count from
    // the wrong place.
    ASSERT_GE(header, 0);
    // 25 rows numbered 1 to 25, the video count growing all along: at the
    // frame rate while the screen changes, by the few pictures a second a
    // still screen gives (the test display stands still).
    int previousVideo = -1;
    // Row n of the table is n lines below the header. A missing line comes back from value() as an
    // empty string and fails the column count.
    for (int second = 1; second <= PipelineTest::runSeconds; ++second) {
        const QStringList columns = lines.value(header + second).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Fatal, because columns 0 and 1 are read by index right after it.
        ASSERT_EQ(columns.size(), 6) << lines.value(header + second).toStdString();
        EXPECT_EQ(columns[0].toInt(), second);
        // The first comparison is row 3 against row 2, so the video may take up to two seconds to
        // start without failing the test.
        if (second > 2) {
            EXPECT_GT(columns[1].toInt(), previousVideo) << "second " << second;
        }
        previousVideo = columns[1].toInt();
    }
    // The count is cumulative, so after the loop this holds the total: at least 50 pictures over
    // 25 seconds, an average of two a second, which a still screen can reach.
    EXPECT_GE(previousVideo, 2 * PipelineTest::runSeconds);
    EXPECT_TRUE(lines.contains(QStringLiteral("The buffer is retaining audio correctly.")));
}

// The name function turns the parameter into a readable suffix, so false runs as TwoStreams and
// true as SingleStream.
INSTANTIATE_TEST_SUITE_P(Modes, PipelineTestRun, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "SingleStream" : "TwoStreams"; });

// Nothing plays into the test sink, so the sound server has only silence to
// give and delivers no buffer: the verdict says so in the audio test's
// words, not that a stream stalled. A single stream that never started
// keeps the stall verdict.
TEST(PipelineTestVerdicts, NothingPlayingIsNoAudioAtAllAndAStreamThatNeverRanIsAStall)
{
    OMBRIX_REQUIRE(missingPulseAudio);
    // Each child gets its own runtime folder because both run at the same time.
    QTemporaryDir silentRuntime;
    QTemporaryDir noDisplayRuntime;
    QProcessEnvironment noDisplay = childEnvironment(noDisplayRuntime.path());
    noDisplay.remove(QStringLiteral("DISPLAY"));
    // Both take the full 25 seconds; run them side by side.
    auto silentRun = std::async(std::launch::async,
        [&] { return runProgram({QStringLiteral("--pipeline-test")}, childEnvironment(silentRuntime.path()), Bounds::hangMs); });
    // The lambdas hold references to the folders and the environment. That is sound because a
    // future from std::async waits in its destructor, and the futures, declared later, are
    // destroyed before what they refer to.
    auto noDisplayRun = std::async(std::launch::async, [&] {
        return runProgram({QStringLiteral("--pipeline-test"), QStringLiteral("--single-stream")}, noDisplay, Bounds::hangMs);
    });

    const ProgramResult silent = silentRun.get();
    // Returning early here still waits for the other run, through the destructor of its future.
    ASSERT_TRUE(silent.finished);
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(silent.standardError.isEmpty()) << silent.standardError.toStdString();
    const QString silentText = QString::fromUtf8(silent.standardOutput);
    // The row for second 25 shows that silence does not cut the run short.
    EXPECT_TRUE(silentText.contains(QStringLiteral("   25  ")));
    // Matching the end of the output ties the zero totals to the verdict and proves that nothing
    // is printed after it.
    EXPECT_TRUE(silentText.endsWith(QStringLiteral("Audio buffers : 0 covering 0.00s\nAudio dropped : 0\n\n"
                                                   "No audio at all.\n\n"
                                                   "The sound server never delivered a single buffer. Either nothing was\n"
                                                   "playing, or the sound goes to an output other than the default one \u2014\n"
                                                   "an application moved to another output (the Playback tab of\n"
                                                   "pavucontrol shows where each stream plays) would do exactly this.\n")))
        << silentText.toStdString();

    const ProgramResult neverRan = noDisplayRun.get();
    ASSERT_TRUE(neverRan.finished);
    EXPECT_EQ(neverRan.exitCode, 1);
    EXPECT_TRUE(neverRan.standardError.isEmpty()) << neverRan.standardError.toStdString();
    const QString neverRanText = QString::fromUtf8(neverRan.standardOutput);
    // The reason for the failed start is printed, yet the run goes on to its totals and verdict
    // instead of stopping there.
    EXPECT_TRUE(neverRanText.contains(QStringLiteral("\nCould not start video: ")));
    // The totals are as empty as in the silent run, but here no stream ran, so the stall text is
    // expected.
    EXPECT_TRUE(neverRanText.endsWith(QStringLiteral("Audio dropped : 0\n\nAudio stopped arriving.\n\n"
                                                     "Nothing was trimmed, so the buffers were simply never delivered \u2014\n"
                                                     "the audio stream stalls when run alongside the rest of the pipeline.\n")))
        << neverRanText.toStdString();
}

// The sound plays and is buffered, but with no display no picture ever
// reaches the buffer: the run tested audio alone and fails.
TEST(PipelineTestVerdicts, AudioWithoutVideoFails)
{
    // Only the sound server is required; the display is taken away from the child on purpose.
    OMBRIX_REQUIRE(missingPulseAudio);
    QTemporaryDir runtime;
    QProcessEnvironment noDisplay = childEnvironment(runtime.path());
    noDisplay.remove(QStringLiteral("DISPLAY"));
    // With the tone playing, the missing video is the only thing left that can fail the run.
    SoundServer::Player player(SoundServer::sine(0.3, 440), 29);
    const ProgramResult result = runProgram({QStringLiteral("--pipeline-test")}, noDisplay, Bounds::hangMs);
    ASSERT_TRUE(result.finished);
    // Checked apart from the exit code, so that a crash is not taken for the expected failure.
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();
    const QString text = QString::fromUtf8(result.standardOutput);
    EXPECT_TRUE(text.contains(QStringLiteral("Mode: TWO streams, audio separate from video\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nCould not start video: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nVideo frames  : 0 over 0.0s\n"))) << text.toStdString();
    const qsizetype audio = text.indexOf(QStringLiteral("\nAudio buffers : "));
    // Without the label the index is -1, and the slice below would start at an unrelated place.
    ASSERT_GE(audio, 0);
    // The label is 17 characters with its leading newline, and section() keeps what comes before
    // the next space: "1200 covering 25.00s" would give 1200. Reaching the threshold proves the
    // audio was good enough to pass, so the failure comes from the video alone.
    EXPECT_GE(text.mid(audio + 17).section(u' ', 0, 0).toLongLong(), PipelineTest::passThreshold) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nThe buffer is retaining audio, but no video frames reached it.\n"))) << text.toStdString();
}
