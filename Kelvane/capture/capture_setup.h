#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/capture/buffered_audio_frame.h"
#include "Kelvane/capture/capture_backends.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/microphone_device.h"
#include "Kelvane/capture/microphone_source.h"
#include "Kelvane/capture/output_size.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/screen_source.h"
#include "Kelvane/capture/system_audio_source.h"
#include "Kelvane/capture/video_encoder.h"
#include "platform/screen/screen_stream.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class HeldSources;
class SerialQueue;
class StreamOutput;

// The capture engine's set-up chain: permission, filter, encoder and
// buffer, screen source, system audio, microphone, each step one hop, until
// a whole pipeline is handed to the owner. Keeps the generation counter that
// lets a later start, stop or teardown supersede a set-up: one that finds
// itself superseded after a step releases what it built and reports nothing.
//
// Threads: called on the main thread, where every step's result lands and
// every report to the owner is made. Permission, filter, encoder and stream
// start run on the control queue; the screen source delivers over the video
// queue to the encoder.
class CaptureSetup final
{
public:
    using Done = std::function<void()>;

    static inline const QString streamEndedReason = QStringLiteral("the capture stream ended");

    // Tells the engine once that system audio has started to flow; re-armed
    // after a system-audio stop so the next stream's first sample tells it again.
    struct AudioArrivalProbe
    {
        std::atomic<bool> hasReported = false;
        std::function<void()> onFirstBuffer; // set before any sample arrives

        // On the system-audio queue, for every frame: one atomic read once reported.
        void reportFirst(const BufferedAudioFrame &frame);
        void rearm() { hasReported = false; }
    };

    // What a completed set-up hands over.
    struct Pipeline
    {
        std::shared_ptr<ScreenSource> stream;
        std::shared_ptr<StreamOutput> streamOutput;
        std::shared_ptr<VideoEncoder> encoder;
        std::shared_ptr<ReplayBuffer> buffer;
        std::unique_ptr<MicrophoneSource> microphone;
        std::shared_ptr<AudioArrivalProbe> probe;
        OutputSize outputSize;
    };

    // What the set-up reports, and what the running pipeline reports later.
    // All on the main thread; reports tagged with a generation come from the
    // pipeline of that generation, which may be superseded by now.
    class Owner
    {
    public:
        virtual ~Owner() = default;

        // No screen-capture permission: nothing was built.
        virtual void setupDenied() = 0;
        // The permission is there; building begins.
        virtual void setupStarting() = 0;
        // A step failed; what it built is released.
        virtual void setupFailed(const QString &reason) = 0;
        // The pipeline runs; the owner keeps it.
        virtual void setupCompleted(Pipeline pipeline, const CaptureSettings &settings, const CaptureTarget &target) = 0;

        virtual const MicrophoneStatus &microphoneStatus() const = 0;
        virtual void setMicrophoneStatus(const MicrophoneStatus &status) = 0;

        // A system-audio source started for a buffer that is still wanted.
        virtual void systemAudioStarted(std::unique_ptr<SystemAudioSource> source) = 0;
        // The system-audio source feeding `buffer` ended by itself.
        virtual void systemAudioStopped(const std::optional<QString> &error, const std::shared_ptr<ReplayBuffer> &buffer,
            const std::shared_ptr<AudioArrivalProbe> &probe)
            = 0;
        // The encoder failed or the screen source ended.
        virtual void pipelineFailed(const QString &reason, std::uint64_t generation) = 0;
        // The first system-audio sample arrived.
        virtual void systemAudioArrived(std::uint64_t generation) = 0;
        // The microphone went away.
        virtual void microphoneUnavailable(const QString &reason, std::uint64_t generation) = 0;
    };

    // Reports go to `owner`, and none once `context` is gone.
    CaptureSetup(const CaptureBackends &backends, Owner &owner, QObject *context, HeldSources &held, SerialQueue &controlQueue,
        SerialQueue &videoQueue);
    ~CaptureSetup();

    CaptureSetup(const CaptureSetup &) = delete;
    CaptureSetup &operator=(const CaptureSetup &) = delete;

    std::uint64_t generation() const { return m_generation; }
    // Supersedes every set-up under way; gives the new generation.
    std::uint64_t advanceGeneration();

    // Builds a pipeline for these values as generation `generation` (the
    // one advanceGeneration() just gave). `done` runs once the set-up ends,
    // whatever its outcome.
    void run(std::uint64_t generation, const CaptureSettings &settings, const CaptureTarget &target, Done done);

    // Starts a system-audio source into `buffer`; the owner gets it when it
    // started and `isStillWanted()` holds, otherwise it is stopped or
    // released. `then` runs after either, with whether the source started
    // (not when the owner is gone). A start that fails is logged unless
    // `logsFailure` is false (a retry that already said the server is away).
    void startSystemAudio(std::shared_ptr<ReplayBuffer> buffer, std::shared_ptr<AudioArrivalProbe> probe,
        std::function<bool()> isStillWanted, std::function<void(bool started)> then, bool logsFailure = true);

    // The rules of a set-up.
    // width × height × fps × (0.1 for H.264, 0.065 for HEVC), within 2.5 to 80 Mbit/s.
    static std::int64_t bitrate(int width, int height, int framesPerSecond, VideoCodec codec);
    // The stream delivers at the size and rate of the encoder that opened.
    static ScreenStreamConfiguration makeStreamConfiguration(const EncoderConfiguration &encoder);

private:
    struct Setup;
    struct VideoPipeline;
    using VideoResult = std::expected<VideoPipeline, QString>;

    void continueAfterPreflight(const std::shared_ptr<Setup> &setup, bool allowed);
    void continueAfterVideo(const std::shared_ptr<Setup> &setup, std::optional<VideoResult> result);
    void continueAfterStreamStart(const std::shared_ptr<Setup> &setup, const std::optional<QString> &failure);
    void continueWithMicrophone(const std::shared_ptr<Setup> &setup);
    void continueAfterMicrophone(const std::shared_ptr<Setup> &setup, std::uint64_t token,
        const std::expected<MicrophoneDevice, MicrophoneSource::MicrophoneError> &result);
    void publish(const std::shared_ptr<Setup> &setup);
    void releaseSetup(const std::shared_ptr<Setup> &setup);
    void abandon(const std::shared_ptr<Setup> &setup);
    void fail(const std::shared_ptr<Setup> &setup, const QString &reason);
    bool isSuperseded(const Setup &setup) const;

    // Runs `action` on the main thread later, unless the context is gone.
    void post(std::function<void()> action) const;

    const CaptureBackends &m_backends;
    Owner &m_owner;
    QPointer<QObject> m_context;
    HeldSources &m_held;
    SerialQueue &m_controlQueue;
    SerialQueue &m_videoQueue;

    std::uint64_t m_generation = 0;
    // The generation, readable by the control queue so a superseded set-up
    // stops building early.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latestGeneration = std::make_shared<std::atomic<std::uint64_t>>(0);
};
