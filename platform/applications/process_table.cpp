#include "platform/applications/process_table.h"

#include "platform/applications/application_bundle.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

struct CloseDirectory
{
    void operator()(DIR *directory) const { ::closedir(directory); }
};

std::vector<pid_t> processIDs(const QString &procRoot, uid_t user)
{
    std::vector<pid_t> result;
    const std::unique_ptr<DIR, CloseDirectory> directory(::opendir(QFile::encodeName(procRoot).constData()));
    if (!directory)
        return result;
    const int fd = ::dirfd(directory.get());
    while (const dirent *entry = ::readdir(directory.get())) {
        char *end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (*entry->d_name == '\0' || *end != '\0' || value <= 0 || value > 0x3fffffff)
            continue;
        struct stat status
        {
        };
        if (::fstatat(fd, entry->d_name, &status, 0) != 0 || status.st_uid != user)
            continue;
        result.push_back(pid_t(value));
    }
    std::ranges::sort(result);
    return result;
}

} // namespace

namespace ProcessTable {

std::vector<ApplicationIdentity> userProcesses(const QString &procRoot)
{
    std::vector<ApplicationIdentity> result;
    for (const pid_t pid : processIDs(procRoot, ::geteuid())) {
        if (auto identity = ApplicationIdentity::read(pid, procRoot); identity && identity->isSameUser)
            result.push_back(std::move(*identity));
    }
    return result;
}

std::vector<ApplicationIdentity> applicationLeaders(
    const std::vector<ApplicationIdentity> &processes, const QString &home, const SessionDisplay &display)
{
    std::map<pid_t, const ApplicationIdentity *> byPID;
    for (const ApplicationIdentity &process : processes)
        byPID.emplace(process.pid, &process);
    std::map<QString, bool> entryExists;

    std::vector<ApplicationIdentity> result;
    for (const ApplicationIdentity &process : processes) {
        const QString identifier = process.bundleIdentifier();
        if (identifier.isEmpty() || !process.steamAppID.isEmpty())
            continue; // no identity, or a Steam game: only windows make those applications
        // Without a window here, only its environment ties a process to
        // this session. One of another X server of the same user (a second
        // seat, a nested or remote session) is not ours. Nor is one with no
        // DISPLAY at all: every program the desktop starts inherits it, so
        // such a process came from a console, a remote shell or a service
        // and shows nothing on this screen.
        if (!process.display.sameServer(display))
            continue;
        if (process.flatpakID.isEmpty()) {
            auto [it, inserted] = entryExists.try_emplace(identifier, false);
            if (inserted)
                it->second = ApplicationBundle::locate(identifier, home).has_value();
            if (!it->second)
                continue;
        }
        const auto parent = byPID.find(process.parentPID);
        if (parent != byPID.end() && parent->second->bundleIdentifier() == identifier)
            continue;
        result.push_back(process);
    }
    return result;
}

} // namespace ProcessTable
