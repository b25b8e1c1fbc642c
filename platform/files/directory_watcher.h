#pragma once

#include "platform/core/serial_queue.h"

#include <QString>

#include <functional>
#include <memory>

// Follows the entries of one folder without polling: every batch of changes
// (an entry created, removed, renamed in or out, or a file written and
// closed) and every move or removal of the folder itself calls one change
// action on the watcher's own queue "app.kelvane.directory-watcher". Several
// changes may arrive as one call.
//
// The watch holds no open descriptor on the folder, so its volume can still
// be unmounted; a folder that is moved keeps being watched where it went.
// watch() and stop() are called from one thread (the main thread).
class DirectoryWatcher final
{
public:
    DirectoryWatcher();
    ~DirectoryWatcher(); // stops watching; no change action runs afterwards

    DirectoryWatcher(const DirectoryWatcher &) = delete;
    DirectoryWatcher &operator=(const DirectoryWatcher &) = delete;

    // Replaces any previous watch with a watch of `folder`. False when the
    // folder cannot be watched (missing, not a folder, unreadable): the
    // watcher is then idle, and there is no retry. The action must not wait
    // for the thread that calls stop().
    bool watch(const QString &folder, std::function<void()> onChange);

    // Ends the current watch, if any. Once it returns, the old watch's
    // change action is never called again.
    void stop();

    bool isWatching() const { return m_watch != nullptr; }

private:
    struct Watch;

    std::shared_ptr<Watch> m_watch; // main thread
    SerialQueue m_queue {"app.kelvane.directory-watcher"};
};
