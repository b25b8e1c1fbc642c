#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/capture_error.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/microphone_capture.h"
#include "Kelvane/capture/microphone_device.h"
#include "Kelvane/capture/output_size.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/replay_snapshot.h"
#include "Kelvane/capture/shareable_content_provider.h"
#include "Kelvane/capture/video_encoder.h"
#include "platform/core/notification_observers.h"
#include "platform/core/serial_queue.h"
#include "platform/screen/screen_stream.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ContinuousTimer;
class NotificationCenter;
class StreamOutput;
class SystemAudioStream;

// The one capture pipeline of the process: a screen stream of the chosen
// display or window feeding the video encoder, whose samples go into a
// fresh replay buffer, with system audio and the microphone appended beside
// them. Started, stopped and reconfigured by the application model; heals
// itself after failures (restarts with back-off, system audio retried on
// its own), tears down for system sleep and resumes on wake, and restarts
// when the display configuration changes.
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
class CaptureEngine final : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum class Kind { recovering, failed, idle, starting, running };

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

    // What the engine asks of the system. The real one for the application;
    // tests replace parts to force faults and give their own event centres.
    struct Platform
    {
        // The screen may be captured; never asks anyone. Any thread.
        std::function<bool()> preflight;
        // The filter and pixel size for a target, from fresh content. Any thread.
        std::function<std::expected<ShareableContentProvider::Filter, CaptureError>(const CaptureTarget &)> makeFilter;
        CompressionSessionFactory compressionSessionFactory;
        // The microphone may be opened without asking.
        std::function<bool()> microphoneAuthorized;
        // Where "willSleep" and "didWake" are posted, and whether anything
        // posts them there at all (there is no system bus everywhere).
        NotificationCenter *sleepCenter = nullptr;
        bool watchesSleep = false;
        // Where "didChangeScreenParameters" is posted.
        NotificationCenter *screenCenter = nullptr;
        // Multiplies every wait of the restarts (tests shorten them).
        double delayScale = 1.0;

        static Platform system();
    };

    using Done = std::function<void()>;

    static inline const QString permissionReason = PlatformTexts::capturePermissionNeeded.shown();
    static inline const QString streamEndedReason = QStringLiteral("the capture stream ended");

    explicit CaptureEngine(Platform platform = Platform::system(), QObject *parent = nullptr);
    ~CaptureEngine() override;

    State state() const { return m_state; }
    // The encoder of the last completed start ran in hardware; never cleared.
    bool isHardwareAccelerated() const { return m_isHardwareAccelerated; }
    // The encoder configuration of the last completed start (after a codec
    // fallback, the codec really used); cleared by stop() only.
    const std::optional<EncoderConfiguration> &activeConfiguration() const { return m_activeConfiguration; }
    // The first system-audio sample of the current pipeline has arrived.
    bool isReceivingAudio() const { return m_isReceivingAudio; }
    const MicrophoneStatus &microphoneStatus() const { return m_microphoneStatus; }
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

    // The rules of a set-up.
    // width × height × fps × (0.1 for H.264, 0.065 for HEVC), within 2.5 to 80 Mbit/s.
    static std::int64_t bitrate(int width, int height, int framesPerSecond, VideoCodec codec);
    static ScreenStreamConfiguration makeStreamConfiguration(const CaptureSettings &settings, OutputSize outputSize);
    // 2^attempt seconds, at most 30.
    static std::chrono::seconds restartDelay(int attempt);
    // 2^attempt seconds for the first three system-audio restarts.
    static std::chrono::seconds audioRestartDelay(int attempt);

    static constexpr int maximumRestartAttempt = 6;
    static constexpr int systemAudioRestartLimit = 3;

Q_SIGNALS:
    void stateChanged();
    void isHardwareAcceleratedChanged();
    void activeConfigurationChanged();
    void isReceivingAudioChanged();
    void microphoneStatusChanged();
    void targetChanged();

