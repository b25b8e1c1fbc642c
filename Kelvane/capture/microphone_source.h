#pragma once

#include "Kelvane/capture/microphone_device.h"
#include "platform/media/audio_sample_buffer.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>

// A microphone as the capture engine drives it: opened by device id,
// delivering blocks stamped on the host clock, and telling its owner once,
// with a text for the user, when the input goes away. The application's
// backend is MicrophoneCapture (a record stream of the sound server); tests
// put a fake behind it.
//
// Threads: made, started and stopped on the main thread; each returns at
// once. Completions and the unavailable report run on the source's session
// queue, blocks on its sample queue, never on the main thread.
class MicrophoneSource
{
public:
    struct MicrophoneError
    {
        enum class Code { noInputDevice, selectedDeviceUnavailable, cannotAddInput, didNotStart, platform };
        Code code = Code::noInputDevice;
        QString platformDescription; // platform: the sound server's own text

        QString errorDescription() const;
        bool operator==(const MicrophoneError &) const = default;
    };

    using UnavailableHandler = std::function<void(const QString &reason)>;
    using SampleHandler = std::function<void(const AudioSampleBuffer &)>;
    using StartCompletion = std::function<void(std::expected<MicrophoneDevice, MicrophoneError>)>;

    // Stops; no handler runs afterwards. Waits for the source's queues, so
    // the engine destroys sources off the main thread.
    virtual ~MicrophoneSource() = default;

    // Opens the device with that id (none: the default input). A failed
    // start leaves nothing open. While running, gives the open device again
    // whatever is asked.
    virtual void start(std::optional<QString> deviceID, StartCompletion completion) = 0;

    // Returns at once; the teardown runs later on the session queue.
    virtual void stop() = 0;
};
