#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/capture_backends.h"
#include "Kelvane/capture/capture_setup.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/held_sources.h"
#include "Kelvane/capture/microphone_device.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/replay_snapshot.h"
#include "Kelvane/capture/restart_policy.h"
#include "Kelvane/capture/video_encoder.h"
#include "platform/core/notification_observers.h"
#include "platform/core/serial_queue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class NotificationCenter;
class StreamOutput;

// The one capture pipeline of the process: a screen source of the chosen
// display or window feeding the video encoder, whose samples go into a
// fresh replay buffer, with system audio and the microphone appended beside
// them. Started, stopped and reconfigured by the application model; heals
// itself after failures (restarts with back-off, system audio retried on
// its own), tears down for system sleep and resumes on wake, and restarts
// when the display configuration changes.
//
// The engine owns the state and the running pipeline; CaptureSetup builds a
// pipeline, RestartPolicy says when to try again, HeldSources keeps and
// releases sources on their way in or out, and CaptureBackends says what
// the sources are.
//
// Threads: every operation, published property and state change lives on
// the main thread. Blocking calls of the X server (filters, stream start and
// stop) and the encoder's creation run on "app.kelvane.capture.control";
// pictures flow on "app.kelvane.capture.video" straight to the encoder and
// from its output thread into the buffer, never through the main thread;
// encoders are finished and audio sources destroyed on
// "app.kelvane.capture.release". Callbacks hop back to the main thread and
// do nothing once the engine is gone. Overlapping operations are resolved
// by the generation counter: a set-up that a later start, stop or teardown
// superseded releases what it built and publishes nothing.
class CaptureEngine final : public QObject, private CaptureSetup::Owner
{
    Q_OBJECT
    // Where the engine stands, for views to bind to; the reason goes with
    // recovering and failed.
    Q_PROPERTY(StateKind state READ stateKind NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString stateReason READ stateReason NOTIFY stateChanged FINAL)

public:
    enum class StateKind { recovering, failed, idle, starting, running };
    Q_ENUM(StateKind)

    struct State
    {
        using Kind = StateKind;

        Kind kind = Kind::idle;
        QString reason; // recovering, failed: the text shown to the user

        static State recovering(QString reason) { return {Kind::recovering, std::move(reason)}; }
        static State failed(QString reason) { return {Kind::failed, std::move(reason)}; }
        static State idle() { return {Kind::idle, {}}; }
        static State starting() { return {Kind::starting, {}}; }
        static State running() { return {Kind::running, {}}; }

        // starting, running or recovering.
        bool isActive() const { return kind == Kind::starting || kind == Kind::running || kind == Kind::recovering; }

        bool operator==(const State &) const = default;
    };

    // What the engine asks of the system: the capture backends, the events
    // it follows and the timers its waits run on. system() for the
    // application; tests put the fake backends in, or replace one entry to
    // force a fault, and post their own events.
    struct Platform : CaptureBackends
    {
        // Where "willSleep" and "didWake" are posted, and whether anything
        // posts them there at all (there is no system bus everywhere).
        NotificationCenter *sleepCenter = nullptr;
        bool watchesSleep = false;
        // Where "didChangeScreenParameters" is posted.
        NotificationCenter *screenCenter = nullptr;
        // Multiplies every wait of the restarts (tests on real parts shorten them).
        double delayScale = 1.0;
        // The restart and system-audio waits; tests fire their own by hand.
        RestartPolicy::TimerFactory makeTimer = RestartPolicy::continuousTimer;

        static Platform system();
    };

    using Done = std::function<void()>;

    static inline const QString permissionReason = PlatformTexts::capturePermissionNeeded.shown();

    explicit CaptureEngine(Platform platform = Platform::system(), QObject *parent = nullptr);
    ~CaptureEngine() override;

    State state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString stateReason() const { return m_state.reason; }
    // The encoder of the last completed start ran in hardware; never cleared.
    bool isHardwareAccelerated() const { return m_isHardwareAccelerated; }
    // The encoder configuration of the last completed start (after a codec
    // fallback, the codec really used); cleared by stop() only.
    const std::optional<EncoderConfiguration> &activeConfiguration() const { return m_activeConfiguration; }
    // The first system-audio sample of the current pipeline has arrived.
    bool isReceivingAudio() const { return m_isReceivingAudio; }
    const MicrophoneStatus &microphoneStatus() const override { return m_microphoneStatus; }
    // What to capture, as last given to start() or reconfigure().
    const CaptureTarget &target() const { return m_target; }

