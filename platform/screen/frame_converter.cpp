/*
 * Brings a captured picture to the output size and pixel format. Both conversions first go through
 * `fitted`, which hands back the source untouched when the sizes match and otherwise scales it
 * into the scratch picture kept between calls. `drawCursor` is separate and writes into the
 * picture it is given, in that picture's coordinates, so a cursor drawn before conversion is
 * scaled along with the rest.
 */
#include "platform/screen/frame_converter.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

QRect FrameConverter::fitRect(QSize source, QSize output)
{
    if (source.isEmpty() || output.isEmpty())
        return {};
    if (source == output)
        return QRect(QPoint(0, 0), output);
    // The smaller ratio makes both sides fit. For 1000x700 into 1280x720 it is about 1.0286: the
    // width 1028.57 rounds to 1029 and then down to the even 1028, the height is 720, and the left
    // offset is (1280 - 1028) / 2 = 126.
    const double scale = std::min(double(output.width()) / source.width(), double(output.height()) / source.height());
    const auto even = [](double value, int limit) { return std::clamp(int(std::lround(value)) & ~1, 2, limit); };
    const int width = even(source.width() * scale, output.width());
    const int height = even(source.height() * scale, output.height());
    return QRect(((output.width() - width) / 2) & ~1, ((output.height() - height) / 2) & ~1, width, height);
}

BgraView FrameConverter::fitted(const BgraView &source, QSize output)
{
    if (source.width == output.width() && source.height == output.height())
        return source;
    const QRect target = fitRect(QSize(source.width, source.height), output);
    const int stride = output.width() * 4;
    const std::size_t bytes = std::size_t(stride) * std::size_t(output.height());
    // The bars stay black between frames: only a new placement clears them.
    if (m_scratch.size() != bytes || target != m_scratchTarget) {
        m_scratch.assign(bytes, 0);
        m_scratchTarget = target;
    }
    libyuv::ARGBScale(source.data, source.stride, source.width, source.height, m_scratch.data() + target.y() * stride + target.x() * 4,
        stride, target.width(), target.height(), libyuv::kFilterBilinear);
    // The view points into `m_scratch`, so it holds only until the next call that scales.
    return BgraView {m_scratch.data(), stride, output.width(), output.height()};
}

void FrameConverter::toNV12(const BgraView &source, uint8_t *y, int yStride, uint8_t *uv, int uvStride, QSize output)
{
    const BgraView picture = fitted(source, output);
    libyuv::ARGBToNV12(picture.data, picture.stride, y, yStride, uv, uvStride, output.width(), output.height());
}

void FrameConverter::toBGRA(const BgraView &source, uint8_t *destination, int stride, QSize output)
{
    const BgraView picture = fitted(source, output);
    for (int row = 0; row < output.height(); ++row) {
        const auto *in = reinterpret_cast<const uint32_t *>(picture.data + std::ptrdiff_t(row) * picture.stride);
        auto *out = reinterpret_cast<uint32_t *>(destination + std::ptrdiff_t(row) * stride);
        // X leaves the fourth byte of a depth-24 pixel undefined.
        for (int x = 0; x < output.width(); ++x)
            out[x] = in[x] | 0xff000000u;
    }
}

void FrameConverter::drawCursor(const BgraView &picture, const CursorImage &cursor)
{
    const int left = std::max(0, cursor.origin.x());
    const int top = std::max(0, cursor.origin.y());
    const int right = std::min(picture.width, cursor.origin.x() + cursor.width);
    const int bottom = std::min(picture.height, cursor.origin.y() + cursor.height);
    // The loop indexes by the cursor's stated size, so a shorter pixel list is refused before
    // anything is read.
    if (cursor.pixels.size() < std::size_t(cursor.width) * std::size_t(cursor.height))
        return;
    for (int y = top; y < bottom; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(picture.data + std::ptrdiff_t(y) * picture.stride);
        // Shifted by the origin so that `pointer[x]` takes the picture's column: with the origin
        // at x = -3, drawing starts at column 0 with the cursor's fourth pixel.
        const uint32_t *pointer = cursor.pixels.data() + std::ptrdiff_t(y - cursor.origin.y()) * cursor.width - cursor.origin.x();
        for (int x = left; x < right; ++x) {
            const uint32_t source = pointer[x];
            const uint32_t alpha = source >> 24;
            if (alpha == 0)
                continue;
            const uint32_t inverse = 255 - alpha;
            const uint32_t under = row[x];
            uint32_t blended = 0xff000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                // The cursor's colour is already multiplied by its alpha, so only the picture is
                // weighted; 127 rounds the division to nearest. Alpha 128 with colour 100 over 200
                // gives 100 + (200 * 127 + 127) / 255 = 200. The cap at 255 keeps an overflow out
                // of the next channel.
                const uint32_t value = ((source >> shift) & 0xff) + (((under >> shift) & 0xff) * inverse + 127) / 255;
                blended |= std::min<uint32_t>(value, 255) << shift;
            }
            row[x] = blended;
        }
    }
}
