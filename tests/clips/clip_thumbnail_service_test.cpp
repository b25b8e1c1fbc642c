/*
 * Checks the sample times and images used for a clip's poster and timeline strip, first as plain
 * arithmetic, then on files in a temporary folder. Generating a strip ends in one of three ways: a
 * full list, an empty list when the length is invalid, or no value when cancelled.
 */
#include "Kelvane/clips/clip_thumbnail_service.h"

#include "tests/clips/clip_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ClipThumbnailService, PosterTimeIsHalfTheLengthUpToOneSecond)
{
    // Half of 1.5 is 0.75, while half of 60 is capped at 1. Negative and NaN lengths give 0, and
    // infinity gives the cap.
    const struct
    {
        double duration;
        double time;
    } cases[] = {
        {1.5, 0.75},
        {0.5, 0.25},
        {60, 1},
        {0, 0},
        {-4, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto &item : cases)
        EXPECT_DOUBLE_EQ(ClipThumbnailService::posterTime(item.duration), item.time) << item.duration;
}

TEST(ClipThumbnailService, StripTimesSitAtTheMiddlesOfEqualSlices)
{
    QList<double> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(i + 0.5);
    EXPECT_EQ(ClipThumbnailService::frameTimes(12, 12), twelve);
    // Counts are held between 1 and 16, so zero or less still yields one frame, at the middle of
    // the clip.
    EXPECT_EQ(ClipThumbnailService::frameTimes(10, 0), QList<double> {5});
    EXPECT_EQ(ClipThumbnailService::frameTimes(10, -3), QList<double> {5});
    EXPECT_EQ(ClipThumbnailService::frameTimes(10, 40).size(), 16);
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(ClipThumbnailService::frameTimes(bad, 12).isEmpty()) << bad;
}

TEST(ClipThumbnailService, StripOfARealClip)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("clip.mp4");
    ClipFixtures::copyRealClip(path, 3);
    const auto strip = ClipThumbnailService::generate(path, 3, 12);
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(strip.has_value());
    ASSERT_EQ(strip->size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ((*strip)[i].id, i);
        // Slices are 0.25 seconds wide, so times run from 0.125 to 2.875 and stay clear of both
        // ends.
        EXPECT_DOUBLE_EQ((*strip)[i].time, 3 * (i + 0.5) / 12);
        ASSERT_FALSE((*strip)[i].image.isNull()) << i;
        EXPECT_LE((*strip)[i].image.width(), 192);
        EXPECT_LE((*strip)[i].image.height(), 108);
    }
    EXPECT_TRUE(ClipThumbnailService::poster(path, 3).size() == QSize(64, 48));
}

TEST(ClipThumbnailService, ABrokenFileGivesHolesNotFewerFrames)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("broken.mp4");
    ClipFixtures::writeFile(path, "not a movie");
    const auto strip = ClipThumbnailService::generate(path, 12, 12);
    ASSERT_TRUE(strip.has_value());
    // A frame that cannot be decoded keeps its place with a null image.
    ASSERT_EQ(strip->size(), 12);
    for (const TimelineThumbnail &frame : *strip)
        EXPECT_TRUE(frame.image.isNull());
    EXPECT_TRUE(ClipThumbnailService::poster(path, 12).isNull());
    EXPECT_TRUE(ClipThumbnailService::generate(folder.filePath("missing.mp4"), 0, 12)->isEmpty()) << "no valid length: nothing is opened";
}

TEST(ClipThumbnailService, CancellingEndsTheStripWithoutAPartialList)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("clip.mp4");
    ClipFixtures::copyRealClip(path, 3);
    int asked = 0;
    // The callback answers false four times and true on the fifth, after which it must not be
    // called again.
    const auto strip = ClipThumbnailService::generate(path, 3, 12, [&] { return ++asked > 4; });
    EXPECT_FALSE(strip.has_value());
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(ClipThumbnailService::generate(path, 3, 12, [] { return true; }).has_value());
}

} // namespace
