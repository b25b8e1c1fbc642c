#include "platform/files/directory_watcher.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Entry changes inside the folder, and the folder itself moving or going.
constexpr std::uint32_t eventMask
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

struct DirectoryWatcher::Watch
{
    int notifier = -1; // inotify instance, owned
    int cancel = -1; // eventfd that ends the loop, owned
    std::function<void()> onChange;
    // Held by the loop while it runs an action, and by stop() to wait one out.
    std::mutex acting;
    std::atomic<bool> cancelled {false};

    ~Watch()
    {
        if (notifier >= 0)
            ::close(notifier);
        if (cancel >= 0)
            ::close(cancel);
    }

    // Runs on the watcher's queue until cancelled.
    void run()
    {
        std::array<pollfd, 2> fds {pollfd {notifier, POLLIN, 0}, pollfd {cancel, POLLIN, 0}};
        alignas(inotify_event) std::array<char, 16 * 1024> buffer {};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0 || cancelled.load())
                return;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return;
            // Read everything that is pending: one call for the whole batch.
            bool changed = false;
            for (;;) {
                const ssize_t length = ::read(notifier, buffer.data(), buffer.size());
                if (length <= 0)
                    break;
                changed = true;
            }
            if (!changed)
                continue;
            std::lock_guard lock(acting);
            if (cancelled.load())
                return;
            onChange();
        }
    }
};

DirectoryWatcher::DirectoryWatcher() = default;

DirectoryWatcher::~DirectoryWatcher()
{
    stop();
}

bool DirectoryWatcher::watch(const QString &folder, std::function<void()> onChange)
{
    stop();

    auto watch = std::make_shared<Watch>();
    watch->onChange = std::move(onChange);
    watch->notifier = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch->cancel = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const bool added = watch->notifier >= 0 && watch->cancel >= 0
        && inotify_add_watch(watch->notifier, QFile::encodeName(folder).constData(), eventMask) >= 0;
    if (!added)
        return false;
    m_watch = watch;
    m_queue.async([watch] { watch->run(); });
    return true;
}

void DirectoryWatcher::stop()
{
    if (!m_watch)
        return;
    m_watch->cancelled.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_watch->cancel, &one, sizeof one);
    // Wait out an action that is running now, unless we are that action.
    if (!m_queue.isCurrent()) {
        std::lock_guard lock(m_watch->acting);
    }
    m_watch.reset();
}
