#pragma once

#include "Kelvane/base/capture_values.h"
#include "platform/encoder/compression_session.h"
#include "platform/media/media_time.h"

#include <cstdint>

struct EncoderConfiguration;

// What every encoder of the program is asked for, in one place: the live
// capture's real-time session, a trimmed export's best-quality one and a
// compression's bitrate-bound one. All three keep the same keyframe rhythm
// and read a source's frame rate by the same rule.
namespace EncoderConfigurationBuilder {

// A keyframe at least this often in everything we encode. The replay buffer
// keeps this much video beyond the replay length, so a saved clip can start
// on a keyframe before the asked-for moment.
inline constexpr MediaTime keyframeInterval(2, 1);

// The one frame-rate rule for a file's nominal rate (export, compression,
// EncodePlan::fitting): the rate itself within 1...240 frames per second,
// otherwise 60; also for 0, a negative rate or not a number.
double sanitizedFrameRate(double framesPerSecond);

// The live capture's session: real time, no reordering, the average bitrate
// with its rate capped at 1.5 times over 1 s. The frame rate is the
// capture's own, taken as it is: a session refuses one it cannot take.
CompressionSessionConfiguration live(const EncoderConfiguration &configuration);

// A trimmed export's session: H.264 at the best quality the encoder offers,
// `width` × `height` (even sides), for a source of `sourceFrameRate`. Like
// every offline H.264 session, shrunk where the picture at that rate is
// beyond level 5.2 (EncodePlan::withinH264Level).
CompressionSessionConfiguration trimmedExport(int width, int height, double sourceFrameRate);

// A compression's session: `codec` at `bitrate` (bits per second) in
// `width` × `height` (for H.264 within level 5.2), for a source of
// `sourceFrameRate`. A `constantBitRate`
// above 0 holds every second to it (a size target).
CompressionSessionConfiguration compression(
    VideoCodec codec, int width, int height, double sourceFrameRate, std::int64_t bitrate, std::int64_t constantBitRate);

} // namespace EncoderConfigurationBuilder
