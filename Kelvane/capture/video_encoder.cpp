/*
 * Fits a configuration to its codec's limits and runs one compression session with it. make()
 * tries the asked codec and, when HEVC fails, tries once more with H.264. After that encode()
 * feeds pictures in, and the session's callback brings results to handleOutput(), which passes
 * frames on. Errors from both directions meet in reportFailure(), which speaks at most once per
 * encoder. The lock guards the session pointer and the failure mark, and is released before the
 * session or a handler is called.
 */
#include "Kelvane/capture/video_encoder.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/encode_plan.h"
#include "Kelvane/capture/encoder_configuration_builder.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// A factory that answered with no session at all.
constexpr int noSessionStatus = -ENODEV;

// Bits for one pixel of one frame; HEVC gets 65 % of H.264's share.
constexpr double h264BitsPerPixel = 0.1;
constexpr double hevcBitsPerPixel = 0.065;
constexpr double minimumBitrate = 2'500'000;
constexpr double maximumBitrate = 80'000'000;
// H.264 trades rate for level only down to this; below it the picture shrinks.
constexpr int highRateFloor = 60;

const char *codecName(VideoCodec codec)
{
    return codec == VideoCodec::h264 ? "h264" : "hevc";
}

} // namespace

std::int64_t EncoderConfiguration::captureBitrate(int width, int height, int framesPerSecond, VideoCodec codec)
{
    // Worked out in double, so large sizes do not overflow an integer. 1920 × 1080 at 60 fps gives
    // about 12.4 Mbps for H.264 and 8.1 for HEVC; 640 × 360 at 30 fps in H.264 gives 0.69 and is
    // raised to 2.5.
    const double factor = codec == VideoCodec::h264 ? h264BitsPerPixel : hevcBitsPerPixel;
    const double bits = double(width) * double(height) * double(framesPerSecond) * factor;
    return std::int64_t(std::clamp(bits, minimumBitrate, maximumBitrate));
}

EncoderConfiguration EncoderConfiguration::forCapture(int width, int height, int framesPerSecond, VideoCodec codec)
{
    // A size no session takes stays as it is, for the session to refuse.
    if (codec == VideoCodec::h264 && width > 0 && height > 0) {
        // A high rate is halved towards 60 fps first (a game at 2160p keeps
        // its picture); what still does not fit shrinks.
        const std::int64_t frameMacroblocks
            = std::min(EncodePlan::macroblocks(width, height), std::int64_t(EncodePlan::h264MaxFrameMacroblocks));
        // The macroblock count is capped at the largest frame beforehand: a bigger picture shrinks
        // below anyway, and uncapped it would cost frame rate as well. While the load is too high,
        // 240 fps becomes 120 and then 60, where the loop stops.
        while (framesPerSecond > highRateFloor && frameMacroblocks * framesPerSecond > EncodePlan::h264MaxMacroblockRate)
            framesPerSecond /= 2;
        const EncodePlan plan = EncodePlan::withinH264Level(width, height, framesPerSecond);
        width = plan.width;
        height = plan.height;
    }
    // The bitrate is taken from the size and rate after fitting, so a reduced capture does not
    // keep the budget of the larger one.
    return {width, height, framesPerSecond, codec, captureBitrate(width, height, framesPerSecond, codec)};
}

QString VideoEncoder::EncoderError::description() const
{
    const QString number = QString::number(status);
    return kind == Kind::sessionCreationFailed ? QStringLiteral("The video encoder could not be started (error %1).").arg(number)
                                               : QStringLiteral("The video encoder stopped unexpectedly (error %1).").arg(number);
}

VideoEncoder::VideoEncoder(const EncoderConfiguration &configuration, FrameHandler frameHandler, FailureHandler failureHandler)
    : m_configuration(configuration)
    , m_frameHandler(std::move(frameHandler))
    , m_failureHandler(std::move(failureHandler))
{ }

VideoEncoder::~VideoEncoder()
{
    invalidate();
}

