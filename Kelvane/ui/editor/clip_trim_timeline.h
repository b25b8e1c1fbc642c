#pragma once

#include "Kelvane/clips/clip_metadata.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

class ClipMetadataStore;
class ClipPlaybackController;

// The quick editor's trim timeline: where its parts sit on a strip of a
// given width, and the selection a drag or an accessibility step proposes.
// Seconds and points; pure functions, so the QML only binds their results.
namespace ClipTrimTimeline {

// The narrowest selection a drag leaves; a shorter clip's own length.
inline constexpr double minimumGap = 0.05;
inline constexpr double handleWidth = 14;
inline constexpr double playheadWidth = 2;
inline constexpr double filmstripSpacing = 1;
// One accessibility increment or decrement of a handle.
inline constexpr double accessibilityStep = 0.1;

inline constexpr QStringView startHandleName = u"Trim start";
inline constexpr QStringView endHandleName = u"Trim end";
inline constexpr QStringView startHandleToolTip = u"Drag to adjust trim start";
inline constexpr QStringView endHandleToolTip = u"Drag to adjust trim end";
inline constexpr QStringView loadingThumbnailsText = u"Loading thumbnails\u2026";
inline constexpr QStringView dragToSeekText = u"Drag to seek";

// A horizontal stretch of the strip.
struct Span
{
    double x = 0;
    double width = 0;

    bool operator==(const Span &) const = default;
};

// Every part of the strip for one state.
struct Layout
{
    double width = 1; // the strip's width, at least 1
    double startX = 0;
    double endX = 0;
    double playheadX = 0;
    Span leftDim; // before the selection
    Span rightDim; // after the selection
    Span selectionFrame;
    Span playhead; // its leading edge at playheadX
    Span startHandle;
    Span endHandle;

    bool operator==(const Layout &) const = default;
};

// The strip's width as the geometry uses it: never below 1.
double stripWidth(double width);

// Where a time lies on the strip: its share of the duration, clamped to the
// strip; 0 for a clip without a positive duration.
double xForTime(double seconds, double duration, double width);

// A handle's left edge for its selection edge: centred on it, but kept
// inside the strip (at 0 on a strip narrower than a handle).
double handleOffset(double edgeX, double width);

Layout layout(double duration, const ClipTrimRange &selection, double position, double width);

// The filmstrip's cells: `count` equal cells 1 apart, each at least 1 wide.
double filmstripCellWidth(qsizetype count, double width);
Span filmstripCell(qsizetype index, qsizetype count, double width);
// What stands in for an empty filmstrip; empty once thumbnails exist.
QString filmstripLabel(qsizetype thumbnailCount, bool isLoading);

// The time under a point of the strip, clamped to the clip: what a drag on
// the strip seeks to and where a dragged handle proposes its edge.
double timeAtX(double x, double duration, double width);

// The selection with one edge moved to `seconds`, kept at least
// minimumGap from the other edge; none when that is not a valid selection
// of the clip. Nothing is clamped here: a value outside the clip proposes
// nothing.
std::optional<ClipTrimRange> movingEdge(const ClipTrimRange &selection, double duration, double seconds, bool isStart);

// An accessibility increment (or decrement) of one handle: its edge moved by
// accessibilityStep as by a drag.
std::optional<ClipTrimRange> steppingEdge(const ClipTrimRange &selection, double duration, bool isStart, bool increment);

// The captions below the strip: "In 1.00s", "2.50s selected", "Out 3.50s".
QString inText(const ClipTrimRange &selection);
QString selectedText(const ClipTrimRange &selection);
QString outText(const ClipTrimRange &selection);

// A handle's accessibility name, value ("1.00 seconds") and tooltip.
QString handleName(bool isStart);
QString handleValueText(const ClipTrimRange &selection, bool isStart);
QString handleToolTip(bool isStart);

} // namespace ClipTrimTimeline

// The trim controls below the timeline: Set In, Set Out, Reset and the
// export row. A selection that covers the whole clip is stored as no
// selection, so a clip's metadata only keeps a real trim.
namespace ClipTrimControls {

inline constexpr QStringView setInTitle = u"Set In";
inline constexpr QStringView setOutTitle = u"Set Out";
inline constexpr QStringView playSelectionTitle = u"Play Selection";
inline constexpr QStringView resetTitle = u"Reset";
inline constexpr QStringView exportTitle = u"Export clip";
inline constexpr QStringView shareTitle = u"Share\u2026";
inline constexpr QStringView saveAsTitle = u"Save as\u2026";
inline constexpr QStringView toolTip = u"Trim selection is saved separately; the original recording is preserved.";

// Set In needs the playhead before the selection's end, Set Out after its start.
bool canSetIn(const ClipTrimRange &selection, double currentTime);
bool canSetOut(const ClipTrimRange &selection, double currentTime);

// The selections the buttons propose; none when not valid for the clip.
// No minimum gap applies here.
std::optional<ClipTrimRange> setInCandidate(double duration, double currentTime, const ClipTrimRange &selection);
std::optional<ClipTrimRange> setOutCandidate(double duration, double currentTime, const ClipTrimRange &selection);
std::optional<ClipTrimRange> resetCandidate(double duration);

// Applies a proposed selection to the player and stores it for the clip
// (none when it covers the whole clip); nothing when it is not valid for
// the loaded clip.
void updateSelection(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip, const ClipTrimRange &range);

// The buttons' actions on the controller's current state.
void setIn(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip);
void setOut(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip);
void reset(ClipPlaybackController &controller, ClipMetadataStore &metadata, const QUrl &clip);

// "Export: 5.25s".
QString exportText(const ClipTrimRange &selection);
// Export clip and Share… write into the clips folder; Save as… does not.
bool canExport(bool isExporting, bool hasFolderAccessError);
bool canShare(bool isExporting, bool hasFolderAccessError);
bool canSaveAs(bool isExporting);

} // namespace ClipTrimControls
