/*
 * Compares the formatted texts for durations, file sizes, dates, clock times and names from
 * outside with fixed expectations. Dates are built from fixed values and "now" is passed in, so
 * the results do not depend on the day of the run. Most formatters are called with an explicit
 * locale and again without one, where the application's default applies. That default is state of
 * the whole process, so a test that changes it saves the old one first and puts it back at its
 * end.
 */
#include "Kelvane/base/formatters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Formatters, Duration)
{
    struct Case
    {
        double seconds;
        const char *text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are rounded to the nearest whole one before they are split, so 59.5 becomes 60 and
    // shows "1:00". Minutes are not carried into hours: 3725 is 62 * 60 + 5. The sign counts
    // before rounding, as -0.1 gives the placeholder although it would round to zero, while -0.0
    // equals zero and passes. The largest value shown is 1e9, which is 16666666 * 60 + 40.
    const Case cases[] = {
        {0, "0:00"},
        {-0.0, "0:00"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {600, "10:00"},
        {3725, "62:05"},
        {0.49, "0:00"},
        {-1, "--:--"},
        {-0.1, "--:--"},
        {inf, "--:--"},
        {-inf, "--:--"},
        {std::nan(""), "--:--"},
        {1e9, "16666666:40"},
        {1e9 + 1, "--:--"},
        {1e300, "--:--"},
        {std::numeric_limits<double>::max(), "--:--"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formatters::duration(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(Formatters, FileSize)
{
    struct Case
    {
        std::int64_t bytes;
        const char *text;
    };
    // Units are powers of 1000, with no decimals for KB, up to one for MB and two for GB, and
    // trailing zeros dropped. The unit is settled after rounding: 999'999 bytes would be 1000 KB
    // and becomes "1 MB", and 999'960'000 would be 1000.0 MB and becomes "1 GB". A small size
    // above zero shows as 1 KB, so that 499 bytes do not look like an empty file.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 KB"},
        {499, "1 KB"},
        {1'500, "2 KB"},
        {340'000, "340 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'540'000, "1.5 MB"},
        {25'000'000, "25 MB"},
        {999'960'000, "1 GB"},
        {2'345'000'000, "2.35 GB"},
        {std::int64_t(4) << 40, "4,398.05 GB"}, // no terabytes
        {-2'000'000, "-2 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formatters::fileSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(Formatters, ClipTimestampNamesTodayAndYesterday)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(18, 0));
    struct Case
    {
        QDateTime date;
        const char *text;
    };
    // Calendar days decide, not elapsed hours: 9:05 on the 13th is almost 33 hours before now and
    // still "Yesterday". A date after today gets the full form.
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(17, 43)), "Today at 5:43 PM"},
        {QDateTime(QDate(2026, 12, 14), QTime(0, 5)), "Today at 12:05 AM"},
        {QDateTime(QDate(2026, 12, 13), QTime(9, 5)), "Yesterday at 9:05 AM"},
        {QDateTime(QDate(2026, 12, 12), QTime(23, 59)), "Dec 12, 2026 at 11:59 PM"},
        {QDateTime(QDate(2027, 1, 3), QTime(12, 0)), "Jan 3, 2027 at 12:00 PM"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formatters::clipTimestamp(c.date, now).toStdString(), c.text);
}

TEST(Formatters, SizesAndClipDatesFollowTheLocale)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The locale changes the decimal and grouping signs, while the units and the rounding stay the
    // same.
    const struct
    {
        std::int64_t bytes;
        QLocale locale;
        const char *text;
    } sizes[] = {
        {1'540'000, german, "1,5 MB"},
        {1'000'000, german, "1 MB"},
        {2'345'000'000, german, "2,35 GB"},
        {std::int64_t(4) << 40, german, "4.398,05 GB"},
        {340'000, german, "340 KB"},
        {-2'000'000, german, "-2 MB"},
        {1'540'000, english, "1.5 MB"},
        // No locale chosen: the texts' own.
        {1'540'000, QLocale::c(), "1.5 MB"},
    };
    for (const auto &c : sizes)
        EXPECT_EQ(Formatters::fileSize(c.bytes, c.locale).toStdString(), c.text) << c.bytes << " " << c.locale.name().toStdString();

    const QDateTime now(QDate(2026, 12, 14), QTime(18, 0));
    // Only the date and the time follow the locale; "Today at", "Yesterday at" and the joining
    // "at" stay English.
    const struct
    {
        QDateTime date;
        QLocale locale;
        const char *text;
    } dates[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(17, 43)), german, "Today at 17:43"},
        {QDateTime(QDate(2026, 12, 13), QTime(9, 5)), german, "Yesterday at 09:05"},
        {QDateTime(QDate(2026, 12, 12), QTime(23, 59)), german, "12. Dez. 2026 at 23:59"},
        {QDateTime(QDate(2026, 12, 12), QTime(23, 59)), english, "Dec 12, 2026 at 11:59 PM"},
        {QDateTime(QDate(2026, 12, 12), QTime(23, 59)), QLocale::c(), "Dec 12, 2026 at 11:59 PM"},
    };
    for (const auto &c : dates)
        EXPECT_EQ(Formatters::clipTimestamp(c.date, now, c.locale).toStdString(), c.text) << c.locale.name().toStdString();

    // The application's locale is the default.
    const QLocale before;
    // A default-constructed QLocale copies the current default, so "before" has to be created
    // ahead of this call. The checks in between are non-fatal, which means the restoring line is
    // reached even when one fails.
    QLocale::setDefault(german);
    EXPECT_EQ(Formatters::fileSize(1'540'000), QStringLiteral("1,5 MB"));
    EXPECT_EQ(Formatters::clipTimestamp(QDateTime(QDate(2026, 12, 14), QTime(17, 43)), now), QStringLiteral("Today at 17:43"));
    QLocale::setDefault(before);
}

TEST(Formatters, ClockTimeFollowsTheLocaleWithSecondsAndNoTimeZone)
{
    // Minutes and seconds below ten show that both are padded to two digits.
    const QDateTime afternoon(QDate(2026, 3, 14), QTime(15, 4, 5));
    const QDateTime morning(QDate(2026, 3, 14), QTime(9, 30, 0));
    struct Case
    {
        QLocale locale;
        const char *afternoon;
        const char *morning;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3:04:05 PM", "9:30:00 AM"},
        {QLocale(QLocale::German, QLocale::Germany), "15:04:05", "09:30:00"},
        {QLocale(QLocale::French, QLocale::France), "15:04:05", "09:30:00"},
        {QLocale::c(), "15:04:05", "09:30:00"},
        // Zones in brackets or after a comma in the long format.
        {QLocale(QLocale::Basque, QLocale::Spain), "15:04:05", "09:30:00"},
        {QLocale(QLocale::Belarusian, QLocale::Belarus), "15:04:05", "09:30:00"},
        {QLocale(QLocale::Cantonese, QLocale::HongKong), "\u4e0b\u53483:04:05", "\u4e0a\u53489:30:00"},
    };
    for (const Case &c : cases) {
        // Adds the locale's name to a failure of either check below.
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(Formatters::clockTime(afternoon, c.locale).toStdString(), c.afternoon);
        EXPECT_EQ(Formatters::clockTime(morning, c.locale).toStdString(), c.morning);
    }

    // Without a locale: the application's default.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Formatters::clockTime(afternoon), QStringLiteral("15:04:05"));
    QLocale::setDefault(before);
}

TEST(Formatters, AbbreviatedDateTimeHasNoWeekdayAndAShortMonthInTheLocalesOrder)
{
    // The 9 seconds must not show up in any result, and the second date has a one-digit day that
    // stays unpadded.
    const QDateTime evening(QDate(2026, 12, 14), QTime(17, 43, 9));
    const QDateTime morning(QDate(2027, 1, 2), QTime(9, 5, 0));
    struct Case
    {
        QLocale locale;
        const char *evening;
        const char *morning;
    };
    // The order of day and month, the 12- or 24-hour clock and the padding of the hour all come
    // from the locale: 9:05 is "09:05" in French but "9:05" in Spanish.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 14, 2026, 5:43 PM", "Jan 2, 2027, 9:05 AM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "14 Dec 2026, 17:43", "2 Jan 2027, 09:05"},
        {QLocale(QLocale::German, QLocale::Germany), "14. Dez. 2026, 17:43", "2. Jan. 2027, 09:05"},
        // A weekday without a separator, quoted words kept.
        {QLocale(QLocale::French, QLocale::France), "14 d\u00e9c. 2026, 17:43", "2 janv. 2027, 09:05"},
        {QLocale(QLocale::Spanish, QLocale::Spain), "14 de dic de 2026, 17:43", "2 de ene de 2027, 9:05"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(Formatters::abbreviatedDateTime(evening, c.locale).toStdString(), c.evening);
        EXPECT_EQ(Formatters::abbreviatedDateTime(morning, c.locale).toStdString(), c.morning);
    }

    // A date in another zone is shown in the local one.
    const QDateTime utc = evening.toUTC();
    // Both values are the same instant, so equal texts mean that the UTC one was converted before
    // formatting.
    EXPECT_EQ(Formatters::abbreviatedDateTime(utc, QLocale(QLocale::German, QLocale::Germany)),
        Formatters::abbreviatedDateTime(evening, QLocale(QLocale::German, QLocale::Germany)));

    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Formatters::abbreviatedDateTime(evening), QStringLiteral("Dec 14, 2026, 5:43 PM"));
    QLocale::setDefault(before);
}

TEST(Formatters, OutsideNamesAreIsolatedAndLoseTheirDirectionControls)
{
    // U+2068 opens an isolate whose direction follows its first strong letter and U+2069 closes
    // it, so the name cannot reorder the text around it.
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    // Embedding, override, isolate and mark characters are removed, not replaced. A U+2069 within
    // the name has to go as well, since it would close the outer isolate early. The wrapping is
    // added when a control was removed or right-to-left letters are present. Markup passes through
    // unescaped, so this is no HTML escaping.
    const struct
    {
        QString given;
        QString shown;
    } cases[] {
        // Right-to-left override: would read "evilpng.mp4".
        {QStringLiteral("evil\u202Egnp.mp4"), fsi + QStringLiteral("evilgnp.mp4") + pdi},
        {QStringLiteral("a\u202Bb\u202Cc\u202Dd\u202Ae"), fsi + QStringLiteral("abcde") + pdi},
        {QStringLiteral("x\u2067y\u2069z\u2066\u2068w"), fsi + QStringLiteral("xyzw") + pdi},
        {QStringLiteral("mark\u200F\u200E\u061C"), fsi + QStringLiteral("mark") + pdi},
        // Right-to-left letters keep their order inside the isolate.
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2"), fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2") + pdi},
        {QStringLiteral("\u0644\u0639\u0628\u0629"), fsi + QStringLiteral("\u0644\u0639\u0628\u0629") + pdi},
        // Left-to-right text reads the same and stays as it is.
        {QStringLiteral("Replay 2026-12-14 17.43.05"), QStringLiteral("Replay 2026-12-14 17.43.05")},
        {QStringLiteral("<b>x</b> & y"), QStringLiteral("<b>x</b> & y")},
        {QString(), QString()},
    };
    // QString treats null and empty as equal, so the last row does not tell the two apart.
    for (const auto &[given, shown] : cases)
        EXPECT_EQ(Formatters::isolated(given), shown) << given.toStdString();
    // The newline turns into a blank, and the removed override causes the isolate here too.
    EXPECT_EQ(Formatters::oneLine(QStringLiteral("two\nlines\u202E")), fsi + QStringLiteral("two lines") + pdi);
}