private:
    struct Setup;
    struct VideoPipeline;
    struct AudioArrivalProbe;
    using VideoResult = std::expected<VideoPipeline, QString>;

    // Set-up and teardown.
    void startInternal(Done done);
    void continueAfterPreflight(const std::shared_ptr<Setup> &setup, bool allowed);
    void continueAfterVideo(const std::shared_ptr<Setup> &setup, std::optional<VideoResult> result);
    void continueAfterStreamStart(const std::shared_ptr<Setup> &setup, const std::optional<QString> &failure);
    void continueWithMicrophone(const std::shared_ptr<Setup> &setup);
    void continueAfterMicrophone(const std::shared_ptr<Setup> &setup, std::uint64_t token,
        const std::expected<MicrophoneDevice, MicrophoneCapture::MicrophoneError> &result);
    void publish(const std::shared_ptr<Setup> &setup);
    void releaseSetup(const std::shared_ptr<Setup> &setup);
    void abandon(const std::shared_ptr<Setup> &setup);
    void setupFailed(const std::shared_ptr<Setup> &setup, const QString &reason);
    bool isSuperseded(const Setup &setup) const;
    // Stops and gives `then` the generation this stop produced.
    std::uint64_t stopInternal(std::function<void(std::uint64_t)> then);
    void teardownPipeline(Done done);
    // The common part of stop() and teardownPipeline().
    void releasePipeline(Done then);
    void startSystemAudio(
        std::shared_ptr<ReplayBuffer> buffer, std::shared_ptr<AudioArrivalProbe> probe, std::function<bool()> isStillWanted, Done then);
    void invalidateEncoderOffMain();

    // Releasing objects whose last work runs on their own queues.
    void stopStreamOffMain(std::shared_ptr<ScreenStream> stream, Done then);
    std::uint64_t hold(std::unique_ptr<SystemAudioStream> stream);
    void stopSystemAudio(std::unique_ptr<SystemAudioStream> stream, Done then);
    void stopHeldAudio(std::uint64_t token, Done then);

    // Restarts and system events.
    void scheduleRestart(const QString &reason);
    void failureReported(const QString &reason, std::uint64_t generation);
    void systemAudioStopped(
        const std::optional<QString> &error, const std::shared_ptr<ReplayBuffer> &buffer, const std::shared_ptr<AudioArrivalProbe> &probe);
    void observeSystemEvents();
    void willSleep();
    void didWake();
    void screenParametersChanged();
    void cancelRestart();

    // Runs `action` on the main thread later, unless the engine is gone.
    void post(std::function<void()> action) const;
    std::chrono::nanoseconds scaled(std::chrono::nanoseconds delay) const;
    void bumpGeneration();

    void setState(const State &state);
    void setIsHardwareAccelerated(bool value);
    void setActiveConfiguration(const std::optional<EncoderConfiguration> &value);
    void setIsReceivingAudio(bool value);
    void setMicrophoneStatus(const MicrophoneStatus &value);
    void setTarget(const CaptureTarget &value);

    const Platform m_platform;
    QPointer<CaptureEngine> m_self;

    // Published.
    State m_state;
    bool m_isHardwareAccelerated = false;
    std::optional<EncoderConfiguration> m_activeConfiguration;
    bool m_isReceivingAudio = false;
    MicrophoneStatus m_microphoneStatus = MicrophoneStatus::disabled();
    CaptureTarget m_target = CaptureTarget::display();

    // The running pipeline.
    std::shared_ptr<ScreenStream> m_stream;
    std::shared_ptr<StreamOutput> m_streamOutput;
    std::shared_ptr<VideoEncoder> m_encoder;
    std::shared_ptr<ReplayBuffer> m_buffer;
    std::unique_ptr<MicrophoneCapture> m_microphone;
    std::unique_ptr<SystemAudioStream> m_systemAudio;
    std::shared_ptr<AudioArrivalProbe> m_audioProbe;
    // Every stream made, so the destructor can stop the ones still
    // delivering into the video queue before it goes.
    std::vector<std::weak_ptr<ScreenStream>> m_liveStreams;

    std::optional<CaptureSettings> m_settings;
    std::uint64_t m_generation = 0;
    // The generation, readable by the control queue so a superseded set-up
    // stops building early.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latestGeneration = std::make_shared<std::atomic<std::uint64_t>>(0);
    ContinuousTimer *m_restartTask = nullptr; // owned by the engine (QObject child)
    int m_restartAttempt = 0;
    int m_audioRestartAttempt = 0;
    bool m_isSystemAsleep = false;
    bool m_shouldResumeOnWake = false;

    // Audio sources between a call and its completion on their own queue:
    // kept here so they are never destroyed on that queue.
    std::uint64_t m_nextHold = 0;
    std::map<std::uint64_t, std::unique_ptr<SystemAudioStream>> m_heldAudio;
    std::map<std::uint64_t, std::unique_ptr<MicrophoneCapture>> m_heldMicrophones;

    std::unique_ptr<NotificationObservers> m_workspaceObservers;
    std::unique_ptr<NotificationObservers> m_appObservers;

    // Last: drained first at destruction, while everything above still exists.
    SerialQueue m_releaseQueue {"app.kelvane.capture.release"};
    SerialQueue m_controlQueue {"app.kelvane.capture.control"};
    SerialQueue m_videoQueue {"app.kelvane.capture.video"};
};
