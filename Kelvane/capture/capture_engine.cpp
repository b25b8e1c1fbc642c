#include "Kelvane/capture/capture_engine.h"

#include "Kelvane/base/log.h"
#include "Kelvane/capture/stream_output.h"
#include "platform/power/system_sleep_monitor.h"
#include "platform/screen/display_configuration_monitor.h"
#include "platform/screen/window_paint_tracker.h"

#include <mutex>

namespace {

MicrophoneStatus idleMicrophoneStatus(const std::optional<CaptureSettings> &settings)
{
    return settings && settings->capturesMicrophone ? MicrophoneStatus::notRunning() : MicrophoneStatus::disabled();
}

} // namespace

CaptureEngine::Platform CaptureEngine::Platform::system()
{
    Platform platform;
    static_cast<CaptureBackends &>(platform) = CaptureBackends::system();
    SystemSleepMonitor &sleep = SystemSleepMonitor::shared();
    platform.sleepCenter = &sleep.center();
    platform.watchesSleep = sleep.isWatching();
    DisplayConfigurationMonitor::shared(); // starts posting on the default centre
    // From now on a game's window mapped before a capture of it starts is
    // known to show what lies beneath it until the game draws.
    WindowPaintTracker::shared();
    platform.screenCenter = &NotificationCenter::defaultCenter();
    return platform;
}

