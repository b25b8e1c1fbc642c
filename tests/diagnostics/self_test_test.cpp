/*
 * Runs the program with --self-test as a child process and checks its exit code, its output and
 * the files it leaves. Both tests go through the fixture's run(), which points the child's TMPDIR
 * at a folder the test owns, so what the run puts there can be listed afterwards. One test expects
 * the full passing report. The other makes that folder read-only first and expects the run to stop
 * at its first file write with exit code 1.
 */
#include "tests/support/bounds.h"
#include "tests/support/program_run.h"
#include "tests/support/read_only_path.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The report of a healthy machine, line by line.
const char *const passingReport[] = {
    "Ombrix self-test",
    "Encoding 640x360 @30fps",
    "",
    "[  ok  ] Create encoder \u2014 ",
    "[  ok  ] Frames reached the buffer \u2014 ",
    "[  ok  ] Trimmed to the retention window \u2014 ",
    "[  ok  ] Older frames were discarded \u2014 ",
    "[  ok  ] Buffer starts on a keyframe",
    "[  ok  ] Wrote MP4",
    "[  ok  ] File is non-empty \u2014 ",
    "[  ok  ] File duration matches the buffer \u2014 ",
    "[  ok  ] File has a video track",
    "[  ok  ] Dimensions survived the mux \u2014 640x360",
    "[  ok  ] Video decodes",
    "",
    "Audio mixing (system + microphone):",
    "[  ok  ] Create PCM format \u2014 48kHz stereo float",
    "[  ok  ] Mix two streams \u2014 20 buffers",
    "[  ok  ] Output length matches input \u2014 96000 of 96000 frames",
    "[  ok  ] Levels sum correctly \u2014 0.7500, expected 0.7500",
    "[  ok  ] Both channels present \u2014 2 channels",
    "[  ok  ] Loud mixes stay inside full scale \u2014 peak 0.9667",
    "",
    "Writing a clip with audio:",
    "[  ok  ] Build PCM audio \u2014 20 buffers",
    "[  ok  ] Write clip with audio",
    "[  ok  ] Clip contains an audio track \u2014 1 audio track(s)",
    "[  ok  ] Audio track has content \u2014 2.00s",
    "[  ok  ] Rebuild audio without timing \u2014 20 of 20",
    "[  ok  ] Duration recovered from sample count \u2014 0.1000s each",
    "[  ok  ] Untimed audio still produces sound \u2014 1 audio track(s)",
    "",
    "All checks passed.",
};

class SelfTestRun : public ::testing::Test
{
protected:
    // The child gets a runtime folder of its own as well as the temporary one, and slowWorkMs as
    // its time limit, since the run encodes video and audio.
    ProgramResult run(const QString &temporaryFolder)
    {
        QProcessEnvironment environment = childEnvironment(m_runtime.path());
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
        return runProgram({QStringLiteral("--self-test")}, environment, Bounds::slowWorkMs);
    }

    QTemporaryDir m_runtime;
    QTemporaryDir m_temporary;
};

TEST_F(SelfTestRun, PassesOnThisMachineAndLeavesNothingBehind)
{
    const ProgramResult result = run(m_temporary.path());
    // Checked first with ASSERT, because the exit code and output say little about a run that did
    // not come to its end.
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput.constData();
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();

    const QStringList lines = QString::fromUtf8(result.standardOutput).split(u'\n');
    // The report has 33 lines and ends with a line feed, so split() yields 34 strings, the last
    // one empty. ASSERT keeps the indexing below in range.
    ASSERT_EQ(lines.size(), qsizetype(std::size(passingReport)) + 1) << result.standardOutput.constData();
    // Prefixes are compared, because entries that end in a dash are followed by details that may
    // differ between machines.
    for (std::size_t i = 0; i < std::size(passingReport); ++i)
        EXPECT_TRUE(lines[qsizetype(i)].startsWith(QString::fromUtf8(passingReport[i]))) << lines[qsizetype(i)].toStdString();
    EXPECT_TRUE(lines.last().isEmpty()); // the report ends with a line feed
    EXPECT_TRUE(lines[3] == QStringLiteral("[  ok  ] Create encoder \u2014 software")
        || lines[3] == QStringLiteral("[  ok  ] Create encoder \u2014 hardware"));

    // Hidden files count as leftovers too; "." and ".." are left out, or the list would never be
    // empty.
    EXPECT_TRUE(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(SelfTestRun, AClipThatCannotBeWrittenEndsTheRunWithoutASummary)
{
    const ReadOnlyPath readOnly(m_temporary.path());
    // Changing permissions may not be enough, for example for root, who can write regardless. The
    // run would then pass and the expectations below would not apply.
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "cannot make a folder read-only here";
    const ProgramResult result = run(m_temporary.path());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();

    // Trimming drops the closing line feed, so last() is the last line of text and not an empty
    // string.
    const QStringList lines = QString::fromUtf8(result.standardOutput).trimmed().split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    // The prefix stops where the variable part of the file name begins.
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[ FAIL ] Wrote MP4 \u2014 The file \u201ckelvane-selftest-")))
        << lines.last().toStdString();
    // The audio heading follows the video checks in a full report, so its absence shows that the
    // run stopped at the failed write. The count of failures is not printed either.
    EXPECT_FALSE(result.standardOutput.contains("Audio mixing"));
    EXPECT_FALSE(result.standardOutput.contains("check(s) failed"));
    EXPECT_TRUE(QDir(m_temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace
