#include "platform/screen/display_configuration_monitor.h"

#include "platform/screen/x11_connection.h"

#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

DisplayConfigurationMonitor::DisplayConfigurationMonitor(NotificationCenter &center, QObject *parent)
    : QObject(parent)
    , m_center(center)
{
    auto connection = X11Connection::open();
    if (!connection)
        return;
    m_connection = std::make_unique<X11Connection>(std::move(*connection));
    m_randrEventBase = m_connection->selectMonitorChanges();
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection->get()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DisplayConfigurationMonitor::readEvents);
}

DisplayConfigurationMonitor::~DisplayConfigurationMonitor()
{
    delete m_notifier; // before the connection closes its descriptor
}

DisplayConfigurationMonitor &DisplayConfigurationMonitor::shared()
{
    // Kept to the end of the process, like the default centre it posts on.
    static auto *monitor = new DisplayConfigurationMonitor();
    return *monitor;
}

void DisplayConfigurationMonitor::readEvents()
{
    xcb_connection_t *c = m_connection->get();
    bool changed = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY) {
            // The root is reconfigured only for a new screen size or a
            // monitor set by a client, whose size may stay the same.
            changed |= reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window == m_connection->root();
        } else if (m_randrEventBase >= 0
            && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
            changed = true;
        }
        std::free(event);
    }
    if (m_connection->hasFailed()) {
        // The server is gone: stop watching rather than spin on a dead socket.
        m_notifier->setEnabled(false);
        return;
    }
    if (changed)
        m_center.post(didChangeScreenParameters, this);
}
