/*
 * Checks the arithmetic of the trim strip and its buttons, then the same operations on a loaded
 * controller and a metadata store. A pointer position becomes a time through timeAtX, movingEdge
 * turns that time into a proposed range or none, and updateSelection hands a range to the
 * controller and the store. The first tests are mostly tables of input and expected output for
 * functions without state. The later ones share a fixture in which a clip has to be loaded before
 * a selection can take effect, and what was saved is read back through a second store.
 */
#include "Kelvane/ui/editor/clip_trim_timeline.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/ui/editor/clip_playback_controller.h"
#include "tests/support/bounds.h"
#include "tests/support/fake_media_player.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

using ClipTrimTimeline::Span;

// NaN compares false with every number, so a check such as "below 0 or above the duration" lets it
// through. Infinity passes a plain "greater than 0" check. Both therefore need cases of their own.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Gives failure messages a readable range, such as "2.000000...6.000000", or "none" where nothing
// was proposed.
std::string describe(const std::optional<ClipTrimRange> &range)
{
    if (!range)
        return "none";
    return std::to_string(range->start) + "..." + std::to_string(range->end);
}

// Compares a proposal with doubles' tolerance, since edges are computed.
void expectRange(const std::optional<ClipTrimRange> &actual, const std::optional<ClipTrimRange> &expected)
{
    // Stops when only one side has a range, because the code below reads both. ASSERT leaves just
    // this helper, so the calling test goes on with its next case.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << "got " << describe(actual) << ", expected " << describe(expected);
    if (!expected)
        return;
    // 6 - 0.05 need not give the very double that 5.95 is written as; this comparison accepts a
    // difference of a few last places.
    EXPECT_DOUBLE_EQ(actual->start, expected->start);
    EXPECT_DOUBLE_EQ(actual->end, expected->end);
}

