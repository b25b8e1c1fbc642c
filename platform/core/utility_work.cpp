/*
 * Runs jobs on two process-wide thread pools chosen by priority; a utility job is wrapped so that
 * its thread first lowers itself.
 */
#include "platform/core/utility_work.h"

#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int utilityNiceness = 10;

QThreadPool *makePool(const QString &name)
{
    // Never deleted, so no pool destructor waits for running jobs when the process exits.
    auto *created = new QThreadPool;
    created->setMaxThreadCount(4);
    created->setObjectName(name);
    return created;
}

QThreadPool &utilityPool()
{
    static QThreadPool *threads = makePool(QStringLiteral("app.kelvane.utility"));
    return *threads;
}

QThreadPool &userInitiatedPool()
{
    static QThreadPool *threads = makePool(QStringLiteral("app.kelvane.user-initiated"));
    return *threads;
}

// Linux schedules threads, so the niceness of one pool thread is its own.
void lowerThisThread()
{
    // The pool reuses its threads and may replace them, so the flag is per thread: each one lowers
    // itself once, on its first job.
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), utilityNiceness);
}

} // namespace

namespace UtilityWork {

void start(std::function<void()> job, Priority priority)
{
    if (priority == Priority::userInitiated) {
        userInitiatedPool().start(std::move(job));
        return;
    }
    utilityPool().start([job = std::move(job)] {
        lowerThisThread();
        job();
    });
}

} // namespace UtilityWork
