#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class QMetaMethod;

// Tells the main thread when the sound server's inputs may have changed: a
// source came or went, or the server's defaults changed. A server that goes
// away and one that comes back are changes too; while it is away the
// watcher tries again every retryInterval, so it needs no restart.
//
// It watches only while something is connected to changed(): with no
// listener it holds no connection and no thread. Lives on the main thread;
// the sound server's events arrive on a thread of its own and are posted,
// a burst of them as one changed().
class AudioSourceWatcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryInterval {1000};

    explicit AudioSourceWatcher(QObject *parent = nullptr);
    ~AudioSourceWatcher() override; // no signal afterwards

    // A connection to the server exists or is being retried.
    bool isWatching() const { return m_loop != nullptr; }
    // The server answered the subscription: its events arrive from now on.
    bool isSubscribed() const { return m_isSubscribed; }

Q_SIGNALS:
    void changed();
    void isSubscribedChanged();

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    struct Loop;

    // Starts or stops watching to match the listeners, in a later turn:
    // the notifications may come from any thread, under Qt's own locks.
    void scheduleUpdate();
    void updateWatching();
    void start();
    void stop();

    // From the loop's thread.
    void postChange(std::uint64_t generation);
    void postSubscribed(bool subscribed, std::uint64_t generation);

    std::unique_ptr<Loop> m_loop;
    bool m_isSubscribed = false;
    std::uint64_t m_generation = 0; // raised by every start and stop; older posts are dropped
    std::atomic<bool> m_updateQueued = false;
    std::atomic<bool> m_changePosted = false;
};
