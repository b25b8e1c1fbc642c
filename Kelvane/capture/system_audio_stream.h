#pragma once

#include "Kelvane/capture/system_audio_source.h"
#include "platform/audio/audio_error.h"
#include "platform/core/serial_queue.h"
#include "platform/media/audio_sample_buffer.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class AudioRecorder;

// The sound the computer plays into the default output (following a change
// of the default output), 48 kHz stereo float, stamped on the host clock:
// each stream other programs play, recorded on its own and mixed, so the
// program's own sounds (the clip-saved alert) stay out; or, where the
// server cannot record single streams, the output's whole monitor. Like
// the system stream it stands in for, it delivers only what is playing:
// stretches of pure silence give no buffers.
//
// Every start, stop and sample runs on the serial queue
// "app.kelvane.capture.system-audio"; callers never wait for the sound
// server. The capture engine's system-audio backend.
class SystemAudioStream final : public SystemAudioSource
{
public:
    SystemAudioStream(SampleHandler onSample, StopHandler onStop);
    ~SystemAudioStream() override; // stops; no handler runs afterwards

    SystemAudioStream(const SystemAudioStream &) = delete;
    SystemAudioStream &operator=(const SystemAudioStream &) = delete;

    // Starts recording; `completion` runs on the queue with the outcome.
    // With `excludingCurrentProcess`, streams this process plays are left
    // out; a server that cannot do that gives the whole monitor, logged once.
    void start(bool excludingCurrentProcess, StartCompletion completion) override;

    // Stops and forgets the stream; `completion` (optional) runs on the
    // queue afterwards. Stopping a stream that never started completes at once.
    void stop(std::function<void()> completion = {}) override;

    bool isRunning() const; // on the queue

private:
    SampleHandler m_onSample;
    StopHandler m_onStop;
    std::unique_ptr<AudioRecorder> m_recorder; // on the queue
    std::atomic<std::uint64_t> m_generation = 0; // on the queue; tells a late end or block of an old recorder apart
    SerialQueue m_queue {"app.kelvane.capture.system-audio"}; // last: drained first at destruction
};
