/*
 * Tests pixel buffers, which are handles to shared picture memory, and the pools that recycle that
 * memory. Buffers come from direct allocation, from wrapping a libav frame or from a pool, and
 * their copies refer to the same pixels. A pool takes memory back when the last copy of a buffer
 * goes, yet buffers may outlive their pool. The tests follow this through plane addresses, the
 * pool's counters and queries for whether a page is still mapped, so scopes and release order are
 * part of what is tested.
 */
#include "platform/media/pixel_buffer.h"

#include "platform/media/libav_handles.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

TEST(PixelBuffer, AllocatesAlignedPlanesForEachFormat)
{
    struct Case
    {
        int width, height;
        PixelFormat format;
        int planes;
        // Bytes that the visible pixels of a row need. The real row may be longer because of
        // alignment, hence the lower bound in the check.
        int minimumRow[2];
        int rows[2];
    };
    // For 641 x 361 in NV12, chroma is 321 pairs of bytes by 181 rows, so its row needs 642 bytes,
    // one more than luma. Rounded to a multiple of 64, that makes at least 704.
    const Case cases[] = {
        {1920, 1080, PixelFormat::bgra, 1, {7680, 0}, {1080, 0}},
        {1920, 1080, PixelFormat::nv12, 2, {1920, 1920}, {1080, 540}},
        {641, 361, PixelFormat::nv12, 2, {641, 642}, {361, 181}}, // odd sides round chroma up
        {1, 1, PixelFormat::bgra, 1, {4, 0}, {1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const auto buffer = PixelBuffer::allocate(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width(), c.width);
        EXPECT_EQ(buffer->height(), c.height);
        EXPECT_EQ(buffer->format(), c.format);
        EXPECT_EQ(buffer->planeCount(), c.planes);
        for (int plane = 0; plane < c.planes; ++plane) {
            EXPECT_GE(buffer->bytesPerRow(plane), c.minimumRow[plane]);
            EXPECT_EQ(buffer->bytesPerRow(plane) % 64, 0);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->planeData(plane)) % 16, 0u);
            EXPECT_EQ(buffer->planeHeight(plane), c.rows[plane]);
            // The whole plane is writable (ASan catches an overrun).
            std::memset(buffer->planeData(plane), 0x7f, std::size_t(buffer->bytesPerRow(plane)) * std::size_t(c.rows[plane]));
        }
        EXPECT_EQ(buffer->planeData(c.planes), nullptr);
    }
    EXPECT_FALSE(PixelBuffer::allocate(0, 10, PixelFormat::bgra));
    EXPECT_FALSE(PixelBuffer::allocate(10, -1, PixelFormat::nv12));
    // Both sides are positive, but the picture would take 40 billion bytes; sizes like this are
    // refused, not wrapped.
    EXPECT_FALSE(PixelBuffer::allocate(100000, 100000, PixelFormat::bgra));
}

TEST(PixelBuffer, CopiesShareThePixels)
{
    auto buffer = PixelBuffer::allocate(4, 4, PixelFormat::bgra);
    const PixelBuffer copy = *buffer;
    buffer->planeData(0)[0] = 42;
    EXPECT_EQ(copy.planeData(0)[0], 42);
}

TEST(PixelBuffer, WrapsOnlyBgraOrNv12Frames)
{
    LibavHandles::Frame frame(av_frame_alloc());
    frame->width = 16;
    frame->height = 8;
    // A format with the two chroma channels in separate planes, unlike NV12, so it fits neither
    // supported layout.
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    EXPECT_FALSE(PixelBuffer::fromFrame(frame.get()));

    // Unreferencing also resets the frame's size and format, so all three fields have to be set
    // again before new memory is requested.
    av_frame_unref(frame.get());
    frame->width = 16;
    frame->height = 8;
    frame->format = AV_PIX_FMT_NV12;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const auto wrapped = PixelBuffer::fromFrame(frame.get());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->format(), PixelFormat::nv12);
    // The same address as the frame's own chroma plane: the pixels are wrapped, not copied.
    EXPECT_EQ(wrapped->planeData(1), frame->data[1]);
    EXPECT_FALSE(PixelBuffer::fromFrame(nullptr));
}