TEST(ClipTrimTimelineTest, PartsSitWhereTheirTimesFallOnTheStrip)
{
    struct Case
    {
        // Shown through SCOPED_TRACE, so that a failure inside the loop says which row it belongs
        // to.
        const char *name;
        double duration;
        ClipTrimRange selection;
        double position;
        double width;
        // Spans are written as position and width, not as start and end: {120, 80} reaches from
        // 120 to 200.
        ClipTrimTimeline::Layout expected;
    };
    // A time's x is time / duration * width: 2 of 10 seconds on 200 gives 40. Handles are 14 wide
    // and centred on their edge, so that one starts at 33, but they are held between 0 and width -
    // 14: the end handle at 200 starts at 186. On a strip of 10 that limit would be negative, and
    // 0 wins. The playhead is not held back: at the end of a strip of 100 it sits at 100, past the
    // edge. With the selection inverted, the frame's width is 0 instead of 20 - 60 = -40, while
    // both handles still follow their own edges.
    const Case cases[] = {
        {"inside", 10, {2, 6}, 5, 200,
            {.width = 200,
                .startX = 40,
                .endX = 120,
                .playheadX = 100,
                .leftDim = {0, 40},
                .rightDim = {120, 80},
                .selectionFrame = {40, 80},
                .playhead = {100, 2},
                .startHandle = {33, 14},
                .endHandle = {113, 14}}},
        {"handles kept inside at both ends", 10, {0, 10}, 0, 200,
            {.width = 200,
                .startX = 0,
                .endX = 200,
                .playheadX = 0,
                .leftDim = {0, 0},
                .rightDim = {200, 0},
                .selectionFrame = {0, 200},
                .playhead = {0, 2},
                .startHandle = {0, 14},
                .endHandle = {186, 14}}},
        {"times outside the clip clamp to the strip", 10, {-3, 14}, 12, 100,
            {.width = 100,
                .startX = 0,
                .endX = 100,
                .playheadX = 100,
                .leftDim = {0, 0},
                .rightDim = {100, 0},
                .selectionFrame = {0, 100},
                .playhead = {100, 2},
                .startHandle = {0, 14},
                .endHandle = {86, 14}}},
        {"no duration puts everything at 0", 0, {2, 6}, 5, 200,
            {.width = 200,
                .startX = 0,
                .endX = 0,
                .playheadX = 0,
                .leftDim = {0, 0},
                .rightDim = {0, 200},
                .selectionFrame = {0, 0},
                .playhead = {0, 2},
                .startHandle = {0, 14},
                .endHandle = {0, 14}}},
        {"a non-finite duration too", nan, {2, 6}, 5, 200,
            {.width = 200,
                .startX = 0,
                .endX = 0,
                .playheadX = 0,
                .leftDim = {0, 0},
                .rightDim = {0, 200},
                .selectionFrame = {0, 0},
                .playhead = {0, 2},
                .startHandle = {0, 14},
                .endHandle = {0, 14}}},
        {"a strip narrower than a handle", 10, {0, 10}, 5, 10,
            {.width = 10,
                .startX = 0,
                .endX = 10,
                .playheadX = 5,
                .leftDim = {0, 0},
                .rightDim = {10, 0},
                .selectionFrame = {0, 10},
                .playhead = {5, 2},
                .startHandle = {0, 14},
                .endHandle = {0, 14}}},
        {"an inverted selection has an empty frame", 10, {6, 2}, 0, 100,
            {.width = 100,
                .startX = 60,
                .endX = 20,
                .playheadX = 0,
                .leftDim = {0, 60},
                .rightDim = {20, 80},
                .selectionFrame = {60, 0},
                .playhead = {0, 2},
                .startHandle = {53, 14},
                .endHandle = {13, 14}}},
        {"no width counts as 1", 10, {0, 5}, 10, 0,
            {.width = 1,
                .startX = 0,
                .endX = 0.5,
                .playheadX = 1,
                .leftDim = {0, 0},
                .rightDim = {0.5, 0.5},
                .selectionFrame = {0, 0.5},
                .playhead = {1, 2},
                .startHandle = {0, 14},
                .endHandle = {0, 14}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ClipTrimTimeline::Layout layout = ClipTrimTimeline::layout(c.duration, c.selection, c.position, c.width);
        // Compared exactly, field by field, so a failure names the part that is off and not just
        // the layout as a whole.
        EXPECT_EQ(layout.width, c.expected.width);
        EXPECT_EQ(layout.startX, c.expected.startX);
        EXPECT_EQ(layout.endX, c.expected.endX);
        EXPECT_EQ(layout.playheadX, c.expected.playheadX);
        EXPECT_EQ(layout.leftDim, c.expected.leftDim);
        EXPECT_EQ(layout.rightDim, c.expected.rightDim);
        EXPECT_EQ(layout.selectionFrame, c.expected.selectionFrame);
        EXPECT_EQ(layout.playhead, c.expected.playhead);
        EXPECT_EQ(layout.startHandle, c.expected.startHandle);
        EXPECT_EQ(layout.endHandle, c.expected.endHandle);
    }
}

TEST(ClipTrimTimelineTest, FilmstripCellsShareTheWidthOnePointApart)
{
    struct Case
    {
        qsizetype count;
        double width;
        double cellWidth;
    };
    // The gaps come off first: 4 cells on 103 leave 100 after 3 gaps, so 25 each. No cells must
    // not divide by zero and give the full width. For 10 cells on 5 the sum would be (5 - 9) / 10
    // = -0.4, which is raised to 1.
    const Case cases[] = {
        {0, 100, 100},
        {1, 100, 100},
        {4, 103, 25},
        {10, 5, 1}, // too many for the strip: each still 1 wide
        {3, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " cells on " << c.width);
        EXPECT_EQ(ClipTrimTimeline::filmstripCellWidth(c.count, c.width), c.cellWidth);
    }
    // A cell starts at index * (cell width + 1): the second at 26, the fourth at 78. The fourth
    // ends at 103, exactly the strip's width, so no gap follows the last cell.
    EXPECT_EQ(ClipTrimTimeline::filmstripCell(0, 4, 103), (Span {0, 25}));
    EXPECT_EQ(ClipTrimTimeline::filmstripCell(1, 4, 103), (Span {26, 25}));
    EXPECT_EQ(ClipTrimTimeline::filmstripCell(3, 4, 103), (Span {78, 25}));
    // With the width held at 1, cells keep their step of 2 and run past the strip: the tenth
    // starts at 18 on a strip of 5.
    EXPECT_EQ(ClipTrimTimeline::filmstripCell(9, 10, 5), (Span {18, 1}));
}

TEST(ClipTrimTimelineTest, AnEmptyFilmstripSaysWhyOnlyWhileEmpty)
{
    // The loading flag chooses between the two texts only while there are no cells. From the first
    // cell on the label is empty, even if more are still loading.
    EXPECT_EQ(ClipTrimTimeline::filmstripLabel(0, true), QStringLiteral("Loading thumbnails\u2026"));
    EXPECT_EQ(ClipTrimTimeline::filmstripLabel(0, false), QStringLiteral("Drag to seek"));
    EXPECT_EQ(ClipTrimTimeline::filmstripLabel(3, true), QString());
    EXPECT_EQ(ClipTrimTimeline::filmstripLabel(3, false), QString());
}

TEST(ClipTrimTimelineTest, ADragOnTheStripSeeksWithinTheClip)
{
    struct Case
    {
        double x;
        double duration;
        double width;
        double seconds;
    };
    // Position 50 on 200 is a quarter, so 2.5 of 10 seconds. Positions off the strip are clamped
    // to 0 and to the duration, which is why a drag may leave the strip without losing its edge. A
    // width of 0 is taken as 1, so 0.5 is the middle.
    const Case cases[] = {
        {50, 10, 200, 2.5}, {-20, 10, 200, 0}, {260, 10, 200, 10}, {50, 0, 200, 0}, // a clip without a length seeks to 0
        {0.5, 10, 0, 5}, // no width counts as 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " of " << c.width << " over " << c.duration << " s");
        EXPECT_DOUBLE_EQ(ClipTrimTimeline::timeAtX(c.x, c.duration, c.width), c.seconds);
    }
}

TEST(ClipTrimTimelineTest, AMovedEdgeKeepsItsGapAndProposesOnlyValidSelections)
{
    struct Case
    {
        const char *name;
        ClipTrimRange selection;
        double duration;
        double seconds;
        bool isStart;
        // Empty when the move must be ignored, which differs from a proposal equal to the current
        // selection.
        std::optional<ClipTrimRange> expected;
    };
    // The edges stay 0.05 apart: a start dragged to 8 stops at 6 - 0.05 = 5.95, an end dragged to
    // 1 stops at 2 + 0.05 = 2.05. Times outside the clip are turned down here, not clamped; the
    // clamping belongs to timeAtX. In a clip of 0.03 the gap shrinks to the clip's own length, so
    // the start lands on 0.03 - 0.03 = 0 and the end on 0.03. With a length of 0 only an empty
    // range would be left, so nothing is proposed.
    const Case cases[] = {
        {"start moves", {2, 6}, 10, 3, true, ClipTrimRange {3, 6}},
        {"end moves", {2, 6}, 10, 9, false, ClipTrimRange {2, 9}},
        {"start dragged past the end stops short of it", {2, 6}, 10, 8, true, ClipTrimRange {5.95, 6}},
        {"end dragged before the start stops after it", {2, 6}, 10, 1, false, ClipTrimRange {2, 2.05}},
        {"start to the clip's start", {2, 6}, 10, 0, true, ClipTrimRange {0, 6}},
        {"end to the clip's end", {2, 6}, 10, 10, false, ClipTrimRange {2, 10}},
        {"start before the clip: nothing, no clamping", {2, 6}, 10, -0.5, true, std::nullopt},
        {"end past the clip: nothing, no clamping", {2, 6}, 10, 10.5, false, std::nullopt},
        {"a clip without a length: start", {0, 0}, 0, 0, true, std::nullopt},
        {"a clip without a length: end", {0, 0}, 0, 0, false, std::nullopt},
        {"a non-finite value", {2, 6}, 10, nan, true, std::nullopt},
        {"a clip shorter than the gap keeps its whole length: start", {0, 0.03}, 0.03, 0.02, true, ClipTrimRange {0, 0.03}},
        {"a clip shorter than the gap keeps its whole length: end", {0, 0.03}, 0.03, 0.01, false, ClipTrimRange {0, 0.03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRange(ClipTrimTimeline::movingEdge(c.selection, c.duration, c.seconds, c.isStart), c.expected);
    }
}

TEST(ClipTrimTimelineTest, AHandleDragProposesTheTimeUnderItInTheWholeStrip)
{
    // A handle reports its position in the strip's coordinates.
    const double duration = 10;
    const double width = 200;
    // Joins the two steps of a drag: x 60 on 200 is 3 seconds, which becomes the new start. Given
    // a position measured from the handle itself, the same call would yield a wrong time.
    expectRange(ClipTrimTimeline::movingEdge({2, 6}, duration, ClipTrimTimeline::timeAtX(60, duration, width), true), ClipTrimRange {3, 6});
    // Dragged off the strip's right end: clamped to the clip's end, so valid.
    expectRange(
        ClipTrimTimeline::movingEdge({2, 6}, duration, ClipTrimTimeline::timeAtX(500, duration, width), false), ClipTrimRange {2, 10});
    // A clip without a length proposes nothing wherever the handle goes.
    for (const double x : {-10.0, 0.0, 50.0, 300.0}) {
        SCOPED_TRACE(x);
        // timeAtX gives 0 for a clip without a length, and 0 to 0 is no selection, so both handles
        // are tried at positions before, on and beyond the strip.
        expectRange(ClipTrimTimeline::movingEdge({0, 0}, 0, ClipTrimTimeline::timeAtX(x, 0, width), true), std::nullopt);
        expectRange(ClipTrimTimeline::movingEdge({0, 0}, 0, ClipTrimTimeline::timeAtX(x, 0, width), false), std::nullopt);
    }
}

TEST(ClipTrimTimelineTest, AnAccessibilityStepMovesAHandleByATenth)
{
    struct Case
    {
        const char *name;
        ClipTrimRange selection;
        // Chooses the edge that moves; the other one must come back unchanged.
        bool isStart;
        bool increment;
        std::optional<ClipTrimRange> expected;
    };
    const double duration = 10;
    // A step is 0.1 and follows the same limits as a drag. From 0.1 down gives 0, which is still
    // in the clip; from 0.05 down gives -0.05, which is turned down and not moved to 0. At the far
    // end 9.95 + 0.1 = 10.05 is refused likewise. A start of 2.9 would step to 3, right onto the
    // end, and is held at 2.95.
    const Case cases[] = {
        {"start up", {1, 3}, true, true, ClipTrimRange {1.1, 3}},
        {"start down", {1, 3}, true, false, ClipTrimRange {0.9, 3}},
        {"end up", {1, 3}, false, true, ClipTrimRange {1, 3.1}},
        {"end down", {1, 3}, false, false, ClipTrimRange {1, 2.9}},
        {"start down to the clip's start", {0.1, 3}, true, false, ClipTrimRange {0, 3}},
        {"start at 0.05 down: below the clip, nothing", {0.05, 3}, true, false, std::nullopt},
        {"end 0.05 before the clip's end up: past it, nothing", {1, duration - 0.05}, false, true, std::nullopt},
        {"start up against the end keeps the gap", {2.9, 3}, true, true, ClipTrimRange {2.95, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRange(ClipTrimTimeline::steppingEdge(c.selection, duration, c.isStart, c.increment), c.expected);
    }
}

TEST(ClipTrimTimelineTest, CaptionsAndHandleTextsShowTwoDecimals)
{
    const ClipTrimRange selection {1.0, 3.5};
    EXPECT_EQ(ClipTrimTimeline::inText(selection), QStringLiteral("In 1.00s"));
    // The length is worked out from the edges, 3.5 - 1.0, and keeps its trailing zero so the
    // caption has a steady form.
    EXPECT_EQ(ClipTrimTimeline::selectedText(selection), QStringLiteral("2.50s selected"));
    EXPECT_EQ(ClipTrimTimeline::outText(selection), QStringLiteral("Out 3.50s"));
    EXPECT_EQ(ClipTrimTimeline::handleValueText(selection, true), QStringLiteral("1.00 seconds"));
    EXPECT_EQ(ClipTrimTimeline::handleValueText(selection, false), QStringLiteral("3.50 seconds"));
    EXPECT_EQ(ClipTrimTimeline::handleName(true), QStringLiteral("Trim start"));
    EXPECT_EQ(ClipTrimTimeline::handleName(false), QStringLiteral("Trim end"));
    EXPECT_EQ(ClipTrimTimeline::handleToolTip(true), QStringLiteral("Drag to adjust trim start"));
    EXPECT_EQ(ClipTrimTimeline::handleToolTip(false), QStringLiteral("Drag to adjust trim end"));

    // The third decimal is rounded and not cut off, so 12.345 shows as 12.35.
    EXPECT_EQ(ClipTrimTimeline::inText({12.345, 20}), QStringLiteral("In 12.35s"));
    EXPECT_EQ(ClipTrimControls::exportText({2.25, 7.5}), QStringLiteral("Export: 5.25s"));
    // Lengths over a minute stay in seconds; there is no switch to minutes.
    EXPECT_EQ(ClipTrimControls::exportText({0, 62}), QStringLiteral("Export: 62.00s"));
}

TEST(ClipTrimControlsTest, SetInAndSetOutNeedThePlayheadInsideTheSelection)
{
    struct Case
    {
        double currentTime;
        bool canSetIn;
        bool canSetOut;
    };
    const ClipTrimRange selection {5, 20};
    // Each button looks at the opposite edge only: "in" needs a time before the end, "out" a time
    // after the start. At 2, before the selection, "in" is therefore allowed and would widen it to
    // 2...20; at 25 the same goes for "out". Exactly on the opposite edge the range would be
    // empty, so both comparisons are strict.
    const Case cases[] = {
        {12.3, true, true},
        {20, false, true}, // exactly at the end
        {5, true, false}, // exactly at the start
        {25, false, true},
        {2, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.currentTime);
        EXPECT_EQ(ClipTrimControls::canSetIn(selection, c.currentTime), c.canSetIn);
        EXPECT_EQ(ClipTrimControls::canSetOut(selection, c.currentTime), c.canSetOut);
    }
}

TEST(ClipTrimControlsTest, TheButtonsProposeOnlyValidSelections)
{
    const double duration = 30;
    const ClipTrimRange selection {5, 20};
    // The button replaces one edge with the playhead's time and keeps the other: 12.3 gives
    // 12.3...20 for "in" and 5...12.3 for "out".
    expectRange(ClipTrimControls::setInCandidate(duration, 12.3, selection), ClipTrimRange {12.3, 20});
    expectRange(ClipTrimControls::setOutCandidate(duration, 12.3, selection), ClipTrimRange {5, 12.3});
    // No minimum gap: a hair's width is still a selection.
    expectRange(ClipTrimControls::setInCandidate(duration, 19.999, selection), ClipTrimRange {19.999, 20});
    // The gap of 0.05 that movingEdge keeps does not apply to the buttons: 0.001 seconds is
    // accepted.
    expectRange(ClipTrimControls::setOutCandidate(duration, 5.001, selection), ClipTrimRange {5, 5.001});
    // The refusals in turn: an empty range at the end, an empty range at the start, a time past
    // the clip's 30 seconds, and a clip without a length.
    expectRange(ClipTrimControls::setInCandidate(duration, 20, selection), std::nullopt);
    expectRange(ClipTrimControls::setOutCandidate(duration, 5, selection), std::nullopt);
    expectRange(ClipTrimControls::setOutCandidate(duration, 31, selection), std::nullopt);
    expectRange(ClipTrimControls::setInCandidate(0, 1, {0, 0}), std::nullopt);

    expectRange(ClipTrimControls::resetCandidate(duration), ClipTrimRange {0, duration});
    // A whole-clip range needs a finite length above 0. Infinity is in the list because it would
    // pass a bare check for being positive.
    for (const double length : {0.0, -1.0, nan, inf}) {
        SCOPED_TRACE(length);
        expectRange(ClipTrimControls::resetCandidate(length), std::nullopt);
    }
}

TEST(ClipTrimControlsTest, ExportButtonsFollowTheExportAndTheFolder)
{
    struct Case
    {
        bool isExporting;
        bool hasFolderAccessError;
        bool canExport; // and share
        bool canSaveAs;
    };
    // A running export blocks everything. A folder error blocks export and share but leaves "save
    // as" open, so that canSaveAs takes no folder argument at all.
    const Case cases[] = {
        {false, false, true, true},
        {true, false, false, false},
        {false, true, false, true},
        {true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "exporting " << c.isExporting << ", folder error " << c.hasFolderAccessError);
        EXPECT_EQ(ClipTrimControls::canExport(c.isExporting, c.hasFolderAccessError), c.canExport);
        // Share is held to the column for export: the two must be enabled and disabled together.
        EXPECT_EQ(ClipTrimControls::canShare(c.isExporting, c.hasFolderAccessError), c.canExport);
        EXPECT_EQ(ClipTrimControls::canSaveAs(c.isExporting), c.canSaveAs);
    }
}

// The controls on a loaded controller (fake player) and a real metadata
// store in a temporary folder.
class ClipTrimSelectionTest : public ::testing::Test
{
protected:
    // Static and constexpr, so the file checker below can use it without capturing the fixture.
    static constexpr double clipLength = 30;

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        metadata = std::make_unique<ClipMetadataStore>(folder.path());
        auto owned = std::make_unique<FakeMediaPlayer>();
        // The raw pointer is taken before ownership moves into the controller. It gives the tests
        // a view of the player and is valid only as long as the controller lives.
        player = owned.get();
        // Stands in for checking a real file: whatever path is asked for, it reports a playable
        // clip of 30 seconds. That is why "/clips/a.mp4" need not exist.
        controller = std::make_unique<ClipPlaybackController>(std::move(owned), [](const QString &) {
            CheckedMediaFile checked;
            checked.playable = true;
            checked.duration = clipLength;
            // An empty buffer takes the place of the opened file; its ownership passes on with the
            // result.
            auto file = std::make_unique<QBuffer>();
            file->open(QIODevice::ReadOnly);
            checked.file = std::move(file);
            return checked;
        });
    }

    void load(std::optional<ClipTrimRange> saved)
    {
        bool done = false;
        // Loading reports back through the callback, so the event loop has to run until then. The
        // saved range goes to the controller alone: nothing is written to the metadata store here,
        // and a test that needs a stored range has to make one.
        controller->load(clip, saved, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, Bounds::hangMs));
        // The tests count on a clip of exactly 30 seconds, for instance when an end of 31 has to
        // be invalid.
        ASSERT_EQ(controller->duration(), clipLength);
    }

    // The range as a new store reads it back from the file.
    std::optional<ClipTrimRange> storedRange()
    {
        // Pending changes must be on disk before the second store opens the folder. Asking the
        // fixture's own store would only show what it holds in memory, not what was saved.
        metadata->flush();
        return ClipMetadataStore(folder.path()).metadata(clip).trimRange;
    }

    // Declared first and so destroyed last: the controller and the store are gone before the
    // temporary folder is removed.
    QTemporaryDir folder;
    // The store's entry for this clip is looked up by the file name, "a.mp4".
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4"));
    std::unique_ptr<ClipMetadataStore> metadata;
    std::unique_ptr<ClipPlaybackController> controller;
    FakeMediaPlayer *player = nullptr;
};

TEST_F(ClipTrimSelectionTest, SetInAndSetOutTrimAtThePlayheadAndAreSaved)
{
    load(ClipTrimRange {5, 20});
    // The buttons take their time from the controller, so the seek decides where the edge will go.
    controller->seek(12.3);
    ClipTrimControls::setIn(*controller, *metadata, clip);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {12.3, 20}));
    // Checked next to the controller each time, because the selection lives in two places that
    // have to agree.
    EXPECT_EQ(storedRange(), (ClipTrimRange {12.3, 20}));

    controller->seek(15.5);
    ClipTrimControls::setOut(*controller, *metadata, clip);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {12.3, 15.5}));
    EXPECT_EQ(storedRange(), (ClipTrimRange {12.3, 15.5}));
    // The player counts in milliseconds: 15.5 seconds are 15500. The new end must reach it, or
    // playback would run on to the old one.
    EXPECT_EQ(player->forwardEnd, 15500) << "playback stops at the new end";

    // The playhead exactly on an edge: that button does nothing.
    controller->seek(15.5);
    // Setting "in" at 15.5 would leave 15.5...15.5, and "out" at 12.3 would leave 12.3...12.3.
    // Both are empty, so neither the controller nor the file may change.
    ClipTrimControls::setIn(*controller, *metadata, clip);
    controller->seek(12.3);
    ClipTrimControls::setOut(*controller, *metadata, clip);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {12.3, 15.5}));
    EXPECT_EQ(storedRange(), (ClipTrimRange {12.3, 15.5}));
}

