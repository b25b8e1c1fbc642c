/*
 * Picks a microphone from an inventory and words its status for display. Both work only on the
 * values they are given and ask no device.
 */
#include "Kelvane/capture/microphone_device.h"

#include <algorithm>

std::optional<MicrophoneDevice> MicrophoneDeviceSelection::resolve(
    const std::optional<QString> &deviceID, const MicrophoneInventory &inventory)
{
    // The default stands in only when no id was asked for; an asked-for id that is absent gives
    // nothing, never another microphone.
    const std::optional<QString> wanted = deviceID ? deviceID : inventory.defaultID;
    if (!wanted)
        return std::nullopt;
    const auto found = std::ranges::find(inventory.devices, *wanted, &MicrophoneDevice::id);
    if (found == inventory.devices.end())
        return std::nullopt;
    return *found;
}

QString MicrophoneStatus::label() const
{
    switch (kind) {
    case Kind::opened:
        return QStringLiteral("Opened: ") + device.name;
    case Kind::unavailable:
        return QStringLiteral("Microphone unavailable: ") + message;
    case Kind::disabled:
        return QStringLiteral("Microphone off");
    case Kind::notRunning:
        return QStringLiteral("Microphone is not running");
    case Kind::starting:
        return QStringLiteral("Opening microphone\u2026");
    }
    // Reached only by a value outside the listed kinds.
    return {};
}
