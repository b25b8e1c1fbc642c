#pragma once

#include "platform/media/encoded_sample.h"
#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A real-time video compression session: pictures in, encoded samples out on
// the session's own output thread. The interface the capture pipeline's
// encoder drives; the libav backend below is the one for this platform, and
// tests put a fake behind it to force faults.
//
// Statuses are libav error numbers (negative; 0 is success).

enum class CompressionCodec { h264, hevc };

// What the session is asked for. Each field is one property of the session;
// a backend applies what it can and reports the rest as rejected.
struct CompressionProperties
{
    enum class Profile { h264HighAutoLevel, hevcMainAutoLevel };

    // Encode as fast as frames arrive (a real-time configuration). False
    // lets the encoder take its time for quality, and allows software HEVC;
    // every picture is then encoded at its own time, however close to the
    // one before (a file's variable frame times).
    bool realTime = true;
    // False: no B-frames, samples come out in presentation order.
    bool allowFrameReordering = false;
    // Target average, bits per second. Not needed when `quality` is set.
    std::int64_t averageBitRate = 0;
    // Above 0: no second carries more than this many bits, so the output
    // stays within a size computed from it. Bits per second.
    std::int64_t constantBitRate = 0;
    // 0...1 when set: encode for a constant quality instead of a bitrate;
    // 1 is the best the encoder offers short of lossless.
    std::optional<double> quality;
    // Frames per second the session should expect.
    int expectedFrameRate = 0;
    // At most `dataRateLimitBytes` bytes within any `dataRateLimitSeconds` seconds.
    double dataRateLimitBytes = 0;
    double dataRateLimitSeconds = 0;
    // A keyframe at least every this many frames and every this many seconds.
    int maxKeyFrameInterval = 0;
    double maxKeyFrameIntervalDuration = 0;
    Profile profile = Profile::h264HighAutoLevel;
};

struct CompressionSessionConfiguration
{
    CompressionCodec codec = CompressionCodec::h264;
    int width = 0;
    int height = 0;
    CompressionProperties properties;
};

// A property the backend could not apply, by its name, with the status.
struct RejectedProperty
{
    std::string name;
    int status = 0;
};

class CompressionSession
{
public:
    // Status returned by encode() once the session has been invalidated.
    static constexpr int invalidSessionStatus = -ESHUTDOWN;

    // Called on the session's output thread, in presentation order:
    // (0, sample) for each encoded sample; (status < 0, none) when encoding
    // failed; (0, none) for a frame the encoder dropped.
    using OutputHandler = std::function<void(int status, std::optional<EncodedSample> sample)>;

    virtual ~CompressionSession() = default;

    // Whether a hardware encoder runs this session. Constant.
    virtual bool isHardwareAccelerated() const = 0;
    // The encoder's name ("libx264", "h264_vaapi", ...). Constant.
    virtual std::string encoderName() const = 0;
    // Properties the encoder did not take, in the order they were asked for. Constant.
    virtual std::vector<RejectedProperty> rejectedProperties() const = 0;
    // The format every sample of this session carries, known once the
    // encoder is open, so a file can be started before the first sample.
    // None when the backend cannot tell before then. Constant.
    virtual std::optional<VideoFormatDescription> formatDescription() const { return std::nullopt; }

    // Submits one picture (BGRA or NV12, any size: it is converted to the
    // session's size and format) with its presentation time and duration on
    // the capture timeline. Returns at once; the encoded sample reaches the
    // output handler later. 0 when accepted (or dropped because the encoder
    // is behind), invalidSessionStatus after invalidate(), another negative
    // status for a picture or time the session cannot take. Any thread.
    virtual int encode(const PixelBuffer &picture, MediaTime presentationTime, MediaTime duration) = 0;

    // Encodes every picture already submitted, delivers their samples to the
    // output handler, then ends the session: later encode() calls give
    // invalidSessionStatus. Waits for all that, except when called on the
    // output thread (from the handler), where it only arranges it. Safe to
    // call more than once and from any thread.
    virtual void invalidate() = 0;
};

// Makes a session for the configuration, with its output handler.
using CompressionSessionFactory = std::function<std::expected<std::shared_ptr<CompressionSession>, int>(
    const CompressionSessionConfiguration &, CompressionSession::OutputHandler)>;

// The libavcodec backend. Hardware first (VAAPI, then NVENC), each probed
// by really opening it and skipped quietly when it does not open; H.264
// falls back to libx264 in a real-time configuration, HEVC has no software
// fallback (it cannot keep real time). Fails with the last encoder's status,
// or AVERROR(EINVAL) for a configuration no encoder could take (sizes not
// positive and even, a bitrate or frame rate out of range).
// The session must not be destroyed from its own output handler.
std::expected<std::shared_ptr<CompressionSession>, int> makeLibavCompressionSession(
    const CompressionSessionConfiguration &configuration, CompressionSession::OutputHandler handler);
