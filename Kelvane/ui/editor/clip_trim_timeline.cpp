/*
 * Converts between a clip's times and places on a strip, and proposes and applies trim selections.
 * layout() places every part through xForTime() and handleOffset(), and timeAtX() leads from a
 * point back to a time. movingEdge(), steppingEdge() and the candidate functions only return a
 * proposed range or none; a range reaches the player and the metadata store through
 * updateSelection(). Nothing is remembered here: setIn(), setOut() and reset() read what they need
 * from the controller when called.
 */
#include "Kelvane/ui/editor/clip_trim_timeline.h"

#include "Kelvane/clips/clip_metadata_store.h"
#include "Kelvane/ui/editor/clip_playback_controller.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds in captions: two decimals whatever the locale.
QString seconds(double value)
{
    return QString::asprintf("%.2f", value);
}

// Gives 0 to 0 when the controller has no selection.
ClipTrimRange currentSelection(const ClipPlaybackController &controller)
{
    return ClipTrimRange {.start = controller.selectionStart(), .end = controller.selectionEnd()};
}

} // namespace

namespace ClipTrimTimeline {

double stripWidth(double width)
{
    // The lower limit keeps timeAtX() from dividing by zero while the strip has no width yet.
    return std::max(width, 1.0);
}

double xForTime(double seconds, double duration, double width)
{
    // Written as a negation so that a NaN duration also ends here.
    if (!(duration > 0))
        return 0;
    // On a strip 400 wide, 5 s of a 20 s clip lies at 100, and 25 s is held at 400.
    return stripWidth(width) * std::clamp(seconds / duration, 0.0, 1.0);
}

double handleOffset(double edgeX, double width)
{
    // On a strip 400 wide, an edge at 100 puts the handle at 93, an edge at 3 puts it at 0 and an
    // edge at 400 puts it at 386.
    return std::min(std::max(edgeX - handleWidth / 2, 0.0), std::max(stripWidth(width) - handleWidth, 0.0));
}

// For a 10 s clip with 2 to 6 selected on a width of 200, the edges lie at 40 and 120: the left
// dim covers 0 to 40, the frame 40 to 120, the right dim 120 to 200, and the handles start at 33
// and 113.
Layout layout(double duration, const ClipTrimRange &selection, double position, double width)
{
    Layout result;
    result.width = stripWidth(width);
    result.startX = xForTime(selection.start, duration, result.width);
    result.endX = xForTime(selection.end, duration, result.width);
    result.playheadX = xForTime(position, duration, result.width);
    result.leftDim = {.x = 0, .width = result.startX};
    result.rightDim = {.x = result.endX, .width = std::max(result.width - result.endX, 0.0)};
    // A selection whose end lies before its start gets an empty frame instead of a negative width.
    result.selectionFrame = {.x = result.startX, .width = std::max(result.endX - result.startX, 0.0)};
    result.playhead = {.x = result.playheadX, .width = playheadWidth};
    result.startHandle = {.x = handleOffset(result.startX, result.width), .width = handleWidth};
    result.endHandle = {.x = handleOffset(result.endX, result.width), .width = handleWidth};
    return result;
}

double filmstripCellWidth(qsizetype count, double width)
{
    const double gaps = double(std::max<qsizetype>(count - 1, 0)) * filmstripSpacing;
    // Ten cells on a width of 209 have 9 gaps and are 20 wide each. On a width of 12 they stay 1
    // wide, so the row of 19 is longer than the strip. A count of 0 is divided as 1.
    return std::max((stripWidth(width) - gaps) / double(std::max<qsizetype>(count, 1)), 1.0);
}

Span filmstripCell(qsizetype index, qsizetype count, double width)
{
    const double cellWidth = filmstripCellWidth(count, width);
    // With cells 20 wide, cell 3 starts at 3 * 21 = 63.
    return {.x = double(index) * (cellWidth + filmstripSpacing), .width = cellWidth};
}

QString filmstripLabel(qsizetype thumbnailCount, bool isLoading)
{
    if (thumbnailCount > 0)
        return {};
    return (isLoading ? loadingThumbnailsText : dragToSeekText).toString();
}

double timeAtX(double x, double duration, double width)
{
    // A drag may leave the strip: on 400 points and 20 s, x = 100 gives 5 s, -30 gives 0 and 450
    // gives 20.
    return duration * std::clamp(x / stripWidth(width), 0.0, 1.0);
}

std::optional<ClipTrimRange> movingEdge(const ClipTrimRange &selection, double duration, double seconds, bool isStart)
{
    // A clip of 0.03 s uses 0.03 as its gap; with 0.05 even its full selection would be too short.
    const double gap = duration < minimumGap ? duration : minimumGap;
    ClipTrimRange candidate = selection;
    // Only the moved edge gives way: with 2 to 6 selected, a start dragged to 7 stops at 5.95 and
    // an end dragged to 1 stops at 2.05.
    if (isStart)
        candidate.start = std::min(seconds, selection.end - gap);
    else
        candidate.end = std::max(seconds, selection.start + gap);
    if (!candidate.isValid(duration))
        return std::nullopt;
    return candidate;
}

std::optional<ClipTrimRange> steppingEdge(const ClipTrimRange &selection, double duration, bool isStart, bool increment)
{
    const double edge = isStart ? selection.start : selection.end;
    // Near the other edge the step is shortened: with 5.9 to 6 selected, a start stepped up lands
    // on 5.95. A start at 0.05 stepped down asks for -0.05, which lies outside the clip and
    // proposes nothing.
    return movingEdge(selection, duration, increment ? edge + accessibilityStep : edge - accessibilityStep, isStart);
}

QString inText(const ClipTrimRange &selection)
{
    return QStringLiteral("In %1s").arg(seconds(selection.start));
}

QString selectedText(const ClipTrimRange &selection)
{
    // Each caption is rounded on its own, so they need not add up: 1.004 to 3.496 reads "In 1.00s"
    // and "Out 3.50s", but "2.49s selected".
    return QStringLiteral("%1s selected").arg(seconds(selection.end - selection.start));
}

QString outText(const ClipTrimRange &selection)
{
    return QStringLiteral("Out %1s").arg(seconds(selection.end));
}

QString handleName(bool isStart)
{
    return (isStart ? startHandleName : endHandleName).toString();
}

QString handleValueText(const ClipTrimRange &selection, bool isStart)
{
    return QStringLiteral("%1 seconds").arg(seconds(isStart ? selection.start : selection.end));
}

QString handleToolTip(bool isStart)
{
    return (isStart ? startHandleToolTip : endHandleToolTip).toString();
}

} // namespace ClipTrimTimeline

