#pragma once

#include "Kelvane/base/capture_values.h"
#include "Kelvane/capture/capture_engine.h"
#include "Kelvane/capture/capture_target.h"
#include "Kelvane/capture/replay_buffer.h"
#include "Kelvane/capture/replay_snapshot.h"

#include <functional>
#include <memory>
#include <optional>

// What the application model needs of the capture engine: its published
// state, the three operations with their completions, the buffer's snapshot
// and statistics, and one change callback. The model reaches the engine
// only through this, so its decisions can be driven through every engine
// state without a desktop.
//
// Main thread only: every call, every completion and the change callback.
class CaptureControl
{
public:
    using State = CaptureEngine::State;
    using Done = std::function<void()>;

    virtual ~CaptureControl() = default;

    virtual State state() const = 0;
    // What is captured, or will be: as last given to start() or reconfigure().
    virtual CaptureTarget target() const = 0;
    // The first system-audio sample of the current pipeline has arrived.
    virtual bool isReceivingAudio() const = 0;
    // The encoder configuration of the last completed start; none after stop().
    virtual std::optional<EncoderConfiguration> activeConfiguration() const = 0;
    // The encoder of the last completed start runs in hardware; set before
    // the state turns running.
    virtual bool isHardwareAccelerated() const = 0;
    // The microphone source's state as the engine sees it.
    virtual MicrophoneStatus microphoneStatus() const = 0;

    // As CaptureEngine's: `done` runs once when the operation ends, possibly
    // before the call returns.
    virtual void start(const CaptureSettings &settings, const CaptureTarget &target, Done done) = 0;
    virtual void stop(Done done) = 0;
    virtual void reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done) = 0;

    // A value copy of the buffer's lists; none while there is no buffer.
    virtual std::optional<ReplaySnapshot> snapshot() const = 0;
    // All zero while there is no buffer.
    virtual ReplayBuffer::Statistics bufferStatistics() const = 0;

    // Runs after each change of the state, the target, audio arrival, the
    // active configuration, hardware encoding or the microphone's status. One observer; a later call replaces it.
    virtual void setOnChange(std::function<void()> changed) = 0;
};

// The real engine behind CaptureControl. Owns the engine; views that need
// more of it (microphone status, hardware encoding) reach it through engine().
class CaptureEngineControl final : public CaptureControl
{
public:
    explicit CaptureEngineControl(std::unique_ptr<CaptureEngine> engine);
    ~CaptureEngineControl() override;

    CaptureEngine &engine() const { return *m_engine; }

    State state() const override;
    CaptureTarget target() const override;
    bool isReceivingAudio() const override;
    std::optional<EncoderConfiguration> activeConfiguration() const override;
    bool isHardwareAccelerated() const override;
    MicrophoneStatus microphoneStatus() const override;
    void start(const CaptureSettings &settings, const CaptureTarget &target, Done done) override;
    void stop(Done done) override;
    void reconfigure(const CaptureSettings &settings, const CaptureTarget &target, Done done) override;
    std::optional<ReplaySnapshot> snapshot() const override;
    ReplayBuffer::Statistics bufferStatistics() const override;
    void setOnChange(std::function<void()> changed) override;

private:
    void changed() const;

    std::unique_ptr<CaptureEngine> m_engine;
    std::function<void()> m_onChange;
};
