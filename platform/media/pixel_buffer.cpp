/*
 * Turns a size and a format into picture memory: a layout gives strides and total bytes, one block
 * of that many bytes becomes an AVBuffer, and an AVFrame over it becomes the shared handle inside
 * PixelBuffer. Blocks come from plain libav allocation, from libav's own pool, or, for a pool with
 * limits, from a mutex-guarded free list of mapped memory. Dropping the last reference to a pooled
 * block sends it back to its pool. A PixelBufferPool sets up at most one of the two pool kinds,
 * and neither for a refused size, so makeBuffer then gives nothing.
 */
#include "platform/media/pixel_buffer.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <sys/mman.h>

#include <mutex>
#include <vector>

namespace {

constexpr int rowAlignment = 64;
// Far beyond any screen; keeps every size computation inside int.
constexpr int maximumSide = 16384;

// Rounds up to the next multiple of rowAlignment: 7680 stays 7680, while 5464 (1366 BGRA pixels)
// becomes 5504.
int alignRow(int bytes)
{
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
}

// Plane sizes of one picture laid out in a single block.
struct Layout
{
    int stride[2] = {0, 0};
    int rows[2] = {0, 0};
    std::size_t size = 0;
};

std::optional<Layout> layoutFor(int width, int height, PixelFormat format)
{
    // Checked before any arithmetic: at 16384 each way a BGRA row is 65536 bytes and the picture 1
    // GiB, which still fits an int.
    if (width <= 0 || height <= 0 || width > maximumSide || height > maximumSide)
        return std::nullopt;
    Layout layout;
    if (format == PixelFormat::bgra) {
        layout.stride[0] = alignRow(width * 4);
        layout.rows[0] = height;
    } else {
        layout.stride[0] = alignRow(width);
        layout.rows[0] = height;
        // An odd last column still needs a whole U/V pair: a width of 1365 gives 683 pairs, so
        // 1366 bytes, aligned to 1408.
        layout.stride[1] = alignRow((width + 1) / 2 * 2);
        layout.rows[1] = (height + 1) / 2;
    }
    // For BGRA the second product is 0, because plane 1 keeps its defaults. NV12 at 1920x1080
    // gives 1920 * 1080 + 1920 * 540 = 3110400 bytes.
    layout.size = std::size_t(layout.stride[0]) * std::size_t(layout.rows[0]) + std::size_t(layout.stride[1]) * std::size_t(layout.rows[1]);
    return layout;
}

AVPixelFormat libavFormat(PixelFormat format)
{
    return format == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
}

// A frame over `buffer` (taken over) with the planes of `layout`.
std::shared_ptr<AVFrame> frameOver(AVBufferRef *buffer, const Layout &layout, int width, int height, PixelFormat format)
{
    // A failed allocation or a reached cap arrives here as null, so callers pass the result of
    // their allocation straight in.
    if (!buffer)
        return nullptr;
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), LibavHandles::FrameDeleter());
    if (!frame) {
        // The buffer belongs to this function from the start, so it must be given back here; a
        // pooled block returns to its pool this way.
        av_buffer_unref(&buffer);
        return nullptr;
    }
    // From here the frame owns the reference and drops it when freed. Both planes lie in this one
    // block, so buf[0] alone keeps them alive.
    frame->buf[0] = buffer;
    frame->width = width;
    frame->height = height;
    frame->format = libavFormat(format);
    frame->data[0] = buffer->data;
    frame->linesize[0] = layout.stride[0];
    if (format == PixelFormat::nv12) {
        // The U/V plane begins right after the last Y row, its padding included.
        frame->data[1] = buffer->data + std::size_t(layout.stride[0]) * std::size_t(layout.rows[0]);
        frame->linesize[1] = layout.stride[1];
    }
    return frame;
}

} // namespace

PixelBuffer::PixelBuffer(std::shared_ptr<AVFrame> frame)
    : m_frame(std::move(frame))
{ }

std::optional<PixelBuffer> PixelBuffer::allocate(int width, int height, PixelFormat format)
{
    const auto layout = layoutFor(width, height, format);
    if (!layout)
        return std::nullopt;
    auto frame = frameOver(av_buffer_alloc(layout->size), *layout, width, height, format);
    if (!frame)
        return std::nullopt;
    return PixelBuffer(std::move(frame));
}

std::optional<PixelBuffer> PixelBuffer::fromFrame(const AVFrame *source)
{
    // format() takes everything that is not BGRA for NV12, so other formats have to be stopped
    // here.
    if (!source || !source->data[0] || (source->format != AV_PIX_FMT_BGRA && source->format != AV_PIX_FMT_NV12))
        return std::nullopt;
    if (source->format == AV_PIX_FMT_NV12 && !source->data[1])
        return std::nullopt;
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), LibavHandles::FrameDeleter());
    if (!frame || av_frame_ref(frame.get(), source) < 0)
        return std::nullopt;
    return PixelBuffer(std::move(frame));
}

int PixelBuffer::width() const
{
    return m_frame->width;
}

int PixelBuffer::height() const
{
    return m_frame->height;
}

PixelFormat PixelBuffer::format() const
{
    return m_frame->format == AV_PIX_FMT_BGRA ? PixelFormat::bgra : PixelFormat::nv12;
}

int PixelBuffer::planeCount() const
{
    return format() == PixelFormat::bgra ? 1 : 2;
}

std::uint8_t *PixelBuffer::planeData(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_frame->data[plane] : nullptr;
}

int PixelBuffer::bytesPerRow(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_frame->linesize[plane] : 0;
}

