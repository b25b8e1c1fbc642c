#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A serial queue: one named thread running submitted work in FIFO order.
// Stands in for a serial dispatch queue; the label is the queue's documented
// name ("app.kelvane.capture.video", ...). Work submitted from any thread.
// Destruction runs the work already submitted, then joins the thread; it
// must not happen on the queue's own thread.
class SerialQueue final
{
public:
    using Work = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &label() const { return m_label; }

    // The thread name for a label: thread names hold 15 bytes, so a longer
    // label keeps its longest tail of whole dot-separated parts that fits
    // ("app.kelvane.capture.video" -> "capture.video"), the part that tells
    // queues apart; a last part longer than 15 keeps its first 15 bytes.
    static std::string threadName(const std::string &label);

    // Queues the work and returns at once.
    void async(Work work);

    // Queues the work and waits until it has run. Calling it from the
    // queue's own thread runs the work in place instead of deadlocking.
    void sync(const Work &work);

    // True when called from this queue's thread.
    bool isCurrent() const;

private:
    void run();

    const std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Work> m_work; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};
