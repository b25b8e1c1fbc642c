#include "Kelvane/capture/video_encoder.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/encoder_configuration_builder.h"

#include <cerrno>
#include <utility>

namespace {

// A factory that answered with no session at all.
constexpr int noSessionStatus = -ENODEV;

const char *codecName(VideoCodec codec)
{
    return codec == VideoCodec::h264 ? "h264" : "hevc";
}

} // namespace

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
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(configuration, onFrame, onFailure));
    auto started = encoder->start(factory);
    if (started)
        return encoder;
    if (configuration.codec == VideoCodec::h264)
        return std::unexpected(started.error());

    qCInfo(Log::encoder) << "HEVC unavailable on this hardware; falling back to H.264";
    EncoderConfiguration fallback = configuration;
    fallback.codec = VideoCodec::h264;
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
    if (!*session)
        return std::unexpected(EncoderError {EncoderError::Kind::sessionCreationFailed, noSessionStatus});

    for (const RejectedProperty &rejected : (*session)->rejectedProperties())
        qCDebug(Log::encoder, "Encoder rejected %s (%d)", rejected.name.c_str(), rejected.status);
    m_isHardwareAccelerated = (*session)->isHardwareAccelerated();
    {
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
        std::lock_guard lock(m_lock);
        session = m_session;
    }
    if (!session)
        return; // invalidated
    const int status = session->encode(picture, presentationTime, duration);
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
    if (const auto frame = BufferedVideoFrame::make(*sample))
        m_frameHandler(*frame);
}

void VideoEncoder::reportFailure(const EncoderError &error)
{
    {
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
        session = std::exchange(m_session, {});
    }
    if (session)
        session->invalidate();
}
