#include "Kelvane/capture/capture_engine.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/microphone_capture.h"
#include "Kelvane/capture/stream_output.h"
#include "Kelvane/capture/system_audio_stream.h"
#include "platform/core/continuous_timer.h"
#include "platform/core/main_thread.h"
#include "platform/power/system_sleep_monitor.h"
#include "platform/screen/display_configuration_monitor.h"
#include "platform/screen/screen_capture_access.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr double h264BitsPerPixel = 0.1;
constexpr double hevcBitsPerPixel = 0.065;
constexpr double minimumBitrate = 2'500'000;
constexpr double maximumBitrate = 80'000'000;
constexpr int maximumRestartSeconds = 30;
constexpr int streamQueueDepth = 6;

const QString microphoneAccessText = QStringLiteral("Access is not granted. Enable microphone access in Settings.");

MicrophoneStatus idleMicrophoneStatus(const std::optional<CaptureSettings> &settings)
{
    return settings && settings->capturesMicrophone ? MicrophoneStatus::notRunning() : MicrophoneStatus::disabled();
}

// Destroys an object on the queue, so waiting for its own threads never
// blocks the caller.
template<typename T> void releaseOn(SerialQueue &queue, std::unique_ptr<T> object)
{
    if (object)
        queue.async([object = std::shared_ptr<T>(std::move(object))] {});
}

} // namespace

// Tells the engine once that system audio has started to flow; re-armed
// after a system-audio stop so the next stream's first sample tells it again.
struct CaptureEngine::AudioArrivalProbe
{
    std::atomic<bool> hasReported = false;
    std::function<void()> onFirstBuffer; // set before any sample arrives

    // On the system-audio queue, for every frame: one atomic read once reported.
    void reportFirst(const BufferedAudioFrame &frame)
    {
        if (hasReported.load(std::memory_order_relaxed) || hasReported.exchange(true))
            return;
        if (onFirstBuffer)
            onFirstBuffer();
        const AudioSampleBuffer &samples = frame.sampleBuffer;
        const auto &format = samples.formatDescription();
        const MediaTime rawDuration = samples.duration();
        qCInfo(Log::capture).noquote() << QStringLiteral("System audio flowing: %1Hz %2ch samples=%3 rawDuration=%4 pts=%5")
                                              .arg(QString::number(format ? format->sampleRate : 0.0, 'f', 6))
                                              .arg(format ? format->channelsPerFrame : 0)
                                              .arg(samples.sampleCount())
                                              .arg(rawDuration.isValid() ? QString::number(rawDuration.seconds()) + QLatin1Char('s')
                                                                         : QStringLiteral("INVALID"))
                                              .arg(QString::number(frame.presentationTime.seconds(), 'f', 6));
    }

    void rearm() { hasReported = false; }
};

// What the control queue builds for a set-up: the filter, the encoder and
// the buffer it feeds.
struct CaptureEngine::VideoPipeline
{
    ShareableContentProvider::Filter filter;
    OutputSize outputSize;
    std::shared_ptr<ReplayBuffer> buffer;
    std::shared_ptr<VideoEncoder> encoder;
};

// One set-up under way. Lives on the main thread: the hops to other queues
// move their reference into the main-thread continuation, so the last
// reference always goes there.
struct CaptureEngine::Setup
{
    std::uint64_t generation = 0;
    CaptureSettings settings;
    CaptureTarget target;
    Done done;

    // Built so far; handed to the engine when it publishes.
    std::optional<VideoPipeline> video;
    std::shared_ptr<AudioArrivalProbe> probe;
    std::shared_ptr<StreamOutput> streamOutput;
    std::shared_ptr<ScreenStream> stream;
    std::unique_ptr<MicrophoneCapture> microphone;

    void finish()
    {
        if (auto callback = std::exchange(done, {}))
            callback();
    }
};

bool CaptureEngine::isSuperseded(const Setup &setup) const
{
    return setup.generation != m_generation;
}

