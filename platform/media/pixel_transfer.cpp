/*
 * Fills one picture from another by choosing a libyuv route from the formats first and the sizes
 * second. Equal sizes take a plain copy or conversion, different sizes a bilinear scale, and BGRA
 * to NV12 at another size goes through a BGRA scratch picture. The helpers rely on transfer()
 * having matched the formats and check none themselves. A const destination still has its pixels
 * written, because constness covers only the handle.
 */
#include "platform/media/pixel_transfer.h"

#include <libyuv.h>

#include <vector>

namespace {

bool sameSize(const PixelBuffer &a, const PixelBuffer &b)
{
    return a.width() == b.width() && a.height() == b.height();
}

bool bgraToBgra(const PixelBuffer &source, const PixelBuffer &destination)
{
    if (sameSize(source, destination))
        return libyuv::ARGBCopy(source.planeData(0), source.bytesPerRow(0), destination.planeData(0), destination.bytesPerRow(0),
                   source.width(), source.height())
            == 0;
    return libyuv::ARGBScale(source.planeData(0), source.bytesPerRow(0), source.width(), source.height(), destination.planeData(0),
               destination.bytesPerRow(0), destination.width(), destination.height(), libyuv::kFilterBilinear)
        == 0;
}

// Takes a bare pointer and stride so that the scratch picture can be passed too. The source must
// already have the destination's size, the only one given to libyuv.
bool bgraToNv12(const std::uint8_t *bgra, int stride, const PixelBuffer &destination)
{
    return libyuv::ARGBToNV12(bgra, stride, destination.planeData(0), destination.bytesPerRow(0), destination.planeData(1),
               destination.bytesPerRow(1), destination.width(), destination.height())
        == 0;
}

bool nv12ToNv12(const PixelBuffer &source, const PixelBuffer &destination)
{
    if (sameSize(source, destination)) {
        libyuv::CopyPlane(source.planeData(0), source.bytesPerRow(0), destination.planeData(0), destination.bytesPerRow(0), source.width(),
            source.height());
        // Widths here are bytes: 1365 pixels give 683 U/V pairs, so 1366 bytes. Copying only 1365
        // would lose the last V value.
        libyuv::CopyPlane(source.planeData(1), source.bytesPerRow(1), destination.planeData(1), destination.bytesPerRow(1),
            (source.width() + 1) / 2 * 2, source.planeHeight(1));
        return true;
    }
    return libyuv::NV12Scale(source.planeData(0), source.bytesPerRow(0), source.planeData(1), source.bytesPerRow(1), source.width(),
               source.height(), destination.planeData(0), destination.bytesPerRow(0), destination.planeData(1), destination.bytesPerRow(1),
               destination.width(), destination.height(), libyuv::kFilterBilinear)
        == 0;
}

} // namespace

namespace PixelTransfer {

bool transfer(const PixelBuffer &source, const PixelBuffer &destination)
{
    if (source.format() == PixelFormat::nv12)
        return destination.format() == PixelFormat::nv12 && nv12ToNv12(source, destination);
    if (destination.format() == PixelFormat::bgra)
        return bgraToBgra(source, destination);
    if (sameSize(source, destination))
        return bgraToNv12(source.planeData(0), source.bytesPerRow(0), destination);
    // Scale in BGRA first, then convert: cheaper than converting the larger
    // picture and scaling both NV12 planes. The scratch picture stays with the
    // thread for the next frame.
    thread_local std::vector<std::uint8_t> scratch;
    // Scratch rows have no padding: a 1280x720 target takes 5120 * 720 = 3686400 bytes. A vector
    // keeps its capacity when it shrinks, so each thread holds on to the largest picture it has
    // scaled.
    const int stride = destination.width() * 4;
    scratch.resize(std::size_t(stride) * std::size_t(destination.height()));
    // A refusal here leaves the destination untouched, since only the scratch picture has been
    // written so far.
    if (libyuv::ARGBScale(source.planeData(0), source.bytesPerRow(0), source.width(), source.height(), scratch.data(), stride,
            destination.width(), destination.height(), libyuv::kFilterBilinear)
        != 0)
        return false;
    return bgraToNv12(scratch.data(), stride, destination);
}

} // namespace PixelTransfer
