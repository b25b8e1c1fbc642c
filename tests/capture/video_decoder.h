#pragma once

#include "Kelvane/capture/buffered_video_frame.h"

#include <optional>
#include <vector>

// Decodes encoded frames back with libavcodec, so tests check real output.
namespace TestDecoder {

struct Picture
{
    int width = 0;
    int height = 0;
    // Mean of the luma and chroma planes over a centred square of 16 pixels.
    double meanY = 0, meanU = 0, meanV = 0;
};

// Every frame decoded in order, from the first frame's format description
// (its extradata); nothing when a frame fails to decode.
std::optional<std::vector<Picture>> decodeAll(const std::vector<BufferedVideoFrame> &frames);

} // namespace TestDecoder
