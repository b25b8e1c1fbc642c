#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

// A picture in memory as the X server hands it out: 4 bytes per pixel,
// B G R X in memory order.
struct BgraView
{
    uint8_t *data = nullptr;
    int stride = 0; // bytes per row
    int width = 0;
    int height = 0;
};

// The pointer as XFixes reports it: premultiplied ARGB words, placed with
// its top-left corner at `origin` in the coordinates of the captured picture.
struct CursorImage
{
    QPoint origin;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Scales a captured picture into the stream's output size, keeping its
// aspect ratio (centred, black bars), and converts it to the output pixel
// format with libyuv. One converter per capture thread: it keeps a scratch
// picture between frames.
class FrameConverter final
{
public:
    // Where a source of this size lands in the output; sides and offsets
    // are even so NV12's half-size chroma lines up.
    static QRect fitRect(QSize source, QSize output);

    // NV12: a full-size Y plane and a half-size interleaved UV plane.
    void toNV12(const BgraView &source, uint8_t *y, int yStride, uint8_t *uv, int uvStride, QSize output);

    // BGRA with opaque alpha.
    void toBGRA(const BgraView &source, uint8_t *destination, int stride, QSize output);

    // Blends the cursor over the picture, clipped to it.
    static void drawCursor(const BgraView &picture, const CursorImage &cursor);

private:
    // The source fitted into an output-sized BGRA scratch picture, or the
    // source itself when it already has the output size.
    BgraView fitted(const BgraView &source, QSize output);

    std::vector<uint8_t> m_scratch;
    QRect m_scratchTarget; // where the scaled picture lands in m_scratch
};
