/*
 * Signals when the sound server's set of inputs or its defaults may have changed, holding a server
 * connection only while something is connected to changed(). Connecting or disconnecting a
 * listener queues updateWatching(), which starts or stops a Loop with its own PulseAudio thread.
 * Callbacks on that thread touch no watcher state beyond the posting functions, which queue the
 * work to the watcher's thread, where the signals are emitted. Each start() and stop() raises the
 * generation, so a queued call from an earlier loop is recognised and dropped. A lost or refused
 * connection is retried on a timer until stop().
 */
#include "platform/audio/audio_source_watcher.h"

#include <QMetaMethod>

#include <pulse/pulseaudio.h>

#include <utility>

// The watch's connection, on the threaded loop's thread. Everything here
// runs with the loop's lock held: in callbacks, or inside start() and stop().
struct AudioSourceWatcher::Loop
{
    AudioSourceWatcher *owner = nullptr; // outlives the loop: stop() ends it first
    // The watcher's m_generation at start(), sent along with each posted call so that the
    // receiving side can tell whether this loop is still the current one.
    std::uint64_t generation = 0;
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    // Set only while a retry is pending; the timer's callback and stop() both free it and clear
    // it.
    pa_time_event *retry = nullptr;
    bool isReady = false; // the current context
    bool wasConnected = false; // some context of this watch was ready

    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(mainloop); }

    // Does not wait for the server: success shows up later in stateChanged(), and an immediate
    // failure goes to the retry timer.
    void connect()
    {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Ombrix");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.kelvane.Kelvane");
        context = pa_context_new_with_proplist(api(), "Ombrix device watch", properties);
        pa_proplist_free(properties);
        if (!context)
            return scheduleRetry();
        pa_context_set_state_callback(context, &Loop::stateChanged, this);
        pa_context_set_subscribe_callback(context, &Loop::event, this);
        // Watching must never start a sound server.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    // The callbacks are cleared first because disconnecting moves the context to its terminated
    // state, which would otherwise enter stateChanged() and schedule a retry for a context dropped
    // on purpose.
    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        isReady = false;
    }

    // A failed context cannot connect again; the timer makes a new one.
    void scheduleRetry()
    {
        timeval when {};
        // pa_timeval_add() takes microseconds, so the interval's count is used as milliseconds:
        // 2000 would become 2,000,000, two seconds.
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(retryInterval.count()) * 1000);
        // A second failure report while a retry is pending moves that timer instead of adding
        // another.
        if (retry)
            return api()->time_restart(retry, &when);
        retry = api()->time_new(
            api(), &when,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
                auto *self = static_cast<Loop *>(userdata);
                self->api()->time_free(self->retry);
                // Cleared before connect(), which may schedule the next retry and must then create
                // a new timer, not restart the freed one.
                self->retry = nullptr;
                // The failed context is kept until now, so it is not released from inside its own
                // state callback.
                self->dropContext();
                self->connect();
            },
            this);
    }

    static void stateChanged(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Loop *>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->isReady = true;
            if (pa_operation *operation = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), &Loop::subscribed, self))
                pa_operation_unref(operation);
            // The server came back: its inputs may be others than before.
            if (std::exchange(self->wasConnected, true))
                self->owner->postChange(self->generation);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Only a context that had been ready reports a loss. While no server runs, repeated
            // failed attempts just reschedule and emit nothing.
            if (std::exchange(self->isReady, false)) {
                self->owner->postSubscribed(false, self->generation);
                self->owner->postChange(self->generation); // its inputs are gone with it
            }
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    // Being connected is not enough to count as subscribed: that is posted once the server
    // confirms the subscription, as no events are promised before then.
    static void subscribed(pa_context *, int success, void *userdata)
    {
        auto *self = static_cast<Loop *>(userdata);
        if (success)
            self->owner->postSubscribed(true, self->generation);
    }

    static void event(pa_context *, pa_subscription_event_type_t event, std::uint32_t, void *userdata)
    {
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A source's own changes (volume, running or idle) come often and
        // add or remove no input; the server's change carries the defaults.
        const bool sourceCameOrWent
            = facility == PA_SUBSCRIPTION_EVENT_SOURCE && (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE);
        const bool serverChanged = facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE;
        if (sourceCameOrWent || serverChanged) {
            auto *self = static_cast<Loop *>(userdata);
            self->owner->postChange(self->generation);
        }
    }
};

