#pragma once

#include "platform/screen/screen_error.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

struct xcb_connection_t;

// A reply or event from xcb, which the caller frees with free().
struct FreeX11Reply
{
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T> using X11Reply = std::unique_ptr<T, FreeX11Reply>;

// One connection to the X server named by $DISPLAY, with the first screen's
// root window. Each user (a content query, a stream) opens its own, so no
// connection is shared between threads.
class X11Connection final
{
public:
    static std::expected<X11Connection, ScreenError> open();

    xcb_connection_t *get() const { return m_connection.get(); }
    uint32_t root() const { return m_root; }
    QRect rootGeometry() const { return m_rootGeometry; }
    uint32_t rootVisual() const { return m_rootVisual; }
    uint8_t rootDepth() const { return m_rootDepth; }

    // True once the server closed the connection or a protocol error broke it.
    bool hasFailed() const;

    // Interns the names in one round trip; 0 for a name the server refused.
    std::vector<uint32_t> atoms(std::initializer_list<std::string_view> names) const;

    // The active RandR monitors, in the server's order. Without RandR 1.5
    // the whole root window is the one monitor (identifier 0).
    struct Monitor
    {
        uint32_t id = 0; // the monitor's name atom
        QString name;
        QRect frame;
        bool isPrimary = false;
    };
    std::expected<std::vector<Monitor>, ScreenError> monitors() const;

    // Asks for the events that announce monitor changes: RandR's, and the
    // root's ConfigureNotify; with `topLevelWindows`, also the structure
    // events of the root's children. Returns the first event code of RandR,
    // or -1 without it.
    int selectMonitorChanges(bool topLevelWindows = false) const;

    // Readies the DAMAGE extension (1.1) on this connection. Returns its
    // first event code, or -1 without it.
    int readyDamage() const;

private:
    struct Disconnect
    {
        void operator()(xcb_connection_t *connection) const;
    };

    X11Connection() = default;

    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    uint32_t m_root = 0;
    uint32_t m_rootVisual = 0;
    uint8_t m_rootDepth = 0;
    QRect m_rootGeometry;
};