TEST(PixelBufferPool, RecyclesMemoryAndOutlivesItsBuffers)
{
    // Declared outside the pool's scope so that it is still alive after the pool has been
    // destroyed.
    std::optional<PixelBuffer> survivor;
    {
        PixelBufferPool pool(1280, 720, PixelFormat::nv12);
        const std::uint8_t *first = nullptr;
        {
            const auto buffer = pool.makeBuffer();
            ASSERT_TRUE(buffer);
            EXPECT_EQ(buffer->planeHeight(1), 360);
            // Only the address is kept. The buffer itself ends with this inner scope, which
            // returns its memory to the pool.
            first = buffer->planeData(0);
        }
        const auto again = pool.makeBuffer();
        EXPECT_EQ(again->planeData(0), first); // the released block came back
        // `again` still holds the recycled block, so this request has to get different memory.
        survivor = pool.makeBuffer();
        EXPECT_NE(survivor->planeData(0), first);
    }
    // The pool is gone; the buffer's memory is still valid (ASan checks).
    std::memset(survivor->planeData(1), 1, std::size_t(survivor->bytesPerRow(1)) * 360);

    // Constructing a pool with impossible dimensions is allowed; the failure shows when a buffer
    // is requested.
    PixelBufferPool invalid(0, 0, PixelFormat::bgra);
    EXPECT_FALSE(invalid.makeBuffer());
}

namespace {

bool isMapped(const void *address)
{
    unsigned char resident = 0;
    // The address goes to mincore as it is, so it must be page-aligned: for any other address the
    // call fails and the result reads as unmapped.
    return mincore(const_cast<void *>(address), std::size_t(sysconf(_SC_PAGESIZE)), &resident) == 0;
}

} // namespace

TEST(PixelBufferPool, ALimitedPoolCapsBuffersInUseAndLetsGoOfIdleOnesBeyondItsKeep)
{
    std::optional<PixelBuffer> survivor;
    const std::uint8_t *survivorPixels = nullptr;
    {
        // At most four buffers may be in use at once, and at most one released buffer is kept for
        // reuse.
        PixelBufferPool pool(1920, 1080, PixelFormat::nv12, {.maximumBuffers = 4, .idleBuffers = 1});
        std::vector<PixelBuffer> burst;
        for (int i = 0; i < 4; ++i) {
            auto buffer = pool.makeBuffer();
            ASSERT_TRUE(buffer);
            std::memset(buffer->planeData(0), i, 1920); // touched, as a picture would be
            burst.push_back(*buffer);
        }
        EXPECT_FALSE(pool.makeBuffer()); // the cap: a picture dropped, not a fifth buffer
        EXPECT_EQ(pool.buffersInUse(), 4u);

        const PixelBuffer copy = burst[0]; // copies share one buffer, in use until the last goes
        // Plain addresses do not count as use, so they can be examined after the buffers are
        // released.
        std::vector<const std::uint8_t *> pixels;
        for (const PixelBuffer &buffer : burst)
            pixels.push_back(buffer.planeData(0));
        // Releases three of the four buffers; `copy` still holds the first. That leaves one in
        // use, one idle and two given up.
        burst.clear();
        EXPECT_EQ(pool.buffersInUse(), 1u);
        EXPECT_EQ(pool.idleBuffers(), 1u);
        // One of the three that came back is kept; the other two are unmapped.
        const int mapped = int(std::count_if(pixels.begin() + 1, pixels.end(), isMapped));
        EXPECT_EQ(mapped, 1);
        EXPECT_TRUE(isMapped(pixels[0]));

        const auto reused = pool.makeBuffer();
        ASSERT_TRUE(reused);
        // Which of the three was kept is left open; it only has to be one of them, not newly
        // mapped memory.
        EXPECT_TRUE(std::find(pixels.begin() + 1, pixels.end(), reused->planeData(0)) != pixels.end()); // the kept one
        EXPECT_EQ(pool.idleBuffers(), 0u);
        // Takes a further reference to the first buffer, the only one left when `copy`, `reused`
        // and the pool end with this scope.
        survivor = copy;
        survivorPixels = copy.planeData(0);
    }
    // The pool is gone: its buffers stay valid and are unmapped with their last copy.
    std::memset(survivor->planeData(1), 1, std::size_t(survivor->bytesPerRow(1)) * 540);
    EXPECT_TRUE(isMapped(survivorPixels));
    // Drops the last reference. survivorPixels is afterwards used only as an address to query,
    // never read through.
    survivor.reset();
    EXPECT_FALSE(isMapped(survivorPixels));
}