AudioSourceWatcher::AudioSourceWatcher(QObject *parent)
    : QObject(parent)
{ }

AudioSourceWatcher::~AudioSourceWatcher()
{
    stop();
}

void AudioSourceWatcher::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&AudioSourceWatcher::changed))
        scheduleUpdate();
}

void AudioSourceWatcher::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid method: everything was disconnected at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&AudioSourceWatcher::changed))
        scheduleUpdate();
}

void AudioSourceWatcher::scheduleUpdate()
{
    // Several connects and disconnects in a row share one queued update, which looks at the final
    // state: a listener swapped for another in one go leaves the loop running.
    if (!m_updateQueued.exchange(true))
        QMetaObject::invokeMethod(this, &AudioSourceWatcher::updateWatching, Qt::QueuedConnection);
}

void AudioSourceWatcher::updateWatching()
{
    // Cleared before the listeners are checked, so a connection made after the check queues
    // another update.
    m_updateQueued = false;
    const bool listened = isSignalConnected(QMetaMethod::fromSignal(&AudioSourceWatcher::changed));
    if (listened && !m_loop)
        start();
    else if (!listened && m_loop)
        stop();
}

// On failure m_loop stays null, so the next queued update with a listener tries again.
void AudioSourceWatcher::start()
{
    auto loop = std::make_unique<Loop>();
    loop->owner = this;
    loop->generation = ++m_generation;
    loop->mainloop = pa_threaded_mainloop_new();
    if (!loop->mainloop)
        return;
    pa_threaded_mainloop_lock(loop->mainloop);
    // Runs before the loop's thread exists, so the context and its callbacks are in place when the
    // first event is dispatched.
    loop->connect();
    pa_threaded_mainloop_unlock(loop->mainloop);
    if (pa_threaded_mainloop_start(loop->mainloop) < 0) {
        loop->dropContext();
        pa_threaded_mainloop_free(loop->mainloop);
        return;
    }
    m_loop = std::move(loop);
}

void AudioSourceWatcher::stop()
{
    if (!m_loop)
        return;
    // Raised first, so calls already queued by this loop, or posted while it shuts down, no longer
    // match.
    ++m_generation;
    pa_threaded_mainloop_lock(m_loop->mainloop);
    if (m_loop->retry)
        m_loop->api()->time_free(m_loop->retry);
    m_loop->retry = nullptr;
    m_loop->dropContext();
    // The lock must be released before stopping, since pa_threaded_mainloop_stop() waits for the
    // loop's thread, which may need the lock to finish.
    pa_threaded_mainloop_unlock(m_loop->mainloop);
    pa_threaded_mainloop_stop(m_loop->mainloop);
    pa_threaded_mainloop_free(m_loop->mainloop);
    m_loop.reset();
    // Emitted directly, because a queued report from the ended loop would be dropped by its
    // generation.
    if (std::exchange(m_isSubscribed, false))
        Q_EMIT isSubscribedChanged();
}

void AudioSourceWatcher::postChange(std::uint64_t generation)
{
    // A burst of events, such as a device bringing several sources, collapses into one queued
    // signal.
    if (m_changePosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Reset before emitting, so a change that arrives while the slots run is posted anew.
            m_changePosted = false;
            if (generation == m_generation)
                Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

// Unlike changes, these are queued one by one, so a loss followed by a new subscription arrives in
// that order.
void AudioSourceWatcher::postSubscribed(bool subscribed, std::uint64_t generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, subscribed, generation] {
            if (generation != m_generation || m_isSubscribed == subscribed)
                return;
            m_isSubscribed = subscribed;
            Q_EMIT isSubscribedChanged();
        },
        Qt::QueuedConnection);
}
