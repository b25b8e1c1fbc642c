#pragma once

#include "platform/applications/application_identity.h"

#include <QString>

#include <vector>

// The processes of this program's user, each with its identity: what the
// running-application list is made of beside the windows. A process that
// ends while it is read is left out. Any thread; reads /proc afresh.
namespace ProcessTable {

// In process id order. `procRoot` is "/proc" except in tests.
std::vector<ApplicationIdentity> userProcesses(const QString &procRoot = QStringLiteral("/proc"));

// The processes among `processes` that stand for an application of the
// session on `display` without needing a window: those with a Flatpak id,
// or with a desktop id whose desktop entry exists, whose parent is not the
// same application (so a Flatpak's helper processes do not count again),
// and whose environment names that display. In the given order.
std::vector<ApplicationIdentity> applicationLeaders(
    const std::vector<ApplicationIdentity> &processes, const QString &home, const SessionDisplay &display);

} // namespace ProcessTable
