/*
 * Wraps a PulseAudio context and its threaded main loop, and offers each query in two forms. The
 * blocking form starts an operation with the lock held, sleeps in wait() while the loop's thread
 * fills a struct on the caller's stack, and is woken by signal(). The request form runs on the
 * loop's thread, where sleeping would stall the loop, so it parks its closure in m_requests until
 * the last callback has run. Both forms share the small converters below, which copy what they
 * need out of PulseAudio's structs. connect() must succeed before the queries are used.
 */
#include "platform/audio/pulse_context.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>

namespace {

// A pending query's state, owned by the waiting caller; the callback fills it.
template<typename T> struct Pending
{
    PulseContext *pulse = nullptr;
    std::optional<T> value;
    // Kept apart from value because a query can finish without an answer, for example when the
    // name is unknown.
    bool done = false;
};

struct OperationDeleter
{
    void operator()(pa_operation *operation) const
    {
        // Drops only this reference. It does not cancel the query, which is why awaitQuery()
        // cancels explicitly before the caller's stack frame goes away.
        if (operation)
            pa_operation_unref(operation);
    }
};
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

// Copies the string, since PulseAudio's info structs are valid only while the callback runs. A
// null pointer becomes a null QString, so isEmpty() is the test for a name the server did not
// give.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

PulseContext::ServerInfo serverInfoOf(const pa_server_info *info)
{
    return PulseContext::ServerInfo {text(info->default_sink_name), text(info->default_source_name)};
}

QString monitorOf(const pa_sink_info *info)
{
    return text(info->monitor_source_name);
}

PulseContext::SinkInfo sinkOf(const pa_sink_info *info)
{
    return PulseContext::SinkInfo {text(info->name), info->index, text(info->monitor_source_name)};
}

// The process id travels as text in the property list: "4321" gives 4321, while a missing
// property, an empty string or "abc" gives none.
std::optional<long> processIdOf(const pa_proplist *properties)
{
    const char *value = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!value)
        return std::nullopt;
    bool ok = false;
    const long id = QByteArray(value).toLong(&ok);
    return ok ? std::optional<long>(id) : std::nullopt;
}

std::optional<long> clientProcessOf(const pa_client_info *info)
{
    return processIdOf(info->proplist);
}

PulseContext::PlayingStream playingStreamOf(const pa_sink_input_info *info)
{
    return PulseContext::PlayingStream {info->index, info->sink, info->client, processIdOf(info->proplist)};
}

AudioSource sourceOf(const pa_source_info *info)
{
    // A source without ports (or with no jack detection) counts as plugged in.
    const bool unplugged = info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO;
    // A port whose availability is unknown leaves unplugged false, as only a definite "no" sets
    // it. A source is a monitor exactly when it names the sink it listens to.
    return AudioSource {
        text(info->name), text(info->description), info->sample_spec.channels, info->monitor_of_sink != PA_INVALID_INDEX, unplugged};
}

// The callback of a query by name: keeps the first answer, done at the end
// of the list.
template<typename T, typename Info, T (*of)(const Info *)> void keepFirst(pa_context *, const Info *info, int eol, void *userdata)
{
    // PulseAudio calls this once for each match with eol 0, then once more with a null info and a
    // nonzero eol. An unknown name brings only the last call, with a negative eol, so done becomes
    // true while value stays empty.
    auto *p = static_cast<Pending<T> *>(userdata);
    if (info && !p->value)
        p->value = of(info);
    if (eol) {
        p->done = true;
        p->pulse->signal();
    }
}

// Waits for a query to answer; on a timeout or a lost connection the query
// is cancelled so its callback never touches the caller's stack again.
std::optional<AudioError> awaitQuery(PulseContext &pulse, const Operation &operation, const std::function<bool()> &done)
{
    // A null operation means the query was never sent; no callback would come, so waiting would
    // only use up the timeout.
    if (operation && pulse.wait(done))
        return std::nullopt;
    if (operation)
        pa_operation_cancel(operation.get());
    return pulse.isConnected() ? AudioError(AudioError::Code::timedOut) : AudioError(AudioError::Code::connectionLost);
}

} // namespace

// Keeps the raw loop pointer, so a Lock must end before its PulseContext is destroyed. Callbacks
// already run with the lock held and take none.
PulseContext::Lock::Lock(const PulseContext &pulse)
    : m_mainloop(pulse.mainloop())
{
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseContext::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_mainloop);
}

