#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The files a diagnostic mode creates. The mode makes each one through
// create() and takes it away with remove(); when a signal ends the run,
// removeAll() takes whatever is left. From removeAll() on nothing new is
// made, and a file being made is waited for first, so that no file can
// appear after the clean-up.
class TemporaryFiles final
{
public:
    // Registers `path`, then runs `make`, which may create the file there.
    // False, without running `make`, once removeAll() has begun.
    bool create(const QString &path, const std::function<void()> &make);

    // Removes the file at `path`, if there is one, and forgets it.
    void remove(const QString &path);

    // Refuses new files, waits up to `patience` for those being made, then
    // removes every registered file. False when one was still being made.
    bool removeAll(std::chrono::milliseconds patience);

    // removeAll() has begun.
    bool isClosed() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_made;
    QSet<QString> m_paths;
    int m_making = 0;
    bool m_closed = false;
};