    // (Re)starts capture with these values from a released pipeline and an
    // empty buffer. `done` runs on the main thread when the operation ends
    // (not when a restart later ends).
    void start(const CaptureSettings &settings, const CaptureTarget &target, Done done = {});
    // Stops capture, discards the buffer, cancels a pending restart and
    // forgets a resume on wake; a failed state stays failed.
    void stop(Done done = {});
    // An active engine restarts only when the settings or the target differ
    // from the stored ones; an idle or failed one only stores them.
    void reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done = {});

    // A value copy of the buffer's three lists, or nothing without a buffer.
    std::optional<ReplaySnapshot> snapshot() const;
    // The buffer's statistics, all zero without a buffer.
    ReplayBuffer::Statistics bufferStatistics() const;

Q_SIGNALS:
    void stateChanged();
    void isHardwareAcceleratedChanged();
    void activeConfigurationChanged();
    void isReceivingAudioChanged();
    void microphoneStatusChanged();
    void targetChanged();

private:
    using AudioArrivalProbe = CaptureSetup::AudioArrivalProbe;

    // Set-up and teardown.
    void startInternal(Done done);
    // Stops and gives `then` the generation this stop produced.
    void stopInternal(std::function<void(std::uint64_t)> then);
    // Releases the pipeline; `then` learns whether nothing (a stop, a start,
    // another teardown) has superseded this teardown meanwhile.
    void teardownPipeline(std::function<void(bool isCurrent)> then);
    // The common part of stop() and teardownPipeline().
    void releasePipeline(Done then);

    // What the set-up and the running pipeline report (CaptureSetup::Owner).
    void setupDenied() override;
    void setupStarting() override;
    void setupFailed(const QString &reason) override;
    void setupCompleted(CaptureSetup::Pipeline pipeline, const CaptureSettings &settings, const CaptureTarget &target) override;
    void systemAudioStarted(std::unique_ptr<SystemAudioSource> source) override;
    void systemAudioStopped(const std::optional<QString> &error, const std::shared_ptr<ReplayBuffer> &buffer,
        const std::shared_ptr<AudioArrivalProbe> &probe) override;
    void pipelineFailed(const QString &reason, std::uint64_t generation) override;
    void systemAudioArrived(std::uint64_t generation) override;
    void microphoneUnavailable(const QString &reason, std::uint64_t generation) override;

    // Restarts and system events.
    void scheduleRestart(const QString &reason);
    // Tries system audio again for this pipeline, after the back-off, for as
    // long as the pipeline runs and the sound server stays away.
    void retrySystemAudio(const std::shared_ptr<ReplayBuffer> &buffer, const std::shared_ptr<AudioArrivalProbe> &probe);
    void observeSystemEvents();
    void willSleep();
    void didWake();
    void screenParametersChanged();

    void setState(const State &state);
    void setIsHardwareAccelerated(bool value);
    void setActiveConfiguration(const std::optional<EncoderConfiguration> &value);
    void setIsReceivingAudio(bool value);
    void setMicrophoneStatus(const MicrophoneStatus &value) override;
    void setTarget(const CaptureTarget &value);

    const Platform m_platform;

    // Published.
    State m_state;
    bool m_isHardwareAccelerated = false;
    std::optional<EncoderConfiguration> m_activeConfiguration;
    bool m_isReceivingAudio = false;
    MicrophoneStatus m_microphoneStatus = MicrophoneStatus::disabled();
    CaptureTarget m_target = CaptureTarget::display();

    // The running pipeline.
    std::shared_ptr<ScreenSource> m_stream;
    std::shared_ptr<StreamOutput> m_streamOutput;
    std::shared_ptr<VideoEncoder> m_encoder;
    std::shared_ptr<ReplayBuffer> m_buffer;
    std::unique_ptr<MicrophoneSource> m_microphone;
    std::unique_ptr<SystemAudioSource> m_systemAudio;
    std::shared_ptr<AudioArrivalProbe> m_audioProbe;

    std::optional<CaptureSettings> m_settings;
    bool m_isSystemAsleep = false;
    bool m_shouldResumeOnWake = false;

    std::unique_ptr<NotificationObservers> m_workspaceObservers;
    std::unique_ptr<NotificationObservers> m_appObservers;

    RestartPolicy m_restarts;
    // Use the queues below, which are made after them and go before them.
    HeldSources m_held;
    CaptureSetup m_setup;

    // Last: drained first at destruction, while everything above still exists.
    SerialQueue m_releaseQueue {"app.kelvane.capture.release"};
    SerialQueue m_controlQueue {"app.kelvane.capture.control"};
    SerialQueue m_videoQueue {"app.kelvane.capture.video"};
};