std::expected<std::unique_ptr<PulseContext>, AudioError> PulseContext::connect(const char *clientName)
{
    // The constructor is private, which rules out std::make_unique. From here on each early return
    // runs the destructor, which copes with a loop or context that was not created yet.
    std::unique_ptr<PulseContext> pulse(new PulseContext);
    pulse->m_mainloop = pa_threaded_mainloop_new();
    if (!pulse->m_mainloop)
        return std::unexpected(AudioError(AudioError::Code::noServer, QStringLiteral("out of memory")));
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Ombrix");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.kelvane.Kelvane");
    pulse->m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pulse->m_mainloop), clientName, properties);
    // The context keeps its own copy of the properties, so the list is released whether or not the
    // context was created.
    pa_proplist_free(properties);
    if (!pulse->m_context)
        return std::unexpected(AudioError(AudioError::Code::noServer, QStringLiteral("out of memory")));
    // Set before connecting so that no state change is missed. No lock is needed up to the start
    // of the loop, as its thread does not exist yet.
    pa_context_set_state_callback(pulse->m_context, &PulseContext::stateChanged, pulse.get());

    // A program that only records must not start a sound server of its own.
    if (pa_context_connect(pulse->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(pulse->lastError(AudioError::Code::noServer));
    if (pa_threaded_mainloop_start(pulse->m_mainloop) < 0)
        return std::unexpected(AudioError(AudioError::Code::noServer, QStringLiteral("no event thread")));

    // Declared after pulse, so on a failed return the lock is released before the destructor stops
    // the loop. Stopping joins the event thread, which could not finish while this thread held the
    // lock.
    Lock lock(*pulse);
    pa_context *context = pulse->m_context;
    const bool ready = pulse->wait([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    if (!ready) {
        // A context still in a good state here was merely slow, so the timer ended the wait.
        // Otherwise the context itself failed and its error text tells why.
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            return std::unexpected(AudioError(AudioError::Code::timedOut));
        return std::unexpected(pulse->lastError(AudioError::Code::noServer));
    }
    return pulse;
}

// Must run off the loop's thread and without the lock, because stopping the loop joins that
// thread.
PulseContext::~PulseContext()
{
    if (m_mainloop)
        pa_threaded_mainloop_stop(m_mainloop);
    if (m_context) {
        // Disconnecting changes the state to terminated, which would call stateChanged() and
        // through it the disconnect handler on an object being destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // Freed last, since the context uses the loop's API until its final reference is gone.
    // Requests still unanswered are destroyed with m_requests afterwards, without their callbacks
    // being run.
    if (m_mainloop)
        pa_threaded_mainloop_free(m_mainloop);
}

void PulseContext::stateChanged(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseContext *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // Separates a lost connection from one that never came up: a failure during connect() is
    // reported by its return value alone, and the handler is for later losses.
    if (state == PA_CONTEXT_READY)
        self->m_wasReady = true;
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->m_wasReady && self->m_onDisconnected)
        self->m_onDisconnected();
    // Wakes wait() on every change, so that connect() sees the ready state and a blocked query
    // notices a failure at once instead of at its timeout. The handler above runs first, with the
    // lock held, so it must not call wait().
    self->signal();
}

AudioError PulseContext::lastError(AudioError::Code code) const
{
    return AudioError(code, QString::fromUtf8(pa_strerror(pa_context_errno(m_context))));
}

bool PulseContext::isConnected() const
{
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseContext::signal()
{
    // The 0 means the callback does not pause until a waiter has taken the result. Answers can be
    // left behind because they live in the waiter's own struct.
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

bool PulseContext::wait(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    // A timer on the loop wakes the wait when the server never answers.
    struct Timer
    {
        PulseContext *pulse;
        bool expired = false;
    } timer {this};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when {};
    // PulseAudio counts in microseconds: the default 5 s is 5000 ms, so 5,000,000 is added to the
    // current time.
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(timeout.count()) * 1000);
    pa_time_event *event = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *t = static_cast<Timer *>(userdata);
            t->expired = true;
            t->pulse->signal();
        },
        &timer);
    bool result = false;
    for (;;) {
        // Checked before the first sleep and again after each wake, since a signal may belong to
        // another waiter or a mere state change. Testing done ahead of the failure states keeps an
        // answer that arrived just before the connection broke.
        if (done()) {
            result = true;
            break;
        }
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (timer.expired || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            break;
        // Releases the lock while asleep and takes it back before returning; without that the
        // loop's thread could not run the callback being waited for.
        pa_threaded_mainloop_wait(m_mainloop);
    }
    // The event points at timer on this stack, so it must be freed on every way out, still under
    // the lock.
    api->time_free(event);
    return result;
}

std::expected<PulseContext::ServerInfo, AudioError> PulseContext::serverInfo()
{
    Pending<ServerInfo> pending {this, std::nullopt, false};
    Operation operation(pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *p = static_cast<Pending<ServerInfo> *>(userdata);
            if (info)
                p->value = serverInfoOf(info);
            p->done = true;
            p->pulse->signal();
        },
        &pending));
    if (const auto failure = awaitQuery(*this, operation, [&] { return pending.done; }))
        return std::unexpected(*failure);
    // The server info callback gets a null info when the query fails: it is done, but has no
    // value, and the reason is in the context's last error.
    if (!pending.value)
        return std::unexpected(lastError(AudioError::Code::streamFailed));
    return *pending.value;
}

namespace {

struct SourceListing
{
    PulseContext *pulse = nullptr;
    std::vector<AudioSource> sources;
    bool done = false;
};

} // namespace

std::expected<std::vector<AudioSource>, AudioError> PulseContext::sources()
{
    SourceListing listing {this, {}, false};
    Operation operation(pa_context_get_source_info_list(
        m_context,
        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *l = static_cast<SourceListing *>(userdata);
            // The closing call carries no source, so it returns before info is looked at.
            if (eol) {
                l->done = true;
                l->pulse->signal();
                return;
            }
            if (info)
                l->sources.push_back(sourceOf(info));
        },
        &listing));
    if (const auto failure = awaitQuery(*this, operation, [&] { return listing.done; }))
        return std::unexpected(*failure);
    return listing.sources;
}

