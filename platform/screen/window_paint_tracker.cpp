#include "platform/screen/window_paint_tracker.h"

#include "platform/screen/window_paint_state.h"
#include "platform/screen/x11_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

bool isBefore(uint32_t sequence, uint32_t other)
{
    return int32_t(sequence - other) < 0;
}

std::atomic<WindowPaintTracker *> sharedTracker {nullptr};

} // namespace

struct WindowPaintTracker::Watch
{
    struct Window
    {
        WindowPaintState paint;
        uint32_t damage = 0; // 0: none while the window counts as drawn
        uint32_t damageSince = 0; // the request that made it
        // The request naming the window's pixmap after its map, while its
        // answer is out: a window redirected by another client may have its
        // new pixmap reported as damage, which no report tells apart from a
        // drawing.
        uint32_t redirectCheck = 0;
        bool isInputOnly = false; // refused a DAMAGE object: nothing is ever drawn into it
    };

    Watch(X11Connection connection, std::chrono::milliseconds answerLimit)
        : connection(std::move(connection))
        , answerLimit(answerLimit)
    { }

    ~Watch()
    {
        if (wake >= 0)
            ::close(wake);
    }

    // Waits until the watch has read everything the server did before the
    // call; false when it cannot tell.
    bool sync(std::unique_lock<std::mutex> &lock);
    void run();
    void handleEvents();
    void handleEvent(const xcb_generic_event_t *event);
    void handleError(const xcb_generic_error_t *error);
    void watchDrawing(uint32_t window, Window &record);
    void stopWatchingDrawing(Window &record);
    void checkRedirection(uint32_t window, Window &record);
    void answerSyncs();
    void signalWake();

    X11Connection connection;
    const std::chrono::milliseconds answerLimit;
    int damageEventBase = -1;
    int damageOpcode = -1;
    int compositeOpcode = -1; // -1: no Composite, so no window is redirected
    int wake = -1; // eventfd: a question or the end
    std::thread thread;

    mutable std::mutex mutex; // guards everything below, and event handling
    std::condition_variable synced; // a round trip answered, the watch failed or stopped, a question left
    bool stopping = false;
    bool failed = false;
    std::size_t waiting = 0; // questions inside sync()
    std::deque<uint32_t> pendingSyncs; // sequence numbers of questions' round trips, in order
    uint32_t syncedThrough = 0;
    std::unordered_map<uint32_t, Window> windows;
};

