#pragma once

#include "platform/screen/screen_error.h"
#include "platform/screen/screen_stream.h"

#include <expected>
#include <memory>

class SerialQueue;

// One capture of a display or window as the capture engine drives it: an
// output and its queue are set, the capture starts, frames flow to the
// output at the configured rate until it stops or ends by itself. The
// application's backend is the X server's ScreenStream; tests put a fake
// behind it (tests/support/fake_capture_backends.h).
//
// Threads: made and given its output on the main thread; startCapture() and
// stopCapture() on the engine's control queue (they may block on a server);
// the output is called on the queue it was added with.
class ScreenSource
{
public:
    // Stops the capture; no output call starts afterwards.
    virtual ~ScreenSource() = default;

    // Where frames and the end go; set once, before startCapture(). The
    // queue must outlive the source's last delivery.
    virtual void addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue) = 0;

    // Starts delivering frames. A failure leaves nothing running.
    virtual std::expected<void, ScreenError> startCapture() = 0;

    // Returns once no frame or end will be delivered any more (deliveries
    // still queued are dropped). Safe to call more than once.
    virtual void stopCapture() = 0;
};