CaptureEngine::CaptureEngine(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_restarts(m_platform.makeTimer, m_platform.delayScale)
    , m_held(this, m_controlQueue, m_releaseQueue)
    , m_setup(m_platform, *this, this, m_held, m_controlQueue, m_videoQueue)
{
    observeSystemEvents();
}

CaptureEngine::~CaptureEngine()
{
    // No set-up step talks to the X server any more, then no screen source
    // delivers into the video queue, which goes first.
    m_controlQueue.sync([] {});
    m_held.stopRememberedScreens();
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

// MARK: - Operations

void CaptureEngine::start(const CaptureSettings &settings, const CaptureTarget &target, Done done)
{
    m_settings = settings;
    setTarget(target);
    stopInternal([this, done = std::move(done)](std::uint64_t generation) {
        // A stop or start that came in while this one stopped the old
        // pipeline owns the engine now; starting anyway would overrule it.
        if (generation != m_setup.generation()) {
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

void CaptureEngine::stopInternal(std::function<void(std::uint64_t)> then)
{
    m_restarts.cancelRestart();
    const std::uint64_t generation = m_setup.advanceGeneration();
    // Capture stopped by hand while asleep stays stopped on wake.
    m_shouldResumeOnWake = false;
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    setActiveConfiguration(std::nullopt);
    releasePipeline([this, generation, then = std::move(then)] {
        // A later operation owns the state once it has begun.
        if (generation == m_setup.generation() && m_state.kind != State::Kind::failed)
            setState(State::idle());
        then(generation);
    });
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
    const std::uint64_t generation = m_setup.advanceGeneration();
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    setIsReceivingAudio(false);
    m_setup.run(generation, *m_settings, m_target, std::move(done));
}

void CaptureEngine::setupDenied()
{
    qCInfo(Log::capture) << "Not starting capture: no screen recording permission";
    setState(State::failed(permissionReason));
    m_restarts.cancelRestart();
}

void CaptureEngine::setupStarting()
{
    setState(State::starting());
}

void CaptureEngine::setupFailed(const QString &reason)
{
    scheduleRestart(reason);
}

void CaptureEngine::setupCompleted(CaptureSetup::Pipeline pipeline, const CaptureSettings &settings, const CaptureTarget &target)
{
    m_audioProbe = std::move(pipeline.probe);
    m_stream = std::move(pipeline.stream);
    m_streamOutput = std::move(pipeline.streamOutput);
    m_encoder = std::move(pipeline.encoder);
    m_buffer = std::move(pipeline.buffer);
    m_microphone = std::move(pipeline.microphone);
    setActiveConfiguration(m_encoder->configuration());
    setIsHardwareAccelerated(m_encoder->isHardwareAccelerated());
    m_restarts.setupCompleted();
    setState(State::running());
    // The sound server was away during the set-up: keep trying while the picture runs.
    if (settings.capturesSystemAudio && !m_systemAudio)
        retrySystemAudio(m_buffer, m_audioProbe);
    qCInfo(Log::capture).noquote() << QStringLiteral("Capture started: %1x%2 audio=%3 target=%4")
                                          .arg(pipeline.outputSize.width)
                                          .arg(pipeline.outputSize.height)
                                          .arg(settings.capturesSystemAudio ? QStringLiteral("true") : QStringLiteral("false"))
                                          .arg(target.isWindow() ? QStringLiteral("window") : QStringLiteral("display"));
}

void CaptureEngine::systemAudioStarted(std::unique_ptr<SystemAudioSource> source)
{
    if (m_systemAudio)
        m_held.stopSystemAudio(std::move(m_systemAudio), {});
    m_systemAudio = std::move(source);
    m_restarts.systemAudioStarted();
}

void CaptureEngine::systemAudioArrived(std::uint64_t generation)
{
    // Only for the pipeline in place (a late first sample of an older one
    // must not mark the new one as receiving).
    if (generation == m_setup.generation())
        setIsReceivingAudio(true);
}

void CaptureEngine::microphoneUnavailable(const QString &reason, std::uint64_t generation)
{
    if (generation != m_setup.generation())
        return;
    m_held.stopMicrophone(std::move(m_microphone));
    setMicrophoneStatus(MicrophoneStatus::unavailable(reason));
}

// MARK: - Teardown

void CaptureEngine::teardownPipeline(std::function<void(bool isCurrent)> then)
{
    const std::uint64_t generation = m_setup.advanceGeneration();
    setMicrophoneStatus(idleMicrophoneStatus(m_settings));
    releasePipeline([this, generation, then = std::move(then)] {
        if (then)
            then(generation == m_setup.generation());
    });
}

void CaptureEngine::releasePipeline(Done then)
{
    // Everything leaves the engine at once, so a set-up that begins while
    // this waits never finds the old pieces; the waits run on them alone.
    auto stream = std::exchange(m_stream, {});
    m_streamOutput.reset();
    std::shared_ptr<MicrophoneSource> microphone = std::exchange(m_microphone, {});
    auto systemAudio = std::exchange(m_systemAudio, {});
    // Taken now: a set-up that completes while the old audio stops brings
    // an encoder of its own, which the end of this release must not touch.
    std::shared_ptr<VideoEncoder> encoder = std::exchange(m_encoder, {});
    m_buffer.reset();
    m_audioProbe.reset();
    setIsReceivingAudio(false);

    std::optional<HeldSources::Token> heldAudio;
    if (systemAudio)
        heldAudio = m_held.hold(std::move(systemAudio));

    auto afterStream
        = [this, microphone = std::move(microphone), heldAudio, encoder = std::move(encoder), then = std::move(then)]() mutable {
              m_held.stopMicrophone(std::move(microphone));
              auto finish = [this, encoder = std::move(encoder), then = std::move(then)]() mutable {
                  // The encoder is released off the main thread, once its sources have stopped.
                  m_held.invalidate(std::move(encoder));
                  if (then)
                      then();
              };
              if (heldAudio)
                  m_held.stopHeldSystemAudio(*heldAudio, std::move(finish));
              else
                  finish();
          };
    if (stream)
        m_held.stopScreen(std::move(stream), std::move(afterStream));
    else
        afterStream();
}

// MARK: - Restarts

void CaptureEngine::pipelineFailed(const QString &reason, std::uint64_t generation)
{
    // A report of a pipeline that has been replaced or torn down, or one
    // that arrives while capture is stopped, must not start capture again.
    if (generation != m_setup.generation() || m_state.kind == State::Kind::idle || m_state.kind == State::Kind::failed)
        return;
    scheduleRestart(reason);
}

void CaptureEngine::scheduleRestart(const QString &reason)
{
    if (!m_settings || m_restarts.isRestartPending())
        return;
    setState(State::recovering(reason));
    const auto delay = m_restarts.scheduleRestart([this] {
        teardownPipeline([this](bool isCurrent) {
            // A stop while the old sources stopped must stay a stop; asleep,
            // the wake resumes capture.
            if (!isCurrent || m_isSystemAsleep)
                return;
            startInternal({});
        });
    });
    qCInfo(Log::capture).noquote()
        << QStringLiteral("Capture interrupted (%1); retrying in %2s").arg(reason, QString::number(double(delay.count()), 'f', 6));
}

void CaptureEngine::systemAudioStopped(
    const std::optional<QString> &error, const std::shared_ptr<ReplayBuffer> &buffer, const std::shared_ptr<AudioArrivalProbe> &probe)
{
    if (m_state.kind != State::Kind::running || m_buffer != buffer)
        return;
    qCWarning(Log::capture).noquote() << "System audio stream stopped:" << error.value_or(QStringLiteral("no error"));
    // It has stopped already; it is only released.
    m_held.release(std::exchange(m_systemAudio, {}));
    setIsReceivingAudio(false);
    probe->rearm();
    retrySystemAudio(buffer, probe);
}

void CaptureEngine::retrySystemAudio(const std::shared_ptr<ReplayBuffer> &buffer, const std::shared_ptr<AudioArrivalProbe> &probe)
{
    // Said once per outage, then the failed tries go unlogged; they go on, so
    // audio resumes within a second or so of the server's return, which the
    // stream's start logs.
    if (m_restarts.systemAudioRestartAttempt() == RestartPolicy::systemAudioRestartLimit)
        qCWarning(Log::capture)
            << "System audio did not recover after 3 attempts; clips will be silent until it does (trying again every second)";
    m_restarts.scheduleSystemAudioRestart([this, buffer, probe] {
        const auto isCurrent = [this, buffer] { return m_state.kind == State::Kind::running && m_buffer == buffer; };
        if (!isCurrent())
            return;
        const bool logsFailure = m_restarts.systemAudioRestartAttempt() <= RestartPolicy::systemAudioRestartLimit;
        m_setup.startSystemAudio(
            buffer, probe, isCurrent,
            [this, buffer, probe, isCurrent](bool started) {
                if (!started && isCurrent())
                    retrySystemAudio(buffer, probe);
            },
            logsFailure);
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
    teardownPipeline([this](bool isCurrent) {
        if (isCurrent && !m_isSystemAsleep)
            startInternal({});
    });
}