CaptureEngine::Platform CaptureEngine::Platform::system()
{
    Platform platform;
    platform.preflight = [] { return ScreenCaptureAccess::preflight().has_value(); };
    platform.makeFilter = [](const CaptureTarget &target) { return ShareableContentProvider::makeFilter(target); };
    platform.compressionSessionFactory = makeLibavCompressionSession;
    // The sound server lets every local client open its inputs.
    platform.microphoneAuthorized = [] { return MicrophoneCapture::requestAccess(); };
    SystemSleepMonitor &sleep = SystemSleepMonitor::shared();
    platform.sleepCenter = &sleep.center();
    platform.watchesSleep = sleep.isWatching();
    DisplayConfigurationMonitor::shared(); // starts posting on the default centre
    platform.screenCenter = &NotificationCenter::defaultCenter();
    return platform;
}

CaptureEngine::CaptureEngine(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_self(this)
{
    observeSystemEvents();
}

CaptureEngine::~CaptureEngine()
{
    // No set-up step talks to the X server any more, then no stream delivers
    // into the video queue, which goes first.
    m_controlQueue.sync([] {});
    for (const auto &weak : m_liveStreams) {
        if (const auto stream = weak.lock())
            stream->stopCapture();
    }
}

// MARK: - Published properties

void CaptureEngine::setState(const State &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void CaptureEngine::setIsHardwareAccelerated(bool value)
{
    if (m_isHardwareAccelerated == value)
        return;
    m_isHardwareAccelerated = value;
    Q_EMIT isHardwareAcceleratedChanged();
}

void CaptureEngine::setActiveConfiguration(const std::optional<EncoderConfiguration> &value)
{
    if (m_activeConfiguration == value)
        return;
    m_activeConfiguration = value;
    Q_EMIT activeConfigurationChanged();
}

void CaptureEngine::setIsReceivingAudio(bool value)
{
    if (m_isReceivingAudio == value)
        return;
    m_isReceivingAudio = value;
    Q_EMIT isReceivingAudioChanged();
}

void CaptureEngine::setMicrophoneStatus(const MicrophoneStatus &value)
{
    if (m_microphoneStatus == value)
        return;
    m_microphoneStatus = value;
    Q_EMIT microphoneStatusChanged();
}

void CaptureEngine::setTarget(const CaptureTarget &value)
{
    if (m_target == value)
        return;
    m_target = value;
    Q_EMIT targetChanged();
}

// MARK: - Rules

std::int64_t CaptureEngine::bitrate(int width, int height, int framesPerSecond, VideoCodec codec)
{
    const double factor = codec == VideoCodec::h264 ? h264BitsPerPixel : hevcBitsPerPixel;
    const double bits = double(width) * double(height) * double(framesPerSecond) * factor;
    return std::int64_t(std::clamp(bits, minimumBitrate, maximumBitrate));
}

ScreenStreamConfiguration CaptureEngine::makeStreamConfiguration(const CaptureSettings &settings, OutputSize size)
{
    ScreenStreamConfiguration configuration;
    configuration.width = int(size.width);
    configuration.height = int(size.height);
    configuration.framesPerSecond = framesPerSecond(settings.frameRate);
    configuration.pixelFormat = PixelFormat::nv12;
    configuration.showsCursor = true;
    configuration.queueDepth = streamQueueDepth;
    return configuration;
}

std::chrono::seconds CaptureEngine::restartDelay(int attempt)
{
    return std::chrono::seconds(attempt >= 5 ? maximumRestartSeconds : std::min(1 << std::max(attempt, 0), maximumRestartSeconds));
}

std::chrono::seconds CaptureEngine::audioRestartDelay(int attempt)
{
    return std::chrono::seconds(1 << std::clamp(attempt, 0, systemAudioRestartLimit - 1));
}

// MARK: - Operations

void CaptureEngine::start(const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    m_settings = settings;
    setTarget(target);
    stopInternal([this, done = std::move(done)](std::uint64_t generation) {
        // A stop or start that came in while this one stopped the old
        // pipeline owns the engine now; starting anyway would overrule it.
        if (generation != m_generation) {
            if (done)
                done();
            return;
        }
        if (m_isSystemAsleep) {
            m_shouldResumeOnWake = true;
            setState(State::idle());
            if (done)
                done();
            return;
        }
        startInternal(done);
    });
}

void CaptureEngine::stop(Done done)
{
    stopInternal([done = std::move(done)](std::uint64_t) {
        if (done)
            done();
    });
}

std::uint64_t CaptureEngine::stopInternal(std::function<void(std::uint64_t)> then)
{
    cancelRestart();
    bumpGeneration();
    const std::uint64_t generation = m_generation;
    // Capture stopped by hand while asleep stays stopped on wake.
    m_shouldResumeOnWake = false;
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    setActiveConfiguration(std::nullopt);
    releasePipeline([this, generation, then = std::move(then)] {
        // A later operation owns the state once it has begun.
        if (generation == m_generation && m_state.kind != State::Kind::failed)
            setState(State::idle());
        then(generation);
    });
    return generation;
}

void CaptureEngine::reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    if (m_state.isActive()) {
        if (!m_settings || *m_settings != settings || m_target != target)
            return start(settings, target, std::move(done));
        if (done)
            done();
        return;
    }
    m_settings = settings;
    setTarget(target);
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    if (done)
        done();
}

std::optional<ReplaySnapshot> CaptureEngine::snapshot() const
{
    if (!m_buffer)
        return std::nullopt;
    return m_buffer->snapshot();
}

ReplayBuffer::Statistics CaptureEngine::bufferStatistics() const
{
    return m_buffer ? m_buffer->statistics() : ReplayBuffer::Statistics {};
}

// MARK: - Set-up

void CaptureEngine::startInternal(Done done)
{
    if (!m_settings) {
        if (done)
            done();
        return;
    }
    bumpGeneration();
    auto setup = std::make_shared<Setup>();
    setup->generation = m_generation;
    setup->settings = *m_settings;
    setup->target = m_target;
    setup->done = std::move(done);

    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    setIsReceivingAudio(false);

    // The preflight opens an X connection: off the main thread.
    m_controlQueue.async([this, setup]() mutable {
        const bool allowed = m_platform.preflight();
        post([this, setup = std::move(setup), allowed] { continueAfterPreflight(setup, allowed); });
    });
}

void CaptureEngine::continueAfterPreflight(const std::shared_ptr<Setup> &setup, bool allowed)
{
    if (isSuperseded(*setup))
        return abandon(setup);
    if (!allowed) {
        qCInfo(Log::capture) << "Not starting capture: no screen recording permission";
        setState(State::failed(permissionReason));
        cancelRestart();
        return setup->finish();
    }
    setState(State::starting());

    const std::uint64_t generation = setup->generation;
    const CaptureSettings settings = setup->settings;
    const CaptureTarget target = setup->target;
    const QPointer<CaptureEngine> self = m_self;
    m_controlQueue.async([this, setup, generation, settings, target, self, latest = m_latestGeneration]() mutable {
        auto filter = m_platform.makeFilter(target);
        if (!filter) {
            post([this, setup = std::move(setup), reason = filter.error().errorDescription()] {
                continueAfterVideo(setup, std::unexpected(reason));
            });
            return;
        }
        if (latest->load() != generation) {
            post([this, setup = std::move(setup)] { continueAfterVideo(setup, std::nullopt); });
            return;
        }
        const OutputSize size = outputSize(settings.resolution, filter->pixelSize.width(), filter->pixelSize.height());
        const int fps = framesPerSecond(settings.frameRate);
        const EncoderConfiguration configuration {
            int(size.width), int(size.height), fps, settings.codec, bitrate(int(size.width), int(size.height), fps, settings.codec)};
        auto buffer = std::make_shared<ReplayBuffer>(double(settings.duration.rawValue), configuration.bitrate);
        auto encoder = VideoEncoder::make(
            configuration, [buffer](const BufferedVideoFrame &frame) { buffer->append(frame); },
            [self, generation](const VideoEncoder::EncoderError &error) {
                MainThread::post([self, generation, reason = error.description()] {
                    if (self)
                        self->failureReported(reason, generation);
                });
            },
            m_platform.compressionSessionFactory);
        if (!encoder) {
            post([this, setup = std::move(setup), reason = encoder.error().description()] {
                continueAfterVideo(setup, std::unexpected(reason));
            });
            return;
        }
        VideoPipeline video {*filter, size, std::move(buffer), std::shared_ptr<VideoEncoder>(std::move(*encoder))};
        post([this, setup = std::move(setup), video = std::move(video)] { continueAfterVideo(setup, VideoResult(video)); });
    });
}

void CaptureEngine::continueAfterVideo(const std::shared_ptr<Setup> &setup, std::optional<VideoResult> result)
{
    if (result && *result)
        setup->video = std::move(**result);
    if (!result || isSuperseded(*setup))
        return abandon(setup);
    if (!*result)
        return setupFailed(setup, result->error());

    const VideoPipeline &video = *setup->video;
    const std::uint64_t generation = setup->generation;
    const QPointer<CaptureEngine> self = m_self;

    setup->probe = std::make_shared<AudioArrivalProbe>();
    setup->probe->onFirstBuffer = [self, generation] {
        MainThread::post([self, generation] {
            // Only for the pipeline in place (a late first sample of an
            // older one must not mark the new one as receiving).
            if (self && self->m_generation == generation)
                self->setIsReceivingAudio(true);
        });
    };

    const MediaTime frameDuration(1, framesPerSecond(setup->settings.frameRate));
    setup->streamOutput
        = std::make_shared<StreamOutput>([encoder = video.encoder, frameDuration](const PixelBuffer &frame,
                                             MediaTime presentationTime) { encoder->encode(frame, presentationTime, frameDuration); },
            [self, generation](std::optional<ScreenError> error) {
                MainThread::post([self, generation, reason = error ? error->description() : streamEndedReason] {
                    if (self)
                        self->failureReported(reason, generation);
                });
            });
    setup->stream = std::make_shared<ScreenStream>(video.filter.filter, makeStreamConfiguration(setup->settings, video.outputSize));
    setup->stream->addStreamOutput(setup->streamOutput, m_videoQueue);
    std::erase_if(m_liveStreams, [](const auto &weak) { return weak.expired(); });
    m_liveStreams.push_back(setup->stream);

    m_controlQueue.async([this, setup, stream = setup->stream]() mutable {
        auto started = stream->startCapture();
        std::optional<QString> failure;
        if (!started)
            failure = started.error().description();
        post([this, setup = std::move(setup), failure] { continueAfterStreamStart(setup, failure); });
    });
}

void CaptureEngine::continueAfterStreamStart(const std::shared_ptr<Setup> &setup, const std::optional<QString> &failure)
{
    if (failure)
        return setupFailed(setup, *failure);
    if (isSuperseded(*setup))
        return abandon(setup);
    if (!setup->settings.capturesSystemAudio)
        return continueWithMicrophone(setup);

    const std::uint64_t generation = setup->generation;
    startSystemAudio(
        setup->video->buffer, setup->probe, [this, generation] { return generation == m_generation; },
        [this, setup] {
            if (isSuperseded(*setup))
                return abandon(setup);
            continueWithMicrophone(setup);
        });
}

void CaptureEngine::continueWithMicrophone(const std::shared_ptr<Setup> &setup)
{
    if (!setup->settings.capturesMicrophone)
        return publish(setup);
    if (!m_platform.microphoneAuthorized()) {
        // The set-up never asks for access itself.
        setMicrophoneStatus(MicrophoneStatus::unavailable(microphoneAccessText));
        return publish(setup);
    }
    setMicrophoneStatus(MicrophoneStatus::starting());

    const std::uint64_t generation = setup->generation;
    const QPointer<CaptureEngine> self = m_self;
    auto microphone = std::make_unique<MicrophoneCapture>(
        [self, generation](const QString &reason) {
            MainThread::post([self, generation, reason] {
                if (!self || self->m_generation != generation)
                    return;
                if (self->m_microphone) {
                    self->m_microphone->stop();
                    releaseOn(self->m_releaseQueue, std::move(self->m_microphone));
                }
                self->setMicrophoneStatus(MicrophoneStatus::unavailable(reason));
            });
        },
        [buffer = setup->video->buffer, mode = setup->settings.microphoneChannelMode](const AudioSampleBuffer &samples) {
            if (auto frame = BufferedAudioFrame::make(samples, mode))
                buffer->appendMicrophone(*frame);
        });
    MicrophoneCapture *raw = microphone.get();
    const std::uint64_t token = ++m_nextHold;
    m_heldMicrophones.emplace(token, std::move(microphone));
    raw->start(setup->settings.microphoneDeviceID,
        [self, token, setup](std::expected<MicrophoneDevice, MicrophoneCapture::MicrophoneError> result) mutable {
            MainThread::post([self, token, setup = std::move(setup), result = std::move(result)] {
                if (self)
                    self->continueAfterMicrophone(setup, token, result);
            });
        });
}

void CaptureEngine::continueAfterMicrophone(const std::shared_ptr<Setup> &setup, std::uint64_t token,
    const std::expected<MicrophoneDevice, MicrophoneCapture::MicrophoneError> &result)
{
    auto microphone = std::move(m_heldMicrophones[token]);
    m_heldMicrophones.erase(token);
    if (isSuperseded(*setup)) {
        microphone->stop();
        releaseOn(m_releaseQueue, std::move(microphone));
        return abandon(setup);
    }
    if (!result) {
        const QString reason = result.error().errorDescription();
        setMicrophoneStatus(MicrophoneStatus::unavailable(reason));
        qCWarning(Log::capture).noquote() << "Microphone unavailable:" << reason;
        releaseOn(m_releaseQueue, std::move(microphone));
    } else if (m_microphoneStatus.kind == MicrophoneStatus::Kind::unavailable) {
        // It went away while it was opening.
        microphone->stop();
        releaseOn(m_releaseQueue, std::move(microphone));
    } else {
        setup->microphone = std::move(microphone);
        setMicrophoneStatus(MicrophoneStatus::opened(*result));
    }
    publish(setup);
}

void CaptureEngine::publish(const std::shared_ptr<Setup> &setup)
{
    VideoPipeline &video = *setup->video;
    m_audioProbe = setup->probe;
    m_stream = setup->stream;
    m_streamOutput = setup->streamOutput;
    m_encoder = video.encoder;
    m_buffer = video.buffer;
    m_microphone = std::move(setup->microphone);
    setActiveConfiguration(m_encoder->configuration());
    setIsHardwareAccelerated(m_encoder->isHardwareAccelerated());
    m_restartAttempt = 0;
    setState(State::running());
    qCInfo(Log::capture).noquote() << QStringLiteral("Capture started: %1x%2 audio=%3 target=%4")
                                          .arg(video.outputSize.width)
                                          .arg(video.outputSize.height)
                                          .arg(setup->settings.capturesSystemAudio ? QStringLiteral("true") : QStringLiteral("false"))
                                          .arg(setup->target.isWindow() ? QStringLiteral("window") : QStringLiteral("display"));
    setup->finish();
}

void CaptureEngine::releaseSetup(const std::shared_ptr<Setup> &setup)
{
    if (setup->stream)
        stopStreamOffMain(std::exchange(setup->stream, {}), {});
    setup->streamOutput.reset();
    if (setup->microphone) {
        setup->microphone->stop();
        releaseOn(m_releaseQueue, std::move(setup->microphone));
    }
    if (setup->video && setup->video->encoder)
        m_releaseQueue.async([encoder = std::exchange(setup->video->encoder, {})] { encoder->invalidate(); });
}

void CaptureEngine::abandon(const std::shared_ptr<Setup> &setup)
{
    // Superseded: whatever superseded it owns the state.
    releaseSetup(setup);
    setup->finish();
}

void CaptureEngine::setupFailed(const std::shared_ptr<Setup> &setup, const QString &reason)
{
    releaseSetup(setup);
    if (!isSuperseded(*setup)) {
        qCWarning(Log::capture).noquote() << "Failed to start capture:" << reason;
        scheduleRestart(reason);
    }
    setup->finish();
}

void CaptureEngine::startSystemAudio(
    std::shared_ptr<ReplayBuffer> buffer, std::shared_ptr<AudioArrivalProbe> probe, std::function<bool()> isStillWanted, Done then)
{
    const QPointer<CaptureEngine> self = m_self;
    auto stream = std::make_unique<SystemAudioStream>(
        [buffer, probe](const AudioSampleBuffer &samples) {
            if (auto frame = BufferedAudioFrame::make(samples, MicrophoneChannelMode::stereo)) {
                probe->reportFirst(*frame);
                buffer->append(*frame);
            }
        },
        [self, buffer, probe](std::optional<AudioError> error) {
            MainThread::post([self, buffer, probe, reason = error ? std::optional(error->description()) : std::nullopt] {
                if (self)
                    self->systemAudioStopped(reason, buffer, probe);
            });
        });
    SystemAudioStream *raw = stream.get();
    const std::uint64_t token = hold(std::move(stream));
    raw->start(true,
        [self, token, isStillWanted = std::move(isStillWanted), then = std::move(then)](std::expected<void, AudioError> result) mutable {
            MainThread::post([self, token, result, isStillWanted = std::move(isStillWanted), then = std::move(then)] {
                if (!self)
                    return;
                auto started = std::move(self->m_heldAudio[token]);
                self->m_heldAudio.erase(token);
                if (!result) {
                    qCWarning(Log::capture).noquote() << "Could not start system audio:" << result.error().description();
                    releaseOn(self->m_releaseQueue, std::move(started));
                } else if (!isStillWanted()) {
                    // Its set-up was superseded while it started: it would
                    // only feed an abandoned buffer.
                    self->stopSystemAudio(std::move(started), {});
                } else {
                    if (self->m_systemAudio)
                        self->stopSystemAudio(std::move(self->m_systemAudio), {});
                    self->m_systemAudio = std::move(started);
                    self->m_audioRestartAttempt = 0;
                }
                if (then)
                    then();
            });
        });
}

// MARK: - Teardown

void CaptureEngine::teardownPipeline(Done done)
{
    bumpGeneration();
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    releasePipeline(std::move(done));
}

void CaptureEngine::releasePipeline(Done then)
{
    // Everything leaves the engine at once, so a set-up that begins while
    // this waits never finds the old pieces; the waits run on them alone.
    auto stream = std::exchange(m_stream, {});
    m_streamOutput.reset();
    auto microphone = std::exchange(m_microphone, {});
    auto systemAudio = std::exchange(m_systemAudio, {});
    m_buffer.reset();
    m_audioProbe.reset();
    setIsReceivingAudio(false);

    std::optional<std::uint64_t> heldAudio;
    if (systemAudio)
        heldAudio = hold(std::move(systemAudio));

    auto afterStream
        = [this, microphone = std::shared_ptr<MicrophoneCapture>(std::move(microphone)), heldAudio, then = std::move(then)]() mutable {
              if (microphone) {
                  microphone->stop();
                  m_releaseQueue.async([microphone = std::move(microphone)] {});
              }
              auto finish = [this, then = std::move(then)] {
                  invalidateEncoderOffMain();
                  if (then)
                      then();
              };
              if (heldAudio)
                  stopHeldAudio(*heldAudio, std::move(finish));
              else
                  finish();
          };
    if (stream)
        stopStreamOffMain(std::move(stream), std::move(afterStream));
    else
        afterStream();
}

void CaptureEngine::invalidateEncoderOffMain()
{
    if (auto encoder = std::exchange(m_encoder, {}))
        m_releaseQueue.async([encoder] { encoder->invalidate(); });
}

void CaptureEngine::stopStreamOffMain(std::shared_ptr<ScreenStream> stream, Done then)
{
    m_controlQueue.async([this, stream = std::move(stream), then = std::move(then)]() mutable {
        stream->stopCapture();
        stream.reset();
        if (then)
            post(std::move(then));
    });
}

std::uint64_t CaptureEngine::hold(std::unique_ptr<SystemAudioStream> stream)
{
    const std::uint64_t token = ++m_nextHold;
    m_heldAudio.emplace(token, std::move(stream));
    return token;
}

void CaptureEngine::stopSystemAudio(std::unique_ptr<SystemAudioStream> stream, Done then)
{
    stopHeldAudio(hold(std::move(stream)), std::move(then));
}

void CaptureEngine::stopHeldAudio(std::uint64_t token, Done then)
{
    m_heldAudio.at(token)->stop([self = m_self, token, then = std::move(then)]() mutable {
        MainThread::post([self, token, then = std::move(then)] {
            if (!self)
                return;
            releaseOn(self->m_releaseQueue, std::move(self->m_heldAudio[token]));
            self->m_heldAudio.erase(token);
            if (then)
                then();
        });
    });
}

// MARK: - Restarts

void CaptureEngine::failureReported(const QString &reason, std::uint64_t generation)
{
    // A report of a pipeline that has been replaced or torn down, or one
    // that arrives while capture is stopped, must not start capture again.
    if (generation != m_generation || m_state.kind == State::Kind::idle || m_state.kind == State::Kind::failed)
        return;
    scheduleRestart(reason);
}

void CaptureEngine::scheduleRestart(const QString &reason)
{
    if (!m_settings || m_restartTask)
        return;
    setState(State::recovering(reason));
    const int attempt = m_restartAttempt;
    m_restartAttempt = std::min(attempt + 1, maximumRestartAttempt);
    const auto delay = restartDelay(attempt);
    qCInfo(Log::capture).noquote()
        << QStringLiteral("Capture interrupted (%1); retrying in %2s").arg(reason, QString::number(double(delay.count()), 'f', 6));
    m_restartTask = new ContinuousTimer(this);
    m_restartTask->start(scaled(delay), [this] {
        std::exchange(m_restartTask, nullptr)->deleteLater();
        teardownPipeline([this] {
            if (m_isSystemAsleep)
                return; // the wake resumes capture
            startInternal({});
        });
    });
}

void CaptureEngine::cancelRestart()
{
    if (m_restartTask) {
        m_restartTask->cancel();
        std::exchange(m_restartTask, nullptr)->deleteLater();
    }
}

void CaptureEngine::systemAudioStopped(
    const std::optional<QString> &error, const std::shared_ptr<ReplayBuffer> &buffer, const std::shared_ptr<AudioArrivalProbe> &probe)
{
    if (m_state.kind != State::Kind::running || m_buffer != buffer)
        return;
    qCWarning(Log::capture).noquote() << "System audio stream stopped:" << error.value_or(QStringLiteral("no error"));
    // It has stopped already; it is only released.
    releaseOn(m_releaseQueue, std::exchange(m_systemAudio, {}));
    setIsReceivingAudio(false);
    probe->rearm();
    if (m_audioRestartAttempt >= systemAudioRestartLimit) {
        qCWarning(Log::capture) << "System audio did not recover after 3 attempts; clips will be silent";
        return;
    }
    const int attempt = m_audioRestartAttempt++;
    ContinuousTimer::singleShot(this, scaled(audioRestartDelay(attempt)), [this, buffer, probe] {
        const auto isCurrent = [this, buffer] { return m_state.kind == State::Kind::running && m_buffer == buffer; };
        if (!isCurrent())
            return;
        startSystemAudio(buffer, probe, isCurrent, {});
    });
}

// MARK: - System events

void CaptureEngine::observeSystemEvents()
{
    if (m_platform.sleepCenter) {
        m_workspaceObservers = std::make_unique<NotificationObservers>(*m_platform.sleepCenter);
        m_workspaceObservers->observe(SystemSleepMonitor::willSleep, [this] { willSleep(); });
        m_workspaceObservers->observe(SystemSleepMonitor::didWake, [this] { didWake(); });
    }
    if (!m_platform.watchesSleep) {
        static std::once_flag logged;
        std::call_once(logged, [] { qCInfo(Log::capture) << "No system bus: capture is not stopped for sleep"; });
    }
    if (m_platform.screenCenter) {
        m_appObservers = std::make_unique<NotificationObservers>(*m_platform.screenCenter);
        m_appObservers->observe(DisplayConfigurationMonitor::didChangeScreenParameters, [this] { screenParametersChanged(); });
    }
}

void CaptureEngine::willSleep()
{
    m_isSystemAsleep = true;
    m_shouldResumeOnWake = m_state.isActive();
    teardownPipeline({});
}

void CaptureEngine::didWake()
{
    m_isSystemAsleep = false;
    if (m_shouldResumeOnWake && m_settings) {
        m_shouldResumeOnWake = false;
        startInternal({});
    }
}

void CaptureEngine::screenParametersChanged()
{
    if (m_state.kind != State::Kind::running)
        return;
    qCInfo(Log::capture) << "Display configuration changed; restarting capture";
    teardownPipeline([this] {
        if (!m_isSystemAsleep)
            startInternal({});
    });
}

// MARK: - Helpers

void CaptureEngine::post(std::function<void()> action) const
{
    MainThread::post([self = m_self, action = std::move(action)] {
        if (self)
            action();
    });
}

std::chrono::nanoseconds CaptureEngine::scaled(std::chrono::nanoseconds delay) const
{
    return std::chrono::nanoseconds(std::int64_t(double(delay.count()) * m_platform.delayScale));
}

void CaptureEngine::bumpGeneration()
{
    ++m_generation;
    m_latestGeneration->store(m_generation);
}
