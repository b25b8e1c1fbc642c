/*
 * Checks the helpers shared by the diagnostic modes: the formatting of a check line, the counting
 * of failed checks and the naming of temporary clips. These run inside the test process, without
 * starting the program. Checks::line is tested alone first, then through a Checks object whose
 * printed output is captured.
 */
#include "Kelvane/diagnostics/diagnostic_mode.h"
#include "tests/support/program_run.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DiagnosticMode, CheckLines)
{
    struct Case
    {
        const char *name;
        bool passed;
        const char *detail;
        const char *line;
    };
    // An empty detail must leave out the dash as well. The bytes E2 80 94 are an em dash in UTF-8,
    // and the space after them also ends the last hex escape.
    const Case cases[] = {
        {"Encoder opens", true, "", "[  ok  ] Encoder opens"},
        {"Clip written", false, "", "[ FAIL ] Clip written"},
        {"Duration", true, "5.02 s", "[  ok  ] Duration \xE2\x80\x94 5.02 s"},
        {"Audio track", false, "missing", "[ FAIL ] Audio track \xE2\x80\x94 missing"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DiagnosticMode::Checks::line(QString::fromUtf8(c.name), c.passed, QString::fromUtf8(c.detail)).toStdString(), c.line);
    }
}

TEST(DiagnosticMode, ChecksCountFailuresNotLines)
{
    DiagnosticMode::Checks checks;
    // Has to start before the first check, since each check prints its line at once.
    testing::internal::CaptureStdout();
    checks.check(QStringLiteral("a"), false);
    checks.check(QStringLiteral("b"), true);
    checks.check(QStringLiteral("c"), false, QStringLiteral("why"));
    checks.check(QStringLiteral("d"), false);
    // Ends the capture before the expectations run, so that their own failure messages reach the
    // real output.
    const std::string printed = testing::internal::GetCapturedStdout();
    // Four checks are made and only b passes, which leaves three failures; a detail, as on c, does
    // not change the count.
    EXPECT_EQ(checks.failureCount(), 3);
    EXPECT_EQ(printed, "[ FAIL ] a\n[  ok  ] b\n[ FAIL ] c \xE2\x80\x94 why\n[ FAIL ] d\n");
}

TEST(DiagnosticMode, TemporaryClipNames)
{
    const QString path = DiagnosticMode::temporaryClipPath(DiagnosticMode::selfTestPrefix);
    const QFileInfo info(path);
    // Both sides are made absolute, so a relative temporary folder would still compare equal.
    EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("kelvane-selftest-")));
    EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".mp4")));
    // A fresh upper-case UUID each time.
    const QString uuid = info.fileName().mid(17, 36);
    // The slice starts at 17, the length of "kelvane-selftest-". Comparing with the upper-cased
    // copy rejects any lower-case letter in it.
    EXPECT_EQ(uuid, uuid.toUpper());
    // 32 hex digits and four hyphens make 36; mid() returns less when the name is too short.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_NE(path, DiagnosticMode::temporaryClipPath(DiagnosticMode::selfTestPrefix));
}

