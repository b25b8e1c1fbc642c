#pragma once

#include <sched.h>

#include <optional>

// A busy machine as a player meets it, made of the test's own threads: the
// calling thread (the main thread) and every thread it starts from here on
// share one processor, and once lowered, the calling thread gives way to the
// others there. Threads it started then run ahead of it between two of its
// calls into them. Undone when it goes, as far as the system lets a thread
// undo it (raising its priority again may take a privilege; it then only
// runs slower). Threads started meanwhile that outlive it (a pool's) keep the
// one processor, which only makes them slower. Other processes are not
// touched.
class MainThreadBehindItsOwn final
{
public:
    MainThreadBehindItsOwn();
    ~MainThreadBehindItsOwn();
    MainThreadBehindItsOwn(const MainThreadBehindItsOwn &) = delete;
    MainThreadBehindItsOwn &operator=(const MainThreadBehindItsOwn &) = delete;

    // False when the thread could not be kept to one processor.
    bool pinned() const { return m_pinned; }

    // The threads started so far keep their priority; the calling thread's
    // goes down.
    void lower();

private:
    cpu_set_t m_affinity {};
    bool m_pinned = false;
    std::optional<int> m_nice;
};
