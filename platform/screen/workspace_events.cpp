/*
 * Turns property changes on the root window into launch, quit and activation posts. The
 * constructor takes a first snapshot of window owners and the active process; after that the
 * socket notifier calls readEvents(), which empties xcb's queue into two flags and passes on to
 * handleChanges(). An event says only that a property changed, so the values are read again from
 * the server and compared with the snapshot. The window-to-process map has to be refreshed before
 * the active process is looked up, because that lookup asks the map alone.
 */
#include "platform/screen/workspace_events.h"

#include "platform/screen/x11_connection.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <sys/types.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// `limit` counts 32-bit words, so it is the largest number of windows returned. An absent property
// answers with format 0 and gives an empty list, just as a failed request does.
std::vector<uint32_t> windowList(xcb_connection_t *c, uint32_t window, uint32_t property, uint32_t limit)
{
    X11Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, limit), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *words = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The length comes in bytes: 12 bytes are three windows.
    return std::vector<uint32_t>(words, words + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace

struct WorkspaceEvents::Watch
{
    X11Connection connection;
    uint32_t clientList = 0;
    uint32_t activeWindow = 0;
    uint32_t wmPID = 0;
    std::map<uint32_t, pid_t> windowOwners; // client window → process (0: unknown)
    pid_t activeProcess = 0;

    // As a set, several windows of one process count once, so a second window is no launch and
    // closing one of two is no quit. Windows without a known process are left out.
    std::set<pid_t> owners() const
    {
        std::set<pid_t> result;
        for (const auto &[window, pid] : windowOwners) {
            if (pid > 0)
                result.insert(pid);
        }
        return result;
    }

    // Asks for the owners of windows not seen before, in one round trip.
    void updateClients()
    {
        xcb_connection_t *c = connection.get();
        const std::vector<uint32_t> clients = windowList(c, connection.root(), clientList, 65536);
        std::map<uint32_t, pid_t> next;
        std::vector<std::pair<uint32_t, xcb_get_property_cookie_t>> asked;
        // A window already known keeps its process without a new request. Windows no longer listed
        // are not carried into `next`, so they drop out when it replaces the map.
        for (const uint32_t window : clients) {
            if (const auto known = windowOwners.find(window); known != windowOwners.end())
                next.emplace(window, known->second);
            else
                asked.emplace_back(window, xcb_get_property(c, 0, window, wmPID, XCB_ATOM_CARDINAL, 0, 1));
        }
        for (const auto &[window, cookie] : asked) {
            X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
            pid_t pid = 0;
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
                pid = pid_t(*static_cast<const uint32_t *>(xcb_get_property_value(reply.get())));
            // A window that names no process is stored as 0 rather than skipped, so it is not
            // asked again while it stays listed.
            next.emplace(window, pid > 0 ? pid : 0);
        }
        windowOwners = std::move(next);
    }

    pid_t currentActiveProcess() const
    {
        const std::vector<uint32_t> active = windowList(connection.get(), connection.root(), activeWindow, 1);
        if (active.empty())
            return 0;
        const auto owner = windowOwners.find(active.front());
        return owner == windowOwners.end() ? 0 : owner->second;
    }
};

WorkspaceEvents::WorkspaceEvents(QObject *parent)
    : QObject(parent)
{
    auto connection = X11Connection::open();
    if (!connection)
        return;
    const std::vector<uint32_t> atoms = connection->atoms({"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
    m_watch = std::make_unique<Watch>(Watch {std::move(*connection), atoms[0], atoms[1], atoms[2], {}, 0});
    xcb_connection_t *c = m_watch->connection.get();
    // Selected before the first reads, so that a change made after them still brings an event.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_watch->connection.root(), XCB_CW_EVENT_MASK, &mask);
    m_watch->updateClients();
    m_watch->activeProcess = m_watch->currentActiveProcess();
    xcb_flush(c);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WorkspaceEvents::readEvents);
}

WorkspaceEvents::~WorkspaceEvents() = default;

bool WorkspaceEvents::isWatching() const
{
    return m_watch && !m_watch->connection.hasFailed();
}

void WorkspaceEvents::readEvents()
{
    if (!m_watch)
        return;
    // The round trips below can read further events into xcb's queue, where
    // the socket notifier no longer sees them: drain until none is left.
    xcb_connection_t *c = m_watch->connection.get();
    while (true) {
        // A burst of events folds into these flags: five changes of the client list cost one new
        // read.
        bool clientsChanged = false;
        bool activeChanged = false;
        while (X11Reply<xcb_generic_event_t> event {xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            clientsChanged |= property->atom == m_watch->clientList;
            activeChanged |= property->atom == m_watch->activeWindow;
        }
        if (m_watch->connection.hasFailed()) {
            // A broken connection's socket stays readable, and the notifier would keep firing for
            // it.
            m_notifier->setEnabled(false);
            return;
        }
        if (!clientsChanged && !activeChanged)
            return;
        handleChanges(clientsChanged);
    }
}

void WorkspaceEvents::handleChanges(bool clientsChanged)
{

    if (clientsChanged) {
        const std::set<pid_t> before = m_watch->owners();
        m_watch->updateClients();
        const std::set<pid_t> after = m_watch->owners();
        // With {10, 20} before and {20, 30} after, 30 was launched and 10 has quit. Each
        // notification is posted at most once per pass, however many processes came or went.
        const bool launched = std::ranges::any_of(after, [&](pid_t pid) { return !before.contains(pid); });
        const bool terminated = std::ranges::any_of(before, [&](pid_t pid) { return !after.contains(pid); });
        if (launched)
            m_center.post(didLaunchApplication, this);
        if (terminated)
            m_center.post(didTerminateApplication, this);
    }
    // Looked up even when only the client list changed: the active window's owner may have become
    // known just now.
    const pid_t active = m_watch->currentActiveProcess();
    if (active != m_watch->activeProcess) {
        // Stored even when it is 0, though that posts nothing: going from process 10 to none and
        // back to 10 posts an activation on the return.
        m_watch->activeProcess = active;
        if (active > 0)
            m_center.post(didActivateApplication, this);
    }
}
