/*
 * Builds a capture pipeline as a chain of asynchronous steps that share one Setup, from run()
 * through the continue methods to publish(). Slow work is queued elsewhere and its result is
 * posted back to the main thread, where the generation is compared again before the chain goes on.
 * A set-up ends by being denied, published, abandoned or failed, and each of these ends calls
 * finish(). Once running, screen frames pass through StreamOutput to the encoder and on to the
 * ReplayBuffer, while system audio and microphone frames are appended to that same buffer
 * directly. run() needs the number advanceGeneration() has just returned, or the set-up counts as
 * superseded at its first check.
 */
#include "Kelvane/capture/capture_setup.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/held_sources.h"
#include "Kelvane/capture/stream_output.h"
#include "platform/core/main_thread.h"
#include "platform/core/serial_queue.h"
#include "platform/media/host_clock.h"

#include <algorithm>

namespace {

constexpr int streamQueueDepth = 6;

const QString microphoneAccessText = QStringLiteral("Access is not granted. Enable microphone access in Settings.");

} // namespace

void CaptureSetup::AudioArrivalProbe::reportFirst(const BufferedAudioFrame &frame)
{
    // The relaxed load keeps the usual case cheap. The exchange then decides: if two calls both
    // read false, only one gets false back from it and goes on to report.
    if (hasReported.load(std::memory_order_relaxed) || hasReported.exchange(true))
        return;
    // Runs on the caller's thread, so the callback has to do its own hop; the one set in
    // continueAfterVideo() posts to the main thread.
    if (onFirstBuffer)
        onFirstBuffer();
    const AudioSampleBuffer &samples = frame.sampleBuffer;
    // May be empty, in which case the log line shows a rate and channel count of 0.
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

// What the control queue builds for a set-up: the filter, the encoder and
// the buffer it feeds.
struct CaptureSetup::VideoPipeline
{
    ShareableContentProvider::Filter filter;
    OutputSize outputSize;
    std::shared_ptr<ReplayBuffer> buffer;
    std::shared_ptr<VideoEncoder> encoder;
};

// One set-up under way. Lives on the main thread: the hops to other queues
// move their reference into the main-thread continuation, so the last
// reference always goes there.
struct CaptureSetup::Setup
{
    // Fixed when the set-up begins and compared with m_generation after each hop.
    std::uint64_t generation = 0;
    CaptureSettings settings;
    CaptureTarget target;
    Done done;

    // Built so far; handed to the owner when it completes.
    std::optional<VideoPipeline> video;
    std::shared_ptr<AudioArrivalProbe> probe;
    std::shared_ptr<StreamOutput> streamOutput;
    // Stays null until continueAfterVideo() makes it; releaseSetup() uses that to tell whether
    // there is a stream to stop.
    std::shared_ptr<ScreenSource> stream;
    std::unique_ptr<MicrophoneSource> microphone;

    void finish()
    {
        // The callback is taken out before it is called, so a second finish(), even one made from
        // inside the callback, does nothing.
        if (auto callback = std::exchange(done, {}))
            callback();
    }
};

CaptureSetup::CaptureSetup(
    const CaptureBackends &backends, Owner &owner, QObject *context, HeldSources &held, SerialQueue &controlQueue, SerialQueue &videoQueue)
    : m_backends(backends)
    , m_owner(owner)
    , m_context(context)
    , m_held(held)
    , m_controlQueue(controlQueue)
    , m_videoQueue(videoQueue)
{ }

CaptureSetup::~CaptureSetup() = default;

// MARK: - Rules

std::int64_t CaptureSetup::bitrate(int width, int height, int framesPerSecond, VideoCodec codec)
{
    return EncoderConfiguration::captureBitrate(width, height, framesPerSecond, codec);
}

ScreenStreamConfiguration CaptureSetup::makeStreamConfiguration(const EncoderConfiguration &encoder)
{
    ScreenStreamConfiguration configuration;
    configuration.width = encoder.width;
    configuration.height = encoder.height;
    configuration.framesPerSecond = encoder.frameRate;
    configuration.pixelFormat = PixelFormat::nv12;
    configuration.showsCursor = true;
    configuration.queueDepth = streamQueueDepth;
    return configuration;
}

// MARK: - Generations

std::uint64_t CaptureSetup::advanceGeneration()
{
    // The plain counter is for the main thread and the atomic copy for the control queue. Both
    // must change together, or the control queue would go on building for a set-up the main thread
    // has already given up.
    ++m_generation;
    m_latestGeneration->store(m_generation);
    return m_generation;
}

bool CaptureSetup::isSuperseded(const Setup &setup) const
{
    // Any difference counts. If set-up 4 is waiting on a hop and advanceGeneration() moves the
    // counter to 5, set-up 4 sees 4 != 5 and is abandoned at its next check.
    return setup.generation != m_generation;
}

// MARK: - The chain

void CaptureSetup::run(std::uint64_t generation, const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    auto setup = std::make_shared<Setup>();
    setup->generation = generation;
    setup->settings = settings;
    setup->target = target;
    setup->done = std::move(done);

    // The preflight opens an X connection: off the main thread.
    m_controlQueue.async([this, setup]() mutable {
        const bool allowed = m_backends.preflight();
        post([this, setup = std::move(setup), allowed] { continueAfterPreflight(setup, allowed); });
    });
}

void CaptureSetup::continueAfterPreflight(const std::shared_ptr<Setup> &setup, bool allowed)
{
    // Comes before the permission result is looked at, so a superseded set-up cannot report a
    // denial over the state of its successor.
    if (isSuperseded(*setup))
        return abandon(setup);
    if (!allowed) {
        m_owner.setupDenied();
        return setup->finish();
    }
    m_owner.setupStarting();

    // The control queue works on these copies, so it doesn't read the Setup, which belongs to the
    // main thread. They also stay usable after setup has been moved into a posted continuation.
    const std::uint64_t generation = setup->generation;
    const CaptureSettings settings = setup->settings;
    const CaptureTarget target = setup->target;
    m_controlQueue.async(
        [this, setup, generation, settings, target, context = m_context, owner = &m_owner, latest = m_latestGeneration]() mutable {
            auto filter = m_backends.makeFilter(target);
            if (!filter) {
                post([this, setup = std::move(setup), reason = filter.error().errorDescription()] {
                    continueAfterVideo(setup, std::unexpected(reason));
                });
                return;
            }
            // Making the filter may have taken a while, so supersession is checked again before an
            // encoder is opened. An empty optional tells continueAfterVideo() to abandon quietly,
            // whereas an unexpected value carries a failure to report.
            if (latest->load() != generation) {
                post([this, setup = std::move(setup)] { continueAfterVideo(setup, std::nullopt); });
                return;
            }
            const OutputSize size = outputSize(settings.resolution, filter->pixelSize.width(), filter->pixelSize.height());
            const EncoderConfiguration configuration
                = EncoderConfiguration::forCapture(int(size.width), int(size.height), framesPerSecond(settings.frameRate), settings.codec);
            // The buffer is sized by the bitrate of the encoder that opened
            // (a fallback to H.264 has its own), so it is made afterwards;
            // no frame reaches the handler before the stream starts.
            auto bufferSlot = std::make_shared<std::shared_ptr<ReplayBuffer>>();
            // The frame handler needs a buffer that doesn't exist yet, so it captures a shared
            // slot instead. The slot has to be filled before the first encoded frame, because the
            // handler dereferences it without a check.
            auto encoder = VideoEncoder::make(
                configuration, [bufferSlot](const BufferedVideoFrame &frame) { (*bufferSlot)->append(frame); },
                [context, owner, generation](const VideoEncoder::EncoderError &error) {
                    // The error can arrive long after the set-up has completed, so it carries the
                    // generation for the owner to compare. The context is tested inside the posted
                    // call, on the main thread, since it may go away while the call waits.
                    MainThread::post([context, owner, generation, reason = error.description()] {
                        if (context)
                            owner->pipelineFailed(reason, generation);
                    });
                },
                m_backends.compressionSessionFactory);
            if (!encoder) {
                post([this, setup = std::move(setup), reason = encoder.error().description()] {
                    continueAfterVideo(setup, std::unexpected(reason));
                });
                return;
            }
            const EncoderConfiguration &running = (*encoder)->configuration();
            auto buffer = std::make_shared<ReplayBuffer>(double(settings.duration.rawValue), running.bitrate);
            *bufferSlot = buffer;
            // Taken from the encoder that opened rather than from the requested size, so the
            // Pipeline reports the dimensions really being encoded.
            const OutputSize runningSize {running.width, running.height};
            // The encoder becomes shared here because the Setup, the StreamOutput's frame handler
            // and later the Pipeline all hold it.
            VideoPipeline video {*filter, runningSize, std::move(buffer), std::shared_ptr<VideoEncoder>(std::move(*encoder))};
            post([this, setup = std::move(setup), video = std::move(video)] { continueAfterVideo(setup, VideoResult(video)); });
        });
}

void CaptureSetup::continueAfterVideo(const std::shared_ptr<Setup> &setup, std::optional<VideoResult> result)
{
    // Stored even when the set-up turns out to be superseded: releaseSetup() finds the encoder
    // through setup->video, and without this step abandon() would not invalidate it.
    if (result && *result)
        setup->video = std::move(**result);
    // Supersession is tested before the error, so a late failure of an old set-up goes unreported.
    if (!result || isSuperseded(*setup))
        return abandon(setup);
    if (!*result)
        return fail(setup, result->error());

    const VideoPipeline &video = *setup->video;
    const std::uint64_t generation = setup->generation;
    const QPointer<QObject> context = m_context;
    Owner *const owner = &m_owner;

    setup->probe = std::make_shared<AudioArrivalProbe>();
    setup->probe->onFirstBuffer = [context, owner, generation] {
        MainThread::post([context, owner, generation] {
            if (context)
                owner->systemAudioArrived(generation);
        });
    };

    const EncoderConfiguration &running = video.encoder->configuration();
    // One frame's length as a fraction: at 60 frames per second this is MediaTime(1, 60), a
    // sixtieth of a second. The encoder's own rate is used, matching the stream configuration
    // below.
    const MediaTime frameDuration(1, running.frameRate);
    setup->streamOutput
        = std::make_shared<StreamOutput>([encoder = video.encoder, frameDuration](const PixelBuffer &frame,
                                             MediaTime presentationTime) { encoder->encode(frame, presentationTime, frameDuration); },
            [context, owner, generation](std::optional<ScreenError> error) {
                // A stream that ends without an error still stops the pipeline, so it is reported
                // with the fixed streamEndedReason text.
                MainThread::post([context, owner, generation, reason = error ? error->description() : streamEndedReason] {
                    if (context)
                        owner->pipelineFailed(reason, generation);
                });
            });
    setup->stream = m_backends.makeScreenSource(video.filter.filter, makeStreamConfiguration(running));
    // The output is attached before startCapture() is queued, so the first frame already has a
    // receiver.
    setup->stream->addStreamOutput(setup->streamOutput, m_videoQueue);
    m_held.remember(setup->stream);

    // The lambda takes its own reference to the stream so that the control queue needn't reach
    // into the Setup.
    m_controlQueue.async([this, setup, stream = setup->stream]() mutable {
        auto started = stream->startCapture();
        std::optional<QString> failure;
        if (!started)
            failure = started.error().description();
        post([this, setup = std::move(setup), failure] { continueAfterStreamStart(setup, failure); });
    });
}

void CaptureSetup::continueAfterStreamStart(const std::shared_ptr<Setup> &setup, const std::optional<QString> &failure)
{
    // Failure may be tested before supersession here because fail() releases everything either way
    // and reports only while the set-up is current.
    if (failure)
        return fail(setup, *failure);
    if (isSuperseded(*setup))
        return abandon(setup);
    if (!setup->settings.capturesSystemAudio)
        return continueWithMicrophone(setup);

    const std::uint64_t generation = setup->generation;
    // System audio is optional: the continuation ignores whether it started and goes on to the
    // microphone. Supersession is checked twice, once to decide who gets the source and once
    // before the chain continues.
    startSystemAudio(
        setup->video->buffer, setup->probe, [this, generation] { return generation == m_generation; },
        [this, setup](bool) {
            if (isSuperseded(*setup))
                return abandon(setup);
            continueWithMicrophone(setup);
        });
}

void CaptureSetup::continueWithMicrophone(const std::shared_ptr<Setup> &setup)
{
    if (!setup->settings.capturesMicrophone)
        return publish(setup);
    if (!m_backends.microphoneAuthorized()) {
        // The set-up never asks for access itself.
        m_owner.setMicrophoneStatus(MicrophoneStatus::unavailable(microphoneAccessText));
        return publish(setup);
    }
    // Has to be set before the microphone starts. continueAfterMicrophone() takes an unavailable
    // status to mean the device was lost while opening, so one left over from an earlier set-up
    // would make it stop a working microphone.
    m_owner.setMicrophoneStatus(MicrophoneStatus::starting());

    const std::uint64_t generation = setup->generation;
    const QPointer<QObject> context = m_context;
    Owner *const owner = &m_owner;
    auto microphone = m_backends.makeMicrophone(
        [context, owner, generation](const QString &reason) {
            MainThread::post([context, owner, generation, reason] {
                if (context)
                    owner->microphoneUnavailable(reason, generation);
            });
        },
        [buffer = setup->video->buffer, mode = setup->settings.microphoneChannelMode](const AudioSampleBuffer &samples) {
            // Samples that cannot be made into a frame are dropped.
            if (auto frame = BufferedAudioFrame::make(samples, mode))
                buffer->appendMicrophone(*frame);
        });
    // HeldSources owns the microphone while its start is pending, and the completion carries only
    // the token with which continueAfterMicrophone() claims it back.
    const HeldSources::Token token = m_held.hold(std::move(microphone));
    m_held.heldMicrophone(token).start(setup->settings.microphoneDeviceID,
        [this, context, token, setup](std::expected<MicrophoneDevice, MicrophoneSource::MicrophoneError> result) mutable {
            MainThread::post([this, context, token, setup = std::move(setup), result = std::move(result)] {
                if (context)
                    continueAfterMicrophone(setup, token, result);
            });
        });
}

void CaptureSetup::continueAfterMicrophone(const std::shared_ptr<Setup> &setup, std::uint64_t token,
    const std::expected<MicrophoneDevice, MicrophoneSource::MicrophoneError> &result)
{
    // Claimed before any branch, because each outcome below must either keep the microphone or
    // hand it back to m_held.
    auto microphone = m_held.takeMicrophone(token);
    if (isSuperseded(*setup)) {
        m_held.stopMicrophone(std::move(microphone));
        return abandon(setup);
    }
    if (!result) {
        const QString reason = result.error().errorDescription();
        m_owner.setMicrophoneStatus(MicrophoneStatus::unavailable(reason));
        qCWarning(Log::capture).noquote() << "Microphone unavailable:" << reason;
        // It never started, so it is released rather than stopped.
        m_held.release(std::move(microphone));
    } else if (m_owner.microphoneStatus().kind == MicrophoneStatus::Kind::unavailable) {
        // It went away while it was opening.
        m_held.stopMicrophone(std::move(microphone));
    } else {
        setup->microphone = std::move(microphone);
        m_owner.setMicrophoneStatus(MicrophoneStatus::opened(*result));
    }
    // Reached with or without a microphone: losing it changes the status but does not fail the
    // capture.
    publish(setup);
}

void CaptureSetup::publish(const std::shared_ptr<Setup> &setup)
{
    VideoPipeline &video = *setup->video;
    // The values follow the field order of Pipeline. The microphone is moved because it has a
    // single owner; the shared parts are copied, and the Setup drops its references when the last
    // continuation lets go of it.
    Pipeline pipeline {
        setup->stream, setup->streamOutput, video.encoder, video.buffer, std::move(setup->microphone), setup->probe, video.outputSize};
    // The owner receives the pipeline before finish() runs done, so the callback can already rely
    // on it.
    m_owner.setupCompleted(std::move(pipeline), setup->settings, setup->target);
    setup->finish();
}

void CaptureSetup::releaseSetup(const std::shared_ptr<Setup> &setup)
{
    // Copes with a set-up stopped at any step, undoing just what exists, from the source towards
    // the encoder. Fields are emptied as they are handed over, so a second call has nothing left
    // to stop. System audio isn't handled here, because its source went to the owner as soon as it
    // started.
    if (setup->stream)
        m_held.stopScreen(std::exchange(setup->stream, {}), {});
    setup->streamOutput.reset();
    m_held.stopMicrophone(std::move(setup->microphone));
    if (setup->video)
        m_held.invalidate(std::exchange(setup->video->encoder, {}));
}

void CaptureSetup::abandon(const std::shared_ptr<Setup> &setup)
{
    // Superseded: whatever superseded it owns the state.
    releaseSetup(setup);
    // Nothing is reported to the owner, but done still has to run, as the caller is waiting for
    // the end of the set-up and not for its success.
    setup->finish();
}

void CaptureSetup::fail(const std::shared_ptr<Setup> &setup, const QString &reason)
{
    // Resources are let go before the owner hears of the failure, so setupFailed() doesn't run
    // with a half-built pipeline still attached to the set-up.
    releaseSetup(setup);
    if (!isSuperseded(*setup)) {
        qCWarning(Log::capture).noquote() << "Failed to start capture:" << reason;
        m_owner.setupFailed(reason);
    }
    setup->finish();
}

// MARK: - System audio

void CaptureSetup::startSystemAudio(std::shared_ptr<ReplayBuffer> buffer, std::shared_ptr<AudioArrivalProbe> probe,
    std::function<bool()> isStillWanted, std::function<void(bool started)> then, bool logsFailure)
{
    const QPointer<QObject> context = m_context;
    Owner *const owner = &m_owner;
    auto source = m_backends.makeSystemAudio(
        [buffer, probe](const AudioSampleBuffer &samples) {
            if (auto frame = BufferedAudioFrame::make(samples, MicrophoneChannelMode::stereo)) {
                // The probe and the buffer are captured by the source itself, so samples can flow
                // before the start result reaches the main thread.
                probe->reportFirst(*frame);
                buffer->append(*frame);
            }
        },
        [context, owner, buffer, probe](std::optional<AudioError> error) {
            // The time is taken here, before the hop, so that a busy main thread does not shift
            // the recorded end of the audio.
            buffer->systemAudioStopped(HostClock::now());
            // The buffer and probe go along so the owner can tell which pipeline lost its audio.
            // An empty reason means the source ended without an error.
            MainThread::post([context, owner, buffer, probe, reason = error ? std::optional(error->description()) : std::nullopt] {
                if (context)
                    owner->systemAudioStopped(reason, buffer, probe);
            });
        });
    const HeldSources::Token token = m_held.hold(std::move(source));
    m_held.heldSystemAudio(token).start(true,
        [this, context, token, buffer, isStillWanted = std::move(isStillWanted), then = std::move(then), logsFailure](
            std::expected<void, AudioError> result) mutable {
            MainThread::post(
                [this, context, token, buffer, result, isStillWanted = std::move(isStillWanted), then = std::move(then), logsFailure] {
                    // With the context gone, neither the owner nor then is called, and the source
                    // stays with m_held.
                    if (!context)
                        return;
                    auto started = m_held.takeSystemAudio(token);
                    if (!result) {
                        if (logsFailure)
                            qCWarning(Log::capture).noquote() << "Could not start system audio:" << result.error().description();
                        m_held.release(std::move(started));
                    } else if (!isStillWanted()) {
                        // Its set-up was superseded while it started: it would
                        // only feed an abandoned buffer.
                        m_held.stopSystemAudio(std::move(started), {});
                    } else {
                        // The buffer is told of the start before the owner takes the source, and
                        // only when the source is kept.
                        buffer->systemAudioStarted(HostClock::now());
                        m_owner.systemAudioStarted(std::move(started));
                    }
                    // Passes true even when the source started but was no longer wanted and has
                    // just been stopped, so a caller that cares must check that for itself, as
                    // continueAfterStreamStart() does.
                    if (then)
                        then(result.has_value());
                });
        });
}

// MARK: - Helpers

void CaptureSetup::post(std::function<void()> action) const
{
    // The context is tested when the action is due, not when it is posted. If it has gone, the
    // action is dropped together with its reference to the Setup, and done is not called.
    MainThread::post([context = m_context, action = std::move(action)] {
        if (context)
            action();
    });
}
