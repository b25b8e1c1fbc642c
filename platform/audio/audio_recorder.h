#pragma once

#include "platform/audio/audio_error.h"
#include "platform/media/audio_sample_buffer.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PulseContext;

// A record stream of the sound server: 48 kHz native 32-bit float,
// interleaved, two channels (one for a mono source). Each block is stamped
// with the host clock (HostClock) at the moment its first sample was
// captured: the time it was read, less the data still waiting and the
// source's latency (an output's monitor captures sound as it is rendered).
// Blocks follow each other exactly at 48 kHz, left-out silence included;
// the count is set anew after data the server lost, moved earlier as soon
// as a reading shows it late, and later when a second of readings shows it
// more than 20 ms early.
class AudioRecorder final
{
public:
    struct Options
    {
        // The source to record; none records the monitor of the default
        // output and moves to the new default output's monitor whenever the
        // default changes.
        std::optional<QString> sourceName;
        // Leaves out blocks of pure digital silence, as a system stream that
        // only delivers what is playing does.
        bool skipsSilence = false;
        // The stream's name in the sound server's mixer.
        std::string streamName = "Ombrix";
        // Without a sourceName: records each stream other processes play
        // into the default output and mixes them, leaving this process's
        // own sound out. Blocks then come a little later (about 60 ms), and
        // only while something plays. A server that cannot record single
        // streams gets the whole monitor instead (ownSoundIncludedBecause).
        bool leavesOutOwnSound = false;
    };

    // How a recording ended by itself.
    enum class Ending {
        sourceRemoved, // the device went away
        streamFailed, // the server ended the stream
        suspended, // the server suspended the device under the stream
        connectionLost, // the server went away
    };

    struct Callbacks
    {
        // Every block, in order. On the sound server's event thread: hand the
        // block on and return; never call stop() from here.
        std::function<void(const AudioSampleBuffer &)> onBlock;
        // At most once, on the same thread; no block follows.
        std::function<void(Ending)> onEnded;
    };

    // Connects and starts recording; blocks until the stream records or
    // fails (a few seconds at most when the server hangs).
    static std::expected<std::unique_ptr<AudioRecorder>, AudioError> start(Options options, Callbacks callbacks);

    ~AudioRecorder(); // stops
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Ends the recording; no callback runs after it returns. Not from a callback.
    void stop();

    // The source recorded now and its channel count (1 or 2). Leaving
    // this process's sound out, the followed output's monitor.
    QString sourceName() const;
    int channelCount() const;

    // Whether this process's own sound is being left out.
    bool leavesOutOwnSound() const;
    // Why it could not be, when asked: the server's reason.
    QString ownSoundIncludedBecause() const;

private:
    struct Stream;
    struct Inputs;
    AudioRecorder() = default;

    std::unique_ptr<PulseContext> m_pulse;
    std::unique_ptr<Stream> m_stream; // touched with the loop's lock held
    std::unique_ptr<Inputs> m_inputs; // the same; set while single streams are recorded
    QString m_ownSoundIncludedBecause;
};
