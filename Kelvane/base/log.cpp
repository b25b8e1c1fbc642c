/*
 * Defines the logging categories that the rest of the program writes to. Each starts at info
 * level, so debug messages stay off unless logging rules enable them.
 */
#include "Kelvane/base/log.h"

namespace Log {

Q_LOGGING_CATEGORY(capture, "app.kelvane.Kelvane.Capture", QtInfoMsg)
Q_LOGGING_CATEGORY(encoder, "app.kelvane.Kelvane.Encoder", QtInfoMsg)
Q_LOGGING_CATEGORY(buffer, "app.kelvane.Kelvane.ReplayBuffer", QtInfoMsg)
Q_LOGGING_CATEGORY(storage, "app.kelvane.Kelvane.Storage", QtInfoMsg)
Q_LOGGING_CATEGORY(hotkeys, "app.kelvane.Kelvane.Hotkeys", QtInfoMsg)
Q_LOGGING_CATEGORY(permissions, "app.kelvane.Kelvane.Permissions", QtInfoMsg)
Q_LOGGING_CATEGORY(app, "app.kelvane.Kelvane.App", QtInfoMsg)

} // namespace Log
