#pragma once

#include <QLoggingCategory>

// The application's loggers: one category per concern, all under the
// subsystem "app.kelvane.Kelvane" (category names "app.kelvane.Kelvane.<Category>").
// Usable from any thread: qCInfo(Log::capture) << ...
namespace Log {

inline constexpr const char *subsystem = "app.kelvane.Kelvane";

Q_DECLARE_LOGGING_CATEGORY(capture)
Q_DECLARE_LOGGING_CATEGORY(encoder)
Q_DECLARE_LOGGING_CATEGORY(buffer)
Q_DECLARE_LOGGING_CATEGORY(storage)
Q_DECLARE_LOGGING_CATEGORY(hotkeys)
Q_DECLARE_LOGGING_CATEGORY(permissions)
Q_DECLARE_LOGGING_CATEGORY(app)

} // namespace Log
