/*
 * Cuts still pictures out of MP4 files: a single poster, or a strip of evenly spaced frames. Both
 * open the file's first video track and decode through frame(), which turns a failed decode into a
 * null image. generate() takes its times from frameTimes() and shares them out among threads that
 * each open the file for themselves. Finished images go into slots by index under one mutex, while
 * the calling thread counts them and asks about cancelling.
 */
#include "Kelvane/clips/clip_thumbnail_service.h"

#include "platform/mp4/mp4_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ClipThumbnailService {

namespace {

const QSize posterSize(640, 360);
const QSize stripFrameSize(192, 108);
constexpr double posterTolerance = 1.0;
constexpr double stripTolerance = 0.2;
constexpr int maximumStripFrames = 16;
constexpr int maximumStripReaders = 4;

struct VideoSource
{
    Mp4Reader reader;
    Mp4Reader::Track track;
};

std::optional<VideoSource> open(const QString &path)
{
    auto reader = Mp4Reader::open(path);
    if (!reader)
        return std::nullopt;
    const auto video = reader->tracks(Mp4Reader::TrackType::video);
    if (video.empty())
        return std::nullopt;
    return VideoSource {std::move(*reader), video.front()};
}

QImage frame(VideoSource &source, double seconds, double tolerance, QSize size)
{
    auto image = source.reader.videoFrame(source.track, seconds, tolerance, size);
    return image ? *image : QImage();
}

} // namespace

double posterTime(double duration)
{
    // NaN compares false with everything, so it would pass through both max and min below.
    if (std::isnan(duration))
        return 0;
    // A 0.6 s clip gives 0.3; a 10 s clip gives 5, cut to 1. Negative durations give 0.
    return std::min(std::max(duration * 0.5, 0.0), 1.0);
}

QImage poster(const QString &path, double duration)
{
    auto source = open(path);
    if (!source)
        return {};
    return frame(*source, posterTime(duration), posterTolerance, posterSize);
}

QList<double> frameTimes(double duration, int count)
{
    if (!std::isfinite(duration) || duration <= 0)
        return {};
    const int frames = std::clamp(count, 1, maximumStripFrames);
    QList<double> times;
    times.reserve(frames);
    // Slice middles avoid the very first and last instants: 8 s in 4 frames gives 1, 3, 5 and 7.
    for (int i = 0; i < frames; ++i)
        times.append(duration * (i + 0.5) / frames);
    return times;
}

std::expected<QList<TimelineThumbnail>, Cancelled> generate(
    const QString &path, double duration, int count, const std::function<bool()> &isCancelled)
{
    const QList<double> times = frameTimes(duration, count);
    if (times.isEmpty())
        return QList<TimelineThumbnail> {};
    if (isCancelled())
        return std::unexpected(Cancelled {});

    // Each frame decodes from its keyframe on: a few readers side by side,
    // each taking every n-th time, cut the wait for the whole strip. Only
    // this thread asks whether to go on, once per finished frame.
    const int readers = std::min(int(times.size()), std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, maximumStripReaders));
    std::vector<QImage> images(std::size_t(times.size()));
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    std::atomic<bool> stop = false;
    {
        // Declared after everything the threads use: leaving this scope joins them, so the images
        // can then be read without the lock.
        std::vector<std::jthread> workers;
        workers.reserve(std::size_t(readers));
        for (int w = 0; w < readers; ++w) {
            workers.emplace_back([&, w] {
                auto source = open(path);
                // With 3 readers and 8 times, worker 1 takes 1, 4 and 7.
                for (qsizetype i = w; i < times.size() && !stop; i += readers) {
                    // A file that would not open still yields a null image per time; skipping them
                    // would leave the caller waiting for `done` forever.
                    QImage image = source ? frame(*source, times[i], stripTolerance, stripFrameSize) : QImage();
                    const std::lock_guard lock(mutex);
                    images[std::size_t(i)] = std::move(image);
                    ++done;
                    finished.notify_one();
                }
            });
        }
        for (int seen = 0; seen < times.size(); ++seen) {
            {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return done > seen; });
            }
            if (isCancelled()) {
                // Workers finish the frame in hand, then quit; the return waits for them.
                stop = true;
                return std::unexpected(Cancelled {});
            }
        }
    }

    QList<TimelineThumbnail> strip;
    strip.reserve(times.size());
    for (int i = 0; i < times.size(); ++i)
        strip.append(TimelineThumbnail {i, times[i], std::move(images[std::size_t(i)])});
    return strip;
}

} // namespace ClipThumbnailService
