#pragma once

#include "platform/audio/audio_error.h"
#include "platform/media/audio_sample_buffer.h"

#include <expected>
#include <functional>
#include <optional>

// The sound the computer plays, as the capture engine drives it: started,
// delivering blocks stamped on the host clock, stopped, or ending by itself.
// The application's backend is SystemAudioStream (the streams played into
// the sound server's default output); tests put a fake behind it.
//
// Threads: made, started and stopped on the main thread; each returns at
// once. Completions, blocks and the end run on the source's own queue,
// never on the main thread, so the engine hops back itself.
class SystemAudioSource
{
public:
    using SampleHandler = std::function<void(const AudioSampleBuffer &)>;
    // The stream ended by itself; the error says why.
    using StopHandler = std::function<void(std::optional<AudioError>)>;
    using StartCompletion = std::function<void(std::expected<void, AudioError>)>;

    // Stops; no handler or completion runs afterwards. Waits for the
    // source's queue, so the engine destroys sources off the main thread.
    virtual ~SystemAudioSource() = default;

    // Starts recording; `completion` runs with the outcome. With
    // `excludingCurrentProcess` the program's own sounds stay out where the
    // sound server allows it.
    virtual void start(bool excludingCurrentProcess, StartCompletion completion) = 0;

    // Stops; `completion` (optional) runs afterwards. Stopping a source that
    // never started completes at once.
    virtual void stop(std::function<void()> completion = {}) = 0;
};
