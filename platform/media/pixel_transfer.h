#pragma once

#include "platform/media/pixel_buffer.h"

// Copies a picture into another buffer with libyuv, converting BGRA to NV12
// (BT.601 video range) and scaling (bilinear) to the destination's size as
// needed. Pure function of its arguments; safe on any thread, each call
// writes only `destination`.
namespace PixelTransfer {

// Fills `destination` from `source`: BGRA→BGRA, BGRA→NV12 or NV12→NV12, at
// any sizes. False for NV12→BGRA (not needed: screens deliver BGRA) or when
// libyuv refuses the sizes.
bool transfer(const PixelBuffer &source, const PixelBuffer &destination);

} // namespace PixelTransfer
