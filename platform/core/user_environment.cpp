/*
 * Takes one copy of the process environment, less the two launch variables, and hands out copies
 * of it; get() reads the live environment until remember() has filled the shared one.
 */
#include "platform/core/user_environment.h"

#include <atomic>
#include <mutex>

namespace {

std::once_flag once;
std::atomic<bool> isRemembered {false};
QProcessEnvironment remembered; // written once, before isRemembered

QProcessEnvironment withoutLaunchIdentity(QProcessEnvironment environment)
{
    for (const char *name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

namespace UserEnvironment {

void remember()
{
    std::call_once(once, [] {
        remembered = withoutLaunchIdentity(QProcessEnvironment::systemEnvironment());
        // This release store pairs with the acquire load in get(): a thread that sees true also
        // sees the finished copy.
        isRemembered.store(true, std::memory_order_release);
    });
}

QProcessEnvironment get()
{
    if (isRemembered.load(std::memory_order_acquire))
        return remembered;
    return withoutLaunchIdentity(QProcessEnvironment::systemEnvironment());
}

} // namespace UserEnvironment