std::expected<std::unique_ptr<VideoEncoder>, VideoEncoder::EncoderError> VideoEncoder::make(
    const EncoderConfiguration &configuration, FrameHandler onFrame, FailureHandler onFailure, const CompressionSessionFactory &factory)
{
    // The handlers are copied here because a fallback needs them again; the second attempt moves
    // them.
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(configuration, onFrame, onFailure));
    auto started = encoder->start(factory);
    if (started)
        return encoder;
    // H.264 has nothing to fall back to. When HEVC was asked and both attempts fail, the caller
    // gets the error of the H.264 attempt.
    if (configuration.codec == VideoCodec::h264)
        return std::unexpected(started.error());

    qCInfo(Log::encoder) << "HEVC unavailable on this hardware; falling back to H.264";
    // The bitrate moves as the capture rule moves it from HEVC to H.264, so
    // a capture's becomes exactly H.264's own and any other keeps its share.
    EncoderConfiguration fallback
        = EncoderConfiguration::forCapture(configuration.width, configuration.height, configuration.frameRate, VideoCodec::h264);
    const std::int64_t hevcRule
        = EncoderConfiguration::captureBitrate(configuration.width, configuration.height, configuration.frameRate, VideoCodec::hevc);
    // Within ±2^62, so a bitrate no session takes stays one, without overflow.
    constexpr double limit = 4.6e18;
    // Scales by the ratio of the two rules. Where 1920 × 1080 at 60 fps is kept, half the HEVC
    // rule, about 4.04 Mbps, becomes half the H.264 rule, about 6.22. The divisor cannot be zero,
    // since captureBitrate() returns at least the minimum.
    fallback.bitrate = std::int64_t(std::clamp(double(configuration.bitrate) * double(fallback.bitrate) / double(hevcRule), -limit, limit));
    encoder.reset(new VideoEncoder(fallback, std::move(onFrame), std::move(onFailure)));
    started = encoder->start(factory);
    if (!started)
        return std::unexpected(started.error());
    return encoder;
}

CompressionSessionConfiguration VideoEncoder::applyProperties() const
{
    return EncoderConfigurationBuilder::live(m_configuration);
}

std::expected<void, VideoEncoder::EncoderError> VideoEncoder::start(const CompressionSessionFactory &factory)
{
    // The session does not own the encoder: every path that ends the
    // encoder's life invalidates the session first, so `this` outlives it.
    auto session
        = factory(applyProperties(), [this](int status, std::optional<EncodedSample> sample) { handleOutput(status, std::move(sample)); });
    if (!session)
        return std::unexpected(EncoderError {EncoderError::Kind::sessionCreationFailed, session.error()});
    // A factory can succeed and still hand over an empty pointer, which the lines below would
    // dereference.
    if (!*session)
        return std::unexpected(EncoderError {EncoderError::Kind::sessionCreationFailed, noSessionStatus});

    // A rejected property does not fail the start; it is logged and encoding goes on without it.
    for (const RejectedProperty &rejected : (*session)->rejectedProperties())
        qCDebug(Log::encoder, "Encoder rejected %s (%d)", rejected.name.c_str(), rejected.status);
    m_isHardwareAccelerated = (*session)->isHardwareAccelerated();
    {
        // Until the session is stored here, encode() finds none and returns without doing
        // anything.
        std::lock_guard lock(m_lock);
        m_session = std::move(*session);
    }
    qCInfo(Log::encoder, "Encoder ready: %ldx%ld @%ldfps %s %ldMbps hardware=%s", long(m_configuration.width), long(m_configuration.height),
        long(m_configuration.frameRate), codecName(m_configuration.codec), long(m_configuration.bitrate / 1'000'000),
        m_isHardwareAccelerated ? "true" : "false");
    return {};
}

void VideoEncoder::encode(const PixelBuffer &picture, MediaTime presentationTime, MediaTime duration)
{
    std::shared_ptr<CompressionSession> session;
    {
        // The copied pointer keeps the session alive if invalidate() runs during the encode. The
        // lock is not held over the encode itself, because a failure reported meanwhile takes it
        // too.
        std::lock_guard lock(m_lock);
        session = m_session;
    }
    if (!session)
        return; // invalidated
    const int status = session->encode(picture, presentationTime, duration);
    // The session can be invalidated between the copy above and this call. That is an ordinary
    // shutdown, so its status is not reported as a failure.
    if (status != 0 && status != CompressionSession::invalidSessionStatus)
        reportFailure({EncoderError::Kind::encodeFailed, status});
}

void VideoEncoder::handleOutput(int status, std::optional<EncodedSample> sample)
{
    if (status != 0) {
        reportFailure({EncoderError::Kind::encodeFailed, status});
        return;
    }
    if (!sample)
        return; // a dropped frame
    // A sample that cannot be made into a buffered frame is skipped without counting as a failure.
    if (const auto frame = BufferedVideoFrame::make(*sample))
        m_frameHandler(*frame);
}

void VideoEncoder::reportFailure(const EncoderError &error)
{
    {
        // encode() and the output callback can both fail, so testing and setting the mark under
        // one lock lets the first error through and silences later ones. The handler runs after
        // the lock is released, which leaves it free to call invalidate(), which takes the same
        // lock.
        std::lock_guard lock(m_lock);
        if (m_hasReportedFailure)
            return;
        m_hasReportedFailure = true;
    }
    qCCritical(Log::encoder, "%s", qUtf8Printable(error.description()));
    m_failureHandler(error);
}

void VideoEncoder::invalidate()
{
    std::shared_ptr<CompressionSession> session;
    {
        std::lock_guard lock(m_lock);
        // Taking the pointer out under the lock gives the session to one caller; a repeated call,
        // such as the destructor's after an explicit one, finds nothing. The session is
        // invalidated outside the lock, which an output callback still running may need to report
        // a failure.
        session = std::exchange(m_session, {});
    }
    if (session)
        session->invalidate();
}
