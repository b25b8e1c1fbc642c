#pragma once

#include "theme/appearance_settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The appearance message the application sends to the icon helper: one JSON
// object {"appearance": {...}, "version": 1}, UTF-8, at most maximumBytes.
// The text is written by our own serializer, byte for byte as the platform's
// standard JSON encoder writes it with sorted keys: no whitespace, keys in
// UTF-8 byte order in every object, '/' written as "\/". Any thread.
namespace DockIconMessage {

// Base name of the two notifications: channel + ".changed" (the
// application's message) and channel + ".request" (the helper asks for it).
inline const QString channel = QStringLiteral("com.ombrix.app.dock-theme");
inline constexpr qsizetype maximumBytes = 2048;
inline constexpr qint64 version = 1;

inline QString changedName(const QString &base = channel)
{
    return base + QStringLiteral(".changed");
}
inline QString requestName(const QString &base = channel)
{
    return base + QStringLiteral(".request");
}

// Both notifications travel as this one session-bus signal with two string
// arguments: the notification's name, verbatim, and its object (the
// message text; empty for a request). The application owns the bus name
// `channel`; a listener takes ".changed" only from that name's owner.
inline const QString signalPath = QStringLiteral("/com/ombrix/app/DockTheme");
inline const QString signalInterface = QStringLiteral("com.ombrix.app.DockTheme");
inline const QString signalMember = QStringLiteral("Notification");

// The icon helper's identifier: the application's followed by ".docktile".
// It names the helper's autostart entry ("<identifier>.desktop"), where the
// key channelKey may name another channel, and is the bus name a running
// helper owns: one helper per session.
QString helperIdentifier();
inline const QString channelKey = QStringLiteral("X-KelvaneDockTileChannel");

// The message text for an appearance; none when it cannot be written or
// would be longer than maximumBytes (exactly maximumBytes is allowed).
std::optional<QString> encode(const AppearanceSettings &appearance);

// The appearance in a message: none when the text is longer than
// maximumBytes of UTF-8 (checked before any parsing), is no valid Unicode,
// is no JSON object, lacks "version" or "appearance", has a version other
// than the integer 1, or its appearance does not read. Other keys are
// ignored.
std::optional<AppearanceSettings> decode(const QString &message);

// The exact bytes of any JSON object in the message's form; none when it
// holds a number that is no whole number or a string that is no valid
// Unicode.
std::optional<QByteArray> serialize(const QJsonObject &object);

} // namespace DockIconMessage
