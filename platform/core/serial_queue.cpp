/*
 * One worker thread pops work from a locked deque and runs it outside the lock, so work may itself
 * submit more. Destruction sets a flag and joins; the worker leaves only once the flag is set and
 * the deque is empty.
 */
#include "platform/core/serial_queue.h"

#include <pthread.h>

#include <future>

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(Work work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const Work &work)
{
    if (isCurrent()) {
        work();
        return;
    }
    // The lambda's reference captures hold because this frame waits for the work.
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::string SerialQueue::threadName(const std::string &label)
{
    constexpr std::size_t limit = 15;
    if (label.size() <= limit)
        return label;
    for (std::size_t dot = label.find('.'); dot != std::string::npos; dot = label.find('.', dot + 1)) {
        // Dots are tried from the left, so the first fit is the longest: in
        // app.kelvane.capture.video the 21 bytes after the first dot are too many, the 13 after
        // the second fit.
        if (label.size() - dot - 1 <= limit && dot + 1 < label.size())
            return label.substr(dot + 1);
    }
    const std::size_t last = label.rfind('.');
    return label.substr(last == std::string::npos ? 0 : last + 1, limit);
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    pthread_setname_np(pthread_self(), threadName(m_label).c_str());

    for (;;) {
        Work work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return; // stopping and drained
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}
