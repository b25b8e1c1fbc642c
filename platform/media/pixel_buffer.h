#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct AVFrame;

// Pixel layouts a capture source delivers and the encoder takes.
enum class PixelFormat {
    // One plane, 4 bytes per pixel in memory order B, G, R, A (libyuv "ARGB").
    bgra,
    // Two planes: full-size Y, then interleaved U/V at half width and height.
    // Video range (BT.601 limited), as libyuv's ARGBToNV12 produces.
    nv12,
};

// One picture in memory: a reference to a libav frame (AVFrame) with its
// planes. Copies share the same pixels (like a retained CVPixelBuffer); the
// memory lives until the last copy is gone. Not synchronised: one thread
// writes the pixels, then hands the buffer on; readers on other threads only
// read afterwards.
class PixelBuffer final
{
public:
    // A buffer with freshly allocated, uninitialised planes; rows aligned for
    // SIMD. Nothing for a size that is not positive or when memory runs out.
    static std::optional<PixelBuffer> allocate(int width, int height, PixelFormat format);

    // A buffer over a new reference to an existing BGRA or NV12 frame; nothing
    // for another pixel format or a frame without data.
    static std::optional<PixelBuffer> fromFrame(const AVFrame *frame);

    int width() const;
    int height() const;
    PixelFormat format() const;
    // 1 for BGRA, 2 for NV12.
    int planeCount() const;
    // Plane 0 is BGRA or Y, plane 1 is NV12's UV; null for a plane that does not exist.
    std::uint8_t *planeData(int plane) const;
    int bytesPerRow(int plane) const;
    // Rows of a plane: height for plane 0, (height + 1) / 2 for NV12's UV.
    int planeHeight(int plane) const;

    // The frame itself, for the platform layer (encoders, converters).
    const AVFrame *frame() const { return m_frame.get(); }

private:
    friend class PixelBufferPool;
    explicit PixelBuffer(std::shared_ptr<AVFrame> frame);

    std::shared_ptr<AVFrame> m_frame;
};

// Recycles the memory of pixel buffers of one size and format, so a capture
// running at 60 frames per second does not allocate (and page-fault) a new
// picture each frame. A buffer returns its memory to the pool when its last
// copy is gone, also after the pool itself is destroyed. makeBuffer may be
// called from any thread.
//
// A pool made with limits hands out at most `maximumBuffers` buffers at once
// and keeps at most `idleBuffers` unused ones: a burst of pictures in flight
// (a stalled encoder) then costs its memory only while it lasts, and never
// more than the cap. Its memory is mapped for it, so what it lets go goes
// back to the system.
class PixelBufferPool final
{
public:
    struct Limits
    {
        std::size_t maximumBuffers = 0;
        std::size_t idleBuffers = 0;
    };

    // No limits: every buffer made is kept for reuse.
    PixelBufferPool(int width, int height, PixelFormat format);
    PixelBufferPool(int width, int height, PixelFormat format, Limits limits);
    ~PixelBufferPool();

    PixelBufferPool(const PixelBufferPool &) = delete;
    PixelBufferPool &operator=(const PixelBufferPool &) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }

    // A buffer with uninitialised planes; nothing for a size that is not
    // positive, when the cap is reached or when memory runs out.
    std::optional<PixelBuffer> makeBuffer();

    // Buffers of a limited pool: handed out and not yet back, and kept unused.
    std::size_t buffersInUse() const;
    std::size_t idleBuffers() const;

private:
    struct Pool;

    int m_width;
    int m_height;
    PixelFormat m_format;
    std::unique_ptr<Pool> m_pool;
    struct LimitedPool;
    std::shared_ptr<LimitedPool> m_limited;
};
