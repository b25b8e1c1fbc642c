#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// One input device: the sound server's stable source name and the name
// people read.
struct MicrophoneDevice
{
    QString id;
    QString name;

    bool operator==(const MicrophoneDevice &) const = default;
};

struct MicrophoneInventory
{
    std::vector<MicrophoneDevice> devices; // sorted by name like a file browser
    std::optional<QString> defaultID; // the server's default input, when it is one of the devices

    bool operator==(const MicrophoneInventory &) const = default;
};

// Which device to open: the stored id, else the default; never another
// device in place of a stored one that is gone.
namespace MicrophoneDeviceSelection {
std::optional<MicrophoneDevice> resolve(const std::optional<QString> &deviceID, const MicrophoneInventory &inventory);
} // namespace MicrophoneDeviceSelection

// The microphone's state as views show it.
struct MicrophoneStatus
{
    enum class Kind { opened, unavailable, disabled, notRunning, starting };

    Kind kind = Kind::disabled;
    MicrophoneDevice device; // opened
    QString message; // unavailable

    static MicrophoneStatus opened(MicrophoneDevice device) { return {Kind::opened, std::move(device), {}}; }
    static MicrophoneStatus unavailable(QString message) { return {Kind::unavailable, {}, std::move(message)}; }
    static MicrophoneStatus disabled() { return {Kind::disabled, {}, {}}; }
    static MicrophoneStatus notRunning() { return {Kind::notRunning, {}, {}}; }
    static MicrophoneStatus starting() { return {Kind::starting, {}, {}}; }

    QString label() const;

    bool operator==(const MicrophoneStatus &) const = default;
};
