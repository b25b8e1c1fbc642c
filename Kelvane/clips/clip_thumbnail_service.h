#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <expected>
#include <functional>

// One frame of the quick editor's trim-timeline strip.
struct TimelineThumbnail
{
    int id = 0; // index in the strip, from 0
    double time = 0; // seconds into the clip at which it was asked for
    QImage image; // null when the frame could not be made

    bool operator==(const TimelineThumbnail &) const = default;
};

// Still pictures cut from clip files. The poster is decoded in the calling
// thread, the strip on up to four threads of its own while the caller waits;
// neither is called on the main thread, and neither throws. Files are opened
// through the MP4 reader only.
namespace ClipThumbnailService {

// The poster of a clip for rows and cards: within 640x360, taken near
// posterTime(duration) with 1 s of tolerance. Null on any failure.
QImage poster(const QString &path, double duration);

// Half the duration, within 0...1 s; 0 when the duration is not a number.
double posterTime(double duration);

// The times of a strip of `count` frames (1...16): the middles of equal
// slices of the clip; empty when the duration is not a finite number above 0.
QList<double> frameTimes(double duration, int count);

struct Cancelled
{
};

// The timeline strip: one record per time of frameTimes(), each within
// 192x108 with 0.2 s of tolerance; a frame that cannot be made is a record
// without an image. `isCancelled` is asked before the first frame and after
// each one; once it says yes, the strip ends with Cancelled.
std::expected<QList<TimelineThumbnail>, Cancelled> generate(
    const QString &path, double duration, int count, const std::function<bool()> &isCancelled = [] { return false; });

} // namespace ClipThumbnailService
