#include "platform/screen/screen_stream.h"

#include "platform/core/serial_queue.h"
#include "platform/media/host_clock.h"
#include "platform/screen/frame_converter.h"
#include "platform/screen/x11_grabber.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// A screen that does not change still gives a frame this often (its last
// picture again): the encoder's keyframe-by-time then still comes at most
// this much late, a clip ends at most this much before the moment it was
// saved, and the buffer's length grows in steps this small. Five frames a
// second of an unchanged picture cost next to nothing to encode.
constexpr auto maximumGap = std::chrono::milliseconds(200);

} // namespace

// State the capture thread and queued deliveries share; deliveries may run
// after the stream object is gone, so they hold this, never the stream.
struct ScreenStream::Shared
{
    std::atomic<bool> delivering {true}; // false once stopCapture began
    std::atomic<int> inFlight {0};
    std::atomic<std::uint64_t> delivered {0};
    std::atomic<std::uint64_t> repeated {0};
    std::atomic<std::uint64_t> dropped {0};
    std::atomic<std::uint64_t> missed {0};
    std::atomic<std::uint64_t> unchanged {0};
    std::atomic<std::uint64_t> empty {0};

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false; // guarded by mutex

    std::unique_ptr<X11Grabber> grabber; // handed to the capture thread at start
};

ScreenStream::ScreenStream(ScreenContentFilter filter, ScreenStreamConfiguration configuration)
    : m_filter(filter)
    , m_configuration(configuration)
    , m_shared(std::make_shared<Shared>())
{ }

ScreenStream::~ScreenStream()
{
    stopCapture();
}

void ScreenStream::addStreamOutput(std::shared_ptr<ScreenStreamOutput> output, SerialQueue &queue)
{
    m_output = std::move(output);
    m_queue = &queue;
}

std::expected<void, ScreenError> ScreenStream::startCapture()
{
    const auto invalid
        = [](const char *why) { return std::unexpected(ScreenError(ScreenError::Code::invalidConfiguration, QString::fromLatin1(why))); };
    const ScreenStreamConfiguration &c = m_configuration;
    if (m_thread.joinable())
        return invalid("the stream is already running");
    if (!m_output || !m_queue)
        return invalid("no stream output");
    if (c.width <= 0 || c.height <= 0 || c.width > 16384 || c.height > 16384)
        return invalid("output size");
    if (c.pixelFormat == PixelFormat::nv12 && (c.width % 2 || c.height % 2))
        return invalid("NV12 needs even sides");
    if (c.framesPerSecond < 1 || c.framesPerSecond > 240)
        return invalid("frame rate");
    if (c.queueDepth < 1)
        return invalid("queue depth");

    auto grabber = X11Grabber::open(m_filter, c.showsCursor);
    if (!grabber)
        return std::unexpected(grabber.error());
    m_shared->grabber = std::move(*grabber);
    m_thread = std::thread([this] { run(); });
    return {};
}

void ScreenStream::stopCapture()
{
    m_shared->delivering = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_shared->grabber.reset();
}

ScreenStream::Statistics ScreenStream::statistics() const
{
    return Statistics {m_shared->delivered, m_shared->repeated, m_shared->dropped, m_shared->missed, m_shared->unchanged, m_shared->empty};
}

void ScreenStream::run()
{
    pthread_setname_np(pthread_self(), "capture.screen");
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the host clock
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<ScreenStreamOutput> output = m_output;
    SerialQueue &queue = *m_queue;
    const QSize outputSize(m_configuration.width, m_configuration.height);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / m_configuration.framesPerSecond);

    // Pictures waiting here, the one converted and the last one kept; a stalled
    // encoder drops pictures rather than growing the pool.
    const auto bufferCap = std::size_t(m_configuration.queueDepth) + 2;
    PixelBufferPool pool(m_configuration.width, m_configuration.height, m_configuration.pixelFormat, {bufferCap, 2});
    FrameConverter converter;
    std::optional<PixelBuffer> last;
    Clock::time_point lastDelivered;
    // A change was read but never delivered (no buffer for it): read it again
    // at the next frame time, as the grab already took its damage.
    bool unseen = false;

    auto due = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            if (shared->wake.wait_until(lock, due, [&] { return shared->stopping; }))
                return;
        }
        const MediaTime presentationTime = HostClock::now();

        // Frame times that passed while the last frame was made are skipped,
        // not caught up: pictures come at most at the configured rate.
        due += period;
        if (const auto now = Clock::now(); now > due) {
            const auto late = (now - due) / period + 1;
            shared->missed += std::uint64_t(late);
            due += late * period;
        }

        const auto stop = [&](const ScreenError &error) {
            queue.async([shared, output, error] {
                if (shared->delivering)
                    output->streamDidStop(error);
            });
        };
        // An unchanged picture is neither read nor converted again; it is
        // given again only once the gap is over. Without a picture yet (a
        // window not drawn into) there is nothing to give until it changes.
        const auto changes = shared->grabber->hasChanges();
        if (!changes)
            return stop(changes.error());
        const bool changed = *changes || unseen;
        const bool gapOver = Clock::now() - lastDelivered >= maximumGap;
        if (!changed && (!last || !gapOver)) {
            ++shared->unchanged;
            continue;
        }
        // Behind: nothing is read, so a change stays pending for the next frame time.
        if (shared->inFlight >= m_configuration.queueDepth) {
            ++shared->dropped;
            continue;
        }
        std::expected<X11Grabber::Picture, ScreenError> picture = X11Grabber::Picture {{}, false};
        if (changed || !last)
            picture = shared->grabber->grab();
        if (!picture)
            return stop(picture.error());

        std::optional<PixelBuffer> frame;
        if (picture->isFresh) {
            frame = pool.makeBuffer();
            if (!frame) {
                ++shared->dropped;
                unseen = true;
                continue;
            }
            unseen = false;
            if (frame->format() == PixelFormat::nv12)
                converter.toNV12(
                    picture->view, frame->planeData(0), frame->bytesPerRow(0), frame->planeData(1), frame->bytesPerRow(1), outputSize);
            else
                converter.toBGRA(picture->view, frame->planeData(0), frame->bytesPerRow(0), outputSize);
            last = frame;
        } else if (last) {
            frame = last;
            ++shared->repeated;
        } else {
            ++shared->empty; // nothing seen yet
            continue;
        }

        ++shared->inFlight;
        ++shared->delivered;
        lastDelivered = Clock::now();
        queue.async([shared, output, buffer = std::move(*frame), presentationTime] {
            if (shared->delivering)
                output->streamDidOutputFrame(buffer, presentationTime);
            --shared->inFlight;
        });
    }
}
