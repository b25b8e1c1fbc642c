/*
 * Connects to the sound server, asks for its defaults and then its sources, and returns both
 * together or the first error met.
 */
#include "platform/audio/audio_devices.h"

#include "platform/audio/pulse_context.h"

namespace AudioDevices {

std::expected<AudioSourceList, AudioError> list()
{
    auto pulse = PulseContext::connect("Ombrix device list");
    if (!pulse)
        return std::unexpected(pulse.error());
    // Declared after `pulse`, so it is destroyed first, while the connection still exists.
    PulseContext::Lock lock(**pulse);
    auto server = (*pulse)->serverInfo();
    if (!server)
        return std::unexpected(server.error());
    auto sources = (*pulse)->sources();
    if (!sources)
        return std::unexpected(sources.error());
    return AudioSourceList {std::move(*sources), server->defaultSourceName, server->defaultSinkName};
}

} // namespace AudioDevices
