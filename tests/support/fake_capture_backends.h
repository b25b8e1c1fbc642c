#pragma once

#include "Kelvane/capture/capture_backends.h"
#include "Kelvane/capture/capture_engine.h"
#include "Kelvane/capture/restart_policy.h"
#include "platform/core/notification_center.h"

#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Timers for the capture engine's waits that only a test fires: each wait
// is remembered with its delay and runs when fireNext() reaches it, on the
// calling (main) thread. Time moves only there, so no test waits for a clock.
class ManualTimers final
{
public:
    ManualTimers();
    ~ManualTimers();

    RestartPolicy::TimerFactory factory();

    // The delays of the waits armed now, the one due first first.
    std::vector<std::chrono::nanoseconds> armed() const;
    // Every delay ever armed, in arming order.
    std::vector<std::chrono::nanoseconds> history() const;
    // Moves time to the wait due first and runs it; false when none is armed.
    bool fireNext();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The capture engine's sources behind their interfaces, played by a test:
// a screen that delivers frames when told, system audio and a microphone
// that deliver blocks when told, and an encoder session that turns each
// picture into one sample (a keyframe at the interval it is asked for) on
// the calling thread. Each can be told to fail its start, stall it, end or
// drop by itself, or fail while running. Sources keep the threads of the
// real ones: starts of the screen on the engine's control queue, audio
// completions and blocks on queues of their own, frames on the engine's
// video queue.
//
// The controls may be called on the main thread while an engine runs on
// the fake; the fake must outlive every engine made with it.
class FakeCaptureBackends final
{
public:
    FakeCaptureBackends();
    ~FakeCaptureBackends();

    FakeCaptureBackends(const FakeCaptureBackends &) = delete;
    FakeCaptureBackends &operator=(const FakeCaptureBackends &) = delete;

    // The table the engine is given.
    CaptureBackends backends();
    // These backends, the timers and the two event centres below.
    CaptureEngine::Platform platform();

    ManualTimers timers;
    NotificationCenter sleepCenter;
    NotificationCenter screenCenter;

    // The screen.
    void setPermission(bool allowed);
    // Every filter from now on has this pixel size (640 × 360 at first).
    void setContentSize(QSize size);
    // Filters fail with this error until given none.
    void failFilter(std::optional<CaptureError> error);
    // Starts of screen sources fail with this error until given none.
    void failScreenStart(std::optional<ScreenError> error);
    // Starts of screen sources block the control queue until released.
    void stallScreenStart(bool stalls);
    // A start is blocked now.
    bool isScreenStartStalled() const;
    // Unblocks the blocked starts and stalls no more.
    void releaseScreenStart();
    // Hands `count` frames, one frame time apart, to every running screen.
    void deliverFrames(int count);
    // Every running screen ends by itself with this error.
    void endScreen(const ScreenError &error);

    int preflightCount() const;
    std::vector<CaptureTarget> filterTargets() const;
    int screensStarted() const;
    int screensRunning() const;
    std::optional<ScreenStreamConfiguration> lastScreenConfiguration() const;

    // The encoder session.
    // Every picture from now on is answered with -EIO until told otherwise.
    void failEncoding(bool fails);
    // The newest session reports a failure from its output, on this thread.
    void reportEncoderFailure(int status);

    // System audio.
    void failSystemAudioStart(std::optional<AudioError> error);
    void stallSystemAudioStart(bool stalls);
    // Completes the withheld starts (with the start error set now, if any).
    void releaseSystemAudioStart();
    // Stops of system-audio sources complete only when released.
    void stallSystemAudioStop(bool stalls);
    // Completes the withheld stops and stalls no more.
    void releaseSystemAudioStop();
    void deliverSystemAudio(int blocks);
    // Every running system-audio source ends by itself.
    void endSystemAudio(std::optional<AudioError> error);

    int systemAudioStarts() const;
    int systemAudioRunning() const;

    // The microphone.
    void setMicrophoneAuthorized(bool authorized);
    void failMicrophoneStart(std::optional<MicrophoneSource::MicrophoneError> error);
    void deliverMicrophone(int blocks);
    // Every running microphone goes away with this reason.
    void dropMicrophone(const QString &reason);

    std::vector<std::optional<QString>> microphoneRequests() const;
    int microphonesRunning() const;

    // Sources made and not yet destroyed, of every kind.
    int liveSources() const;

    // The device a microphone opens for an id (none: the default input).
    static MicrophoneDevice deviceFor(const std::optional<QString> &id);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
