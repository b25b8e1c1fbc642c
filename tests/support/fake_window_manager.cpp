/*
 * Manages an X display from a background thread so that tests can watch how their windows talk to
 * a window manager. The constructor claims the root window and only then starts run(), which from
 * there on reads the connection's events and passes them to handle(). What tests ask about,
 * m_messages and m_mappedStates, is shared under m_mutex; m_managed stays with the thread and
 * needs no lock. The destructor wakes the thread through m_wake and joins it before it closes
 * anything the thread uses.
 */
#include "tests/support/fake_window_manager.h"

#include <QTest>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

FakeWindowManager::FakeWindowManager()
{
    m_connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() returns an object even when it fails, so the error is asked for here and the
    // destructor can disconnect in either case.
    if (xcb_connection_has_error(m_connection)) {
        m_failure = QStringLiteral("No X display");
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // The server grants substructure redirection on a window to one client at a time and refuses
    // the next. The checked request waits for that answer, so failure() is settled when the
    // constructor returns.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(m_connection, xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, mask)));
    if (error) {
        m_failure = QStringLiteral("Another window manager runs on the display");
        return;
    }
    // Everything the thread asks the server for by name, asked here.
    for (const char *name : {"_NET_WM_STATE", "_NET_ACTIVE_WINDOW", "WM_PROTOCOLS", "WM_DELETE_WINDOW"})
        atom(name);
    m_wake = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

FakeWindowManager::~FakeWindowManager()
{
    if (m_thread.joinable()) {
        // Nothing reads the eventfd, so it stays readable: a thread still busy with events finds
        // the wake-up at its next poll().
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_wake >= 0)
        close(m_wake);
    xcb_disconnect(m_connection);
}

std::optional<QByteArrayList> FakeWindowManager::statesWhenMapped(std::uint32_t window) const
{
    std::lock_guard lock(m_mutex);
    // A window that asked to be mapped without any state has an empty list here, which differs
    // from none.
    const auto it = m_mappedStates.constFind(window);
    return it == m_mappedStates.constEnd() ? std::nullopt : std::optional(*it);
}

std::vector<FakeWindowManager::ClientMessage> FakeWindowManager::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void FakeWindowManager::clearMessages()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

bool FakeWindowManager::waitForMessage(const std::function<bool(const ClientMessage &)> &match, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(
        [&] {
            // Matching runs on a copy, so `match` is called without the lock. Messages recorded
            // before the wait count too; call clearMessages() first to wait for a new one.
            const auto all = messages();
            return std::ranges::any_of(all, match);
        },
        int(timeout.count()));
}

void FakeWindowManager::requestClose(std::uint32_t window)
{
    // A connection of the caller's own: the thread owns m_connection's events.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const auto intern = [c](const char *name) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern("WM_PROTOCOLS");
    event.data.data32[0] = intern("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client selected.
    xcb_send_event(c, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // xcb_disconnect() does not send what is still buffered. This round trip flushes the event and
    // waits until the server has processed it.
    Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

void FakeWindowManager::run()
{
    pollfd fds[] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        // Drained before poll(): reading a reply in handle() can also pull events off the socket
        // into xcb's queue, and poll() would not report those.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            handle(event);
            std::free(event);
        }
        xcb_flush(m_connection);
        if (xcb_connection_has_error(m_connection))
            return;
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

void FakeWindowManager::handle(const void *raw)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(raw);
    xcb_connection_t *c = m_connection;
    // The top bit marks events made with SendEvent. Client messages come that way, as 33 | 0x80 =
    // 161, and would match no case with the bit left in.
    switch (event->response_type & ~0x80) {
    case XCB_MAP_REQUEST: {
        // What a window manager reads of the states when it takes a window on.
        const xcb_window_t window = reinterpret_cast<const xcb_map_request_event_t *>(event)->window;
        QByteArrayList names;
        for (const std::uint32_t state : stateAtoms(window))
            names.append(atomName(state));
        {
            // Stored before the window is mapped, so a test that sees it mapped finds its states.
            // The names were fetched above, outside the lock, because each costs a round trip.
            std::lock_guard lock(m_mutex);
            m_mappedStates.insert(window, names);
        }
        m_managed.insert(window);
        xcb_map_window(c, window);
        break;
    }
    // A window that is unmapped or destroyed is no longer managed, so requests about it are
    // ignored until it asks to be mapped again. Erasing a window that was never in the set does
    // nothing.
    case XCB_UNMAP_NOTIFY:
        m_managed.erase(reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window);
        break;
    case XCB_DESTROY_NOTIFY:
        m_managed.erase(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
        break;
    case XCB_CONFIGURE_REQUEST: {
        const auto *request = reinterpret_cast<const xcb_configure_request_event_t *>(event);
        // The server expects one value per mask bit, lowest bit first, so the tests below must
        // keep this order. A request for width and height alone has mask 4 | 8 = 12 and sends just
        // {width, height}.
        std::vector<std::uint32_t> values;
        const std::uint16_t mask = request->value_mask;
        if (mask & XCB_CONFIG_WINDOW_X)
            values.push_back(std::uint32_t(request->x));
        if (mask & XCB_CONFIG_WINDOW_Y)
            values.push_back(std::uint32_t(request->y));
        if (mask & XCB_CONFIG_WINDOW_WIDTH)
            values.push_back(request->width);
        if (mask & XCB_CONFIG_WINDOW_HEIGHT)
            values.push_back(request->height);
        if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
            values.push_back(request->border_width);
        if (mask & XCB_CONFIG_WINDOW_SIBLING)
            values.push_back(request->sibling);
        if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
            values.push_back(request->stack_mode);
        xcb_configure_window(c, request->window, mask, values.data());
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
        ClientMessage record {message->window, atomName(message->type), {}};
        std::copy_n(message->data.data32, 5, record.data.begin());
        // As EWMH wants, requests about windows it does not manage (not
        // mapped yet: their own property is theirs) change nothing.
        const bool managed = m_managed.contains(message->window);
        if (record.type == "_NET_WM_STATE" && managed) {
            const xcb_atom_t property = atom("_NET_WM_STATE");
            std::vector<xcb_atom_t> states = stateAtoms(message->window);
            // One message can change two states, and an unused slot holds 0. `present` is worked
            // out anew for each, so the second sees what the first did.
            for (const std::uint32_t state : {record.data[1], record.data[2]}) {
                if (state == XCB_ATOM_NONE)
                    continue;
                const bool present = std::ranges::find(states, state) != states.end();
                // The action is 0 to remove, 1 to add and 2 to toggle. Toggling a state that is
                // present gives `on` = false and erases it; adding one that is present changes
                // nothing, so the list gets no duplicate.
                const bool on = record.data[0] == 1 || (record.data[0] == 2 && !present);
                if (on && !present)
                    states.push_back(state);
                else if (!on)
                    std::erase(states, state);
            }
            xcb_change_property(
                c, XCB_PROP_MODE_REPLACE, message->window, property, XCB_ATOM_ATOM, 32, std::uint32_t(states.size()), states.data());
        } else if (record.type == "_NET_ACTIVE_WINDOW" && managed) {
            const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(c, message->window, XCB_CONFIG_WINDOW_STACK_MODE, above);
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, message->window, XCB_CURRENT_TIME);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &message->window);
        }
        // Flushed before the message is recorded: once waitForMessage() sees it, the requests it
        // led to have been sent. Messages about unmanaged windows are recorded as well.
        xcb_flush(c);
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(record));
        break;
    }
    default:
        break; // errors (a window gone meanwhile) and notifications
    }
}

std::uint32_t FakeWindowManager::atom(const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

QByteArray FakeWindowManager::atomName(std::uint32_t value)
{
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, value), nullptr));
    if (!reply)
        return {};
    // The name in the reply has no terminating zero, so its length must be passed.
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::vector<std::uint32_t> FakeWindowManager::stateAtoms(std::uint32_t window)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, false, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<std::uint32_t> states;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes and an atom takes four: 12 bytes are 3 atoms. A window without
        // the property answers with format 0 and yields an empty list.
        states.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return states;
}