namespace ClipTrimControls {

bool canSetIn(const ClipTrimRange &selection, double currentTime)
{
    // A playhead exactly on the end is refused too, as the selection would be empty; canSetOut()
    // does the same at the start.
    return !(selection.end <= currentTime);
}

bool canSetOut(const ClipTrimRange &selection, double currentTime)
{
    return !(selection.start >= currentTime);
}

std::optional<ClipTrimRange> setInCandidate(double duration, double currentTime, const ClipTrimRange &selection)
{
    // Replaces the start alone: with 2 to 6 selected and the playhead at 3.5, the proposal is 3.5
    // to 6.
    const ClipTrimRange candidate {.start = currentTime, .end = selection.end};
    if (!candidate.isValid(duration))
        return std::nullopt;
    return candidate;
}

std::optional<ClipTrimRange> setOutCandidate(double duration, double currentTime, const ClipTrimRange &selection)
{
    const ClipTrimRange candidate {.start = selection.start, .end = currentTime};
    if (!candidate.isValid(duration))
        return std::nullopt;
    return candidate;
}

std::optional<ClipTrimRange> resetCandidate(double duration)
{
    // The controller's duration is 0 while no clip is loaded, so Reset then proposes nothing.
    if (!std::isfinite(duration) || !(duration > 0))
        return std::nullopt;
    return ClipTrimRange {.start = 0, .end = duration};
}

void updateSelection(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip, const ClipTrimRange &range)
{
    // setSelection() refuses an invalid range without saying so; without this check such a range
    // would still be stored for the clip.
    if (!range.isValid(controller.duration()))
        return;
    controller.setSelection(range);
    // Compared exactly, which works for Reset because resetCandidate() passes the duration through
    // unchanged. On a 10 s clip, 0 to 9.999 is still stored as a trim.
    const bool wholeClip = range.start == 0 && range.end == controller.duration();
    metadata.setTrimRange(wholeClip ? std::nullopt : std::optional(range), clip);
}

void setIn(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip)
{
    if (const auto candidate = setInCandidate(controller.duration(), controller.currentTime(), currentSelection(controller)))
        updateSelection(controller, metadata, clip, *candidate);
}

void setOut(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip)
{
    // Applying the range also moves the playhead, since setSelection() seeks to the start of the
    // selection.
    if (const auto candidate = setOutCandidate(controller.duration(), controller.currentTime(), currentSelection(controller)))
        updateSelection(controller, metadata, clip, *candidate);
}

void reset(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip)
{
    // The proposed range is the whole clip, so updateSelection() removes the stored trim.
    if (const auto candidate = resetCandidate(controller.duration()))
        updateSelection(controller, metadata, clip, *candidate);
}

QString exportText(const ClipTrimRange &selection)
{
    return QStringLiteral("Export: %1s").arg(seconds(selection.end - selection.start));
}

bool canExport(bool isExporting, bool hasFolderAccessError)
{
    return !isExporting && !hasFolderAccessError;
}

bool canShare(bool isExporting, bool hasFolderAccessError)
{
    return !isExporting && !hasFolderAccessError;
}

bool canSaveAs(bool isExporting)
{
    return !isExporting;
}

} // namespace ClipTrimControls
