/*
 * Checks how clip names are built, cleaned, shortened and read back, and the basic behaviour of a
 * Clip record. A game name goes through sanitizing into a file name with a local timestamp, and
 * the later recognition tests take such a name, without its extension, apart again. Table loops
 * print the failing row's text, so a new case only needs a new row.
 */
#include "Kelvane/clips/clip.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Uses the system time zone because file names show local clock time, so the expected strings hold
// whatever zone the machine is in.
QDateTime localDate(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::systemTimeZone());
}

TEST(ClipNames, FileNameIsGameTimestampAndExtension)
{
    const QDateTime date = localDate(2025, 3, 9, 21, 4, 17);
    // A missing, empty, blank or dot-led game name falls back to the default one. "::" does not,
    // since its marks turn into dashes and leave text to use.
    const struct
    {
        std::optional<QString> game;
        const char *expected;
    } cases[] = {
        {QStringLiteral("Racer"), "Racer 2025-03-09 at 21.04.17.mp4"},
        {QStringLiteral("Racer: Night Edition"), "Racer- Night Edition 2025-03-09 at 21.04.17.mp4"},
        {QStringLiteral("::"), "-- 2025-03-09 at 21.04.17.mp4"},
        {std::nullopt, "Ombrix 2025-03-09 at 21.04.17.mp4"},
        {QStringLiteral(""), "Ombrix 2025-03-09 at 21.04.17.mp4"},
        {QStringLiteral("   "), "Ombrix 2025-03-09 at 21.04.17.mp4"},
        {QStringLiteral(".hidden"), "Ombrix 2025-03-09 at 21.04.17.mp4"},
    };
    for (const auto &item : cases)
        EXPECT_EQ(Clip::filename(date, item.game), QString::fromUtf8(item.expected)) << item.expected;
}

TEST(ClipNames, TimestampUsesLatinDigitsAndTheLocalClock)
{
    // Copies the current default locale, so it has to be taken before the next line replaces that
    // process-wide setting.
    const QLocale previous;
    // Localised formatting here writes Arabic-Indic digits, so a timestamp that followed the
    // default locale would fail the comparisons below.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime morning = localDate(2025, 12, 1, 7, 5, 9);
    EXPECT_EQ(Clip::filename(morning, QStringLiteral("G")), "G 2025-12-01 at 07.05.09.mp4");
    // A moment given in UTC is named by the local clock.
    const QDateTime utc = morning.toUTC();
    EXPECT_EQ(Clip::filename(utc, QStringLiteral("G")), "G 2025-12-01 at 07.05.09.mp4");
    EXPECT_EQ(Clip::filename(localDate(2025, 12, 1, 23, 59, 59), QStringLiteral("G")), "G 2025-12-01 at 23.59.59.mp4");
    // Later tests share this setting. The checks above are EXPECT, which carry on after a failure;
    // an ASSERT would return early and skip this restore.
    QLocale::setDefault(previous);
}

TEST(ClipNames, SanitizeMakesFileNameSafeText)
{
    // Each unsuitable character becomes its own dash and runs are not merged, so "\r\n" gives two.
    // Outer spaces and tabs are trimmed, but a leading line break is replaced instead, which is
    // why "\nleading break" keeps a dash.
    const struct
    {
        // Held as QString so that rows can carry a NUL or an unpaired surrogate, which a plain C
        // string could not pass on intact.
        QString text;
        QString expected;
    } cases[] = {
        {"  Racer: Night/Edition 1/2  ", "Racer- Night-Edition 1-2"},
        {"a\\b?c%d*e|f\"g<h>i", "a-b-c-d-e-f-g-h-i"},
        {"???", "---"},
        {"<b>\"Hi\"</b>", "-b--Hi---b-"},
        {".hidden", "Ombrix"},
        {"", "Ombrix"},
        {" \t \t", "Ombrix"},
        {"\u00A0Wide\u2003", "Wide"},
        {"\tTabbed\t", "Tabbed"},
        {"in\tside", "in-side"},
        // Control characters never reach a file name.
        {"line\nbreak", "line-break"},
        {"two\r\nlines", "two--lines"},
        {QString("nul") + QChar(0) + "byte", "nul-byte"},
        {"bell\x07", "bell-"},
        {"del\x7f", "del-"},
        {"\nleading break", "-leading break"},
        // Harmless as a file name; nothing here reaches a command line.
        {"-leading dash", "-leading dash"},
        {"it's 'quoted'", "it's 'quoted'"},
        {"Café ☕", "Café ☕"},
        {QString("a") + QChar(0xD800) + "b", QString("a") + QChar(QChar::ReplacementCharacter) + "b"},
    };
    for (const auto &item : cases)
        EXPECT_EQ(Clip::sanitize(item.text), item.expected) << item.text.toStdString();
}

