/*
 * Narrows the calling thread to one processor on construction, raises its nice value on request,
 * and puts back whichever of the two succeeded on destruction.
 */
#include "tests/support/main_thread_behind_its_own.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

MainThreadBehindItsOwn::MainThreadBehindItsOwn()
{
    // Pid 0 is the calling thread here, not the process.
    if (sched_getaffinity(0, sizeof m_affinity, &m_affinity) != 0)
        return;
    // The lowest-numbered processor the thread is already allowed to use.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &m_affinity)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
}

MainThreadBehindItsOwn::~MainThreadBehindItsOwn()
{
    if (m_nice)
        setpriority(PRIO_PROCESS, id_t(gettid()), *m_nice);
    if (m_pinned)
        sched_setaffinity(0, sizeof m_affinity, &m_affinity);
}

void MainThreadBehindItsOwn::lower()
{
    // On Linux a thread id names that one thread.
    const id_t self = id_t(gettid());
    // -1 is also a valid nice value, so only errno tells a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    // Nice 0 becomes 10, and 12 becomes 19, the weakest priority.
    if (errno == 0 && setpriority(PRIO_PROCESS, self, std::min(nice + 10, 19)) == 0)
        m_nice = nice;
}
