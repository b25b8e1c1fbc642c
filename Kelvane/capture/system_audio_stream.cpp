/*
 * Keeps at most one recorder on a serial queue and passes on its blocks and its end. start() and
 * stop() merely queue their work, so callers do not wait for it. Both raise the generation, and a
 * recorder's callbacks carry the one they were made under, so late events of a replaced recorder
 * can be dropped. An end by itself reaches the stop handler; a requested stop reaches just its own
 * completion.
 */
#include "Kelvane/capture/system_audio_stream.h"

#include "Kelvane/base/log.h"
#include "Kelvane/base/platform_texts.h"
#include "Kelvane/capture/audio_block_relay.h"
#include "platform/audio/audio_recorder.h"

namespace {

AudioError errorOf(AudioRecorder::Ending ending)
{
    switch (ending) {
    case AudioRecorder::Ending::sourceRemoved:
        return AudioError(AudioError::Code::noSuchSource, QStringLiteral("default output"));
    case AudioRecorder::Ending::suspended:
        return AudioError(AudioError::Code::streamFailed, QStringLiteral("the output was suspended"));
    case AudioRecorder::Ending::connectionLost:
        return AudioError(AudioError::Code::connectionLost);
    case AudioRecorder::Ending::streamFailed:
        break;
    }
    return AudioError(AudioError::Code::streamFailed, QStringLiteral("the stream ended"));
}

} // namespace

SystemAudioStream::SystemAudioStream(SampleHandler onSample, StopHandler onStop)
    : m_onSample(std::move(onSample))
    , m_onStop(std::move(onStop))
{ }

SystemAudioStream::~SystemAudioStream()
{
    // Waits its turn behind tasks already queued, which hold a plain `this`, and destroys the
    // recorder on the queue that uses it.
    m_queue.sync([this] { m_recorder.reset(); });
}

bool SystemAudioStream::isRunning() const
{
    return m_recorder != nullptr;
}

void SystemAudioStream::start(bool excludingCurrentProcess, StartCompletion completion)
{
    m_queue.async([this, excludingCurrentProcess, completion = std::move(completion)] {
        // The old recorder goes first, so starting a running stream replaces it and two never
        // record side by side.
        m_recorder.reset();
        const std::uint64_t generation = ++m_generation;
        AudioRecorder::Callbacks callbacks;
        callbacks.onBlock = audioBlockRelay(m_queue, m_generation, generation, m_onSample);
        callbacks.onEnded = [this, generation](AudioRecorder::Ending ending) {
            // Queued again rather than handled in place, so the recorder is not destroyed from
            // within its own callback.
            m_queue.async([this, generation, ending] {
                // The second test covers an end from a start that failed: the generation still
                // matches, but no recorder is held.
                if (generation != m_generation || !m_recorder)
                    return; // stopped or replaced meanwhile
                // Released before the handler runs, so isRunning() is already false there.
                m_recorder.reset();
                if (m_onStop)
                    m_onStop(errorOf(ending));
            });
        };
        AudioRecorder::Options options {std::nullopt, true, "Ombrix system audio"};
        options.leavesOutOwnSound = excludingCurrentProcess;
        auto recorder = AudioRecorder::start(std::move(options), std::move(callbacks));
        if (!recorder) {
            if (completion)
                completion(std::unexpected(recorder.error()));
            return;
        }
        m_recorder = std::move(*recorder);
        // Said once per run: a server that cannot do it never will.
        static std::atomic_flag toldIncluded;
        // test_and_set() stands last because it uses up the one message; earlier, a start with
        // nothing to report could spend it.
        if (excludingCurrentProcess && !m_recorder->leavesOutOwnSound() && !toldIncluded.test_and_set())
            qCWarning(Log::capture).noquote() << "System audio includes this program's own sounds:"
                                              << m_recorder->ownSoundIncludedBecause();
        qCInfo(Log::capture).noquote() << PlatformTexts::systemAudioRunning.shown();
        if (completion)
            completion({});
    });
}

void SystemAudioStream::stop(std::function<void()> completion)
{
    m_queue.async([this, completion = std::move(completion)] {
        // Makes an end already waiting in the queue stale, so it does not reach the stop handler
        // after this stop.
        ++m_generation;
        m_recorder.reset();
        if (completion)
            completion();
    });
}
