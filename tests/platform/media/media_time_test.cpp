/*
 * Pins down the arithmetic of a media time, a 64-bit count of ticks at a 32-bit timescale, along
 * with its two special states, indefinite and invalid. Comparison works on the exact rational
 * value, while addition and subtraction choose a timescale that both operands fit where possible.
 * Results that cannot be represented become invalid instead of wrapping. Conversions from seconds
 * and between scales round to the nearest tick, with halves going away from zero.
 */
#include "platform/media/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(MediaTime, DefaultIsInvalidAndNonPositiveTimescalesAreInvalid)
{
    EXPECT_FALSE(MediaTime().isValid());
    EXPECT_FALSE(MediaTime(5, 0).isValid());
    EXPECT_FALSE(MediaTime(5, -600).isValid());
    EXPECT_TRUE(MediaTime(5, 600).isNumeric());
    EXPECT_TRUE(MediaTime::indefinite().isValid());
    // Indefinite is valid but not numeric, so code that needs a number of seconds must test
    // isNumeric, not isValid.
    EXPECT_FALSE(MediaTime::indefinite().isNumeric());
    EXPECT_TRUE(std::isnan(MediaTime().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_DOUBLE_EQ(MediaTime(90, 60).seconds(), 1.5);
}

TEST(MediaTime, ComparesRationalValuesExactly)
{
    EXPECT_EQ(MediaTime(1, 2), MediaTime(300, 600));
    EXPECT_EQ(MediaTime(-1, 3), MediaTime(-16000, 48000));
    // Cross-multiplied, this compares 1,000,000 with 1,000,002, a difference of two millionths
    // that rounding to a coarser scale would hide.
    EXPECT_LT(MediaTime(1, 3), MediaTime(333334, 1000000));
    EXPECT_GT(MediaTime(1, 3), MediaTime(333333, 1000000));
    // Values whose cross products leave 64 bits still compare exactly.
    EXPECT_LT(MediaTime(int64Max - 1, 1000000000), MediaTime(int64Max, 1000000000));
    // With equal tick counts, the larger timescale means shorter ticks and so the earlier time.
    EXPECT_LT(MediaTime(int64Max, 999999999), MediaTime(int64Max, 999999998));
}

TEST(MediaTime, OrdersNumericBeforeIndefiniteBeforeInvalid)
{
    const MediaTime huge(int64Max, 1);
    EXPECT_LT(huge, MediaTime::indefinite());
    EXPECT_LT(MediaTime::indefinite(), MediaTime::invalid());
    // Invalid times are equal whatever their stored ticks; the 3 here plays no part.
    EXPECT_EQ(MediaTime::invalid(), MediaTime(3, 0));
    EXPECT_EQ(MediaTime::indefinite(), MediaTime::indefinite());
    EXPECT_NE(MediaTime::indefinite(), MediaTime::invalid());
}

TEST(MediaTime, AddsAndSubtractsExactlyAtTheCommonTimescale)
{
    struct Case
    {
        MediaTime a, b;
        MediaTime sum, difference;
        std::int32_t sumTimescale;
    };
    // In the last case the common timescale is lcm(3, 7) = 21: 7/3 + 1/7 = 49/21 + 3/21 = 52/21.
    const Case cases[] = {
        {MediaTime(1, 60), MediaTime(1, 60), MediaTime(2, 60), MediaTime::zero(), 60},
        {MediaTime(1, 30), MediaTime(1, 48000), MediaTime(1601, 48000), MediaTime(1599, 48000), 48000},
        {MediaTime(1, 600), MediaTime(1, 90000), MediaTime(151, 90000), MediaTime(149, 90000), 90000},
        {MediaTime(7, 3), MediaTime(1, 7), MediaTime(52, 21), MediaTime(46, 21), 21},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a + c.b, c.sum);
        EXPECT_EQ(c.a - c.b, c.difference);
        // Checked separately because equality ignores the scale: a sum of 1/30 would also equal
        // 2/60.
        EXPECT_EQ((c.a + c.b).timescale(), c.sumTimescale);
    }
}

TEST(MediaTime, FallsBackToTheFinerTimescaleWhenNoCommonOneFits)
{
    // lcm(1e9, 600) does not fit 32 bits: the result is in nanoseconds.
    const MediaTime end(21'000'000'000, 1'000'000'000);
    // The common timescale would be 3,000,000,000, above the 32-bit limit of 2,147,483,647. 21 s
    // less 10 s is still exact in nanoseconds.
    const MediaTime cutoff = end - MediaTime::fromSeconds(10, 600);
    EXPECT_EQ(cutoff.timescale(), 1'000'000'000);
    EXPECT_EQ(cutoff, MediaTime(11, 1));
    // 1/600 s is not a whole number of nanoseconds: rounded to the nearest.
    EXPECT_EQ((MediaTime(0, 1'000'000'000) + MediaTime(1, 600)).value(), 1'666'667);
}

TEST(MediaTime, SpecialTimesPropagateAndOverflowGivesInvalid)
{
    EXPECT_FALSE((MediaTime(1, 2) + MediaTime::invalid()).isValid());
    // Invalid wins over indefinite, so an error is not masked by an open-ended time.
    EXPECT_FALSE((MediaTime::indefinite() - MediaTime::invalid()).isValid());
    EXPECT_TRUE((MediaTime::indefinite() + MediaTime(1, 2)).isIndefinite());
    EXPECT_FALSE((MediaTime(int64Max, 1) + MediaTime(1, 1)).isValid());
    // The lowest 64-bit value is -int64Max - 1, so subtracting 2 lands exactly one step beyond it.
    EXPECT_FALSE((MediaTime(-int64Max, 1) - MediaTime(2, 1)).isValid());
}

TEST(MediaTime, MakesTimesFromSecondsRoundingToTheNearestTick)
{
    EXPECT_EQ(MediaTime::fromSeconds(10, 600), MediaTime(6000, 600));
    // 1/60 has no exact double, so the product with 600 is rounded to 10 rather than truncated.
    EXPECT_EQ(MediaTime::fromSeconds(1.0 / 60, 600).value(), 10);
    EXPECT_EQ(MediaTime::fromSeconds(0.0025, 600).value(), 2); // 1.5 ticks rounds away from zero
    EXPECT_EQ(MediaTime::fromSeconds(-0.0025, 600).value(), -2);
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(INFINITY, 600).isValid());
    // Finite, but far more ticks than 64 bits hold, so it is refused like NaN and infinity.
    EXPECT_FALSE(MediaTime::fromSeconds(1e300, 600).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(1, 0).isValid());
}

TEST(MediaTime, ConvertsBetweenTimescalesAndLibavTimeBases)
{
    EXPECT_EQ(MediaTime(1, 3).convertScale(600), MediaTime(200, 600));
    EXPECT_EQ(MediaTime(1, 4).convertScale(2).value(), 1); // 0.5 tick rounds up
    EXPECT_EQ(MediaTime(-1, 4).convertScale(2).value(), -1); // and away from zero
    EXPECT_TRUE(MediaTime::indefinite().convertScale(600).isIndefinite());
    EXPECT_FALSE(MediaTime(int64Max, 1).convertScale(1000).isValid());

    EXPECT_EQ(MediaTime(1, 60).toTicks(1, 90000, -1), 1500);
    // 1.5 s divided by a tick of 1001/30000 s is 44.955, which rounds to 45.
    EXPECT_EQ(MediaTime(3, 2).toTicks(1001, 30000, -1), 45);
    // The last argument comes back when there is no answer, for an invalid time or, as below, a
    // time base with a zero numerator.
    EXPECT_EQ(MediaTime::invalid().toTicks(1, 90000, -7), -7);
    EXPECT_EQ(MediaTime(1, 1).toTicks(0, 1, -7), -7);

    EXPECT_EQ(MediaTime::fromTicks(1500, 1, 90000), MediaTime(1, 60));
    // 45 ticks are 1.5015 s, not the 1.5 s that rounded to 45 above: the way back is exact but
    // does not undo rounding.
    EXPECT_EQ(MediaTime::fromTicks(45, 1001, 30000), MediaTime(45045, 30000));
    EXPECT_FALSE(MediaTime::fromTicks(1, 0, 30).isValid());
}