TEST(ClipNames, LongNamesAreCutBetweenCharactersToFitTheFileSystem)
{
    const QDateTime date = localDate(2025, 3, 9, 21, 4, 17);

    const QString accents(300, QChar(0xE9)); // two bytes each
    const QString cut = Clip::sanitize(accents);
    // 100 characters of two bytes make 200 bytes of UTF-8; the limit counts bytes, not characters.
    EXPECT_EQ(cut, QString(100, QChar(0xE9)));

    // A family emoji is one character of 18 bytes: never split.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    ASSERT_EQ(family.toUtf8().size(), 18);
    QString families = QStringLiteral("a");
    for (int i = 0; i < 40; ++i)
        families += family;
    const QString kept = Clip::sanitize(families);
    // 1 + 11 * 18 = 199 bytes. A twelfth emoji would make 217, so it is dropped whole.
    EXPECT_EQ(kept, QStringLiteral("a") + family.repeated(11));

    for (const QString &name : {accents, families, QString(1000, QLatin1Char('x'))}) {
        const QString fileName = Clip::filename(date, name);
        EXPECT_LT(fileName.toUtf8().size(), 255);
        // Leaves room for a counter before the extension. For the accents, 200 bytes of name plus
        // 27 of timestamp and extension make 227, and " (99999)" brings that to 235.
        const QString suffixed = fileName.chopped(4) + QStringLiteral(" (99999).mp4");
        EXPECT_LT(suffixed.toUtf8().size(), 255);
    }
}

TEST(ClipNames, AutomaticTimestampIsRecognised)
{
    const struct
    {
        // The stem is the file name without ".mp4". The two results are independent: a time
        // lacking seconds is not automatic, yet "Racer" is still found before it, while a bare
        // timestamp is automatic with no text before it.
        QString stem;
        bool automatic;
        std::optional<QString> before;
    } cases[] = {
        {"Racer 2025-03-09 at 21.04.17", true, "Racer"},
        {"Racer 2025-03-09 at 21.04.17 (2)", true, "Racer"},
        {"Racer- Night Edition 2025-03-09 at 21.04.17 (12)", true, "Racer- Night Edition"},
        {"Ombrix 2025-03-09 at 21.04.17", true, "Ombrix"},
        {"2025-03-09 at 21.04.17", true, std::nullopt},
        {"Best run", false, std::nullopt},
        {"Racer 2025-03-09 at 21.04", false, "Racer"},
        {"Racer 2025-03-09 at 21.04.17 (two)", false, "Racer"},
        {"Racer 2025-03-09 at 21.04.17 edited", false, "Racer"},
        // Digits of any script, as the platform's patterns match them.
        {QString::fromUtf8("Racer ٢٠٢٥-٠٣-٠٩ at ٢١.٠٤.١٧"), true, "Racer"},
    };
    for (const auto &item : cases) {
        EXPECT_EQ(Clip::hasTimestampName(item.stem), item.automatic) << item.stem.toStdString();
        EXPECT_EQ(Clip::textBeforeTimestamp(item.stem), item.before) << item.stem.toStdString();
    }
}

TEST(ClipRecord, NamesAndDates)
{
    Clip clip;
    clip.url = QUrl::fromLocalFile("/clips/Racer 2025-03-09 at 21.04.17.mp4");
    EXPECT_EQ(clip.fileName(), "Racer 2025-03-09 at 21.04.17.mp4");
    EXPECT_EQ(clip.displayName(), "Racer 2025-03-09 at 21.04.17");
    EXPECT_EQ(clip.path(), "/clips/Racer 2025-03-09 at 21.04.17.mp4");
    // Only the URL has been set, and the timestamp in the file name does not count as a known
    // date.
    EXPECT_FALSE(clip.hasKnownDate());
    EXPECT_LT(Clip::distantPast(), QDateTime::fromMSecsSinceEpoch(0));

    Clip same = clip;
    EXPECT_EQ(same, clip);
    EXPECT_EQ(qHash(same), qHash(clip));
    // Equality covers the duration too. The hashes are not compared after this, since unequal
    // values may share one.
    same.duration = 1;
    EXPECT_NE(same, clip);
}

} // namespace