std::expected<AudioSource, AudioError> PulseContext::source(const QString &name)
{
    Pending<AudioSource> pending {this, std::nullopt, false};
    const QByteArray utf8 = name.toUtf8();
    Operation operation(
        pa_context_get_source_info_by_name(m_context, utf8.constData(), &keepFirst<AudioSource, pa_source_info, sourceOf>, &pending));
    if (const auto failure = awaitQuery(*this, operation, [&] { return pending.done; }))
        return std::unexpected(*failure);
    if (!pending.value)
        return std::unexpected(AudioError(AudioError::Code::noSuchSource, name));
    return *pending.value;
}

std::expected<QString, AudioError> PulseContext::monitorOfSink(const QString &sinkName)
{
    Pending<QString> pending {this, std::nullopt, false};
    const QByteArray utf8 = sinkName.toUtf8();
    Operation operation(
        pa_context_get_sink_info_by_name(m_context, utf8.constData(), &keepFirst<QString, pa_sink_info, monitorOf>, &pending));
    if (const auto failure = awaitQuery(*this, operation, [&] { return pending.done; }))
        return std::unexpected(*failure);
    // A sink without a monitor has nothing to record from and is reported like a sink that does
    // not exist.
    if (!pending.value || pending.value->isEmpty())
        return std::unexpected(AudioError(AudioError::Code::noSuchSource, sinkName));
    return *pending.value;
}

std::expected<PulseContext::SinkInfo, AudioError> PulseContext::sink(const QString &name)
{
    Pending<SinkInfo> pending {this, std::nullopt, false};
    const QByteArray utf8 = name.toUtf8();
    Operation operation(
        pa_context_get_sink_info_by_name(m_context, utf8.constData(), &keepFirst<SinkInfo, pa_sink_info, sinkOf>, &pending));
    if (const auto failure = awaitQuery(*this, operation, [&] { return pending.done; }))
        return std::unexpected(*failure);
    if (!pending.value || pending.value->monitorName.isEmpty())
        return std::unexpected(AudioError(AudioError::Code::noSuchSource, name));
    return *pending.value;
}

namespace {

struct PlayingListing
{
    PulseContext *pulse = nullptr;
    std::vector<PulseContext::PlayingStream> streams;
    bool done = false;
};

} // namespace

std::expected<std::vector<PulseContext::PlayingStream>, AudioError> PulseContext::playingStreams()
{
    PlayingListing listing {this, {}, false};
    Operation operation(pa_context_get_sink_input_info_list(
        m_context,
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *l = static_cast<PlayingListing *>(userdata);
            if (eol) {
                l->done = true;
                l->pulse->signal();
                return;
            }
            if (info)
                l->streams.push_back(playingStreamOf(info));
        },
        &listing));
    if (const auto failure = awaitQuery(*this, operation, [&] { return listing.done; }))
        return std::unexpected(*failure);
    return listing.streams;
}