WindowPaintTracker::WindowPaintTracker(std::chrono::milliseconds answerLimit)
{
    auto connection = X11Connection::open();
    if (!connection)
        return;
    xcb_connection_t *c = connection->get();
    const int damageEventBase = connection->readyDamage();
    if (damageEventBase < 0)
        return;
    int compositeOpcode = -1;
    if (const auto *composite = xcb_get_extension_data(c, &xcb_composite_id); composite && composite->present) {
        X11Reply<xcb_composite_query_version_reply_t> version(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        if (version && (version->major_version > 0 || version->minor_version >= 2))
            compositeOpcode = composite->major_opcode;
    }

    auto watch = std::make_unique<Watch>(std::move(*connection), answerLimit);
    watch->damageEventBase = damageEventBase;
    watch->damageOpcode = xcb_get_extension_data(c, &xcb_damage_id)->major_opcode;
    watch->compositeOpcode = compositeOpcode;
    watch->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->wake < 0)
        return;
    // New top-level windows; each one's own map, unmap and destruction are
    // selected on it when it appears, so they keep coming after a window
    // manager reparents it.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_connection_t *wc = watch->connection.get();
    if (xcb_generic_error_t *error
        = xcb_request_check(wc, xcb_change_window_attributes_checked(wc, watch->connection.root(), XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        return;
    }
    m_watch = std::move(watch);
    m_watch->thread = std::thread([watch = m_watch.get()] { watch->run(); });
}

WindowPaintTracker::~WindowPaintTracker()
{
    if (!m_watch)
        return;
    Watch &watch = *m_watch;
    {
        // Waiting questions answer at once, and leave before the watch goes.
        std::unique_lock lock(watch.mutex);
        watch.stopping = true;
        watch.synced.notify_all();
        watch.synced.wait(lock, [&] { return watch.waiting == 0; });
    }
    watch.signalWake();
    watch.thread.join();
}

WindowPaintTracker &WindowPaintTracker::shared()
{
    // Kept to the end of the process: the capture engine asks from its threads.
    static auto *tracker = [] {
        auto *made = new WindowPaintTracker();
        sharedTracker = made;
        return made;
    }();
    return *tracker;
}

bool WindowPaintTracker::sharedIsAwaitingFirstPaint(std::uint32_t window)
{
    WindowPaintTracker *tracker = sharedTracker;
    return tracker && tracker->isAwaitingFirstPaint(window);
}

bool WindowPaintTracker::isWatching() const
{
    if (!m_watch)
        return false;
    std::lock_guard lock(m_watch->mutex);
    return !m_watch->failed;
}

bool WindowPaintTracker::isAwaitingFirstPaint(std::uint32_t window)
{
    if (!m_watch || window == 0)
        return false;
    Watch &watch = *m_watch;
    std::unique_lock lock(watch.mutex);
    if (!watch.sync(lock))
        return false;
    const auto known = watch.windows.find(window);
    return known != watch.windows.end() && known->second.paint.phase() == WindowPaintState::Phase::awaitingPaint;
}

std::size_t WindowPaintTracker::waitingQuestions() const
{
    if (!m_watch)
        return 0;
    std::lock_guard lock(m_watch->mutex);
    return m_watch->waiting;
}

bool WindowPaintTracker::Watch::sync(std::unique_lock<std::mutex> &lock)
{
    if (failed || stopping)
        return false;
    // One limit for the whole question, however its round trips share it.
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    ++waiting;
    struct Leave
    {
        Watch &watch;
        ~Leave()
        {
            if (--watch.waiting == 0 && watch.stopping)
                watch.synced.notify_all();
        }
    } leave {*this};
    // Everything the server did before a round trip reaches the watch
    // before its reply. The second one has the server take the watches set
    // up for windows the first one's events announced, so a window made
    // before the call is watched from its return on.
    xcb_connection_t *c = connection.get();
    for (int trip = 0; trip < 2; ++trip) {
        const uint32_t sequence = xcb_get_input_focus(c).sequence;
        xcb_flush(c);
        pendingSyncs.push_back(sequence);
        signalWake();
        const bool answered = synced.wait_until(lock, deadline, [&] { return failed || stopping || !isBefore(syncedThrough, sequence); });
        if (!answered || failed || stopping)
            return false;
    }
    return true;
}

void WindowPaintTracker::Watch::signalWake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
}

void WindowPaintTracker::Watch::run()
{
    pthread_setname_np(pthread_self(), "screen.paints");
    xcb_connection_t *c = connection.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
        }
        std::lock_guard lock(mutex);
        if (stopping) {
            synced.notify_all();
            return;
        }
        handleEvents();
        answerSyncs();
        if (connection.hasFailed()) {
            failed = true;
            synced.notify_all();
            return;
        }
    }
    std::lock_guard lock(mutex);
    failed = true;
    synced.notify_all();
}

void WindowPaintTracker::Watch::handleEvents()
{
    while (X11Reply<xcb_generic_event_t> event {xcb_poll_for_event(connection.get())})
        handleEvent(event.get());
}

void WindowPaintTracker::Watch::answerSyncs()
{
    xcb_connection_t *c = connection.get();
    while (!pendingSyncs.empty()) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (!xcb_poll_for_reply(c, pendingSyncs.front(), &reply, &error))
            return;
        std::free(reply);
        std::free(error);
        // Read with the reply, so every event before it is queued by now,
        // and every error of an earlier request.
        while (X11Reply<xcb_generic_event_t> event {xcb_poll_for_queued_event(c)})
            handleEvent(event.get());
        syncedThrough = pendingSyncs.front();
        pendingSyncs.pop_front();
        // A pixmap named without an error: the window is redirected.
        for (auto &[window, record] : windows) {
            if (record.redirectCheck && !isBefore(syncedThrough, record.redirectCheck)) {
                record.redirectCheck = 0;
                record.paint.apply(WindowPaintState::Event::redirectedElsewhere, syncedThrough);
                stopWatchingDrawing(record);
            }
        }
        synced.notify_all();
    }
}

void WindowPaintTracker::Watch::watchDrawing(uint32_t window, Window &record)
{
    if (record.isInputOnly)
        return;
    xcb_connection_t *c = connection.get();
    record.damage = xcb_generate_id(c);
    // Every drawing its own event: one into an area drawn before is news
    // here. An InputOnly window refuses it, which handleError() hears.
    record.damageSince = xcb_damage_create(c, record.damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES).sequence;
    record.paint.apply(WindowPaintState::Event::watchStarted, record.damageSince);
    xcb_flush(c);
}

