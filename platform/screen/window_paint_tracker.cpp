#include "platform/screen/window_paint_tracker.h"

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

// How long a question waits for the watch's round trip before it answers
// "drawn" (a stalled server must not hold a capture back).
constexpr auto syncLimit = std::chrono::seconds(2);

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
        uint32_t damage = 0; // 0: none while the window counts as drawn
        uint32_t damageSince = 0; // the request that made it
        bool isMapped = false;
        bool isAwaiting = false;
    };

    explicit Watch(X11Connection connection)
        : connection(std::move(connection))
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
    void watchDrawing(uint32_t window, Window &record);
    void stopWatchingDrawing(Window &record);
    bool isRedirected(uint32_t window);
    void answerSyncs();
    void signalWake();

    X11Connection connection;
    int damageEventBase = -1;
    int wake = -1; // eventfd: a question or the end
    std::thread thread;

    std::mutex mutex; // guards everything below, and event handling
    std::condition_variable synced;
    bool stopping = false;
    bool failed = false;
    std::deque<uint32_t> pendingSyncs; // sequence numbers of questions' round trips, in order
    uint32_t syncedThrough = 0;
    std::unordered_map<uint32_t, Window> windows;
};

WindowPaintTracker::WindowPaintTracker()
{
    auto connection = X11Connection::open();
    if (!connection)
        return;
    xcb_connection_t *c = connection->get();
    const int damageEventBase = connection->readyDamage();
    if (damageEventBase < 0)
        return;
    if (const auto *composite = xcb_get_extension_data(c, &xcb_composite_id); composite && composite->present)
        std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));

    auto watch = std::make_unique<Watch>(std::move(*connection));
    watch->damageEventBase = damageEventBase;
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
    {
        std::lock_guard lock(m_watch->mutex);
        m_watch->stopping = true;
    }
    m_watch->signalWake();
    m_watch->thread.join();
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
    return known != watch.windows.end() && known->second.isAwaiting;
}

bool WindowPaintTracker::Watch::sync(std::unique_lock<std::mutex> &lock)
{
    if (failed)
        return false;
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
        const bool answered = synced.wait_for(lock, syncLimit, [&] { return failed || stopping || !isBefore(syncedThrough, sequence); });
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
        if (stopping)
            return;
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
        // Read with the reply, so every event before it is queued by now.
        while (X11Reply<xcb_generic_event_t> event {xcb_poll_for_queued_event(c)})
            handleEvent(event.get());
        syncedThrough = pendingSyncs.front();
        pendingSyncs.pop_front();
        synced.notify_all();
    }
}

void WindowPaintTracker::Watch::watchDrawing(uint32_t window, Window &record)
{
    xcb_connection_t *c = connection.get();
    record.damage = xcb_generate_id(c);
    // Every drawing its own event: one into an area drawn before is news here.
    record.damageSince = xcb_damage_create(c, record.damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES).sequence;
    xcb_flush(c);
}

void WindowPaintTracker::Watch::stopWatchingDrawing(Window &record)
{
    if (!record.damage)
        return;
    xcb_damage_destroy(connection.get(), record.damage);
    xcb_flush(connection.get());
    record.damage = 0;
}

bool WindowPaintTracker::Watch::isRedirected(uint32_t window)
{
    // Only a redirected window has a pixmap of its own to name.
    xcb_connection_t *c = connection.get();
    const uint32_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t *error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap))) {
        std::free(error);
        return false;
    }
    xcb_free_pixmap(c, pixmap);
    return true;
}

void WindowPaintTracker::Watch::handleEvent(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto *create = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        // Menus and tooltips are no capture targets.
        if (create->parent != connection.root() || create->override_redirect)
            break;
        xcb_connection_t *c = connection.get();
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, create->window, XCB_CW_EVENT_MASK, &mask);
        watchDrawing(create->window, windows[create->window]);
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        const auto known = windows.find(map->window);
        // The window's own copy; a top-level window's parent sends another.
        if (map->event != map->window || known == windows.end())
            break;
        Window &record = known->second;
        record.isMapped = true;
        // Counted only when every drawing since the map reaches the watch:
        // its damage object was there before the map. A window redirected
        // on its own (a translucent one, or one a capture follows) may have
        // its new pixmap reported as damage, which no report tells apart
        // from a drawing: it counts as drawn. One in a window manager's
        // frame is not.
        record.isAwaiting = record.damage && !isBefore(event->full_sequence, record.damageSince) && !isRedirected(map->window);
        if (!record.isAwaiting)
            stopWatchingDrawing(record);
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *unmap = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        const auto known = windows.find(unmap->window);
        if (unmap->event != unmap->window || known == windows.end())
            break;
        // Mapped again, it shows what is beneath it until it draws again.
        known->second.isMapped = false;
        known->second.isAwaiting = false;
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
            record.isAwaiting = false;
            stopWatchingDrawing(record);
        }
        break;
    }
}