TEST_F(ClipTrimSelectionTest, TheWholeClipIsStoredAsNoSelection)
{
    load(ClipTrimRange {5, 20});
    // Puts a partial range into the file first, since loading did not. Without it the reset would
    // have nothing to remove, and the check for an absent range would pass by itself.
    ClipTrimControls::updateSelection(*controller, *metadata, clip, {5, 25});
    ASSERT_EQ(storedRange(), (ClipTrimRange {5, 25}));

    ClipTrimControls::reset(*controller, *metadata, clip);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {0, clipLength}));
    EXPECT_EQ(storedRange(), std::nullopt);
    // The whole entry has to go, not just its range, so that untrimmed clips leave no empty
    // records behind.
    EXPECT_EQ(metadata->entry(QStringLiteral("a.mp4")), nullptr) << "nothing else was kept for the clip";

    // Handles dragged back out to exactly 0 and the clip's length.
    ClipTrimControls::updateSelection(*controller, *metadata, clip, {5, 25});
    ASSERT_EQ(storedRange(), (ClipTrimRange {5, 25}));
    // Position -40 is clamped to 0, so the start lands on exactly 0. That exactness matters: a
    // start slightly above 0 would count as a trim and be stored.
    const auto start
        = ClipTrimTimeline::movingEdge(*controller->selection(), clipLength, ClipTrimTimeline::timeAtX(-40, clipLength, 300), true);
    ASSERT_TRUE(start);
    ClipTrimControls::updateSelection(*controller, *metadata, clip, *start);
    // One edge at its limit is still a trim, so 0...25 is saved; only when both edges are at their
    // limits is the range dropped.
    EXPECT_EQ(storedRange(), (ClipTrimRange {0, 25}));
    // Position 300 on a strip of 300 gives the full 30 seconds. Together with the start at 0 this
    // is the whole clip, reached here without the reset.
    const auto end
        = ClipTrimTimeline::movingEdge(*controller->selection(), clipLength, ClipTrimTimeline::timeAtX(300, clipLength, 300), false);
    ASSERT_TRUE(end);
    ClipTrimControls::updateSelection(*controller, *metadata, clip, *end);
    EXPECT_EQ(controller->selection(), (ClipTrimRange {0, clipLength}));
    EXPECT_EQ(storedRange(), std::nullopt);
}