void WindowPaintTracker::Watch::stopWatchingDrawing(Window &record)
{
    record.redirectCheck = 0;
    if (!record.damage)
        return;
    xcb_damage_destroy(connection.get(), record.damage);
    xcb_flush(connection.get());
    record.damage = 0;
    record.paint.apply(WindowPaintState::Event::watchEnded, 0);
}

void WindowPaintTracker::Watch::checkRedirection(uint32_t window, Window &record)
{
    // Only a redirected window has a pixmap of its own to name. Asked
    // without waiting (the watch never blocks on the server): an error
    // comes before the reply of any later round trip, so a question's
    // round trip settles it (answerSyncs(), handleError()).
    if (compositeOpcode < 0)
        return;
    xcb_connection_t *c = connection.get();
    const uint32_t pixmap = xcb_generate_id(c);
    record.redirectCheck = xcb_composite_name_window_pixmap(c, window, pixmap).sequence;
    xcb_free_pixmap(c, pixmap); // refused as well when the naming was
    xcb_flush(c);
}

void WindowPaintTracker::Watch::handleError(const xcb_generic_error_t *error)
{
    const bool refusedDamage = error->major_code == damageOpcode && error->minor_code == XCB_DAMAGE_CREATE;
    const bool refusedPixmap = error->major_code == compositeOpcode && error->minor_code == XCB_COMPOSITE_NAME_WINDOW_PIXMAP;
    if (!refusedDamage && !refusedPixmap)
        return; // a window gone meanwhile: its destruction is on its way
    for (auto &[window, record] : windows) {
        if (refusedPixmap && record.redirectCheck == error->full_sequence) {
            record.redirectCheck = 0; // not redirected: every report is a drawing
            return;
        }
        if (refusedDamage && record.damage && record.damageSince == error->full_sequence) {
            record.damage = 0;
            record.isInputOnly = true;
            record.paint = WindowPaintState(
                record.paint.isMapped() ? WindowPaintState::Phase::drawn : WindowPaintState::Phase::unmapped, error->full_sequence);
            return;
        }
    }
}

void WindowPaintTracker::Watch::handleEvent(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case 0:
        handleError(reinterpret_cast<const xcb_generic_error_t *>(event));
        break;
    case XCB_CREATE_NOTIFY: {
        const auto *create = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        // Override-redirect windows too: a game's fullscreen window is one.
        if (create->parent != connection.root())
            break;
        xcb_connection_t *c = connection.get();
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, create->window, XCB_CW_EVENT_MASK, &mask);
        const auto [made, _]
            = windows.insert_or_assign(create->window, Window {WindowPaintState(WindowPaintState::Phase::unmapped, event->full_sequence)});
        watchDrawing(create->window, made->second);
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        const auto known = windows.find(map->window);
        // The window's own copy; a top-level window's parent sends another.
        if (map->event != map->window || known == windows.end())
            break;
        Window &record = known->second;
        // Counted only when every drawing since the map reaches the watch:
        // its damage object was there before the map. A window redirected
        // on its own (a translucent one, or one another program captures)
        // may have its new pixmap reported as damage, which no report tells
        // apart from a drawing: it counts as drawn. One in a window
        // manager's frame is not.
        record.paint.apply(WindowPaintState::Event::mapped, event->full_sequence);
        if (record.paint.phase() == WindowPaintState::Phase::awaitingPaint)
            checkRedirection(map->window, record);
        else
            stopWatchingDrawing(record);
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        const auto known = windows.find(unmap->window);
        if (unmap->event != unmap->window || known == windows.end())
            break;
        // Mapped again, it shows what is beneath it until it draws again.
        known->second.paint.apply(WindowPaintState::Event::unmapped, event->full_sequence);
        known->second.redirectCheck = 0;
        if (!known->second.damage)
            watchDrawing(unmap->window, known->second);
        break;
    }
    case XCB_DESTROY_NOTIFY:
        windows.erase(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window); // its damage went with it
        break;
    default:
        if (damageEventBase >= 0 && type == damageEventBase + XCB_DAMAGE_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
            const auto known = windows.find(notify->drawable);
            if (known == windows.end() || known->second.damage != notify->damage)
                break;
            Window &record = known->second;
            if (record.paint.apply(WindowPaintState::Event::damaged, event->full_sequence))
                stopWatchingDrawing(record);
        }
        break;
    }
}
