#pragma once

#include "Kelvane/capture/microphone_device.h"
#include "Kelvane/capture/microphone_source.h"
#include "platform/audio/audio_devices.h"
#include "platform/core/serial_queue.h"
#include "platform/media/audio_sample_buffer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class AudioRecorder;

// The microphone source: a record stream of the sound server on one input
// device, 48 kHz 32-bit float in the device's own channel count (two, or
// one for a mono input), stamped on the host clock. It tells its owner
// once, with a text for the user, when the input goes away.
//
// Starts, stops and failure reactions run on the serial queue
// "app.kelvane.capture.microphone.session"; samples arrive on
// "app.kelvane.capture.microphone". The capture engine's microphone
// backend.
class MicrophoneCapture final : public MicrophoneSource
{
public:
    MicrophoneCapture(UnavailableHandler onUnavailable, SampleHandler onSample);
    ~MicrophoneCapture() override; // stops; no handler runs afterwards

    MicrophoneCapture(const MicrophoneCapture &) = delete;
    MicrophoneCapture &operator=(const MicrophoneCapture &) = delete;

    // Opens the device with that id (none: the default input); the
    // completion runs on the session queue. While running, gives the open
    // device again whatever is asked.
    void start(std::optional<QString> deviceID, StartCompletion completion) override;

    // Returns at once; the teardown runs later on the session queue.
    void stop() override;

    // The inputs of the sound server (sources that are not an output's
    // monitor, and whose port is not unplugged). Never fails: without a
    // server the list is empty. Blocks for a few round trips; any thread.
    static MicrophoneInventory inventory();
    // The same from the server's answer.
    static MicrophoneInventory inventoryOf(const AudioSourceList &listed);
    // The sound server grants every local client its inputs.
    static bool requestAccess() { return true; }

private:
    void teardown(); // on the session queue
    static QString reasonText(int ending);

    UnavailableHandler m_onUnavailable;
    SampleHandler m_onSample;
    // On the session queue:
    std::unique_ptr<AudioRecorder> m_recorder;
    std::optional<MicrophoneDevice> m_activeDevice;
    bool m_isRunning = false;
    // A start's handlers compare it, so a late failure or block of an old
    // start does nothing; blocks read it on the sample queue.
    std::atomic<std::uint64_t> m_generation = 0;
    // Last: drained first at destruction, while the handlers still exist.
    SerialQueue m_queue {"app.kelvane.capture.microphone"};
    SerialQueue m_sessionQueue {"app.kelvane.capture.microphone.session"};
};
