/*
 * Opens one input device at a time and guards it with a generation number. Starts, stops and
 * reported endings all pass through the serial session queue, so they never overlap and the
 * running state needs no lock. A start takes a new generation and gives it to its callbacks;
 * teardown advances the number again, which makes anything still on its way from the old recorder
 * stale.
 */
#include "Kelvane/capture/microphone_capture.h"

#include "Kelvane/base/localized_standard_compare.h"
#include "Kelvane/base/log.h"
#include "Kelvane/capture/audio_block_relay.h"
#include "platform/audio/audio_devices.h"
#include "platform/audio/audio_recorder.h"

#include <algorithm>

MicrophoneCapture::MicrophoneCapture(UnavailableHandler onUnavailable, SampleHandler onSample)
    : m_onUnavailable(std::move(onUnavailable))
    , m_onSample(std::move(onSample))
{ }

MicrophoneCapture::~MicrophoneCapture()
{
    // Waits behind starts and stops already queued, so a start still pending is also closed before
    // the members go.
    m_sessionQueue.sync([this] { teardown(); });
}

MicrophoneInventory MicrophoneCapture::inventory()
{
    const auto listed = AudioDevices::list();
    return listed ? inventoryOf(*listed) : MicrophoneInventory {};
}

MicrophoneInventory MicrophoneCapture::inventoryOf(const AudioSourceList &listed)
{
    MicrophoneInventory inventory;
    // Only inputs that are connected: an empty jack is no microphone.
    for (const AudioSource &source : listed.sources) {
        // The source's name serves as the id; the description is only for display, with the name
        // standing in when it is empty.
        if (!source.isMonitor && !source.isUnplugged)
            inventory.devices.push_back(MicrophoneDevice {source.name, source.description.isEmpty() ? source.name : source.description});
    }
    // Stable, so inputs whose names compare equal keep the server's order.
    std::ranges::stable_sort(inventory.devices, [](const auto &a, const auto &b) { return localizedStandardCompare(a.name, b.name) < 0; });
    // A default that is an output's monitor (or unplugged) is no microphone.
    if (std::ranges::find(inventory.devices, listed.defaultSourceName, &MicrophoneDevice::id) != inventory.devices.end())
        inventory.defaultID = listed.defaultSourceName;
    return inventory;
}

// Takes an int because the header only forward-declares AudioRecorder and so cannot name its
// nested enum. A lost connection and values without a case share the general text.
QString MicrophoneCapture::reasonText(int ending)
{
    switch (AudioRecorder::Ending(ending)) {
    case AudioRecorder::Ending::sourceRemoved:
        return QStringLiteral("The selected input disconnected. Reconnect it and restart buffering when ready.");
    case AudioRecorder::Ending::streamFailed:
        return QStringLiteral("The microphone session failed. Check the input and restart buffering when ready.");
    case AudioRecorder::Ending::suspended:
        return QStringLiteral("The microphone was interrupted. Check the input and restart buffering when ready.");
    case AudioRecorder::Ending::connectionLost:
        break;
    }
    return QStringLiteral("The microphone stopped. Check the input and restart buffering when ready.");
}

void MicrophoneCapture::start(std::optional<QString> deviceID, StartCompletion completion)
{
    m_sessionQueue.async([this, deviceID = std::move(deviceID), completion = std::move(completion)] {
        const auto finish = [&](std::expected<MicrophoneDevice, MicrophoneError> result) {
            if (!result)
                teardown(); // a failed start leaves nothing open
            if (completion)
                completion(std::move(result));
        };
        // Success skips the teardown in `finish`, so a repeated start leaves the open recorder and
        // its generation untouched.
        if (m_isRunning && m_activeDevice)
            return finish(*m_activeDevice);

        // Used twice below: when the inventory lacks the device, and when the device disappears
        // between that listing and the opening of the recorder.
        const MicrophoneError::Code missing
            = deviceID ? MicrophoneError::Code::selectedDeviceUnavailable : MicrophoneError::Code::noInputDevice;
        const auto device = MicrophoneDeviceSelection::resolve(deviceID, inventory());
        if (!device)
            return finish(std::unexpected(MicrophoneError {missing, {}}));

        // Taken before the callbacks are built, as each carries this number. The first start gets
        // 1, its teardown moves on to 2, and a late ending that still holds 1 is dropped.
        const std::uint64_t generation = ++m_generation;
        AudioRecorder::Callbacks callbacks;
        callbacks.onBlock = audioBlockRelay(m_queue, m_generation, generation, m_onSample);
        callbacks.onEnded = [this, generation](AudioRecorder::Ending ending) {
            // Queued rather than handled in place: an ending reported while the start is still
            // running waits until that job has set `m_isRunning`, and the recorder is not
            // destroyed from inside its own callback.
            m_sessionQueue.async([this, generation, ending] {
                // Only the first failure after a start reaches the owner.
                if (generation != m_generation || !m_isRunning)
                    return;
                // Comes before the handler, so the input is already closed when the owner hears of
                // it, and a second ending fails the generation check.
                teardown();
                if (m_onUnavailable)
                    m_onUnavailable(reasonText(int(ending)));
            });
        };
        auto recorder = AudioRecorder::start({device->id, false, "Ombrix microphone"}, std::move(callbacks));
        if (!recorder) {
            if (recorder.error().code == AudioError::Code::noSuchSource)
                return finish(std::unexpected(MicrophoneError {missing, {}}));
            return finish(std::unexpected(MicrophoneError {MicrophoneError::Code::platform, recorder.error().description()}));
        }
        m_recorder = std::move(*recorder);
        m_isRunning = true;
        m_activeDevice = *device;
        qCInfo(Log::capture).noquote() << "Microphone input opened:" << device->name;
        finish(*device);
    });
}

void MicrophoneCapture::stop()
{
    m_sessionQueue.async([this] { teardown(); });
}

void MicrophoneCapture::teardown()
{
    m_isRunning = false;
    m_activeDevice.reset();
    // Advanced before the recorder is destroyed, so whatever it reports while closing is already
    // stale. Repeating a teardown with nothing open is harmless.
    ++m_generation;
    m_recorder.reset();
}
