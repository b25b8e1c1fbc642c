#pragma once

#include <QLoggingCategory>

// The icon helper's log, under the application's subsystem.
Q_DECLARE_LOGGING_CATEGORY(dockTileLog)
