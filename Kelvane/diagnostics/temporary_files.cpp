/*
 * Tracks the files of a diagnostic run under one mutex. A path is registered before make() runs,
 * so that removeAll() also deletes a file whose making was cut short; make() itself runs unlocked,
 * so a slow one does not block the other calls.
 */
#include "Kelvane/diagnostics/temporary_files.h"

#include <QFile>
#include <QScopeGuard>

bool TemporaryFiles::create(const QString &path, const std::function<void()> &make)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return false;
        m_paths.insert(path);
        ++m_making;
    }
    // Counted down however `make` leaves, or removeAll() would wait in vain.
    const auto made = qScopeGuard([this] {
        {
            std::lock_guard guard(m_lock);
            --m_making;
        }
        m_made.notify_all();
    });
    make();
    return true;
}

void TemporaryFiles::remove(const QString &path)
{
    std::lock_guard guard(m_lock);
    QFile::remove(path);
    m_paths.remove(path);
}

bool TemporaryFiles::removeAll(std::chrono::milliseconds patience)
{
    std::unique_lock guard(m_lock);
    // Set before the wait, which releases the lock and would otherwise let create() start another
    // file.
    m_closed = true;
    const bool settled = m_made.wait_for(guard, patience, [this] { return m_making == 0; });
    for (const QString &path : std::as_const(m_paths))
        QFile::remove(path);
    m_paths.clear();
    return settled;
}

bool TemporaryFiles::isClosed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}