bool PulseContext::recordsSingleStreams() const
{
    return pa_context_get_server_protocol_version(m_context) >= 13;
}

// There is no list here: a single callback brings the answer, so the request ends right after it.
void PulseContext::requestServerInfo(std::function<void(ServerInfo)> done)
{
    Request *request = keep([done = std::move(done)](const void *info, bool) {
        const auto *server = static_cast<const pa_server_info *>(info);
        if (server)
            done(serverInfoOf(server));
    });
    pa_operation *operation = pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *r = static_cast<Request *>(userdata);
            // The order matters: finish() destroys the request together with the closure that
            // handle is running from.
            r->handle(info, true);
            r->owner->finish(r);
        },
        request);
    // Only the reference is dropped. The query goes on, and its callback finds the request through
    // the pointer kept in m_requests.
    if (operation)
        pa_operation_unref(operation);
    else
        finish(request);
}

// For an existing object the first callback stores the converted value and the second, with end
// set, passes it to done. For an unknown one only the end call comes and done gets none. A
// conversion that itself yields none, such as a client without a process id, looks the same to
// done.
template<typename Value, typename Info, auto convert, typename Key>
void PulseContext::requestFirst(pa_operation *(*call)(pa_context *, Key, void (*)(pa_context *, const Info *, int, void *), void *),
    Key key, std::function<void(std::optional<Value>)> done)
{
    // Shared because the value must outlive this call and be written from a const, copyable
    // closure that runs once per callback.
    auto value = std::make_shared<std::optional<Value>>();
    Request *request = keep([done = std::move(done), value](const void *info, bool end) {
        if (info && !*value)
            *value = convert(static_cast<const Info *>(info));
        if (end)
            done(*value);
    });
    pa_operation *operation = call(
        m_context, key,
        [](pa_context *, const Info *info, int eol, void *userdata) {
            auto *r = static_cast<Request *>(userdata);
            r->handle(info, eol != 0);
            if (eol)
                r->owner->finish(r);
        },
        request);
    if (operation)
        pa_operation_unref(operation);
    else
        finish(request);
}

// Unlike monitorOfSink(), this does not filter an empty name: a sink without a monitor gives a
// value holding an empty string, which done has to check for.
void PulseContext::requestMonitorOfSink(const QString &sinkName, std::function<void(std::optional<QString>)> done)
{
    // Needs to live only until the call returns, as PulseAudio writes the name into its message
    // when the query is sent.
    const QByteArray utf8 = sinkName.toUtf8();
    requestFirst<QString, pa_sink_info, monitorOf>(pa_context_get_sink_info_by_name, utf8.constData(), std::move(done));
}

// As with the monitor query, monitorName may come back empty here, where sink() would report an
// error.
void PulseContext::requestSink(const QString &name, std::function<void(std::optional<SinkInfo>)> done)
{
    const QByteArray utf8 = name.toUtf8();
    requestFirst<SinkInfo, pa_sink_info, sinkOf>(pa_context_get_sink_info_by_name, utf8.constData(), std::move(done));
}

void PulseContext::requestPlayingStream(std::uint32_t index, std::function<void(std::optional<PlayingStream>)> done)
{
    requestFirst<PlayingStream, pa_sink_input_info, playingStreamOf>(pa_context_get_sink_input_info, index, std::move(done));
}

void PulseContext::requestClientProcess(std::uint32_t client, std::function<void(std::optional<long>)> done)
{
    requestFirst<long, pa_client_info, clientProcessOf>(pa_context_get_client_info, client, std::move(done));
}

PulseContext::Request *PulseContext::keep(std::function<void(const void *, bool)> handle)
{
    // The address of this element becomes the callback's userdata. A std::list never moves its
    // elements, so it stays valid while other requests, even ones started from within done, are
    // added or erased.
    m_requests.push_back(Request {this, std::move(handle), {}});
    // The iterator can be stored only once the element is in the list; it lets finish() erase the
    // request without a search.
    m_requests.back().self = std::prev(m_requests.end());
    return &m_requests.back();
}

void PulseContext::finish(Request *request)
{
    // Destroys the request and all its closure captured; neither may be used after this.
    m_requests.erase(request->self);
}
