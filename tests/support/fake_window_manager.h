#pragma once

#include "tests/support/bounds.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

struct xcb_connection_t;

// A window manager of a test's own on $DISPLAY: it takes substructure
// redirection on the root window, maps and configures the windows that
// ask, applies _NET_WM_STATE requests and activates on _NET_ACTIVE_WINDOW
// (raise, input focus, the root's _NET_ACTIVE_WINDOW) for the windows it
// manages (mapped), and records every client message sent to the root. Runs on a thread of its own, on its own
// connection. Only one window manager can run on a display at a time.
class FakeWindowManager final
{
public:
    struct ClientMessage
    {
        std::uint32_t window = 0;
        QByteArray type; // the atom's name
        std::array<std::uint32_t, 5> data {};
    };

    FakeWindowManager();
    ~FakeWindowManager();

    FakeWindowManager(const FakeWindowManager &) = delete;
    FakeWindowManager &operator=(const FakeWindowManager &) = delete;

    // Empty when it manages the display, else why it does not.
    const QString &failure() const { return m_failure; }

    // The _NET_WM_STATE atoms a window carried when it asked to be mapped
    // (the last time); none when it never asked.
    std::optional<QByteArrayList> statesWhenMapped(std::uint32_t window) const;

    // The client messages so far, oldest first.
    std::vector<ClientMessage> messages() const;
    void clearMessages();
    // Runs the Qt event loop until a recorded message matches, at most
    // `timeout`; false when none did.
    bool waitForMessage(const std::function<bool(const ClientMessage &)> &match, std::chrono::milliseconds timeout = Bounds::hang);

    // Asks a window to close as a window manager does (WM_DELETE_WINDOW).
    void requestClose(std::uint32_t window);

private:
    void run();
    void handle(const void *event);
    std::uint32_t atom(const char *name);
    QByteArray atomName(std::uint32_t atom);
    std::vector<std::uint32_t> stateAtoms(std::uint32_t window);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    QString m_failure;
    int m_wake = -1; // eventfd that ends the thread
    mutable std::mutex m_mutex;
    std::vector<ClientMessage> m_messages;
    QHash<std::uint32_t, QByteArrayList> m_mappedStates;
    std::set<std::uint32_t> m_managed; // the thread's own
    std::thread m_thread;
};
