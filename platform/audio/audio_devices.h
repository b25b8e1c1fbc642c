#pragma once

#include "platform/audio/audio_error.h"

#include <QString>

#include <cstdint>
#include <expected>
#include <vector>

// A sound source of the sound server (PulseAudio, or PipeWire speaking its
// protocol): a microphone or line input, or the monitor of an output.
struct AudioSource
{
    QString name; // the server's stable name, "alsa_input.usb-..."
    QString description; // the name people read, "USB Microphone"
    std::uint32_t channels = 0;
    bool isMonitor = false;
    bool isUnplugged = false; // its active port reports nothing plugged in (a jack without a microphone)

    bool operator==(const AudioSource &) const = default;
};

struct AudioSourceList
{
    std::vector<AudioSource> sources; // in the server's order
    QString defaultSourceName; // empty when the server has none
    QString defaultSinkName;
};

namespace AudioDevices {

// Asks the sound server for its sources and defaults. Blocks for a few
// round trips (at most a few seconds when the server hangs); any thread.
std::expected<AudioSourceList, AudioError> list();

} // namespace AudioDevices