TEST_F(ClipTrimSelectionTest, AnInvalidSelectionChangesNothing)
{
    load(ClipTrimRange {5, 20});
    // Moves away from the loaded 5...20, so that the controller and the file hold a range known to
    // come from an accepted update.
    ClipTrimControls::updateSelection(*controller, *metadata, clip, {8, 12});
    ASSERT_EQ(storedRange(), (ClipTrimRange {8, 12}));
    // One row for each way to be invalid: a start below 0, an end past 30, an empty range, an
    // inverted one, NaN and infinity.
    const ClipTrimRange invalid[] = {{-1, 10}, {10, 31}, {12, 12}, {12, 8}, {nan, 10}, {0, inf}};
    for (const ClipTrimRange &range : invalid) {
        SCOPED_TRACE(testing::Message() << range.start << "..." << range.end);
        ClipTrimControls::updateSelection(*controller, *metadata, clip, range);
        // Checked after every row, so a bad range that slips through is reported under its own
        // trace and not only at the end.
        EXPECT_EQ(controller->selection(), (ClipTrimRange {8, 12}));
        EXPECT_EQ(storedRange(), (ClipTrimRange {8, 12}));
    }
}

TEST_F(ClipTrimSelectionTest, NothingIsStoredBeforeAClipIsLoaded)
{
    // Without a loaded clip there is no length to measure a range against. Even 1...2, which would
    // suit most clips, must be ignored by the controller and must not reach the store.
    ClipTrimControls::reset(*controller, *metadata, clip);
    ClipTrimControls::updateSelection(*controller, *metadata, clip, {1, 2});
    EXPECT_FALSE(controller->hasSelection());
    EXPECT_EQ(metadata->entry(QStringLiteral("a.mp4")), nullptr);
}

} // namespace
