#include "platform/core/utility_work.h"

#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int utilityNiceness = 10;

QThreadPool &pool()
{
    static QThreadPool *threads = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(4);
        created->setObjectName(QStringLiteral("app.kelvane.utility"));
        return created;
    }();
    return *threads;
}

// Linux schedules threads, so the niceness of one pool thread is its own.
void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), utilityNiceness);
}

} // namespace

namespace UtilityWork {

void start(std::function<void()> job)
{
    pool().start([job = std::move(job)] {
        lowerThisThread();
        job();
    });
}

} // namespace UtilityWork