int PixelBuffer::planeHeight(int plane) const
{
    if (plane == 0)
        return height();
    return plane == 1 && format() == PixelFormat::nv12 ? (height() + 1) / 2 : 0;
}

// ---- PixelBufferPool ----

struct PixelBufferPool::Pool
{
    struct Deleter
    {
        // Uninit only marks the pool for release; libav frees it when the last buffer taken from
        // it is back, so pictures may outlive the pool object.
        void operator()(AVBufferPool *pool) const { av_buffer_pool_uninit(&pool); }
    };

    Layout layout;
    std::unique_ptr<AVBufferPool, Deleter> buffers;
};

// The free list of a limited pool, shared with the buffers it handed out.
struct PixelBufferPool::LimitedPool
{
    LimitedPool(const Layout &layout, Limits limits)
        : layout(layout)
        , limits(limits)
    { }

    // Each handed-out buffer holds a shared pointer to the pool, so this runs only when none is
    // left and the idle blocks are all there is to unmap.
    ~LimitedPool()
    {
        for (void *memory : idle)
            munmap(memory, layout.size);
    }

    // The AVBuffer's free callback: the memory is kept for reuse or unmapped.
    static void release(void *opaque, std::uint8_t *data)
    {
        // Takes over the heap copy of the shared pointer made in take(). It keeps the pool alive
        // through this call even if the PixelBufferPool is gone, and it outlives the lock below,
        // so the mutex is unlocked before the pool can be destroyed.
        const std::unique_ptr<std::shared_ptr<LimitedPool>> owner(static_cast<std::shared_ptr<LimitedPool> *>(opaque));
        LimitedPool &pool = **owner;
        {
            std::lock_guard lock(pool.mutex);
            --pool.inUse;
            if (pool.idle.size() < pool.limits.idleBuffers) {
                pool.idle.push_back(data);
                return;
            }
        }
        // Reached when the idle list is full, or at once with idleBuffers at 0. The system call is
        // made outside the lock so that other threads need not wait for it.
        munmap(data, pool.layout.size);
    }

    static AVBufferRef *take(const std::shared_ptr<LimitedPool> &self)
    {
        void *memory = nullptr;
        {
            std::lock_guard lock(self->mutex);
            // A maximum of 0 means no cap. The check and the count share one locked section, and
            // the count goes up before the memory exists, so two threads cannot both take the last
            // place.
            if (self->limits.maximumBuffers > 0 && self->inUse >= self->limits.maximumBuffers)
                return nullptr;
            if (!self->idle.empty()) {
                memory = self->idle.back();
                self->idle.pop_back();
            }
            ++self->inUse;
        }
        if (!memory) {
            memory = mmap(nullptr, self->layout.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // MAP_FAILED is not null, so it is turned into null for the checks below.
            if (memory == MAP_FAILED)
                memory = nullptr;
        }
        // This heap copy travels as the callback's opaque value and keeps the pool alive for as
        // long as the buffer exists.
        auto owner = memory ? std::make_unique<std::shared_ptr<LimitedPool>>(self) : nullptr;
        AVBufferRef *buffer
            = owner ? av_buffer_create(static_cast<std::uint8_t *>(memory), self->layout.size, release, owner.get(), 0) : nullptr;
        if (buffer) {
            owner.release(); // the buffer's free callback takes it
            return buffer;
        }
        // A failure undoes both steps: the block is unmapped, even one from the idle list, and the
        // count goes down again. Without that, each failed attempt would use up a place under the
        // cap for good.
        if (memory)
            munmap(memory, self->layout.size);
        std::lock_guard lock(self->mutex);
        --self->inUse;
        return nullptr;
    }

    const Layout layout;
    const Limits limits;
    mutable std::mutex mutex;
    std::size_t inUse = 0; // guarded by mutex
    std::vector<void *> idle; // guarded by mutex
};

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format, Limits limits)
    : m_width(width)
    , m_height(height)
    , m_format(format)
{
    // A refused size leaves m_limited empty, and the counters then report 0.
    if (const auto layout = layoutFor(width, height, format))
        m_limited = std::make_shared<LimitedPool>(*layout, limits);
}

std::size_t PixelBufferPool::buffersInUse() const
{
    if (!m_limited)
        return 0;
    std::lock_guard lock(m_limited->mutex);
    return m_limited->inUse;
}

std::size_t PixelBufferPool::idleBuffers() const
{
    if (!m_limited)
        return 0;
    std::lock_guard lock(m_limited->mutex);
    return m_limited->idle.size();
}

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format)
    : m_width(width)
    , m_height(height)
    , m_format(format)
{
    if (const auto layout = layoutFor(width, height, format)) {
        m_pool = std::make_unique<Pool>();
        m_pool->layout = *layout;
        // With a null allocator the pool uses av_buffer_alloc. If the pool cannot be made, buffers
        // stays null and makeBuffer checks for that.
        m_pool->buffers.reset(av_buffer_pool_init(layout->size, nullptr));
    }
}

// Defaulted here because unique_ptr needs the complete Pool to delete it, and the header only
// declares the type.
PixelBufferPool::~PixelBufferPool() = default;

std::optional<PixelBuffer> PixelBufferPool::makeBuffer()
{
    if (m_limited) {
        auto frame = frameOver(LimitedPool::take(m_limited), m_limited->layout, m_width, m_height, m_format);
        if (!frame)
            return std::nullopt;
        return PixelBuffer(std::move(frame));
    }
    if (!m_pool || !m_pool->buffers)
        return std::nullopt;
    auto frame = frameOver(av_buffer_pool_get(m_pool->buffers.get()), m_pool->layout, m_width, m_height, m_format);
    if (!frame)
        return std::nullopt;
    return PixelBuffer(std::move(frame));
}
