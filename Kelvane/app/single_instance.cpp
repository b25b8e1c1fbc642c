#include "Kelvane/app/single_instance.h"

#include "Kelvane/base/command_line.h"
#include "Kelvane/base/log.h"
#include "platform/core/build_info.h"
#include "platform/core/install_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace SingleInstance {

namespace {

constexpr auto terminationWait = std::chrono::milliseconds(3000);
constexpr auto pollInterval = std::chrono::milliseconds(50);
// The older copy's own wait for its clip is bounded; this covers it.
constexpr auto savingWait = std::chrono::seconds(75);

std::string executableOf(int pid)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.string();
}

int readHolderPid(int fd)
{
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    int pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    (void)end;
    return ec == std::errc() && pid > 0 ? pid : 0;
}

void writeOwnPid(int fd)
{
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
        qCWarning(Log::app) << "Could not record the process id in the instance lock";
}

bool tryLock(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Without this, once the lingering copy quits no one would hold the lock and
// the next plain launch would start a second copy beside this one.
void takeOverLater(int fd)
{
    std::thread([fd] {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
        writeOwnPid(fd);
    }).detach();
}

std::string savingLockPath()
{
    const std::string path = lockPath();
    return path.empty() ? path : path + ".saving";
}

int g_savingFd = -1;

// Without a runtime folder (a session without logind, su, cron): a folder of
// this user's own in the temporary folder, made private. Trusted only when
// it is a real folder (not a link), ours, and closed to everyone else;
// anyone may create that name first.
std::string privateTemporaryFolder()
{
    const char *temporary = std::getenv("TMPDIR");
    const std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/ombrix-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info
    {
    };
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0)
        return {};
    return folder;
}

} // namespace

std::string lockPath()
{
    const std::string name = std::string(BuildInfo::bundleIdentifier()) + ".lock";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/" + name;
    const std::string folder = privateTemporaryFolder();
    return folder.empty() ? folder : folder + "/" + name;
}

bool isSameProgram(int pid)
{
    if (pid <= 0 || pid == getpid())
        return false;
    struct stat info
    {
    };
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != getuid())
        return false;
    const std::string theirs = executableOf(pid);
    const std::string ours = executableOf(getpid());
    if (theirs.empty())
        return false;
    if (theirs == ours)
        return true;
    // Another version of this program in the same install: an older copy.
    const auto theirInstall = InstallLayout::of(QString::fromStdString(theirs));
    const auto ourInstall = InstallLayout::of(QString::fromStdString(ours));
    return theirInstall && ourInstall && theirInstall->root == ourInstall->root && theirInstall->program == ourInstall->program;
}

void enforce(std::span<char *const> arguments)
{
    const std::string path = lockPath();
    if (path.empty()) {
        qCWarning(Log::app) << "No private folder for the instance lock - running without it";
        return;
    }

    // The descriptor stays open for the life of the process: it is the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(Log::app) << "Could not open the instance lock" << QString::fromStdString(path) << "- running without it";
        return;
    }
    if (tryLock(fd)) {
        writeOwnPid(fd);
        return;
    }

    if (!CommandLine::hasFlag(arguments, "--relaunched"))
        std::exit(0);

    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + terminationWait;
    int signalled = 0;
    bool announcedSaving = false;
    bool sawSaving = false;
    for (;;) {
        if (tryLock(fd)) {
            writeOwnPid(fd);
            return;
        }
        // The holder may not have written its id yet; look again each round.
        const int holder = readHolderPid(fd);
        if (holder != 0 && holder != signalled && isSameProgram(holder)) {
            kill(holder, SIGTERM);
            signalled = holder;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (isSavingElsewhere() && now < start + savingWait) {
                if (!announcedSaving)
                    qCInfo(Log::app) << "The older copy is finishing a clip; waiting for it";
                announcedSaving = true;
                sawSaving = true;
            } else if (sawSaving) {
                // The clip is done; the older copy still has its quit to finish.
                sawSaving = false;
                deadline = now + terminationWait;
            } else {
                qCWarning(Log::app) << "An older copy did not quit within 3 s; starting beside it";
                takeOverLater(fd);
                return;
            }
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

void setSaving(bool saving)
{
    if (saving && g_savingFd < 0) {
        const std::string path = savingLockPath();
        if (path.empty())
            return;
        g_savingFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (g_savingFd < 0)
            return;
    }
    if (g_savingFd >= 0)
        flock(g_savingFd, saving ? LOCK_EX | LOCK_NB : LOCK_UN);
}

bool isSavingElsewhere()
{
    const std::string path = savingLockPath();
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A lock of its own open conflicts with any holder, this process included.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

} // namespace SingleInstance
