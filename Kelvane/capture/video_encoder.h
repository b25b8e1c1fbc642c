#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/capture/buffered_video_frame.h"
#include "platform/encoder/compression_session.h"
#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

// What the capture engine asks the encoder for.
struct EncoderConfiguration
{
    int width = 0;
    int height = 0;
    int frameRate = 0;
    VideoCodec codec = VideoCodec::h264;
    // Target average, bits per second.
    std::int64_t bitrate = 0;

    // The capture's bitrate rule: width × height × fps × (0.1 for H.264,
    // 0.065 for HEVC), within 2.5 to 80 Mbit/s.
    static std::int64_t captureBitrate(int width, int height, int framesPerSecond, VideoCodec codec);

    // What a capture of `width` × `height` at `framesPerSecond` runs in
    // `codec`. H.264 stays within level 5.2: a picture above its frame size
    // is shrunk, and the rate halved while the picture's macroblocks per
    // second exceed it (2160p records at most 60 fps). The bitrate follows
    // the rule for that size, rate and codec.
    static EncoderConfiguration forCapture(int width, int height, int framesPerSecond, VideoCodec codec);

    bool operator==(const EncoderConfiguration &) const = default;
};

// Turns captured pictures into H.264 or HEVC samples in real time and hands
// each one, as a BufferedVideoFrame, to the frame handler on the session's
// output thread. Asks for a hardware encoder, forces a keyframe at least
// every frameRate × 2 frames and every 2 s, caps the data rate at 1.5 times
// the average over 1 s, never reorders frames (samples come out in
// presentation order), and falls back once from HEVC to H.264 when no HEVC
// session can be made. Its first failure goes, once, to the failure handler.
//
// Threads: make() on any thread (the capture engine uses its control queue,
// since opening an encoder takes a while); encode() on the capture engine's video
// queue; the handlers on the session's output thread; invalidate() anywhere
// but that output thread (it waits for pending frames). The lock guards only
// the session and the failure flag and is never held while calling the
// session or a handler.
class VideoEncoder final
{
public:
    struct EncoderError
    {
        enum class Kind { sessionCreationFailed, encodeFailed };

        Kind kind = Kind::sessionCreationFailed;
        // The encoder library's error number (negative).
        int status = 0;

        // "The video encoder could not be started (error -22)." and the like.
        QString description() const;

        bool operator==(const EncoderError &) const = default;
    };

    using FrameHandler = std::function<void(const BufferedVideoFrame &)>;
    using FailureHandler = std::function<void(const EncoderError &)>;

    // Makes and configures an encoder; an HEVC session that cannot be made is
    // tried once more as H.264, held to its level by forCapture(), with the
    // bitrate scaled as the capture rule scales it from HEVC to H.264 (a
    // capture's own becomes the rule's H.264 bitrate). The session
    // factory is the platform's unless a test puts its own in.
    static std::expected<std::unique_ptr<VideoEncoder>, EncoderError> make(const EncoderConfiguration &configuration, FrameHandler onFrame,
        FailureHandler onFailure, const CompressionSessionFactory &factory = makeLibavCompressionSession);

    // Invalidates first, so no handler runs after the encoder is gone.
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    // The configuration the session was made with (after a fallback, the
    // H.264 one: its codec, bitrate and perhaps a lower rate or size).
    const EncoderConfiguration &configuration() const { return m_configuration; }
    bool isHardwareAccelerated() const { return m_isHardwareAccelerated; }

    // Submits one picture (BGRA or NV12; converted to the session's format and
    // size) with its presentation time and duration. Does nothing after
    // invalidate(). A picture the session cannot take is a failure.
    void encode(const PixelBuffer &picture, MediaTime presentationTime, MediaTime duration);

    // Finishes the pending frames (their samples still reach the frame
    // handler) and ends the session; encode() does nothing afterwards.
    // Safe to call more than once.
    void invalidate();

private:
    VideoEncoder(const EncoderConfiguration &configuration, FrameHandler frameHandler, FailureHandler failureHandler);

    // Makes the session for exactly this configuration.
    std::expected<void, EncoderError> start(const CompressionSessionFactory &factory);
    CompressionSessionConfiguration applyProperties() const;
    void handleOutput(int status, std::optional<EncodedSample> sample);
    void reportFailure(const EncoderError &error);

    const EncoderConfiguration m_configuration;
    bool m_isHardwareAccelerated = false; // set once while starting
    const FrameHandler m_frameHandler;
    const FailureHandler m_failureHandler;

    std::mutex m_lock;
    std::shared_ptr<CompressionSession> m_session; // guarded by m_lock; none after invalidate()
    bool m_hasReportedFailure = false; // guarded by m_lock
};
