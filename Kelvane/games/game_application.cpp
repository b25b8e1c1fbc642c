/*
 * Collects the running applications from two sources and merges them by process id. Window owners
 * come first, carrying what the screen layer knows of them; processes that lead an application
 * without owning a window are added after that. makeApplication() turns either kind into one
 * record, with a null windows pointer for the second. Reading the identities and matching them to
 * desktop commands has to come before both steps, which draw on the results.
 */
#include "Kelvane/games/game_application.h"

#include "platform/applications/application_bundle.h"
#include "platform/applications/desktop_command_index.h"
#include "platform/applications/process_table.h"
#include "platform/screen/shareable_content.h"

#include <QDir>

#include <unistd.h>

#include <map>

namespace {

// What the windows of one process add up to; owner stays empty for a process seen only in the
// window list.
struct WindowFacts
{
    QString windowClass; // of its first window
    std::optional<RunningApplication> owner; // as the screen layer names it
    bool isRegular = false;
    bool isActive = false;
};

GameApplication makeApplication(
    pid_t pid, const std::optional<ApplicationIdentity> &identity, const WindowFacts *windows, const QString &home)
{
    GameApplication application;
    application.processIdentifier = pid;
    QString identifier = windows && windows->owner ? windows->owner->bundleIdentifier : QString();
    if (identifier.isEmpty() && identity)
        identifier = identity->bundleIdentifier();
    if (!identifier.isEmpty()) {
        application.bundleIdentifier = identifier;
        application.bundleURL = ApplicationBundle::locate(identifier, home);
    }
    // The name goes with the source of the identifier. If the screen layer has no identifier but
    // the process identity does, the identity's name is used, even when the owner has a name.
    if (windows && windows->owner && (!windows->owner->bundleIdentifier.isEmpty() || identifier.isEmpty()))
        application.name = windows->owner->applicationName;
    else if (identity)
        application.name = identity->name(windows ? windows->windowClass : QString());
    if (application.name.isEmpty())
        application.name = identifier.isEmpty() ? QStringLiteral("Application") : identifier;
    if (identity && !identity->executablePath.isEmpty())
        application.executableURL = identity->executablePath;
    // Tells apart added games that run one program with different arguments.
    application.commandLine = ApplicationIdentity::commandLine(pid);
    application.isRegular = windows && windows->isRegular;
    application.isActive = windows && windows->isActive;
    return application;
}

} // namespace

std::vector<GameApplication> GameApplication::running()
{
    const QString home = QDir::homePath();
    const pid_t self = ::getpid();

    // Every window, minimised and off-screen ones included.
    std::map<pid_t, WindowFacts> windowed;
    // If the screen content cannot be had, the map stays empty and only the application leaders
    // are listed.
    if (const auto content = ShareableContent::current(false)) {
        for (const RunningApplication &owner : content->applications)
            windowed[owner.pid].owner = owner;
        for (const ScreenWindow &window : content->windows) {
            if (window.pid <= 0)
                continue;
            WindowFacts &facts = windowed[window.pid];
            if (facts.windowClass.isEmpty())
                facts.windowClass = window.className;
            // One matching window is enough, so the flags accumulate over the windows of the
            // process. An activeWindow of 0 means that none is active.
            facts.isRegular |= window.layer == WindowLayer::normal && !window.skipsTaskbar;
            facts.isActive |= content->activeWindow != 0 && window.id == content->activeWindow;
        }
    }

    std::vector<ApplicationIdentity> processes = ProcessTable::userProcesses();
    // A program started from a shell, or by a menu that runs the command
    // itself, is known only by its executable.
    const DesktopCommandIndex commands = DesktopCommandIndex::fromEnvironment(home);
    for (ApplicationIdentity &process : processes)
        commands.identify(process);
    // The map points into processes, so that vector must not grow or be reordered from here on.
    std::map<pid_t, const ApplicationIdentity *> identities;
    for (const ApplicationIdentity &process : processes)
        identities.emplace(process.pid, &process);

    std::map<pid_t, GameApplication> applications;
    for (const auto &[pid, facts] : windowed) {
        if (pid == self)
            continue;
        std::optional<ApplicationIdentity> identity;
        if (const auto known = identities.find(pid); known != identities.end())
            identity = *known->second;
        else
            identity = ApplicationIdentity::read(pid); // another user's: what may be read
        if (identity)
            commands.identify(*identity);
        applications.emplace(pid, makeApplication(pid, identity, &facts, home));
    }
    // A process already listed through its windows keeps that record, which has the window state
    // this one would lack.
    for (const ApplicationIdentity &leader : ProcessTable::applicationLeaders(processes, home, SessionDisplay::current())) {
        if (leader.pid != self && !applications.contains(leader.pid))
            applications.emplace(leader.pid, makeApplication(leader.pid, leader, nullptr, home));
    }

    // The map iterates in ascending process id, which gives the order promised to callers.
    std::vector<GameApplication> result;
    result.reserve(applications.size());
    for (auto &[pid, application] : applications)
        result.push_back(std::move(application));
    return result;
}
