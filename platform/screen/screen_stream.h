#pragma once

#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"
#include "platform/screen/screen_content_filter.h"
#include "platform/screen/screen_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <thread>

class SerialQueue;

// What a screen stream produces and how fast.
struct ScreenStreamConfiguration
{
    int width = 0; // output size in pixels; even sides for NV12
    int height = 0;
    int framesPerSecond = 60;
    PixelFormat pixelFormat = PixelFormat::nv12;
    bool showsCursor = true;
    // Frames handed to the output and not yet returned from it, at most; a
    // frame due while that many are pending is dropped (and counted).
    int queueDepth = 6;

    bool operator==(const ScreenStreamConfiguration &) const = default;
};

// Receives a screen stream's frames and its end, on the queue it was added
// with (one at a time, in capture order).
class ScreenStreamOutput
{
public:
    virtual ~ScreenStreamOutput() = default;

    // One picture in the configured size and pixel format, stamped with the
    // host clock (HostClock) at the moment it was read. The buffer may be
    // kept; it is never written again. Frame times at which the content
    // did not change give nothing; a picture that stays the same (a static
    // screen, an unmapped window) is given again a few times a second.
    virtual void streamDidOutputFrame(const PixelBuffer &frame, MediaTime presentationTime) = 0;

    // The stream ended by itself (the window closed, the monitor went away,
    // the X connection broke). Called at most once, never after
    // stopCapture() returned.
    virtual void streamDidStop(const ScreenError &error) = 0;
};

// A capture of one display or window at up to a fixed frame rate, on a
// thread of its own ("capture.screen"). At every frame time when the content
// may have changed (X11Grabber::hasChanges) it reads the content, draws the
// cursor when asked, scales it to fit the output size (aspect kept) and
// converts it to the output format; a static screen gives its last picture
// again, stamped with the time, at least every 200 ms. A window mapped and
// not drawn into yet gives nothing (what lay beneath it is no picture of
// it): the stream's first frame is its first drawing. Owned and driven from
// one thread.
class ScreenStream final
{
public:
    ScreenStream(ScreenContentFilter filter, ScreenStreamConfiguration configuration);
    ~ScreenStream(); // stops the capture

    ScreenStream(const ScreenStream &) = delete;
    ScreenStream &operator=(const ScreenStream &) = delete;

    // Where frames go; set before startCapture. The queue must outlive the
    // stream's last delivery (it is drained when destroyed).
    void addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue);

    // Opens the X connection, checks the target and starts the capture
    // thread. Blocks for a few round trips to the X server.
    std::expected<void, ScreenError> startCapture();

    // Ends the capture thread and returns when it has ended; deliveries
    // still queued are dropped. Safe to call more than once, and from the
    // output's queue.
    void stopCapture();

    struct Statistics
    {
        std::uint64_t delivered = 0; // frames handed to the output
        std::uint64_t repeated = 0; // of those, a held picture given again
        std::uint64_t dropped = 0; // frame times skipped because the output was behind
        std::uint64_t missed = 0; // frame times skipped because capture itself was late
        std::uint64_t unchanged = 0; // frame times skipped because the picture had not changed
        std::uint64_t empty = 0; // frame times with nothing to give yet (a window not drawn into, a read that failed)
    };
    Statistics statistics() const;

private:
    struct Shared;

    void run();

    const ScreenContentFilter m_filter;
    const ScreenStreamConfiguration m_configuration;
    std::shared_ptr<ScreenStreamOutput> m_output;
    SerialQueue *m_queue = nullptr;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
